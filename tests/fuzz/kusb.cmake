# USB replies of the K family port over the scripted bus.
if(TARGET zrkusb_core AND TARGET zrusbfake)
  zr_fuzz_target(kusb_reply_fuzz
    SOURCES ${ZR_FUZZ_DIR}/kusb_fuzz.cpp
    LIBS zrkusb_core zrusbfake)
endif()
