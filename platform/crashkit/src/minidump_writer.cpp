/*
 * Serialises a collected crash description into a minidump image in memory and builds the AMD64
 * register records such an image holds. Blobs that other parts point to go in first (memory,
 * contexts, strings, module ids), so their offsets are known when the stream bodies naming them
 * are written. Each finished stream then fills the next slot of a directory reserved behind the
 * header. The two context builders turn either saved user registers or a signal's context into the
 * same fixed-size record, which the writer copies once for each thread.
 */
#include "crashkit/minidump_writer.h"

#include <sys/ucontext.h>
#include <sys/user.h>

#include <cstring>
#include <ctime>

namespace crashkit {
namespace {

constexpr std::uint32_t kSignature = 0x504d444d;  // "MDMP"
constexpr std::uint32_t kVersion = 0xa793;
constexpr std::uint32_t kThreadList = 3, kModuleList = 4, kMemoryList = 5, kException = 6, kSystemInfo = 7;
constexpr std::uint32_t kLinuxProcStatus = 0x47670004, kLinuxMaps = 0x47670009;
constexpr std::uint32_t kCvElfBuildId = 0x4270454c;  // "BpEL"
constexpr std::uint32_t kContextAmd64All = 0x0010000f;  // control, integer, segments, floating point

// CONTEXT offsets.
constexpr std::size_t kFlags = 0x30, kMxCsr = 0x34, kSegCs = 0x38, kEFlags = 0x44, kRax = 0x78, kRip = 0xf8,
                      kFltSave = 0x100;
// Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi, R8 … R15 follow each other from kRax.
enum Gpr { kAx, kCx, kDx, kBx, kSp, kBp, kSi, kDi, k8, k9, k10, k11, k12, k13, k14, k15 };

// A growing byte image. Positions are 32-bit offsets from its start, which is what a minidump
// calls an RVA; unlike pointers they stay valid when the vector reallocates. They are true only
// while the image stays below 4 GiB.
class Buffer {
 public:
  std::uint32_t Size() const { return static_cast<std::uint32_t>(m_bytes.size()); }
  // Pads with zeros to the next multiple of 8: size 13 gains three bytes, size 16 none.
  void Align() {
    while (m_bytes.size() % 8) m_bytes.push_back(0);
  }
  // Returns where the data begins, so the offset is taken before the insert. An empty block adds
  // nothing and yields the current end.
  std::uint32_t Append(const void* data, std::size_t size) {
    const std::uint32_t at = Size();
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
    return at;
  }
  // Copies the raw bytes of the value, so T alone decides the field width on disk. Callers name T
  // wherever the argument's own type might have another width.
  template <typename T>
  std::uint32_t Put(T value) {
    return Append(&value, sizeof(T));
  }
  // Overwrites without growing: `at` plus the size of T must lie inside bytes already written.
  template <typename T>
  void PutAt(std::uint32_t at, T value) {
    std::memcpy(m_bytes.data() + at, &value, sizeof(T));
  }
  std::uint32_t Zeros(std::size_t n) {
    const std::uint32_t at = Size();
    m_bytes.resize(m_bytes.size() + n, 0);
    return at;
  }
  // MINIDUMP_STRING: byte length, UTF-16LE, a terminating zero.
  std::uint32_t String(const std::string& utf8) {
    Align();
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < utf8.size();) {
      unsigned char c = static_cast<unsigned char>(utf8[i]);
      std::uint32_t cp = c;
      // The lead byte tells how many continuation bytes follow, and the mask strips its length
      // bits. For C3 A9, extra is 1, C3 & 1F gives 3, and (3 << 6) | 29 hex is U+00E9. A sequence
      // cut off by the end of the string just stops there.
      int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
      if (extra) cp = c & (0x3f >> extra);
      ++i;
      for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) cp = (cp << 6) | (utf8[i] & 0x3f);
      if (cp >= 0x10000) {
        // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves F600 hex, whose top part gives
        // D83D and whose low ten bits give DE00.
        cp -= 0x10000;
        units.push_back(static_cast<std::uint16_t>(0xd800 + (cp >> 10)));
        units.push_back(static_cast<std::uint16_t>(0xdc00 + (cp & 0x3ff)));
      } else {
        units.push_back(static_cast<std::uint16_t>(cp));
      }
    }
    // The length is in bytes and leaves out the terminating zero: "ab" stores 4, followed by 6
    // bytes.
    const std::uint32_t at = Put<std::uint32_t>(static_cast<std::uint32_t>(units.size() * 2));
    for (std::uint16_t u : units) Put(u);
    Put<std::uint16_t>(0);
    return at;
  }
  std::vector<std::uint8_t> Take() { return std::move(m_bytes); }

