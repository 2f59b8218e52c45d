# Look-up curves and numeric fits, over the driver's own objects of the module so the test
# does not depend on the rest of the driver.
zr_test(zr_curves SOURCES ${CMAKE_CURRENT_LIST_DIR}/curves_test.cpp LIBS zrdrv_improve_lib)
