# Binary protocol replies of the P and K family ports; stream datagrams and discovery replies.
if(TARGET zrpgbit_core)
  zr_fuzz_target(pgbit_reply_fuzz
    SOURCES ${ZR_FUZZ_DIR}/gbitport_fuzz.cpp
    LIBS zrpgbit_core)
  zr_fuzz_target(gbit_stream_fuzz
    SOURCES ${ZR_FUZZ_DIR}/gbitstream_fuzz.cpp
    LIBS zrgbit)
endif()
if(TARGET zrkgbit_core)
  zr_fuzz_target(kgbit_reply_fuzz
    SOURCES ${ZR_FUZZ_DIR}/gbitport_fuzz.cpp
    LIBS zrkgbit_core)
  target_compile_definitions(kgbit_reply_fuzz PRIVATE ZR_FUZZ_K=1)
endif()
