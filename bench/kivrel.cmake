# kivrel_bench: the program's benchmarks in one Google Benchmark program.
# The codec's are here; other areas add theirs with
# target_sources(kivrel_bench PRIVATE ...) from their own bench/kivrel_*.cmake.
suite_add_bench(kivrel_bench
  SOURCES codec_bench.cpp
  LIBS brenza suite_testpages TIFF::TIFF)
