# The readers of image files: BMP files, packed bitmaps in global memory, TIFF files.
foreach(target image_read_bmp image_read_dib image_read_tiff image_read_tiff_pages)
  suite_add_fuzz(${target}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
    LIBS kivrel_image kivrel_report
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
endforeach()

# The fuzzer steers by the coverage of the code under test, not only of the targets.
if(SUITE_FUZZ)
  target_compile_options(kivrel_image PRIVATE -fsanitize=fuzzer-no-link)
  target_compile_options(brenza PRIVATE -fsanitize=fuzzer-no-link)
endif()
