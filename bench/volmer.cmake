# Band I/O of the image file library against plain sequential file I/O.
suite_add_bench(volmer_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/volmer_bench.cpp LIBS volmer)
