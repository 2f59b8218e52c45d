# Tests of the TW family: command bytes and reply handling against a fake transport, and the
# persistent-socket transport, keep-alive and frame download against a camera stand-in on
# 127.0.0.1 inside the test process.
set(_tw_dir ${CMAKE_CURRENT_LIST_DIR})

if(TARGET zrtw_core AND EXISTS ${_tw_dir}/tw_cmd_test.cpp)
  zr_test(tw_cmd_test SOURCES ${_tw_dir}/tw_cmd_test.cpp LIBS zrtw_core)
endif()

if(TARGET zrtw_core AND EXISTS ${_tw_dir}/tw_link_test.cpp)
  zr_test(tw_link_test SOURCES ${_tw_dir}/tw_link_test.cpp LIBS zrtw_core)
endif()
