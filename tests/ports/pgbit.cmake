# Tests of the P family gigabit port: protocol helpers (no sockets), Ethernet utilities,
# and discovery, commands and the image stream against the simulated camera, which runs in
# the camera side of a private network namespace pair.
set(_pg_ports ${CMAKE_SOURCE_DIR}/ports)

# The simulated P camera (a standalone UDP peer).
add_executable(zr_psim ${CMAKE_CURRENT_LIST_DIR}/psim/psim.cpp ${_pg_ports}/GbitProto.cpp)
target_include_directories(zr_psim PRIVATE ${_pg_ports} ${CMAKE_CURRENT_LIST_DIR}/psim)
target_link_libraries(zr_psim PRIVATE Threads::Threads)

zr_test(gbit_proto_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gbit_proto_test.cpp ${_pg_ports}/GbitProto.cpp)
target_include_directories(gbit_proto_test PRIVATE ${_pg_ports} ${CMAKE_CURRENT_LIST_DIR})
