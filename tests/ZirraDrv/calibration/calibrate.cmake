# Calibration buffers and the dark-frame, pixel-sensitivity and current-conditions
# calibration runs against the scriptable test plug-in.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
if(TARGET zrdrv_core)
  zr_test(zrdrv_calibrate_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/calibrate_test.cpp
    LIBS zrdrv_core
    LABELS calibration)
  # About a minute and a half on an idle machine (every family's procedures run through the
  # scripted plug-in); a busy machine needs several times that.
  set_tests_properties(zrdrv_calibrate_test PROPERTIES TIMEOUT 900)
  target_include_directories(zrdrv_calibrate_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/framepack)
  zr_test_plugin_place(zrdrv_calibrate_test PLUGINS ZrPortPGE)
endif()
