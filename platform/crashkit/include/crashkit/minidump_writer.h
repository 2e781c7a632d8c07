#pragma once
// The minidump writer: one file format, the one crash debuggers (lldb, the
// minidump tools) read. Layout, all little endian:
//   header (32 bytes: "MDMP", version 0xa793, stream count, directory RVA)
//   stream directory (12 bytes per stream: type, size, RVA)
//   streams, each 8-byte aligned:
//     7  SystemInfo      AMD64, Linux (0x8201), processor count, kernel text
//     3  ThreadList      id, stack descriptor, AMD64 CONTEXT (1232 bytes)
//     4  ModuleList      base, size, UTF-16 path, CodeView "BpEL" + build id
//     5  MemoryList      the captured ranges (stacks and bytes around the
//                        fault address and each instruction pointer)
//     6  Exception       thread, signal number, si_code, fault address
//     0x47670009 LinuxMaps, 0x47670004 LinuxProcStatus (the /proc texts)
//     kAnnotationStream  the annotations as UTF-8 "key=value\n" lines
// No stream holds the command line or the environment.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace crashkit {

inline constexpr std::uint32_t kAnnotationStream = 0x42454d01;  // above the reserved range
inline constexpr std::size_t kContextSize = 1232;

struct DumpThread {
  pid_t tid = 0;
  std::array<std::uint8_t, kContextSize> context{};  // AMD64 CONTEXT
  std::uint64_t stackStart = 0;  // within one of the memory ranges; 0 size: none
  std::uint64_t stackSize = 0;
};

struct DumpModule {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::string path;
  std::vector<std::uint8_t> buildId;
};

struct DumpMemory {
  std::uint64_t start = 0;
  std::vector<std::uint8_t> bytes;
};

struct DumpException {
  pid_t tid = 0;
  std::uint32_t signo = 0;
  std::uint32_t code = 0;  // si_code
  std::uint64_t address = 0;
};

struct DumpContent {
  std::vector<DumpThread> threads;
  std::vector<DumpModule> modules;
  std::vector<DumpMemory> memory;  // sorted, not overlapping
  DumpException exception;
  int processors = 0;
  std::string osVersion;
  std::string maps;    // /proc/<pid>/maps
  std::string status;  // /proc/<pid>/status
  std::map<std::string, std::string> annotations;
};

// An AMD64 CONTEXT from the general registers (user_regs_struct order of
// <sys/user.h>) and an FXSAVE area (may be null).
std::array<std::uint8_t, kContextSize> ContextFromRegisters(const void* userRegs, const void* fxsave);
// The same from a signal's ucontext_t.
std::array<std::uint8_t, kContextSize> ContextFromSignal(const void* ucontext, const void* fxsave);

// The file's bytes.
std::vector<std::uint8_t> WriteMinidump(const DumpContent& content);

}  // namespace crashkit
