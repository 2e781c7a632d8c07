#pragma once
// Memory and descriptor leak detector, loaded into the process it watches.
//
// The library replaces the malloc family, mmap/munmap and the open/close/
// fopen/fclose functions by ELF symbol interposition. It sees calls only when
// it comes before libc in the global lookup scope: link it into the program
// with `-Wl,--no-as-needed -lzxleakwatch` or load it with LD_PRELOAD. A start
// answers 0 otherwise. Objects linked with -Bsymbolic, opened with
// RTLD_DEEPBIND or using an allocator of their own are not watched.
// Sanitized processes (AddressSanitizer, ThreadSanitizer, MemorySanitizer)
// are refused.
//
// Results: 1 success, 0 refusal; nothing throws. The only output is a failure
// line on standard output when app_info cannot be written.

#ifdef __cplusplus
extern "C" {
#endif

#define ZXLEAKWATCH_API __attribute__((visibility("default")))

// Starts with configuration word `config` (limit bits 0-15, stack depth
// 16-20, hook switch 22, mapping switch 23, mode 24-25) and the record
// capacity of `level` (2: 2,097,152; 1: 1,048,576; else 524,288).
// 1 when started or already running.
ZXLEAKWATCH_API int zxleakwatch_start(unsigned config, int level);
// As start with both switches on; 0 when mode > 2, limit > 0xFFFF or
// depth > 30. statisticsCapacity 0 selects 1,572,864 records.
ZXLEAKWATCH_API int zxleakwatch_startv2(unsigned limit, unsigned mode, unsigned depth, int level,
                                        unsigned statisticsCapacity);
// Starts when not running, no range checks; always 1.
ZXLEAKWATCH_API int zxleakwatch_start_frida(unsigned limit, unsigned depth);
// Writes a report set when running (1; 0 when not running) and copies the
// current report folder into `buffer`, which the caller guarantees holds at
// least 260 bytes (at most 259 are copied, always terminated).
ZXLEAKWATCH_API int zxleakwatch_print(char* buffer);
ZXLEAKWATCH_API int zxleakwatch_print_frida(void);
// The current report folder, in a process-wide buffer of 2048 bytes that is
// valid until the next print.
ZXLEAKWATCH_API const char* zxleakwatch_get_print_result(void);
// A report set every `interval` seconds, `loops` times (-1: 50,000).
ZXLEAKWATCH_API int zxleakwatch_print_timer_frida(int interval, int loops);
ZXLEAKWATCH_API int zxleakwatch_stop_timer_frida(void);
ZXLEAKWATCH_API int zxleakwatch_stop(void);
ZXLEAKWATCH_API int zxleakwatch_stop_frida(void);
ZXLEAKWATCH_API void zxleakwatch_productinfo(const char* name, const char* version);
ZXLEAKWATCH_API void zxleakwatch_setsystemversion(const char* version);
// Takes an existing path as the report directory of the next start; always 0.
ZXLEAKWATCH_API int zxleakwatch_setreportdir(const char* path);
// Followed modules ("," separated file names) and the large-allocation
// threshold of the module statistics; refused while a list is in place.
ZXLEAKWATCH_API void zxleakwatc_setmemorystatisticparam(const char* modules, unsigned largeThreshold);

#ifdef __cplusplus
}
#endif
