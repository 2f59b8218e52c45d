# The interface sweep: every Zr* export through the shared library as an application loads
# it, on RAW recordings of every family (the RAW plug-in) and on the scriptable test
# plug-in's camera (placed as the P gigabit plug-in), under the sanitizers.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
if(TARGET ZirraDrv AND TARGET ZrPortRAW AND EXISTS ${CMAKE_SOURCE_DIR}/tests/rawgen/CMakeLists.txt)
  zr_test(interface_sweep_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/interface_sweep_test.cpp
    LIBS ZirraDrv zr_rawgen zrdrv_core ${CMAKE_DL_LIBS})
  target_include_directories(interface_sweep_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  zr_test_place_driver(interface_sweep_test PLUGINS ZrPortRAW)
  zr_test_plugin_place(interface_sweep_test PLUGINS ZrPortPGE)
endif()
