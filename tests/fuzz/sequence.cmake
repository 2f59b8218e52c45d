# Image-sequence names and folder scans of the viewer.
if(TARGET zrreplayseq)
  zr_fuzz_target(filesequence_fuzz
    SOURCES ${ZR_FUZZ_DIR}/filesequence_fuzz.cpp
    LIBS zrreplayseq zrimagefile)
endif()
