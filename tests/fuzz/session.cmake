# Session files: user curves and colour-balance tables (their sources compiled in, so that the
# targets need no driver).
if(TARGET zrsession_obj)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  foreach(t lut colorbalance)
    zr_fuzz_target(${t}_fuzz
      SOURCES ${ZR_FUZZ_DIR}/${t}_fuzz.cpp ${CMAKE_SOURCE_DIR}/session/KVNLut.cpp
              ${CMAKE_SOURCE_DIR}/session/KvnColorBalance.cpp ${CMAKE_SOURCE_DIR}/session/SessionUtil.cpp
      LIBS Qt6::Core zros
      INCLUDES ${CMAKE_SOURCE_DIR}/session)
  endforeach()
endif()
