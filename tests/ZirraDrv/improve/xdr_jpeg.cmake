# Extended-dynamic-range merge and the JPEG header builder. The header round trip encodes
# with libjpeg and decodes through the driver's JPEG layer (zrjpeg).
find_package(JPEG REQUIRED)
zr_test(zrdrv_xdr_jpeg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xdr_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/jpeg_header_test.cpp
  LIBS zrdrv_core zrjpeg JPEG::JPEG
  LABELS improve)
