# The SANE source: thresholding a grey page against the SANE test backend
# delivering a grey page of its own (tests/support: suite_sane_backend).
suite_add_bench(sane_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sane_bench.cpp
  LIBS twain_sane_core suite_sane_backend suite_testpages)
# The support library's hooks stand before libsane's (see SaneTestBackend.h).
set_target_properties(sane_bench PROPERTIES ENABLE_EXPORTS ON)
