# Row and shutter-line repairs of the older sensors.
if(TARGET zrdrv_core)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/rows_test.cpp)
    zr_test(zrdrv_rows_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/rows_test.cpp
      LIBS zrdrv_core
      LABELS rows)
    target_include_directories(zrdrv_rows_test PRIVATE ${ZR_DRV_INCLUDE_DIRS})
  endif()
endif()
