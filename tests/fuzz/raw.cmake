# RAW recordings: side files, image-file header and frames, calibration file, through the
# readers and the RAW port.
if(TARGET zrrawport_core)
  zr_fuzz_target(rawfile_fuzz
    SOURCES ${ZR_FUZZ_DIR}/rawfile_fuzz.cpp
    LIBS zrrawport_core zrrawfile)
endif()
