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
