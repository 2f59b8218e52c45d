# The P family gigabit camera through the driver's public interface: a copy of libZirraDrv.so
# beside the test program with only libZrPortPGE.so in its Resources folder, against the
# simulated camera in the camera side of a private network namespace pair.
if(TARGET ZirraDrv AND TARGET ZrPortPGE AND TARGET zr_psim)
  zr_test(pgbit_e2e_test NETNS SERIAL
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pgbit_e2e_test.cpp
    LIBS ZirraDrv)
  target_include_directories(pgbit_e2e_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/ports)
  target_compile_definitions(pgbit_e2e_test PRIVATE ZR_PSIM_PATH="$<TARGET_FILE:zr_psim>")
  set(_pe_dir ${CMAKE_BINARY_DIR}/testbin/pgbit_e2e_test)
  set_target_properties(pgbit_e2e_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_pe_dir} SKIP_BUILD_RPATH ON)
  target_link_options(pgbit_e2e_test PRIVATE "-Wl,-rpath,\$ORIGIN:${ZR_LIB_DIR}")
  add_custom_command(OUTPUT ${_pe_dir}/libZirraDrv.so ${_pe_dir}/ZirraDrv.framework/Resources/libZrPortPGE.so
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_pe_dir}/ZirraDrv.framework/Resources
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ZirraDrv> ${_pe_dir}/libZirraDrv.so
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ZrPortPGE> ${_pe_dir}/ZirraDrv.framework/Resources/libZrPortPGE.so
    DEPENDS ZirraDrv ZrPortPGE
    COMMENT "Placing the driver and the P gigabit plug-in beside pgbit_e2e_test")
  add_custom_target(pgbit_e2e_test_driver DEPENDS ${_pe_dir}/libZirraDrv.so)
  add_dependencies(pgbit_e2e_test pgbit_e2e_test_driver zr_psim)
endif()
