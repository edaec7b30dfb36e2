// A test-only shared library that is no data source: it has no DS_Entry.
extern "C" __attribute__((visibility("default"))) int NotATwainSource() { return 1; }
