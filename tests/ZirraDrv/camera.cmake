# The camera object (open, close, status, announcements, request-queue frame) against the
# test plug-in, and the driver's exported interface through a copy of libZirraDrv.so placed
# with test plug-ins in its own folder.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
set(_cam_dir ${CMAKE_CURRENT_LIST_DIR})

# Driver internals: the core is linked in, so plug-ins are found beside the test program.
zr_test(camera_open_test
  SOURCES ${_cam_dir}/camera_open_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
target_include_directories(camera_open_test PRIVATE ${_cam_dir})
zr_test_plugin_place(camera_open_test PLUGINS ZrPortPGE)

# The driver and discovery functions compiled in beside the core, with a stand-in for the
# image library.
zr_test(driver_load_test
  SOURCES ${_cam_dir}/driver_load_test.cpp ${CMAKE_SOURCE_DIR}/ZirraDrv/ZirraDrv.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
zr_test_plugin_place(driver_load_test PLUGINS ZrPortPGE)

# The shared library as an application sees it. The program runs from its own folder, which
# also holds a copy of libZirraDrv.so (found first through $ORIGIN), so the driver looks for
# its plug-ins in that folder's ZirraDrv.framework/Resources/, where the test plug-in is
# placed under the real plug-in names.
if(TARGET ZirraDrv)
  zr_test(zrdrv_api_test
    SOURCES ${_cam_dir}/zrdrv_api_test.cpp
    LIBS ZirraDrv zros ${CMAKE_DL_LIBS})
  zr_test_plugin_place(zrdrv_api_test PLUGINS ZrPortPGE ZrPortQF ZrPortRAW ZrPortKGE)
  set(_api_dir ${CMAKE_BINARY_DIR}/testbin/zrdrv_api_test)
  add_custom_command(OUTPUT ${_api_dir}/libZirraDrv.so
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_api_dir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ZirraDrv> ${_api_dir}/libZirraDrv.so
    DEPENDS ZirraDrv
    COMMENT "Placing a copy of libZirraDrv.so beside zrdrv_api_test")
  add_custom_target(zrdrv_api_test_driver DEPENDS ${_api_dir}/libZirraDrv.so)
  add_dependencies(zrdrv_api_test zrdrv_api_test_driver)
  # Only $ORIGIN: the copy of the driver beside the program, which finds its image library
  # through its own run path.
  set_target_properties(zrdrv_api_test PROPERTIES BUILD_RPATH "\$ORIGIN")
endif()
