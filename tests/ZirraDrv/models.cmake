# Camera classes, per-model sensor constants, timing conversions, calibration sizing and
# region-of-interest geometry: pure tables and arithmetic. Compiled from the modules' own
# sources so the tests do not depend on the rest of the driver.
set(_zr_models_src ${CMAKE_SOURCE_DIR}/ZirraDrv/CamModels.cpp ${CMAKE_SOURCE_DIR}/ZirraDrv/Rates.cpp
    ${CMAKE_SOURCE_DIR}/ZirraDrv/Geometry.cpp)
zr_test(zr_models SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_models.cpp ${CMAKE_CURRENT_LIST_DIR}/test_models_rates.cpp
        ${_zr_models_src})
target_include_directories(zr_models PRIVATE ${CMAKE_SOURCE_DIR}/ZirraDrv)
zr_test(zr_geometry SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry.cpp ${_zr_models_src})
target_include_directories(zr_geometry PRIVATE ${CMAKE_SOURCE_DIR}/ZirraDrv)
