# The codec's decoder in every mode, with the coders for round trips. The
# codec's sources are built into the target itself so that a libFuzzer build
# instruments them.
set(_brenza ${PROJECT_SOURCE_DIR}/platform/brenza)
suite_add_fuzz(codec_decode
  SOURCES codec_decode.cpp ${_brenza}/Decode.cpp ${_brenza}/Encode.cpp ${_brenza}/FaxCodes.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/codec_decode)
foreach(_t codec_decode_replay codec_decode)
  if(TARGET ${_t})
    target_include_directories(${_t} PRIVATE ${_brenza}/include)
    set_target_properties(${_t} PROPERTIES AUTOMOC OFF)
  endif()
endforeach()
