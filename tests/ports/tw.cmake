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

if(TARGET ZrPortTW AND EXISTS ${_tw_dir}/tw_port_test.cpp)
  # The simulated TW camera (a standalone UDP peer) and the plug-in through Po* against it,
  # in the camera side of a private network namespace pair.
  add_executable(zr_twsim ${_tw_dir}/qsim/twsim.cpp)
  get_filename_component(_tw_ports ${_tw_dir}/../../ports ABSOLUTE)
  zr_test(tw_port_test NETNS SERIAL SOURCES ${_tw_dir}/tw_port_test.cpp LIBS zrtextproto)
  target_include_directories(tw_port_test PRIVATE ${_tw_dir} ${_tw_ports})
  target_link_libraries(tw_port_test PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(tw_port_test PRIVATE ZR_PSIM_PATH="$<TARGET_FILE:zr_twsim>"
                             ZR_TW_PLUGIN="$<TARGET_FILE:ZrPortTW>")
  add_dependencies(tw_port_test zr_twsim ZrPortTW)
endif()
