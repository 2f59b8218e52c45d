# The interface sweep: every Zr* export through the shared library as an application loads
# it, on RAW recordings of every family (the RAW plug-in) and on the scriptable test
# plug-in's camera (placed as the P gigabit plug-in), under the sanitizers. One program, run
# as four tests so that they share the machine's cores: the calibration reload, the hostile
# settings blocks, the export sweep on the recordings and on the plug-in's camera.
include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
if(TARGET ZirraDrv AND TARGET ZrPortRAW AND EXISTS ${CMAKE_SOURCE_DIR}/tests/rawgen/CMakeLists.txt)
  zr_test(interface_sweep_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/interface_sweep_test.cpp
    LIBS ZirraDrv zr_rawgen zrdrv_core ${CMAKE_DL_LIBS})
  target_include_directories(interface_sweep_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  zr_test_place_driver(interface_sweep_test PLUGINS ZrPortRAW)
  zr_test_plugin_place(interface_sweep_test PLUGINS ZrPortPGE)
  # Each part takes one to four minutes on an idle machine and several times that on a busy one.
  set_tests_properties(interface_sweep_test PROPERTIES ENVIRONMENT "GTEST_FILTER=Recordings/Reload.*" TIMEOUT 900)
  foreach(_part settings:Recordings/HostileSettings.* exports:Recordings/ExportSweep.* plugin:ExportSweepPlugin.*)
    string(REPLACE ":" ";" _part ${_part})
    list(GET _part 0 _name)
    list(GET _part 1 _filter)
    add_test(NAME interface_sweep_${_name} COMMAND interface_sweep_test --gtest_filter=${_filter})
    set_tests_properties(interface_sweep_${_name} PROPERTIES TIMEOUT 900)
  endforeach()
endif()
