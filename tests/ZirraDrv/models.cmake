# Camera classes, per-model sensor constants, timing conversions, calibration sizing and
# region-of-interest geometry: pure tables and arithmetic, tested through zrdrv_core.
zr_test(zr_models SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_models.cpp ${CMAKE_CURRENT_LIST_DIR}/test_models_rates.cpp
        LIBS zrdrv_core)
zr_test(zr_geometry SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry.cpp LIBS zrdrv_core)
