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
