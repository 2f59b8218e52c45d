# Calibration buffers and the dark-frame, pixel-sensitivity and current-conditions
# calibration runs against the scriptable test plug-in.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
if(TARGET zrdrv_core)
  zr_test(zrdrv_calibrate_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/calibrate_test.cpp
    LIBS zrdrv_core
    LABELS calibration)
  target_include_directories(zrdrv_calibrate_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/framepack)
  zr_test_plugin_place(zrdrv_calibrate_test PLUGINS ZrPortPGE)
endif()
