# Tests of the trace log (uses the module built in libzros.cmake as a second trace copy).
zr_test(zrtrace_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wtrace_test.cpp LIBS zrtrace zros)
target_compile_definitions(zrtrace_test PRIVATE ZROS_TESTMOD_BASE="${CMAKE_CURRENT_BINARY_DIR}/modbase")
add_dependencies(zrtrace_test zros_testmod)
