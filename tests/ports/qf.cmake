# Tests of the QF family: the border record and text conversions, the text protocol's reply
# reading and its exchange over loopback, the family's command bytes against a fake transport,
# and the plug-in through its Po* interface against the simulated QF camera, which runs in
# the camera side of a private network namespace pair (NETNS tests).
get_filename_component(_qf_ports ${CMAKE_CURRENT_LIST_DIR}/../../ports ABSOLUTE)
set(_qf_dir ${CMAKE_CURRENT_LIST_DIR})

if(TARGET zrqf_core)
  # The simulated QF camera (a standalone UDP peer).
  add_executable(zr_qsim ${_qf_dir}/qsim/qsim.cpp)
  find_package(JPEG REQUIRED)
  target_link_libraries(zr_qsim PRIVATE JPEG::JPEG)

  zr_test(qf_border_test SOURCES ${_qf_dir}/qf_border_test.cpp LIBS zrtextproto)

  # Reply reading, and exchanges with a peer on 127.0.0.1 only.
  zr_test(qf_text_test SOURCES ${_qf_dir}/qf_text_test.cpp LIBS zrtextproto)

  # Command bytes and reply handling of the port object against a fake transport.
  if(EXISTS ${_qf_dir}/qf_cmd_test.cpp)
  zr_test(qf_cmd_test SOURCES ${_qf_dir}/qf_cmd_test.cpp LIBS zrqf_core)
  endif()
endif()

if(TARGET ZrPortQF AND EXISTS ${_qf_dir}/qf_port_test.cpp)
  zr_test(qf_port_test NETNS SERIAL SOURCES ${_qf_dir}/qf_port_test.cpp LIBS zrtextproto)
  target_include_directories(qf_port_test PRIVATE ${_qf_dir} ${_qf_ports})
  target_link_libraries(qf_port_test PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(qf_port_test PRIVATE ZR_PSIM_PATH="$<TARGET_FILE:zr_qsim>"
                             ZR_QF_PLUGIN="$<TARGET_FILE:ZrPortQF>")
  add_dependencies(qf_port_test zr_qsim ZrPortQF)
endif()

if(TARGET zrqf_core AND EXISTS ${_qf_dir}/qf_link_test.cpp)
  # The announcement thread's status queries and link loss against the simulated camera.
  zr_test(qf_link_test NETNS SERIAL SOURCES ${_qf_dir}/qf_link_test.cpp LIBS zrqf_core)
  target_include_directories(qf_link_test PRIVATE ${_qf_dir})
  target_compile_definitions(qf_link_test PRIVATE ZR_PSIM_PATH="$<TARGET_FILE:zr_qsim>")
  add_dependencies(qf_link_test zr_qsim)
endif()
