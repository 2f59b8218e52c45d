# Tests of the K family USB port, all over the scripted USB bus (no hardware): the USB access
# layer, the port object against a simulated camera on that bus, and the plug-in through its
# Po* interface (its test build loaded with dlopen, the bus put under it with the test hook).
set(_ku_dir ${CMAKE_CURRENT_LIST_DIR})

if(TARGET zrusbdrv AND TARGET zrusbfake)
  zr_test(kusb_layer_test SOURCES ${_ku_dir}/kusb_layer_test.cpp LIBS zrusbdrv zrusbfake)
endif()

if(TARGET zrkusb_core AND TARGET zrusbfake)
  zr_test(kusb_port_test SOURCES ${_ku_dir}/kusb_port_test.cpp LIBS zrkusb_core zrusbfake)
  target_include_directories(kusb_port_test PRIVATE ${_ku_dir})
endif()

# The plug-in's own objects linked once more, with the test hook that puts the scripted bus
# under it; the delivered libZrPortKUSB exports exactly its Po* interface.
if(TARGET ZrPortKUSB AND TARGET zrusbfake)
  add_library(ZrPortKUSBTest SHARED $<TARGET_OBJECTS:zrkusb_family> ${_ku_dir}/kusb_test_hook.cpp)
  zr_deliverable(ZrPortKUSBTest)
  set_target_properties(ZrPortKUSBTest PROPERTIES
    PREFIX "lib"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testbin/kusb_po_test)
  target_link_libraries(ZrPortKUSBTest PRIVATE zrports zrcamport zrkusb_core zrtrace zros)
  target_link_options(ZrPortKUSBTest PRIVATE -Wl,--version-script=${_ku_dir}/kusb_test_plugin.map)
  set_property(TARGET ZrPortKUSBTest APPEND PROPERTY LINK_DEPENDS ${_ku_dir}/kusb_test_plugin.map)

  zr_test(kusb_po_test SOURCES ${_ku_dir}/kusb_po_test.cpp LIBS zrusbfake zrgbit)
  target_include_directories(kusb_po_test PRIVATE ${_ku_dir} ${CMAKE_SOURCE_DIR}/ports)
  target_link_libraries(kusb_po_test PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(kusb_po_test PRIVATE ZR_KUSB_PLUGIN="$<TARGET_FILE:ZrPortKUSBTest>"
                                                  ZR_KUSB_DELIVERED="$<TARGET_FILE:ZrPortKUSB>")
  add_dependencies(kusb_po_test ZrPortKUSBTest ZrPortKUSB)
endif()
