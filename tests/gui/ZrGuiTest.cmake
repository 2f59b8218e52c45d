# GUI tests of the widgets and the applications.
#
# zr_add_gui_test(name SOURCES ... [LIBS ...]): a GoogleTest program driving widgets through
#   QTest on the offscreen platform.
# zr_add_screenshot_test(name SOURCES ... [LIBS ...]): the same kind of program run on a private
#   Xvfb display (tests/gui/xvfb-run.sh); it shows real windows and writes PNG captures into
#   <build>/screenshots/<name>.
# Both get the harness main (tests/gui/GuiTestMain.cpp: temporary HOME and XDG_CONFIG_HOME,
# widget resources, scripted message boxes; helpers in GuiTest.h) and the fixed font set.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)

set(ZR_GUI_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZR_SCREENSHOT_ROOT ${CMAKE_BINARY_DIR}/screenshots)
set(ZR_FONT_CACHE ${CMAKE_BINARY_DIR}/fontconfig-cache)
configure_file(${ZR_GUI_TEST_DIR}/fonts.conf.in ${CMAKE_BINARY_DIR}/gui-fonts.conf @ONLY)
set(ZR_GUI_FONTS_CONF ${CMAKE_BINARY_DIR}/gui-fonts.conf)

if(NOT TARGET zr_guitest_main)
  add_library(zr_guitest_main STATIC ${ZR_GUI_TEST_DIR}/GuiTestMain.cpp)
  target_include_directories(zr_guitest_main PUBLIC ${ZR_GUI_TEST_DIR})
  target_link_libraries(zr_guitest_main PUBLIC zrwidgets Qt6::Widgets Qt6::Test GTest::gtest GTest::gmock
                        Threads::Threads)
endif()

function(_zr_gui_program name)
  cmake_parse_arguments(G "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${G_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${G_LIBS} zr_guitest_main)
endfunction()

function(zr_add_gui_test name)
  _zr_gui_program(${name} ${ARGN})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "gui"
    TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;FONTCONFIG_FILE=${ZR_GUI_FONTS_CONF};ZR_SCREENSHOT_DIR=${ZR_SCREENSHOT_ROOT}/${name};LSAN_OPTIONS=suppressions=${ZR_GUI_TEST_DIR}/lsan.supp")
endfunction()

function(zr_add_screenshot_test name)
  _zr_gui_program(${name} ${ARGN})
  add_test(NAME ${name} COMMAND ${ZR_GUI_TEST_DIR}/xvfb-run.sh $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES
    LABELS "gui;screenshot"
    TIMEOUT 600
    ENVIRONMENT "FONTCONFIG_FILE=${ZR_GUI_FONTS_CONF};ZR_SCREENSHOT_DIR=${ZR_SCREENSHOT_ROOT}/${name};LSAN_OPTIONS=suppressions=${ZR_GUI_TEST_DIR}/lsan.supp")
endfunction()
