#pragma once
// What a crashing thread sends the handler (one SOCK_SEQPACKET message) and
// what the handler answers (one byte once the dump is written, or refused).

#include <signal.h>
#include <sys/types.h>
#include <sys/ucontext.h>

#include <cstddef>
#include <cstdint>

namespace crashkit::detail {

inline constexpr std::uint32_t kRequestMagic = 0x4b435242;  // "BRCK"
inline constexpr char kReplyWritten = 'W';
inline constexpr char kReplyFailed = 'F';
inline constexpr char kReplyReady = 'R';  // sent once at start-up

struct CrashRequest {
  std::uint32_t magic;
  std::int32_t signo;
  pid_t tid;  // the crashing thread
  siginfo_t info;
  ucontext_t context;
  // The floating-point state the context pointed at (FXSAVE layout).
  unsigned char fpstate[512];
  // The client's sensitive texts in its own memory: `sensitiveSize` bytes
  // at `sensitiveTexts`, each text ended by a NUL.
  std::uint64_t sensitiveTexts;
  std::uint64_t sensitiveSize;
};

// The most bytes of sensitive texts a client keeps, and the shortest text it
// keeps (shorter ones would blank unrelated bytes of a dump).
inline constexpr std::size_t kSensitiveCapacity = 64 * 1024;
inline constexpr std::size_t kSensitiveMinimum = 4;

}  // namespace crashkit::detail
