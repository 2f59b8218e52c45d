# Tests of the OS library.
set(_zros_modbase ${CMAKE_CURRENT_BINARY_DIR}/modbase)

# A module built like a deliverable, placed where OS_LibOpen looks for plug-ins.
add_library(zros_testmod SHARED ${CMAKE_CURRENT_LIST_DIR}/zros_testmod.cpp)
zr_deliverable(zros_testmod)
target_link_libraries(zros_testmod PRIVATE zrtrace zros)
set_target_properties(zros_testmod PROPERTIES
  PREFIX "lib"
  LIBRARY_OUTPUT_DIRECTORY ${_zros_modbase}/ZirraDrv.framework/Resources)

zr_test(zros_sync_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/zros_sync_test.cpp LIBS zros)
zr_test(zros_sys_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/zros_sys_test.cpp LIBS zros)
target_include_directories(zros_sys_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform)
zr_test(zros_lib_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/zros_lib_test.cpp LIBS zros)
target_compile_definitions(zros_lib_test PRIVATE ZROS_TESTMOD_BASE="${_zros_modbase}")
add_dependencies(zros_lib_test zros_testmod)
