# Settings block, camera parameters, camera information and the board record.
set(_st_dir ${CMAKE_CURRENT_LIST_DIR})
zr_test(settings_test
  SOURCES ${_st_dir}/settings_test.cpp ${_st_dir}/params_test.cpp ${_st_dir}/info_test.cpp
          ${_st_dir}/pcbainfo_test.cpp
  LIBS zrdrv_core)
target_include_directories(settings_test PRIVATE ${_st_dir})
