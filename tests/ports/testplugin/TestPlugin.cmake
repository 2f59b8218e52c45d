# The scriptable test plug-in and the way tests place it (see TestPlugin.h).
# Safe to include from any test .cmake file, any number of times.
include_guard(GLOBAL)

set(_zr_tp_dir ${CMAKE_CURRENT_LIST_DIR})

# The plug-in: the shared Po* layer and CCamPort over the fake family, with its own copies
# of the OS library and the trace log, exporting only Po* and Tp*. Both variants link the one
# compile of its source; they differ only in what they export.
add_library(zr_testplugin_obj OBJECT ${_zr_tp_dir}/TestPlugin.cpp)
set_target_properties(zr_testplugin_obj PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(zr_testplugin_obj PRIVATE ${_zr_tp_dir})
target_link_libraries(zr_testplugin_obj PRIVATE zrports zrcamport zrtrace zros)
foreach(_tp zr_testplugin zr_testplugin_partial)
  add_library(${_tp} SHARED $<TARGET_OBJECTS:zr_testplugin_obj>)
  zr_deliverable(${_tp})
  target_include_directories(${_tp} PRIVATE ${_zr_tp_dir})
  target_link_libraries(${_tp} PRIVATE zrports zrcamport zrtrace zros)
  set_target_properties(${_tp} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testplugin)
endforeach()
# Only Po* and Tp* leave the plug-in; the partial variant also lacks the last Po* name, so
# that binding it must fail.
foreach(_tp_map zr_testplugin:testplugin.map zr_testplugin_partial:partial.map)
  string(REPLACE ":" ";" _tp_map ${_tp_map})
  list(GET _tp_map 0 _tp)
  list(GET _tp_map 1 _map)
  target_link_options(${_tp} PRIVATE -Wl,--version-script=${_zr_tp_dir}/${_map})
  set_property(TARGET ${_tp} APPEND PROPERTY LINK_DEPENDS ${_zr_tp_dir}/${_map})
endforeach()

# zr_test_plugin_place(test PLUGINS name... [PARTIAL name...])
# Gives the test program its own folder testbin/<test>/ and copies the test plug-in into
# testbin/<test>/ZirraDrv.framework/Resources/lib<name>.so for each name, where the
# driver code linked into the program looks for plug-ins.
function(zr_test_plugin_place test)
  cmake_parse_arguments(P "" "" "PLUGINS;PARTIAL" ${ARGN})
  set(_zr_tp_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(_dir ${CMAKE_BINARY_DIR}/testbin/${test})
  set(_res ${_dir}/ZirraDrv.framework/Resources)
  set_target_properties(${test} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_dir})
  target_include_directories(${test} PRIVATE ${_zr_tp_dir})
  # The copies are rebuilt whenever the plug-in changes, before the test is built.
  set(_outs)
  foreach(_kind PLUGINS PARTIAL)
    set(_src zr_testplugin)
    if(_kind STREQUAL "PARTIAL")
      set(_src zr_testplugin_partial)
    endif()
    foreach(_name ${P_${_kind}})
      add_custom_command(OUTPUT ${_res}/lib${_name}.so
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_res}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${_src}> ${_res}/lib${_name}.so
        DEPENDS ${_src}
        COMMENT "Placing the test plug-in as lib${_name}.so for ${test}")
      list(APPEND _outs ${_res}/lib${_name}.so)
    endforeach()
  endforeach()
  add_custom_target(${test}_plugins DEPENDS ${_outs})
  add_dependencies(${test} ${test}_plugins)
endfunction()
