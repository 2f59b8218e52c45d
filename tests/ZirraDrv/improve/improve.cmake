# Image improvement filters, colour matrices and GBCHS. The program links the driver's own
# objects of the module (zrdrv_improve_lib, with the imaging kit geometry they call), so the
# tests stand without the rest of the driver.
zr_test(zrdrv_improve_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/improve_filters_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/improve_gbchs_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fltutils_test.cpp
  LIBS zrdrv_improve_lib zrtrace
  LABELS improve)
