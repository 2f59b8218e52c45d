# Tests of the K family USB port, all over the scripted USB bus (no hardware): the USB access
# layer, the port object against a simulated camera on that bus, and the plug-in through its
# Po* interface (loaded with dlopen, the bus put under it with its test hook).
set(_ku_dir ${CMAKE_CURRENT_LIST_DIR})

if(TARGET zrusbdrv AND TARGET zrusbfake)
  zr_test(kusb_layer_test SOURCES ${_ku_dir}/kusb_layer_test.cpp LIBS zrusbdrv zrusbfake)
endif()

if(TARGET zrkusb_core AND TARGET zrusbfake)
  zr_test(kusb_port_test SOURCES ${_ku_dir}/kusb_port_test.cpp LIBS zrkusb_core zrusbfake)
  target_include_directories(kusb_port_test PRIVATE ${_ku_dir})
endif()

if(TARGET ZrPortKUSB AND TARGET zrusbfake)
  zr_test(kusb_po_test SOURCES ${_ku_dir}/kusb_po_test.cpp LIBS zrusbfake zrgbit)
  target_include_directories(kusb_po_test PRIVATE ${_ku_dir} ${CMAKE_SOURCE_DIR}/ports)
  target_link_libraries(kusb_po_test PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(kusb_po_test PRIVATE ZR_KUSB_PLUGIN="$<TARGET_FILE:ZrPortKUSB>")
  add_dependencies(kusb_po_test ZrPortKUSB)
endif()
