#pragma once
// The memory and descriptor leak detector's controls, forwarded to the leak
// detector when it is in the process (libzxleakwatch, linked ahead of libc).
// Without it the starts and the report answer -1 after the information line
// "leak detector not available" (once per process); the rest do nothing.
// Both stops stop the one detector, once. Any thread.

#include "zxmemtool/zxmemtool_export.h"

extern "C" {

// The folder the reports go to (UTF-8).
ZXMEMTOOL_EXPORT void zxmemtool_setreportpath(const char* path);
// 0 when started.
ZXMEMTOOL_EXPORT int zxmemtool_startmemleak(int limit, int limitMax, int poolSize, bool initMemory, int stackDepth);
ZXMEMTOOL_EXPORT int zxmemtool_startfdleak();
// Writes the report into `buffer` (at most `size` bytes); 0 when written.
ZXMEMTOOL_EXPORT int zxmemtool_printleakreport(char* buffer, int size);
ZXMEMTOOL_EXPORT void zxmemtool_stopmemleak();
ZXMEMTOOL_EXPORT void zxmemtool_stopfdleak();
}
