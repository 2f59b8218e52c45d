# Method 1's row kernel forms against its per-site form, and its planar run against its frame
# function.
zr_test(pw_demosaic_adaptive
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_demosaic_adaptive.cpp
  LIBS picwell_objects
  LABELS picwell)
target_include_directories(pw_demosaic_adaptive PRIVATE ${CMAKE_CURRENT_LIST_DIR})
