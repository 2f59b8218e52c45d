# Recording control, the request queue and the settings read back from cameras, with the
# camera object opened over the test plug-in and its camera state machine.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
set(_rec_dir ${CMAKE_CURRENT_LIST_DIR})

zr_test(record_core_test
  SOURCES ${_rec_dir}/record_core_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
target_include_directories(record_core_test PRIVATE ${_rec_dir})
zr_test_plugin_place(record_core_test PLUGINS ZrPortPGE)

zr_test(readback_test
  SOURCES ${_rec_dir}/readback_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
target_include_directories(readback_test PRIVATE ${_rec_dir})
zr_test_plugin_place(readback_test PLUGINS ZrPortPGE)

# The acquisition exports through a copy of libZirraDrv.so placed with the test plug-in.
if(TARGET ZirraDrv)
  zr_test(record_api_test
    SOURCES ${_rec_dir}/record_api_test.cpp
    LIBS ZirraDrv zros ${CMAKE_DL_LIBS})
  zr_test_plugin_place(record_api_test PLUGINS ZrPortPGE)
  set(_rec_api_dir ${CMAKE_BINARY_DIR}/testbin/record_api_test)
  add_custom_command(OUTPUT ${_rec_api_dir}/libZirraDrv.so
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_rec_api_dir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ZirraDrv> ${_rec_api_dir}/libZirraDrv.so
    DEPENDS ZirraDrv
    COMMENT "Placing a copy of libZirraDrv.so beside record_api_test")
  add_custom_target(record_api_test_driver DEPENDS ${_rec_api_dir}/libZirraDrv.so)
  add_dependencies(record_api_test record_api_test_driver)
  # The copy beside the program comes first, so the driver finds its plug-ins there.
  set_target_properties(record_api_test PROPERTIES BUILD_RPATH "\$ORIGIN")
endif()
