# Session files: user curves and colour-balance tables (their sources compiled in, so that the
# targets need no driver).
if(TARGET zrsession_obj)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  # Compiled once for both targets.
  add_library(zr_fuzz_session_files OBJECT ${CMAKE_SOURCE_DIR}/session/KVNLut.cpp
              ${CMAKE_SOURCE_DIR}/session/KvnColorBalance.cpp ${CMAKE_SOURCE_DIR}/session/SessionUtil.cpp)
  target_include_directories(zr_fuzz_session_files PUBLIC ${CMAKE_SOURCE_DIR}/session)
  target_link_libraries(zr_fuzz_session_files PUBLIC Qt6::Core zros)
  foreach(t lut colorbalance)
    zr_fuzz_target(${t}_fuzz
      SOURCES ${ZR_FUZZ_DIR}/${t}_fuzz.cpp $<TARGET_OBJECTS:zr_fuzz_session_files>
      LIBS Qt6::Core zros
      INCLUDES ${CMAKE_SOURCE_DIR}/session)
  endforeach()
endif()
