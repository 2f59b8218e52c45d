# Range filters (edge-preserving denoisers) of the frame readers.
if(TARGET zrdrv_core)
  zr_test(zrdrv_denoise_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/denoise_test.cpp
    LIBS zrdrv_core
    LABELS improve)
  target_include_directories(zrdrv_denoise_test PRIVATE ${ZR_DRV_INCLUDE_DIRS})
endif()
# The filters' row kernels and threads against the per-pixel reference.
if(TARGET zrdrv_core)
  zr_test(zrdrv_denoise_forms_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/denoise_forms_test.cpp ${CMAKE_CURRENT_LIST_DIR}/denoise_reference.cpp
    LIBS zrdrv_core
    LABELS improve)
  target_include_directories(zrdrv_denoise_forms_test PRIVATE ${ZR_DRV_INCLUDE_DIRS})
endif()
