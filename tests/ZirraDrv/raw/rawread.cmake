# RAW recordings read back through the driver library: recordings made by the generator are
# opened with ZrOpenRawCamera, take their stored settings, and deliver their frames through
# ZrMemoryReadFrame as 8-bit, 16-bit, BGR and ARGB images.
if(TARGET ZirraDrv AND TARGET ZrPortRAW AND EXISTS ${CMAKE_SOURCE_DIR}/tests/rawgen/CMakeLists.txt)
  zr_test(rawread_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rawread_test.cpp
    LIBS ZirraDrv Picwell zr_rawgen ${CMAKE_DL_LIBS})
  zr_test_place_driver(rawread_test PLUGINS ZrPortRAW)
endif()
