# Image-file readers: stills, page containers and movies, one target each.
if(TARGET zrimagefile)
  set(_groups still pages movie)
  foreach(i RANGE 2)
    list(GET _groups ${i} g)
    zr_fuzz_target(imagefile_${g}_fuzz
      SOURCES ${ZR_FUZZ_DIR}/imagefile_fuzz.cpp
      LIBS zrimagefile)
    target_compile_definitions(imagefile_${g}_fuzz PRIVATE ZR_FUZZ_IMAGE_GROUP=${i})
  endforeach()
endif()
