# Border record and XML reader; the text-protocol replies of the QF and TW ports.
if(TARGET zrtextproto)
  zr_fuzz_target(border_fuzz
    SOURCES ${ZR_FUZZ_DIR}/border_fuzz.cpp
    LIBS zrtextproto)
endif()
if(TARGET zrqf_core)
  zr_fuzz_target(qf_reply_fuzz
    SOURCES ${ZR_FUZZ_DIR}/textport_fuzz.cpp
    LIBS zrqf_core)
  target_compile_definitions(qf_reply_fuzz PRIVATE ZR_FUZZ_QF=1)
endif()
if(TARGET zrtw_core)
  zr_fuzz_target(tw_reply_fuzz
    SOURCES ${ZR_FUZZ_DIR}/textport_fuzz.cpp
    LIBS zrtw_core)
endif()
