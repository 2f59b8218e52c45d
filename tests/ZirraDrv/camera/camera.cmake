# The camera object (open, close, status, announcements, request-queue frame) against the
# test plug-in.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
set(_cam_dir ${CMAKE_CURRENT_LIST_DIR})

# Driver internals: the core is linked in, so plug-ins are found beside the test program.
zr_test(camera_open_test
  SOURCES ${_cam_dir}/camera_open_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
target_include_directories(camera_open_test PRIVATE ${_cam_dir})
zr_test_plugin_place(camera_open_test PLUGINS ZrPortPGE)
