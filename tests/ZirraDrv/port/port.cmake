# Tests of the port proxy CWPort and camera discovery CCamFinder against copies of the test
# plug-in placed under real family names. The program links the driver's own objects of the
# port part (zrdrv_port_lib), so these tests do not depend on the rest of the driver.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)

zr_test(wport_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wport_test.cpp
  LIBS zrdrv_port_lib zrtrace zros ${CMAKE_DL_LIBS})
target_include_directories(wport_test PRIVATE ${CMAKE_SOURCE_DIR}/ports ${ZR_DRV_INCLUDE_DIRS})
zr_test_plugin_place(wport_test
  PLUGINS ZrPortPGE ZrPortKGE ZrPortRAW ZrPortQF
  PARTIAL ZrPortTW)
