// A library with one entry point and nothing else, for the loader's tests.
extern "C" __attribute__((visibility("default"))) int MarlPlainLibraryAnswer() { return 42; }
