# Tests of the RAW virtual camera: the family class in-process over generated recordings,
# and the plug-in libZrPortRAW through its Po* interface, loaded with dlopen as the driver
# loads it.
if(TARGET zrrawport_core)
  zr_test(rawport_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rawport_test.cpp
    LIBS zrrawport_core zr_rawgen)
  target_include_directories(rawport_test PRIVATE ${CMAKE_SOURCE_DIR}/ports)
endif()

if(TARGET ZrPortRAW)
  zr_test(rawport_po_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rawport_po_test.cpp
    LIBS zr_rawgen ${CMAKE_DL_LIBS})
  target_include_directories(rawport_po_test PRIVATE ${CMAKE_SOURCE_DIR}/ports)
  target_compile_definitions(rawport_po_test PRIVATE ZR_RAW_PLUGIN="$<TARGET_FILE:ZrPortRAW>")
  add_dependencies(rawport_po_test ZrPortRAW)
endif()
