#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtp {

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

// Decodes an RFC 4568 key parameter "inline:<base64 key and salt>", anything
// after '|' (lifetime, MKI) ignored; the caller checks the decoded length
// against its suite. Empty when the text is not such a parameter.
std::optional<std::vector<uint8_t>> ParseKeyParams(std::string_view params);

const char* SuiteName(SrtpSuite suite);
size_t MasterLength(SrtpSuite suite);

// Worst-case growth of a packet by protection.
inline constexpr size_t kSrtpMaxTrailer = 16;

// SRTP and SRTCP for one direction pair: packets we send are protected with
// an outbound session, packets we receive checked with an inbound one (all
// keyed by the same master, any SSRC). RTP packets are spread over `stripes`
// independent session pairs by sequence number modulo stripes, so that
// several threads can protect or check packets at once; each stripe sees an
// ordered subsequence, which keeps the rollover estimate and the replay check
// of every stripe intact, and the packets on the wire are plain SRTP that any
// receiver reads with a single session. RTCP always uses stripe 0.
// Thread-safe; every stripe and direction locks separately. Buffers passed to
// Protect* need kSrtpMaxTrailer bytes of room after *size.
class SrtpContext {
 public:
  static std::unique_ptr<SrtpContext> Create(const SrtpKey& key, size_t stripes = 1, std::string* error = nullptr);
  ~SrtpContext();
  SrtpContext(const SrtpContext&) = delete;
  SrtpContext& operator=(const SrtpContext&) = delete;

  bool ProtectRtp(uint8_t* packet, size_t* size);
  bool ProtectRtcp(uint8_t* packet, size_t* size);
  // False for packets that fail authentication or replay checks.
  bool UnprotectRtp(uint8_t* packet, size_t* size);
  bool UnprotectRtcp(uint8_t* packet, size_t* size);

  size_t Stripes() const { return m_stripes.size(); }
  // The stripe of an RTP packet (by its sequence number).
  static size_t StripeOf(const uint8_t* packet, size_t size, size_t stripes);

 private:
  SrtpContext() = default;
  struct Stripe;
  std::vector<std::unique_ptr<Stripe>> m_stripes;
};

}  // namespace rtp
