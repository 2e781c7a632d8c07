#pragma once
// The memory and descriptor leak detector's controls. This platform has no
// detector: the starts and the report answer -1 after the information line
// "leak detector not available" (once per process); the rest do nothing.
// Any thread.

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