 private:
  std::vector<std::uint8_t> m_bytes;
};

template <typename T>
void Set(std::array<std::uint8_t, kContextSize>& ctx, std::size_t at, T value) {
  std::memcpy(ctx.data() + at, &value, sizeof(T));
}

// Relies on the enumerators following the record's layout: kSp is 4, so it lands at 0x78 + 32 =
// 0x98, and k15 ends right where kRip starts. Reordering the enum would swap registers.
void SetGpr(std::array<std::uint8_t, kContextSize>& ctx, Gpr reg, std::uint64_t value) {
  Set(ctx, kRax + 8 * static_cast<std::size_t>(reg), value);
}

// MXCSR is stored twice in the record: inside the 512-byte FXSAVE area, at its byte 24, and in a
// field of its own. With a null pointer both keep the zeros the record started with.
void SetFxsave(std::array<std::uint8_t, kContextSize>& ctx, const void* fxsave) {
  if (!fxsave) return;
  std::memcpy(ctx.data() + kFltSave, fxsave, 512);
  std::uint32_t mxcsr = 0;
  std::memcpy(&mxcsr, static_cast<const std::uint8_t*>(fxsave) + 24, 4);
  Set(ctx, kMxCsr, mxcsr);
}

}  // namespace

// `userRegs` must point to a whole user_regs_struct; it is copied out, so it needs no alignment.
// Fields not set below stay zero.
std::array<std::uint8_t, kContextSize> ContextFromRegisters(const void* userRegs, const void* fxsave) {
  user_regs_struct r;
  std::memcpy(&r, userRegs, sizeof(r));
  std::array<std::uint8_t, kContextSize> ctx{};
  Set(ctx, kFlags, kContextAmd64All);
  // The record keeps six 16-bit selectors in exactly this order; their 12 bytes run from 0x38 up
  // to 0x44, where the flags register begins.
  const std::uint16_t segs[] = {static_cast<std::uint16_t>(r.cs), static_cast<std::uint16_t>(r.ds),
                                static_cast<std::uint16_t>(r.es), static_cast<std::uint16_t>(r.fs),
                                static_cast<std::uint16_t>(r.gs), static_cast<std::uint16_t>(r.ss)};
  std::memcpy(ctx.data() + kSegCs, segs, sizeof(segs));
  Set(ctx, kEFlags, static_cast<std::uint32_t>(r.eflags));
  SetGpr(ctx, kAx, r.rax);
  SetGpr(ctx, kCx, r.rcx);
  SetGpr(ctx, kDx, r.rdx);
  SetGpr(ctx, kBx, r.rbx);
  SetGpr(ctx, kSp, r.rsp);
  SetGpr(ctx, kBp, r.rbp);
  SetGpr(ctx, kSi, r.rsi);
  SetGpr(ctx, kDi, r.rdi);
  SetGpr(ctx, k8, r.r8);
  SetGpr(ctx, k9, r.r9);
  SetGpr(ctx, k10, r.r10);
  SetGpr(ctx, k11, r.r11);
  SetGpr(ctx, k12, r.r12);
  SetGpr(ctx, k13, r.r13);
  SetGpr(ctx, k14, r.r14);
  SetGpr(ctx, k15, r.r15);
  Set<std::uint64_t>(ctx, kRip, r.rip);
  SetFxsave(ctx, fxsave);
  return ctx;
}

