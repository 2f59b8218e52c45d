# Tests of the RAW recording file module: side-file writers and readers, the image-file
# header, frame slots and segments, the calibration file, and generated recordings of every
# variant read back byte by byte.
zr_test(rawfile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rawfile_test.cpp
  LIBS zr_rawgen zrrawfile)

# The fuzz target of these readers is tests/fuzz/rawfile_fuzz.cpp.
