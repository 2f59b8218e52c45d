# Frame readers of the older families (type-1 ten-bit readers, eight-bit readers) against the
# scriptable test plug-in, with the image library replaced by a recording stand-in.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
if(TARGET zrdrv_core)
  zr_test(zrdrv_read_legacy_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/read_legacy_test.cpp
    LIBS zrdrv_core
    LABELS readout)
  zr_test_plugin_place(zrdrv_read_legacy_test PLUGINS ZrPortPGE)
endif()
