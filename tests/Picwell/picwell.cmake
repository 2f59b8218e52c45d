# Tests of libPicwell: the internals through the library's objects, the exports through the .so.
zr_test(picwell_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DemosaicHarness.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_binning.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_output.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_interface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_demosaic_frame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_demosaic_methods.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_imagekit_cfa.cpp
  LIBS picwell_objects
  LABELS picwell)
target_include_directories(picwell_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# The look-up curves are one source shared with the driver.
target_include_directories(picwell_tests PRIVATE ${ZR_DRV_INCLUDE_DIRS})

zr_test(picwell_exports
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_exports.cpp
  LIBS ${CMAKE_DL_LIBS}
  LABELS picwell)
target_include_directories(picwell_exports PRIVATE ${CMAKE_SOURCE_DIR}/Picwell ${CMAKE_SOURCE_DIR}/libzros)
target_compile_definitions(picwell_exports PRIVATE PW_LIBRARY_PATH="$<TARGET_FILE:Picwell>")
add_dependencies(picwell_exports Picwell)

# Exact results of the demosaic methods against recorded checksums, with any thread count.
zr_test(pw_demosaic_exact
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_demosaic_exact.cpp
  LIBS picwell_objects
  LABELS picwell)
target_include_directories(pw_demosaic_exact PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# Method 7's strips against its whole-frame form.
zr_test(pw_demosaic_kimmel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_demosaic_kimmel.cpp
  LIBS picwell_objects
  LABELS picwell)
target_include_directories(pw_demosaic_kimmel PRIVATE ${CMAKE_CURRENT_LIST_DIR})
