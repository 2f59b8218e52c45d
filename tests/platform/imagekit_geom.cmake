# Imaging kit geometry: mirror, integer 2-D filter, resize. The sources are compiled in directly
# so these tests do not depend on the rest of the kit.
set(_ikg_dir ${CMAKE_SOURCE_DIR}/platform/imagekit)
zr_test(imagekit_geom_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/imagekit_geom_test.cpp
          ${_ikg_dir}/ikit_geom_mirror.cpp ${_ikg_dir}/ikit_geom_filter.cpp ${_ikg_dir}/ikit_geom_resize.cpp
  LABELS imagekit)
target_include_directories(imagekit_geom_test PRIVATE ${_ikg_dir})
