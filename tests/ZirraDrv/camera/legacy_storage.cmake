# Registers, frame addresses, DAC checks, flash and ADC memory of the older camera families,
# with the camera object bound to the scriptable test plug-in.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
set(_lg_dir ${CMAKE_CURRENT_LIST_DIR})

zr_test(legacy_timing_test
  SOURCES ${_lg_dir}/legacy_timing_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
target_include_directories(legacy_timing_test PRIVATE ${_lg_dir})
zr_test_plugin_place(legacy_timing_test PLUGINS ZrPortPGE)

zr_test(legacy_flash_test
  SOURCES ${_lg_dir}/legacy_flash_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
target_include_directories(legacy_flash_test PRIVATE ${_lg_dir})
zr_test_plugin_place(legacy_flash_test PLUGINS ZrPortPGE)

zr_test(legacy_dac_test
  SOURCES ${_lg_dir}/legacy_dac_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
target_include_directories(legacy_dac_test PRIVATE ${_lg_dir})
zr_test_plugin_place(legacy_dac_test PLUGINS ZrPortPGE)
