# Shared build rules: warnings, sanitizers, and the linking model of the deliverables.
#
# Every deliverable (driver, each plug-in, image library) compiles in its own copy of
# the OS library and the trace log as static PIC archives, is built with hidden
# visibility and exports only its C interface. --exclude-libs keeps the archives'
# symbols local so no statics or vtables are shared between deliverables.

set(ZR_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# CI builds every configuration with warnings as errors; users' builds only show them.
option(ZR_WERROR "Treat compiler warnings as errors" OFF)
if(ZR_WERROR)
  list(APPEND ZR_WARNINGS -Werror)
endif()

# lld links the many test programs and plug-ins in about half the time of the default linker.
find_program(ZR_LLD ld.lld)
option(ZR_USE_LLD "Link with lld when it is installed" ON)
if(ZR_USE_LLD AND ZR_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(ZR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzz builds instrument every source for libFuzzer's coverage; the fuzz programs link the
# fuzzer itself (tests/fuzz).
if(ZR_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZR_BUILD_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The SIMD kernels (demosaic rows, range filters, output conversion) are built at -O3 in every
# configuration, where their loops vectorise. No fuzz target runs them, so a fuzz build compiles
# them unoptimised: there they only have to link, and they took a third of its compile time.
if(ZR_BUILD_FUZZ)
  set(ZR_KERNEL_OPT -O0)
else()
  set(ZR_KERNEL_OPT -O3)
endif()

# zr_row_kernels(sources...): sources whose row loops are cloned per instruction set
# (target_clones) and left to the compiler's vectoriser. At GCC's -O2, as in RelWithDebInfo,
# those loops stay scalar in every clone, which made a corrected read-out five times slower, so
# they are built at -O3 in every configuration too. The fuzz targets run them: a fuzz build
# keeps its own level.
function(zr_row_kernels)
  if(NOT ZR_BUILD_FUZZ)
    set_property(SOURCE ${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} APPEND PROPERTY COMPILE_OPTIONS -O3)
  endif()
endfunction()

add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${ZR_WARNINGS}>" "$<$<COMPILE_LANGUAGE:C>:${ZR_WARNINGS}>")

# zr_internal_library(name SOURCES...): a static PIC archive compiled into deliverables.
function(zr_internal_library name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# zr_deliverable(target [EXPORTS pattern...]): hidden visibility; only symbols marked
# ZR_EXPORT leave the .so, and the static archives linked in stay private to it. With
# EXPORTS, a version script also keeps the C++ library's template instances and unique
# objects inside, so deliverables never share them and can be unloaded.
function(zr_deliverable target)
  cmake_parse_arguments(D "" "" "EXPORTS" ${ARGN})
  # Installed deliverables find each other in their own folder (the driver finds libPicwell).
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    INSTALL_RPATH "\$ORIGIN")
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  # clang's sanitizer runtime lives in the executable, so the libraries of a clang sanitizer
  # or fuzz build keep references to it open; the release build checks for undefined symbols.
  if(NOT (ZR_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  if(D_EXPORTS)
    list(JOIN D_EXPORTS "; " _globals)
    set(_map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(WRITE ${_map} "{\n  global: ${_globals};\n  local: *;\n};\n")
    target_link_options(${target} PRIVATE -Wl,--version-script=${_map})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_map})
  endif()
endfunction()

# zr_plugin(target SOURCES...): a port plug-in, placed where the driver looks for it.
function(zr_plugin target)
  add_library(${target} SHARED ${ARGN})
  zr_deliverable(${target})
  set_target_properties(${target} PROPERTIES
    PREFIX "lib"
    LIBRARY_OUTPUT_DIRECTORY ${ZR_PLUGIN_DIR})
  install(TARGETS ${target} LIBRARY DESTINATION lib/ZirraDrv.framework/Resources)
endfunction()

# zr_test(name SOURCES... [LIBS ...]): a GoogleTest program registered with CTest.
function(zr_test name)
  cmake_parse_arguments(T "NETNS;SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(T_NETNS)
    # Runs inside a private network namespace pair; see tests/netns/netns-run.sh.
    add_test(NAME ${name} COMMAND ${ZR_NETNS_RUN} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "netns;${T_LABELS}")
  else()
    add_test(NAME ${name} COMMAND ${name})
    if(T_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
  endif()
  if(T_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL ON)
  endif()
  # A hang guard with room for a busy machine, where the longest programs take minutes.
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# zr_test_place_driver(test PLUGINS target...): gives the test its own folder holding a copy of
# libZirraDrv.so with the named real plug-ins in its ZirraDrv.framework/Resources folder, so the
# test sees the driver as an application does. The copy beside the program is found first.
function(zr_test_place_driver test)
  cmake_parse_arguments(P "" "" "PLUGINS" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/testbin/${test})
  set(res ${dir}/ZirraDrv.framework/Resources)
  # $ORIGIN first, through CMake's own escaping (a raw -Wl,-rpath option loses it to the
  # shell, and the program then loads the driver of the build folder instead of the copy).
  set_target_properties(${test} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir} BUILD_RPATH "\$ORIGIN;${ZR_LIB_DIR}")
  set(outputs ${dir}/libZirraDrv.so)
  set(copies COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ZirraDrv> ${dir}/libZirraDrv.so)
  foreach(plugin ${P_PLUGINS})
    list(APPEND outputs ${res}/lib${plugin}.so)
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${plugin}> ${res}/lib${plugin}.so)
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${res}
    ${copies}
    DEPENDS ZirraDrv ${P_PLUGINS}
    COMMENT "Placing the driver and its plug-ins beside ${test}")
  add_custom_target(${test}_driver DEPENDS ${outputs})
  add_dependencies(${test} ${test}_driver)
endfunction()

# The driver's header folders: its public interface at the top of ZirraDrv/ and one folder per
# concern (see ZirraDrv/CMakeLists.txt). Plug-ins, tests and benchmarks that reach driver
# internals include these.
set(ZR_DRV_INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/ZirraDrv)
foreach(_part trace models improve port camera readout calibration raw api)
  list(APPEND ZR_DRV_INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/ZirraDrv/${_part})
endforeach()
