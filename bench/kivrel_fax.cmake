# The fax coding benchmarks (paired against libtiff) in kivrel_bench.
target_sources(kivrel_bench PRIVATE fax_bench.cpp)