// Takes the floating-point state separately because a ucontext only refers to it by pointer, and
// that pointer has meaning only in the process that received the signal.
std::array<std::uint8_t, kContextSize> ContextFromSignal(const void* ucontext, const void* fxsave) {
  const auto* uc = static_cast<const ucontext_t*>(ucontext);
  const greg_t* g = uc->uc_mcontext.gregs;
  std::array<std::uint8_t, kContextSize> ctx{};
  Set(ctx, kFlags, kContextAmd64All);
  // REG_CSGSFS packs cs, gs, fs (and ss on newer kernels) as 16-bit fields.
  const auto csgsfs = static_cast<std::uint64_t>(g[REG_CSGSFS]);
  // The packed order differs from the record's, so fs (bits 32 to 47) comes before gs (bits 16 to
  // 31). The word has no ds or es, which stay zero. For example 0x002b000000000033 yields cs 0x33
  // and ss 0x2b.
  const std::uint16_t segs[] = {static_cast<std::uint16_t>(csgsfs & 0xffff), 0, 0,
                                static_cast<std::uint16_t>((csgsfs >> 32) & 0xffff),
                                static_cast<std::uint16_t>((csgsfs >> 16) & 0xffff),
                                static_cast<std::uint16_t>((csgsfs >> 48) & 0xffff)};
  std::memcpy(ctx.data() + kSegCs, segs, sizeof(segs));
  Set(ctx, kEFlags, static_cast<std::uint32_t>(g[REG_EFL]));
  SetGpr(ctx, kAx, g[REG_RAX]);
  SetGpr(ctx, kCx, g[REG_RCX]);
  SetGpr(ctx, kDx, g[REG_RDX]);
  SetGpr(ctx, kBx, g[REG_RBX]);
  SetGpr(ctx, kSp, g[REG_RSP]);
  SetGpr(ctx, kBp, g[REG_RBP]);
  SetGpr(ctx, kSi, g[REG_RSI]);
  SetGpr(ctx, kDi, g[REG_RDI]);
  SetGpr(ctx, k8, g[REG_R8]);
  SetGpr(ctx, k9, g[REG_R9]);
  SetGpr(ctx, k10, g[REG_R10]);
  SetGpr(ctx, k11, g[REG_R11]);
  SetGpr(ctx, k12, g[REG_R12]);
  SetGpr(ctx, k13, g[REG_R13]);
  SetGpr(ctx, k14, g[REG_R14]);
  SetGpr(ctx, k15, g[REG_R15]);
  Set<std::uint64_t>(ctx, kRip, static_cast<std::uint64_t>(g[REG_RIP]));
  SetFxsave(ctx, fxsave);
  return ctx;
}

