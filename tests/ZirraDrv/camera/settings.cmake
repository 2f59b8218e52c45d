# Settings block, camera parameters and camera information.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
set(_st_dir ${CMAKE_CURRENT_LIST_DIR})

zr_test(settings_test
  SOURCES ${_st_dir}/settings_test.cpp ${_st_dir}/params_test.cpp
  LIBS zrdrv_core)
target_include_directories(settings_test PRIVATE ${_st_dir})

# The keys and parameters that ask the camera, against the scriptable test plug-in.
zr_test(camera_info_test
  SOURCES ${_st_dir}/info_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
target_include_directories(camera_info_test PRIVATE ${_st_dir})
zr_test_plugin_place(camera_info_test PLUGINS ZrPortPGE)
