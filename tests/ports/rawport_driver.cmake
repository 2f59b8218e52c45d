# RAW recordings through the driver library, which finds libZrPortRAW in its own Resources
# folder: listing with filter 0x10000, opening by camera ID and by path, stored answers.
# Built once the driver's discovery/open and camera exports are in the tree.
set(_zr_raw_drv_ready FALSE)
if(TARGET ZirraDrv AND TARGET ZrPortRAW AND EXISTS ${CMAKE_SOURCE_DIR}/ZirraDrv/ZrCameraApi.h)
  file(GLOB _zr_raw_exports ${CMAKE_SOURCE_DIR}/ZirraDrv/api/ZirraDrv*.cpp)
  foreach(_f ${_zr_raw_exports})
    file(STRINGS ${_f} _hit REGEX "ZR_EXPORT ZR_ERROR ZrOpenRawCamera")
    if(_hit)
      set(_zr_raw_drv_ready TRUE)
    endif()
  endforeach()
endif()
if(_zr_raw_drv_ready)
  zr_test(rawport_driver_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rawport_driver_test.cpp
    LIBS ZirraDrv zr_rawgen)
  add_dependencies(rawport_driver_test ZrPortRAW)
endif()
