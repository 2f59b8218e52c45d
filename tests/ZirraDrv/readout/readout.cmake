# Frame read-out: decompression, pixel helpers and the JPEG layer (pure functions), and the
# newer families' read-out with the sensor corrections against the scriptable test plug-in.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
find_package(JPEG REQUIRED)
if(TARGET zrdrv_core AND TARGET zrjpeg)
  zr_test(zrdrv_readout_pixels_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/readout_pixels_test.cpp
    LIBS zrdrv_core zrjpeg JPEG::JPEG
    LABELS readout)
  target_include_directories(zrdrv_readout_pixels_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/framepack)
  # The row kernels against the per-pixel forms they replaced, and threads against one.
  zr_test(zrdrv_readout_fast_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/readout_fast_test.cpp
    LIBS zrdrv_core
    LABELS readout)
  # The dark-column stage's row kernels against the per-pixel form they replaced.
  zr_test(zrdrv_dark_columns_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/dark_columns_test.cpp
    LIBS zrdrv_core
    LABELS readout)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/readout_camera_test.cpp)
    zr_test(zrdrv_readout_camera_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/readout_camera_test.cpp
      LIBS zrdrv_core zrjpeg
      LABELS readout)
    target_include_directories(zrdrv_readout_camera_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/framepack)
    zr_test_plugin_place(zrdrv_readout_camera_test PLUGINS ZrPortPGE)
  endif()
endif()
