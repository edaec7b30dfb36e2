# Arbitrary bytes opened and read as BMP files through the library.
suite_add_fuzz(volmer_open
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/volmer_open.cpp
  LIBS volmer
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/volmer_open)
