# Tests of the P family gigabit port: protocol helpers and Ethernet utilities (no sockets),
# and discovery, commands and the image stream against the simulated camera, which runs in
# the camera side of a private network namespace pair (NETNS tests).
get_filename_component(_pg_ports ${CMAKE_CURRENT_LIST_DIR}/../../ports ABSOLUTE)
set(_pg_dir ${CMAKE_CURRENT_LIST_DIR})

# The simulated P camera (a standalone UDP peer).
add_executable(zr_psim ${_pg_dir}/psim/psim.cpp ${_pg_ports}/GbitProto.cpp)
target_include_directories(zr_psim PRIVATE ${_pg_ports} ${_pg_dir}/psim)
target_link_libraries(zr_psim PRIVATE Threads::Threads)
# It draws, filters and sends every frame of its picture itself: optimised even in debug
# builds, so that it keeps up with the host like a camera.
target_compile_options(zr_psim PRIVATE -O2)

zr_test(gbit_proto_test SOURCES ${_pg_dir}/gbit_proto_test.cpp LIBS zrgbit)
target_include_directories(gbit_proto_test PRIVATE ${_pg_dir})

zr_test(ge_utils_test SOURCES ${_pg_dir}/ge_utils_test.cpp LIBS zrgbit)

zr_test(pgbit_enum_test NETNS SOURCES ${_pg_dir}/pgbit_enum_test.cpp LIBS zrgbit)
target_include_directories(pgbit_enum_test PRIVATE ${_pg_dir})
target_compile_definitions(pgbit_enum_test PRIVATE ZR_PSIM_PATH="$<TARGET_FILE:zr_psim>")
add_dependencies(pgbit_enum_test zr_psim)

# The plug-in through its Po* interface, loaded like the driver loads it.
if(TARGET ZrPortPGE)
  zr_test(pgbit_port_test NETNS SERIAL SOURCES ${_pg_dir}/pgbit_port_test.cpp LIBS zrgbit zrcamport)
  target_include_directories(pgbit_port_test PRIVATE ${_pg_dir} ${_pg_ports})
  target_link_libraries(pgbit_port_test PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(pgbit_port_test PRIVATE ZR_PSIM_PATH="$<TARGET_FILE:zr_psim>"
                             ZR_PGE_PLUGIN="$<TARGET_FILE:ZrPortPGE>")
  add_dependencies(pgbit_port_test zr_psim ZrPortPGE)
endif()

if(TARGET zrpgbit_core)
  # Family command bytes against a fake transport (no traffic).
  zr_test(pgbit_cmd_test NETNS SOURCES ${_pg_dir}/pgbit_cmd_test.cpp LIBS zrpgbit_core)
endif()

if(TARGET zrpgbit_core)
  # The port object against the simulated camera: keep-alive, announcements, close,
  # enumeration capacity, foreign senders.
  zr_test(pgbit_link_test NETNS SERIAL SOURCES ${_pg_dir}/pgbit_link_test.cpp LIBS zrpgbit_core)
  target_include_directories(pgbit_link_test PRIVATE ${_pg_dir})
  target_compile_definitions(pgbit_link_test PRIVATE ZR_PSIM_PATH="$<TARGET_FILE:zr_psim>")
  add_dependencies(pgbit_link_test zr_psim)
endif()

if(TARGET zrpgbit_core)
  # The command channel under loss made by the kernel (tests/netns/netfault.sh).
  zr_test(pgbit_loss_test NETNS SERIAL SOURCES ${_pg_dir}/pgbit_loss_test.cpp LIBS zrpgbit_core zr_netfault)
  target_include_directories(pgbit_loss_test PRIVATE ${_pg_dir})
  target_compile_definitions(pgbit_loss_test PRIVATE ZR_PSIM_PATH="$<TARGET_FILE:zr_psim>")
  add_dependencies(pgbit_loss_test zr_psim)
endif()
