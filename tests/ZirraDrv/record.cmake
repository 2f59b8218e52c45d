# Recording control, the request queue and the settings read back from cameras, with the
# camera object opened over the test plug-in and its camera state machine.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
set(_rec_dir ${CMAKE_CURRENT_LIST_DIR})

zr_test(record_core_test
  SOURCES ${_rec_dir}/record_core_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
target_include_directories(record_core_test PRIVATE ${_rec_dir})
zr_test_plugin_place(record_core_test PLUGINS ZrPortPGE)

zr_test(readback_test
  SOURCES ${_rec_dir}/readback_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
target_include_directories(readback_test PRIVATE ${_rec_dir})
zr_test_plugin_place(readback_test PLUGINS ZrPortPGE)
