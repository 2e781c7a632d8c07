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

// The detector's own start: configuration word (limit bits 0-15, stack depth
// 16-21, switches 22-23, mode 24-25) and record-cache level 0-2. The
// detector's answer (1 started or running, 0 refused); -1 without it.
ZXMEMTOOL_EXPORT int zxmemtool_start(unsigned config, int level);
// Stops the detector whatever started it; its answer (1 stopped), 0 without it.
ZXMEMTOOL_EXPORT int zxmemtool_stop();
// Product name and version written into the reports (UTF-8).
ZXMEMTOOL_EXPORT void zxmemtool_setproductinfo(const char* name, const char* version);
// Followed modules ("," separated file names) and their large-allocation size.
ZXMEMTOOL_EXPORT void zxmemtool_setmemorystatisticparam(const char* modules, unsigned largeSize);
}
