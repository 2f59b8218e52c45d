# Imaging kit geometry: mirror, integer 2-D filter, resize. The sources are compiled in directly
# so these tests do not depend on the rest of the kit; once, for them and the driver's image
# improvement tests (tests/ZirraDrv/improve).
set(_ikg_dir ${CMAKE_SOURCE_DIR}/platform/imagekit)
add_library(zr_ikit_geom_src OBJECT
            ${_ikg_dir}/ikit_geom_mirror.cpp ${_ikg_dir}/ikit_geom_filter.cpp ${_ikg_dir}/ikit_geom_resize.cpp)
target_include_directories(zr_ikit_geom_src PRIVATE ${_ikg_dir})
zr_test(imagekit_geom_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/imagekit_geom_test.cpp $<TARGET_OBJECTS:zr_ikit_geom_src>
  LABELS imagekit)
target_include_directories(imagekit_geom_test PRIVATE ${_ikg_dir})
