# The driver's exported interface: the driver and discovery functions compiled in beside the
# core, and the shared library as an application sees it, through a copy of libZirraDrv.so
# placed with test plug-ins (or the RAW plug-in) in the test's own folder.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
set(_api_dir_src ${CMAKE_CURRENT_LIST_DIR})

# The driver and discovery functions compiled in beside the core, with a stand-in for the
# image library.
zr_test(driver_load_test
  SOURCES ${_api_dir_src}/driver_load_test.cpp $<TARGET_OBJECTS:zrdrv_api_main>
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
zr_test_plugin_place(driver_load_test PLUGINS ZrPortPGE)

# The shared library as an application sees it. The program runs from its own folder, which
# also holds a copy of libZirraDrv.so (found first through $ORIGIN), so the driver looks for
# its plug-ins in that folder's ZirraDrv.framework/Resources/, where the test plug-in is
# placed under the real plug-in names.
if(TARGET ZirraDrv)
  zr_test(zrdrv_api_test
    SOURCES ${_api_dir_src}/zrdrv_api_test.cpp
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

# The camera exports as an application sees them: a copy of libZirraDrv.so beside the test
# program with the RAW plug-in in its Resources folder.
if(TARGET ZirraDrv AND TARGET ZrPortRAW AND EXISTS ${CMAKE_SOURCE_DIR}/tests/rawgen/CMakeLists.txt)
  zr_test(camera_api_test
    SOURCES ${_api_dir_src}/camera_api_test.cpp
    LIBS ZirraDrv zr_rawgen ${CMAKE_DL_LIBS})
  zr_test_place_driver(camera_api_test PLUGINS ZrPortRAW)
endif()
