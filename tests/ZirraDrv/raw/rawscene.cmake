# Every camera type and depth the recording generator makes reads back through the driver (RAW
# folder listed, ZrOpenCamera, ZrMemoryReadFrame) as the scene it was made of.
if(TARGET ZirraDrv AND TARGET ZrPortRAW AND EXISTS ${CMAKE_SOURCE_DIR}/tests/rawgen/CMakeLists.txt)
  zr_test(rawscene_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rawscene_test.cpp
    LIBS ZirraDrv Picwell zr_rawgen zrdrv_core ${CMAKE_DL_LIBS})
  zr_test_place_driver(rawscene_test PLUGINS ZrPortRAW)
  # Every recording the generator can make, each opened and read at up to three depths: about a
  # minute on an idle machine with the sanitizers, several times that on a busy one.
  set_tests_properties(rawscene_test PROPERTIES TIMEOUT 900)
endif()
