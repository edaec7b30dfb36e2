# The readers of image files: BMP files, packed bitmaps in global memory, TIFF files.
foreach(target image_read_bmp image_read_dib image_read_tiff)
  suite_add_fuzz(${target}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
    LIBS kivrel_image
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
endforeach()
