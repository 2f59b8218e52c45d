# Session files: user curves and colour-balance tables (the session layer's objects of them,
# zrsession_files, so that the targets need no driver).
if(TARGET zrsession_files)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  foreach(t lut colorbalance)
    zr_fuzz_target(${t}_fuzz
      SOURCES ${ZR_FUZZ_DIR}/${t}_fuzz.cpp $<TARGET_OBJECTS:zrsession_files>
      LIBS Qt6::Core zros
      INCLUDES ${CMAKE_SOURCE_DIR}/session)
  endforeach()
endif()
