# The image files: opening and saving a TIFF page, in the program's benchmark.
if(TARGET kivrel_bench)
  target_sources(kivrel_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/image_bench.cpp)
  target_link_libraries(kivrel_bench PRIVATE kivrel_image kivrel_report)
endif()
