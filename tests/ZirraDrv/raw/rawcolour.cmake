# Colour RAW recordings made by the generator, read back through the driver as B G R: the
# demosaiced image keeps the colour the filter sites were recorded with.
if(TARGET ZirraDrv AND TARGET ZrPortRAW AND EXISTS ${CMAKE_SOURCE_DIR}/tests/rawgen/CMakeLists.txt)
  zr_test(rawcolour_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rawcolour_test.cpp
    LIBS ZirraDrv Picwell zr_rawgen ${CMAKE_DL_LIBS})
  zr_test_place_driver(rawcolour_test PLUGINS ZrPortRAW)
endif()
