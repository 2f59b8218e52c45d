# Calibration file store, data packings, pipe layout and geometry converters.
set(_cs_dir ${CMAKE_CURRENT_LIST_DIR})
zr_test(calstore_test
  SOURCES ${_cs_dir}/calstore_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
target_include_directories(calstore_test PRIVATE ${_cs_dir})

# Calibration copies to and from camera flash, through the scriptable test plug-in.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
zr_test(calflash_test
  SOURCES ${_cs_dir}/calflash_test.cpp
  LIBS zrdrv_core ${CMAKE_DL_LIBS})
target_include_directories(calflash_test PRIVATE ${_cs_dir})
zr_test_plugin_place(calflash_test PLUGINS ZrPortPGE)

# The calibration of RAW recordings: the buffers a recording brings, opened through the RAW
# plug-in (the generator's target is linked by name).
if(TARGET ZrPortRAW AND EXISTS ${CMAKE_SOURCE_DIR}/tests/rawgen/CMakeLists.txt)
  zr_test(calraw_test
    SOURCES ${_cs_dir}/calraw_test.cpp
    LIBS zrdrv_core zr_rawgen ${CMAKE_DL_LIBS})
  target_include_directories(calraw_test PRIVATE ${_cs_dir})
  set(_cr_dir ${CMAKE_BINARY_DIR}/testbin/calraw_test)
  set_target_properties(calraw_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_cr_dir})
  set(_cr_res ${_cr_dir}/ZirraDrv.framework/Resources)
  add_custom_command(OUTPUT ${_cr_res}/libZrPortRAW.so
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_cr_res}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ZrPortRAW> ${_cr_res}/libZrPortRAW.so
    DEPENDS ZrPortRAW
    COMMENT "Placing libZrPortRAW.so for calraw_test")
  add_custom_target(calraw_test_plugins DEPENDS ${_cr_res}/libZrPortRAW.so)
  add_dependencies(calraw_test calraw_test_plugins)
endif()
