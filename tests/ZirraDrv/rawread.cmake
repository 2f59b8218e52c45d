# RAW recordings read back through the driver library: recordings made by the generator are
# opened with ZrOpenRawCamera, take their stored settings, and deliver their frames through
# ZrMemoryReadFrame as 8-bit, 16-bit, BGR and ARGB images.
if(TARGET ZirraDrv AND TARGET ZrPortRAW AND EXISTS ${CMAKE_SOURCE_DIR}/tests/rawgen/CMakeLists.txt)
  zr_test(rawread_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rawread_test.cpp
    LIBS ZirraDrv zr_rawgen ${CMAKE_DL_LIBS})
  set(_rr_dir ${CMAKE_BINARY_DIR}/testbin/rawread_test)
  set_target_properties(rawread_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_rr_dir} SKIP_BUILD_RPATH ON)
  target_link_options(rawread_test PRIVATE "-Wl,-rpath,\$ORIGIN:${ZR_LIB_DIR}")
  add_custom_command(OUTPUT ${_rr_dir}/libZirraDrv.so ${_rr_dir}/ZirraDrv.framework/Resources/libZrPortRAW.so
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_rr_dir}/ZirraDrv.framework/Resources
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ZirraDrv> ${_rr_dir}/libZirraDrv.so
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ZrPortRAW> ${_rr_dir}/ZirraDrv.framework/Resources/libZrPortRAW.so
    DEPENDS ZirraDrv ZrPortRAW
    COMMENT "Placing the driver and the RAW plug-in beside rawread_test")
  add_custom_target(rawread_test_driver DEPENDS ${_rr_dir}/libZirraDrv.so)
  add_dependencies(rawread_test rawread_test_driver)
endif()
