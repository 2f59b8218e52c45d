# Demosaic methods 1 and 3-8, the three-by-three filters and the ten-to-eight-bit look-up path.
# The test images are compiled once, for the test and the methods' benchmark (bench/PicwellMethods).
add_library(zr_demosaic_images OBJECT ${CMAKE_CURRENT_LIST_DIR}/demosaic_images.cpp)
target_include_directories(zr_demosaic_images PUBLIC ${CMAKE_CURRENT_LIST_DIR})
zr_test(pw_demosaic_methods
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/demosaic_methods_test.cpp $<TARGET_OBJECTS:zr_demosaic_images>
  LIBS picwell_objects)
zr_test(pw_filter3x3
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter3x3_test.cpp
  LIBS picwell_objects)
target_include_directories(pw_demosaic_methods PRIVATE ${ZR_DRV_INCLUDE_DIRS})
