# Tests of the RAW recording file module: side-file writers and readers, the image-file
# header, frame slots and segments, the calibration file, and generated recordings of every
# variant read back byte by byte.
zr_test(rawfile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rawfile_test.cpp
  LIBS zr_rawgen zrrawfile)

# Fuzz target for the side-file and header readers (libFuzzer; clang only, not run by CI).
if(ZR_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The readers are compiled in here so that the fuzzer's coverage reaches them.
  add_executable(rawfile_fuzz ${CMAKE_CURRENT_LIST_DIR}/rawfile_fuzz.cpp
                 ${CMAKE_SOURCE_DIR}/ZirraDrv/raw/rawfile.cpp)
  target_include_directories(rawfile_fuzz PRIVATE ${ZR_DRV_INCLUDE_DIRS})
  target_compile_options(rawfile_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(rawfile_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(rawfile_fuzz PRIVATE zrtrace zros)
endif()
