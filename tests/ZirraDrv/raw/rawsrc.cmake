# Frame sizes of RAW recordings asked for another output than they were stored with: the
# download of a 10-bit recording while the output is 8-bit or B G R copies its frames whole.
if(TARGET ZrPortRAW AND EXISTS ${CMAKE_SOURCE_DIR}/tests/rawgen/CMakeLists.txt)
  zr_test(rawsrc_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rawsrc_test.cpp
    LIBS zrdrv_core zr_rawgen ${CMAKE_DL_LIBS}
    SERIAL)
  set(_rs_dir ${CMAKE_BINARY_DIR}/testbin/rawsrc_test)
  set_target_properties(rawsrc_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_rs_dir})
  set(_rs_res ${_rs_dir}/ZirraDrv.framework/Resources)
  add_custom_command(OUTPUT ${_rs_res}/libZrPortRAW.so
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_rs_res}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ZrPortRAW> ${_rs_res}/libZrPortRAW.so
    DEPENDS ZrPortRAW
    COMMENT "Placing libZrPortRAW.so for rawsrc_test")
  add_custom_target(rawsrc_test_plugins DEPENDS ${_rs_res}/libZrPortRAW.so)
  add_dependencies(rawsrc_test rawsrc_test_plugins)
endif()
