# The image view: building its display and painting a window of it, in the
# program's benchmark.
if(TARGET kivrel_bench)
  target_sources(kivrel_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/view_bench.cpp)
  target_link_libraries(kivrel_bench PRIVATE kivrel_shell)
endif()
