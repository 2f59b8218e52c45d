# Frame reader of the old-design P family against the scriptable test plug-in (placed as the P
# family plug-in beside the test program); frames come from the test's own packer (pframe.h).
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
if(TARGET zrdrv_core)
  zr_test(zrdrv_readp_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/readp_test.cpp
    LIBS zrdrv_core ${CMAKE_DL_LIBS}
    LABELS readout)
  target_include_directories(zrdrv_readp_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/framepack ${CMAKE_CURRENT_LIST_DIR})
  zr_test_plugin_place(zrdrv_readp_test PLUGINS ZrPortPGE)
endif()

# The P reader's row kernels against the per-pixel forms they replaced (readp_reference.h).
if(TARGET zrdrv_core)
  zr_test(zrdrv_readp_rows_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/readp_rows_test.cpp
    LIBS zrdrv_core
    LABELS readout)
  target_include_directories(zrdrv_readp_rows_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
