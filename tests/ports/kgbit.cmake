# Tests of the K family gigabit port: its rules without a camera, the port object against a
# fake transport (datagrams over loopback only), and the plug-in through Po* against the
# simulated camera in its K mode inside the private network namespace pair (NETNS tests).
set(_kg_dir ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(_kg_ports ${CMAKE_CURRENT_LIST_DIR}/../../ports ABSOLUTE)

if(TARGET zrkgbit_core)
  zr_test(kgbit_unit_test SOURCES ${_kg_dir}/kgbit_unit_test.cpp LIBS zrkgbit_core)

  # Open joins a multicast group and the stream binds data ports: inside the namespace.
  zr_test(kgbit_cmd_test NETNS SERIAL SOURCES ${_kg_dir}/kgbit_cmd_test.cpp LIBS zrkgbit_core)
endif()

# The plug-in through its Po* interface against the simulated camera in its K mode (zr_psim,
# defined with the P family tests).
if(TARGET ZrPortKGE)
  zr_test(kgbit_port_test NETNS SERIAL SOURCES ${_kg_dir}/kgbit_port_test.cpp LIBS zrgbit)
  target_include_directories(kgbit_port_test PRIVATE ${_kg_dir} ${_kg_ports})
  target_link_libraries(kgbit_port_test PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(kgbit_port_test PRIVATE ZR_PSIM_PATH="$<TARGET_FILE:zr_psim>"
                             ZR_KGE_PLUGIN="$<TARGET_FILE:ZrPortKGE>")
  add_dependencies(kgbit_port_test zr_psim ZrPortKGE)
endif()

# The port object against the simulated K camera in large-datagram mode.
if(TARGET zrkgbit_core)
  zr_test(kgbit_link_test NETNS SERIAL SOURCES ${_kg_dir}/kgbit_link_test.cpp LIBS zrkgbit_core)
  target_include_directories(kgbit_link_test PRIVATE ${_kg_dir})
  target_compile_definitions(kgbit_link_test PRIVATE ZR_PSIM_PATH="$<TARGET_FILE:zr_psim>")
  add_dependencies(kgbit_link_test zr_psim)
endif()
