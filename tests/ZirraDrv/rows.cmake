# Range filters and the row and shutter-line repairs of the older sensors.
if(TARGET zrdrv_core)
  zr_test(zrdrv_denoise_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/denoise_test.cpp
    LIBS zrdrv_core
    LABELS improve)
  target_include_directories(zrdrv_denoise_test PRIVATE ${CMAKE_SOURCE_DIR}/ZirraDrv)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/rows_test.cpp)
    zr_test(zrdrv_rows_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/rows_test.cpp
      LIBS zrdrv_core
      LABELS rows)
    target_include_directories(zrdrv_rows_test PRIVATE ${CMAKE_SOURCE_DIR}/ZirraDrv)
  endif()
endif()
