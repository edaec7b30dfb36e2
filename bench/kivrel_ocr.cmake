# The searchable PDF, whole process: bench/ocr_batch.sh times kivrel-convert
# --ocr on one and on ten A4 pages of the virtual scanner at 300 dpi, and
# compares the file's size with and without text.
add_executable(virtual_pages virtual_pages.cpp)
target_link_libraries(virtual_pages PRIVATE twain_virtual_core kivrel_image kivrel_report Qt6::Gui)
