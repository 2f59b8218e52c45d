# The P family gigabit camera through the driver's public interface: a copy of libZirraDrv.so
# beside the test program with libZrPortPGE.so and libZrPortRAW.so in its Resources folder, against the
# simulated camera in the camera side of a private network namespace pair.
if(TARGET ZirraDrv AND TARGET ZrPortPGE AND TARGET ZrPortRAW AND TARGET zr_psim)
  zr_test(pgbit_e2e_test NETNS SERIAL
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pgbit_e2e_test.cpp
    LIBS ZirraDrv zrgbit zr_netfault)
  target_include_directories(pgbit_e2e_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/ports)
  target_compile_definitions(pgbit_e2e_test PRIVATE ZR_PSIM_PATH="$<TARGET_FILE:zr_psim>")
  zr_test_place_driver(pgbit_e2e_test PLUGINS ZrPortPGE ZrPortRAW)
  add_dependencies(pgbit_e2e_test zr_psim)
endif()

# The settings transfer of the binary-protocol families over a fake transport.
zr_test(camport_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camport_settings_test.cpp
  LIBS zrcamport)

# Tone table and colour matrix of the newer design over a fake transport.
zr_test(camport_filter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camport_filter_test.cpp
  LIBS zrcamport)

# The memory card driven through the camera registers, against a card emulator.
if(TARGET zrqf_core)
  zr_test(camport_flash_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/camport_flash_test.cpp
    LIBS zrqf_core zrcamport)
  target_include_directories(camport_flash_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
