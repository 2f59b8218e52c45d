# Imaging kit geometry: mirror, integer 2-D filter, resize. The program links the kit's own
# geometry objects (zrimagekit_geom), so these tests do not depend on the rest of the kit.
if(TARGET zrimagekit_geom)
  zr_test(imagekit_geom_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/imagekit_geom_test.cpp $<TARGET_OBJECTS:zrimagekit_geom>
    LABELS imagekit)
  target_include_directories(imagekit_geom_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/imagekit)
endif()
