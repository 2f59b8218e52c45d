# The calibration store and its converters (driver core objects).
if(TARGET zrdrv_core)
  zr_fuzz_target(calstore_fuzz
    SOURCES ${ZR_FUZZ_DIR}/calstore_fuzz.cpp
    LIBS zrdrv_core
    INCLUDES ${ZR_DRV_INCLUDE_DIRS})
endif()
