# Image improvement filters, colour matrices and GBCHS. The module's sources (and the imaging
# kit geometry they call, tests/platform/imagekit_geom.cmake) are compiled in directly, so the
# tests stand without the rest of the driver.
set(_imp_drv ${CMAKE_SOURCE_DIR}/ZirraDrv/improve)
set(_imp_ikg ${CMAKE_SOURCE_DIR}/platform/imagekit)
zr_test(zrdrv_improve_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/improve_filters_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/improve_gbchs_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fltutils_test.cpp
          ${_imp_drv}/ImgImprove.cpp ${_imp_drv}/FltUtils.cpp ${_imp_drv}/ParallelRows.cpp
          $<TARGET_OBJECTS:zr_ikit_geom_src>
  LIBS zrtrace
  LABELS improve)
target_include_directories(zrdrv_improve_test PRIVATE ${_imp_drv} ${_imp_ikg})
