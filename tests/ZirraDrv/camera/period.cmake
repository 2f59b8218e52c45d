# Period and exposure, frame sizes and capacities, auto exposure and the settings write of the
# camera object: the computations link the driver's internals; the write sequences run against
# the scriptable test plug-in, whose log shows every lock, block, register and DAC write.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
set(_pd_dir ${CMAKE_CURRENT_LIST_DIR})

zr_test(period_camera_test
  SOURCES ${_pd_dir}/period_camera_test.cpp ${_pd_dir}/framesize_test.cpp
  LIBS zrdrv_core)
target_include_directories(period_camera_test PRIVATE ${_pd_dir})

zr_test(settings_write_test
  SOURCES ${_pd_dir}/settings_write_test.cpp ${_pd_dir}/autoexp_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
target_include_directories(settings_write_test PRIVATE ${_pd_dir})
zr_test_plugin_place(settings_write_test PLUGINS ZrPortPGE)
