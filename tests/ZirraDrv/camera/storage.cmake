# Camera storage (flash, user data, flash operations, the camera disk) and the acquisition
# steps of the cameras with a disk, through the camera object opened over the test plug-in.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
set(_stor_dir ${CMAKE_CURRENT_LIST_DIR})

foreach(_stor_test storage_test acqsteps_test)
  zr_test(${_stor_test}
    SOURCES ${_stor_dir}/${_stor_test}.cpp
    LIBS zrdrv_core ${CMAKE_DL_LIBS})
  target_include_directories(${_stor_test} PRIVATE ${_stor_dir})
  zr_test_plugin_place(${_stor_test} PLUGINS ZrPortKGE)
endforeach()

# The storage and acquisition-steps exports through a copy of libZirraDrv.so placed with the
# test plug-in.
if(TARGET ZirraDrv)
  zr_test(storage_api_test
    SOURCES ${_stor_dir}/storage_api_test.cpp
    LIBS ZirraDrv zros ${CMAKE_DL_LIBS})
  zr_test_plugin_place(storage_api_test PLUGINS ZrPortPGE)
  set(_stor_api_dir ${CMAKE_BINARY_DIR}/testbin/storage_api_test)
  add_custom_command(OUTPUT ${_stor_api_dir}/libZirraDrv.so
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stor_api_dir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ZirraDrv> ${_stor_api_dir}/libZirraDrv.so
    DEPENDS ZirraDrv
    COMMENT "Placing a copy of libZirraDrv.so beside storage_api_test")
  add_custom_target(storage_api_test_driver DEPENDS ${_stor_api_dir}/libZirraDrv.so)
  add_dependencies(storage_api_test storage_api_test_driver)
  # The copy beside the program comes first, so the driver finds its plug-ins there.
  set_target_properties(storage_api_test PROPERTIES BUILD_RPATH "\$ORIGIN")
endif()
