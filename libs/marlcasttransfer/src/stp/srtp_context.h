#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace marl::cast_transfer::stp {

enum class SrtpSuite {
  kAesCm128HmacSha1_80,
  kAesCm128HmacSha1_32,
  kAes256CmHmacSha1_80,
  kAes256CmHmacSha1_32,
};

struct SrtpKey {
  SrtpSuite suite = SrtpSuite::kAesCm128HmacSha1_80;
  std::vector<uint8_t> master;  // master key followed by the 14-byte salt
};

// Parses a key line such as "1 AES_CM_128_HMAC_SHA1_80 inline:<base64>".
// The suite is the word before the "inline:" word; anything after '|' in the
// key (lifetime) is ignored. The decoded key must hold at least the suite's
// key and salt; extra bytes are not used. Empty with *error on any fault.
std::optional<SrtpKey> ParseKeyLine(const std::string& line, std::string* error = nullptr);

const char* SuiteName(SrtpSuite suite);
size_t MasterLength(SrtpSuite suite);

// Worst-case growth of a packet by protection.
inline constexpr size_t kSrtpMaxTrailer = 16;

// SRTP and SRTCP for one direction pair: packets we send are protected with
// the outbound session, packets we receive checked with the inbound one
// (both keyed by the same master, any SSRC). Thread-safe; the two directions
// lock separately. Buffers passed to Protect* need kSrtpMaxTrailer bytes of
// room after *size.
class SrtpContext {
 public:
  static std::unique_ptr<SrtpContext> Create(const SrtpKey& key, std::string* error = nullptr);
  ~SrtpContext();
  SrtpContext(const SrtpContext&) = delete;
  SrtpContext& operator=(const SrtpContext&) = delete;

  bool ProtectRtp(uint8_t* packet, size_t* size);
  bool ProtectRtcp(uint8_t* packet, size_t* size);
  // False for packets that fail authentication or replay checks.
  bool UnprotectRtp(uint8_t* packet, size_t* size);
  bool UnprotectRtcp(uint8_t* packet, size_t* size);

 private:
  SrtpContext() = default;
  struct Sessions;
  std::unique_ptr<Sessions> m_sessions;
  std::mutex m_outMutex;
  std::mutex m_inMutex;
};

}  // namespace marl::cast_transfer::stp