std::vector<std::uint8_t> WriteMinidump(const DumpContent& c) {
  Buffer b;
  // Must equal the number of stream() calls below, since it sizes the directory: eight slots of 12
  // bytes fill offsets 32 to 127. One call more would overwrite the data behind them.
  constexpr std::uint32_t kStreams = 8;
  b.Put(kSignature);
  b.Put(kVersion);
  b.Put(kStreams);
  b.Put<std::uint32_t>(32);  // directory right after the header
  b.Put<std::uint32_t>(0);   // checksum
  b.Put<std::uint32_t>(static_cast<std::uint32_t>(::time(nullptr)));
  b.Put<std::uint64_t>(0);  // flags
  const std::uint32_t directory = b.Zeros(12 * kStreams);
  std::uint32_t entry = 0;
  // Takes the stream's length as everything from `rva` to the current end. Call it straight after
  // the body's last byte: aligning first would count the padding as content.
  auto stream = [&](std::uint32_t type, std::uint32_t rva) {
    const std::uint32_t at = directory + 12 * entry++;
    b.PutAt(at, type);
    b.PutAt(at + 4, b.Size() - rva);
    b.PutAt(at + 8, rva);
  };

  // Memory first, so every descriptor knows its RVA.
  b.Align();
  std::vector<std::uint32_t> memoryRva;
  for (const auto& m : c.memory) {
    memoryRva.push_back(b.Append(m.bytes.data(), m.bytes.size()));
    b.Align();
  }
  // Turns an address of the crashed process into an offset in the image. If a block starting at
  // 0x7000 was stored at offset 128, address 0x7010 gives 144. The end of a block is exclusive.
  // Zero can stand for "not captured" because the header occupies that offset.
  auto rvaOf = [&](std::uint64_t address) -> std::uint32_t {
    for (std::size_t i = 0; i < c.memory.size(); ++i) {
      const auto& m = c.memory[i];
      if (address >= m.start && address < m.start + m.bytes.size()) {
        return memoryRva[i] + static_cast<std::uint32_t>(address - m.start);
      }
    }
    return 0;
  };
  std::vector<std::uint32_t> contextRva;
  for (const auto& t : c.threads) {
    b.Align();
    contextRva.push_back(b.Append(t.context.data(), t.context.size()));
  }
  // The exception stream shares the context already written for its thread instead of storing a
  // second copy. It stays 0 when no thread has that tid.
  std::uint32_t exceptionContext = 0;
  for (std::size_t i = 0; i < c.threads.size(); ++i) {
    if (c.threads[i].tid == c.exception.tid) exceptionContext = contextRva[i];
  }
  const std::uint32_t osVersion = b.String(c.osVersion);
  std::vector<std::uint32_t> nameRva, cvRva;
  for (const auto& m : c.modules) {
    nameRva.push_back(b.String(m.path));
    b.Align();
    // The signature and the build id must be adjacent, as together they form one record that the
    // module entry refers to by offset and length.
    cvRva.push_back(b.Put(kCvElfBuildId));
    b.Append(m.buildId.data(), m.buildId.size());
  }

  // SystemInfo.
  b.Align();
  std::uint32_t at = b.Size();
  b.Put<std::uint16_t>(9);  // AMD64
  b.Put<std::uint16_t>(0);
  b.Put<std::uint16_t>(0);
  // The field is one byte; without the cap, 300 processors would be stored as 44.
  b.Put<std::uint8_t>(static_cast<std::uint8_t>(c.processors > 255 ? 255 : c.processors));
  b.Put<std::uint8_t>(1);  // workstation
  b.Zeros(12);             // major, minor, build
  b.Put<std::uint32_t>(0x8201);  // Linux
  b.Put(osVersion);
  b.Zeros(4 + 24);  // suite mask, reserved, CPU information
  stream(kSystemInfo, at);

  // ThreadList.
  b.Align();
  at = b.Put<std::uint32_t>(static_cast<std::uint32_t>(c.threads.size()));
  for (std::size_t i = 0; i < c.threads.size(); ++i) {
    const auto& t = c.threads[i];
    b.Put<std::uint32_t>(static_cast<std::uint32_t>(t.tid));
    b.Zeros(12 + 8);  // suspend count, priority class, priority, TEB
    // The stack is described by pointing into the captured memory, not by another copy. If its
    // start was not captured, address, size and offset are all zero together. Only the start is
    // looked up, so the block found has to hold all `stackSize` bytes.
    const std::uint32_t stackRva = t.stackSize ? rvaOf(t.stackStart) : 0;
    b.Put<std::uint64_t>(stackRva ? t.stackStart : 0);
    b.Put<std::uint32_t>(stackRva ? static_cast<std::uint32_t>(t.stackSize) : 0);
    b.Put(stackRva);
    b.Put<std::uint32_t>(static_cast<std::uint32_t>(kContextSize));
    b.Put(contextRva[i]);
  }
  stream(kThreadList, at);

  // ModuleList.
  b.Align();
  at = b.Put<std::uint32_t>(static_cast<std::uint32_t>(c.modules.size()));
  for (std::size_t i = 0; i < c.modules.size(); ++i) {
    const auto& m = c.modules[i];
    // Entries are 108 bytes and follow the count without a gap. Writing field by field keeps them
    // so, where an ordinary struct with 64-bit members would be padded to 112.
    b.Put<std::uint64_t>(m.base);
    b.Put<std::uint32_t>(static_cast<std::uint32_t>(m.size));
    b.Zeros(8);  // checksum, time stamp
    b.Put(nameRva[i]);
    b.Put<std::uint32_t>(0xfeef04bd);  // VS_FIXEDFILEINFO signature
    b.Put<std::uint32_t>(0x10000);
    // The rest of the 52-byte version block, 8 bytes of which are written above.
    b.Zeros(44);
    // The length includes the 4-byte signature: a 20-byte build id gives 24.
    b.Put<std::uint32_t>(static_cast<std::uint32_t>(4 + m.buildId.size()));
    b.Put(cvRva[i]);
    b.Zeros(8 + 16);  // misc record, reserved
  }
  stream(kModuleList, at);

  // MemoryList.
  b.Align();
  at = b.Put<std::uint32_t>(static_cast<std::uint32_t>(c.memory.size()));
  for (std::size_t i = 0; i < c.memory.size(); ++i) {
    b.Put<std::uint64_t>(c.memory[i].start);
    b.Put<std::uint32_t>(static_cast<std::uint32_t>(c.memory[i].bytes.size()));
    b.Put(memoryRva[i]);
  }
  stream(kMemoryList, at);

  // Exception.
  b.Align();
  at = b.Put<std::uint32_t>(static_cast<std::uint32_t>(c.exception.tid));
  b.Put<std::uint32_t>(0);
  // The signal number goes where the format has the exception code, and the signal's code where it
  // has the exception flags.
  b.Put(c.exception.signo);
  b.Put(c.exception.code);
  b.Put<std::uint64_t>(0);
  b.Put(c.exception.address);
  b.Zeros(8 + 15 * 8);  // parameter count, alignment, parameters
  b.Put<std::uint32_t>(exceptionContext ? static_cast<std::uint32_t>(kContextSize) : 0);
  b.Put(exceptionContext);
  stream(kException, at);

  b.Align();
  // Raw text without a terminator; the directory holds its length. Empty text still takes a slot,
  // with length zero.
  at = b.Append(c.maps.data(), c.maps.size());
  stream(kLinuxMaps, at);
  b.Align();
  at = b.Append(c.status.data(), c.status.size());
  stream(kLinuxProcStatus, at);

  std::string lines;
  // One line per annotation, such as "key=value", in the container's own order.
  for (const auto& [key, value] : c.annotations) lines += key + "=" + value + "\n";
  b.Align();
  at = b.Append(lines.data(), lines.size());
  stream(kAnnotationStream, at);
  return b.Take();
}

}  // namespace crashkit
