# Camera classes, per-model sensor constants, timing conversions, calibration sizing and
# region-of-interest geometry, frame-rate tables and the board record: pure tables and arithmetic. Compiled from the modules' own
# sources so the tests do not depend on the rest of the driver.
# Those sources are compiled once for all of the programs below.
add_library(zr_models_src OBJECT ${CMAKE_SOURCE_DIR}/ZirraDrv/models/CamModels.cpp
            ${CMAKE_SOURCE_DIR}/ZirraDrv/models/Rates.cpp ${CMAKE_SOURCE_DIR}/ZirraDrv/models/Geometry.cpp)
target_include_directories(zr_models_src PRIVATE ${CMAKE_SOURCE_DIR}/ZirraDrv ${CMAKE_SOURCE_DIR}/ZirraDrv/models)
set(_zr_models_src $<TARGET_OBJECTS:zr_models_src>)
zr_test(zr_models SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_models.cpp ${CMAKE_CURRENT_LIST_DIR}/test_models_rates.cpp
        ${_zr_models_src})
target_include_directories(zr_models PRIVATE ${CMAKE_SOURCE_DIR}/ZirraDrv ${CMAKE_SOURCE_DIR}/ZirraDrv/models)
zr_test(zr_geometry SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry.cpp ${_zr_models_src})
target_include_directories(zr_geometry PRIVATE ${CMAKE_SOURCE_DIR}/ZirraDrv ${CMAKE_SOURCE_DIR}/ZirraDrv/models)

# The timing and register arithmetic of the frame-rate tables.
zr_test(period_calc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/period_calc_test.cpp ${CMAKE_SOURCE_DIR}/ZirraDrv/models/PeriodCalc.cpp
          ${_zr_models_src})
target_include_directories(period_calc_test PRIVATE ${CMAKE_SOURCE_DIR}/ZirraDrv ${CMAKE_SOURCE_DIR}/ZirraDrv/models)

# The board record of a camera and the board catalogue.
zr_test(zr_pcbainfo SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcbainfo_test.cpp ${CMAKE_SOURCE_DIR}/ZirraDrv/models/pcbainfo.cpp)
target_include_directories(zr_pcbainfo PRIVATE ${CMAKE_SOURCE_DIR}/ZirraDrv/models)
