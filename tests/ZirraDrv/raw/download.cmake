# RAW download through the camera object: recordings made by the generator are opened through
# the RAW plug-in, downloaded frame by frame into new recordings and compared byte by byte
# after reopening them the same way; failures (unwritable folder, full disk, abandoned
# downloads) leave no recording behind.
# The generator (tests/rawgen) is added after this folder; its target is linked by name.
if(TARGET ZrPortRAW AND EXISTS ${CMAKE_SOURCE_DIR}/tests/rawgen/CMakeLists.txt)
  zr_test(download_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_test.cpp
    LIBS zrdrv_core zr_rawgen ${CMAKE_DL_LIBS}
    SERIAL)
  set(_dl_dir ${CMAKE_BINARY_DIR}/testbin/download_test)
  set_target_properties(download_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_dl_dir})
  set(_dl_res ${_dl_dir}/ZirraDrv.framework/Resources)
  add_custom_command(OUTPUT ${_dl_res}/libZrPortRAW.so
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dl_res}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ZrPortRAW> ${_dl_res}/libZrPortRAW.so
    DEPENDS ZrPortRAW
    COMMENT "Placing libZrPortRAW.so for download_test")
  add_custom_target(download_test_plugins DEPENDS ${_dl_res}/libZrPortRAW.so)
  add_dependencies(download_test download_test_plugins)
endif()
