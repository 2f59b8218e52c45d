# Look-up curves and numeric fits; compiled from the module's one source so the test does not
# depend on the rest of the driver.
zr_test(zr_curves SOURCES ${CMAKE_CURRENT_LIST_DIR}/curves_test.cpp ${CMAKE_SOURCE_DIR}/ZirraDrv/improve/polyn.cpp)
target_include_directories(zr_curves PRIVATE ${CMAKE_SOURCE_DIR}/ZirraDrv/improve)
