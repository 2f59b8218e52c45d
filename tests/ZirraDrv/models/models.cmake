# Camera classes, per-model sensor constants, timing conversions, calibration sizing and
# region-of-interest geometry, frame-rate tables and the board record: pure tables and arithmetic.
# The programs link the driver's own objects of these modules (zrdrv_models_lib), so the tests
# do not depend on the rest of the driver.
zr_test(zr_models SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_models.cpp ${CMAKE_CURRENT_LIST_DIR}/test_models_rates.cpp
        LIBS zrdrv_models_lib)
zr_test(zr_geometry SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry.cpp LIBS zrdrv_models_lib)

# The timing and register arithmetic of the frame-rate tables.
zr_test(period_calc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/period_calc_test.cpp LIBS zrdrv_models_lib)

# The board record of a camera and the board catalogue.
zr_test(zr_pcbainfo SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcbainfo_test.cpp LIBS zrdrv_models_lib)
