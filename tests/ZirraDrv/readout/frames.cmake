# Frame requests, frame finishing and camera-processed frames of the camera object against
# the test plug-in (placed as the P family plug-in beside the test program).
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
zr_test(frames_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frames_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
zr_test_plugin_place(frames_test PLUGINS ZrPortPGE)

