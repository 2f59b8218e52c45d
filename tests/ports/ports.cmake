# Tests of the Po* export layer (through the test plug-in, loaded as a driver would) and of
# the port base class CCamPort (in-process, over a recording fake transport).
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)

zr_test(po_interface_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/po_interface_test.cpp
  LIBS zros ${CMAKE_DL_LIBS})
target_include_directories(po_interface_test PRIVATE ${CMAKE_SOURCE_DIR}/ports ${ZR_DRV_INCLUDE_DIRS})
zr_test_plugin_place(po_interface_test PLUGINS ZrPortPGE)

zr_test(camport_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camport_test.cpp
  LIBS zrcamport)
