# The converter as a whole process against tiffcp: convert_vs_tiffcp.sh, with
# its input page written by text_page_bmp.
add_executable(text_page_bmp ${CMAKE_CURRENT_LIST_DIR}/text_page_bmp.cpp)
target_link_libraries(text_page_bmp PRIVATE kivrel_image kivrel_report suite_testpages)
