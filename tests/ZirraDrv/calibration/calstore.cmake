# Calibration file store, data packings, pipe layout and geometry converters.
set(_cs_dir ${CMAKE_CURRENT_LIST_DIR})
zr_test(calstore_test
  SOURCES ${_cs_dir}/calstore_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
target_include_directories(calstore_test PRIVATE ${_cs_dir})

# Calibration copies to and from camera flash, through the scriptable test plug-in.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
zr_test(calflash_test
  SOURCES ${_cs_dir}/calflash_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
target_include_directories(calflash_test PRIVATE ${_cs_dir})
zr_test_plugin_place(calflash_test PLUGINS ZrPortPGE)
