/*
 * Turns key text into SRTP keys and runs libsrtp sessions that encrypt and decrypt packets in
 * place. ParseKeyLine yields an SrtpKey, and Create builds stripes from it, each with an outbound
 * and an inbound session under the same master key. RTP is spread over the stripes by sequence
 * number so that threads can work in parallel, while RTCP stays on stripe 0. Each session has its
 * own mutex, held during the libsrtp call.
 */
#include "rtp/srtp_context.h"

#include "marl/base/log/log_manager.h"
#include "rtp/srtp_openssl_crypto.h"

#include <srtp2/srtp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>

namespace rtp {
namespace {

constexpr unsigned long kReplayWindow = 4096;

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

std::optional<std::vector<uint8_t>> DecodeBase64(const std::string& text) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') {
      ++padding;
      continue;
    } else return std::nullopt;
    if (padding > 0) return std::nullopt;  // data after padding
    // Old high bits may fall off the accumulator, as only the newest are read. "QUI=" gives 16,
    // 20, 8: after two digits 1044 >> 4 = 65, after the third the low byte of 66824 >> 2 is 66,
    // and the 2 spare bits are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  // Missing padding is accepted, and empty text gives an empty vector.
  if (padding > 2) return std::nullopt;
  return out;
}

void SetPolicy(SrtpSuite suite, srtp_policy_t& p) {
  switch (suite) {
    case SrtpSuite::kAesCm128HmacSha1_80:
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
      break;
    case SrtpSuite::kAesCm128HmacSha1_32:
      // SRTCP keeps the 80-bit tag with the _32 suites (RFC 4568 6.2).
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&p.rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
      break;
    case SrtpSuite::kAes256CmHmacSha1_80:
      srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&p.rtp);
      srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&p.rtcp);
      break;
    case SrtpSuite::kAes256CmHmacSha1_32:
      srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(&p.rtp);
      srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&p.rtcp);
      break;
  }
}

bool InitLibrary() {
  // The static runs this once, even under concurrent first calls, and remembers a failed
  // srtp_init. Types can be replaced only after srtp_init has registered them; a failed
  // replacement only logs a warning.
  static const bool ok = [] {
    if (srtp_init() != srtp_err_status_ok) return false;
    if (!InstallOpenSslCrypto()) {
      marl::base::log::LogManager::GetCommonLogger("marl.cast_transfer.stp")
          ->Warn("OpenSSL SRTP primitives failed their self test; using the library's own");
    }
    return true;
  }();
  return ok;
}

}  // namespace

const char* SuiteName(SrtpSuite suite) {
  switch (suite) {
    case SrtpSuite::kAesCm128HmacSha1_80: return "AES_CM_128_HMAC_SHA1_80";
    case SrtpSuite::kAesCm128HmacSha1_32: return "AES_CM_128_HMAC_SHA1_32";
    case SrtpSuite::kAes256CmHmacSha1_80: return "AES_256_CM_HMAC_SHA1_80";
    case SrtpSuite::kAes256CmHmacSha1_32: return "AES_256_CM_HMAC_SHA1_32";
  }
  return "";
}

size_t MasterLength(SrtpSuite suite) {
  switch (suite) {
    case SrtpSuite::kAesCm128HmacSha1_80:
    case SrtpSuite::kAesCm128HmacSha1_32:
      // Key plus 14-byte salt, 30 bytes in all.
      return 16 + 14;
    case SrtpSuite::kAes256CmHmacSha1_80:
    case SrtpSuite::kAes256CmHmacSha1_32:
      return 32 + 14;
  }
  return 0;
}

std::optional<std::vector<uint8_t>> ParseKeyParams(std::string_view params) {
  constexpr std::string_view kInline = "inline:";
  if (params.substr(0, kInline.size()) != kInline) return std::nullopt;
  std::string_view material = params.substr(kInline.size());
  // Without a '|' find gives npos and everything stays; otherwise the lifetime and MKI fields are
  // cut off.
  material = material.substr(0, material.find('|'));
  return DecodeBase64(std::string(material));
}

std::optional<SrtpKey> ParseKeyLine(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  // The suite is the word just before the first inline: word. In "1 AES_CM_128_HMAC_SHA1_80
  // inline:..." at becomes 2, and the leading 1 is ignored.
  size_t at = 0;
  while (at < words.size() && words[at].rfind("inline:", 0) != 0) ++at;
  if (at == words.size()) {
    Fail(error, "key line has no inline: key");
    return std::nullopt;
  }
  if (at == 0) {
    Fail(error, "key line names no suite");
    return std::nullopt;
  }
  SrtpKey key;
  const std::string& suiteName = words[at - 1];
  bool known = false;
  for (SrtpSuite s : {SrtpSuite::kAesCm128HmacSha1_80, SrtpSuite::kAesCm128HmacSha1_32,
                      SrtpSuite::kAes256CmHmacSha1_80, SrtpSuite::kAes256CmHmacSha1_32}) {
    if (suiteName == SuiteName(s)) {
      key.suite = s;
      known = true;
    }
  }
  if (!known) {
    Fail(error, "unknown SRTP suite " + suiteName);
    return std::nullopt;
  }
  auto bytes = ParseKeyParams(words[at]);
  if (!bytes) {
    Fail(error, "key is not base64");
    return std::nullopt;
  }
  size_t need = MasterLength(key.suite);
  if (bytes->size() < need) {
    Fail(error, "key too short for " + suiteName);
    return std::nullopt;
  }
  // Create demands the exact length, so surplus is cut: 46 decoded bytes with a 128-bit suite
  // become 30.
  bytes->resize(need);
  key.master = std::move(*bytes);
  return key;
}

struct SrtpContext::Stripe {
  srtp_t out = nullptr;
  srtp_t in = nullptr;
  std::mutex outMutex;
  std::mutex inMutex;
  ~Stripe() {
    if (out) srtp_dealloc(out);
    if (in) srtp_dealloc(in);
  }
};

size_t SrtpContext::StripeOf(const uint8_t* packet, size_t size, size_t stripes) {
  if (stripes <= 1 || size < 4) return 0;
  // A repeated packet has the same sequence number and so reaches the same session, whose replay
  // window can recognise it. Sequence 258 with 4 stripes gives 2.
  return static_cast<size_t>((packet[2] << 8) | packet[3]) % stripes;
}

std::unique_ptr<SrtpContext> SrtpContext::Create(const SrtpKey& key, size_t stripes, std::string* error) {
  if (!InitLibrary()) {
    Fail(error, "SRTP library failed to initialise");
    return nullptr;
  }
  if (key.master.size() != MasterLength(key.suite)) {
    Fail(error, "master key has the wrong length");
    return nullptr;
  }
  std::unique_ptr<SrtpContext> ctx(new SrtpContext());
  std::vector<uint8_t> master = key.master;
  for (size_t k = 0; k < std::max<size_t>(stripes, 1); ++k) {
    auto stripe = std::make_unique<Stripe>();
    for (int dir = 0; dir < 2; ++dir) {
      srtp_policy_t policy;
      std::memset(&policy, 0, sizeof(policy));
      SetPolicy(key.suite, policy);
      policy.ssrc.type = dir == 0 ? ssrc_any_outbound : ssrc_any_inbound;
      policy.key = master.data();
      policy.window_size = kReplayWindow;
      // Lets a sequence number that was already sent be protected again, as a retransmission
      // needs; otherwise libsrtp reports a replay.
      policy.allow_repeat_tx = 1;
      policy.next = nullptr;
      srtp_t& session = dir == 0 ? stripe->out : stripe->in;
      if (srtp_create(&session, &policy) != srtp_err_status_ok) {
        // Keeps ~Stripe from deallocating a session that was never created; the sessions made
        // before it are still released.
        session = nullptr;
        std::fill(master.begin(), master.end(), 0);
        Fail(error, "SRTP session could not be created");
        return nullptr;
      }
    }
    ctx->m_stripes.push_back(std::move(stripe));
  }
  std::fill(master.begin(), master.end(), 0);
  return ctx;
}

// Defined here, where Stripe is a complete type, so that the stripes can be destroyed.
SrtpContext::~SrtpContext() = default;

namespace {

template <typename Fn>
bool Apply(Fn fn, srtp_t session, std::mutex& mutex, uint8_t* packet, size_t* size, size_t room) {
  // Leaves headroom for the trailer within libsrtp's int length. On failure *size keeps its old
  // value.
  if (*size > static_cast<size_t>(INT_MAX) - room) return false;
  int len = static_cast<int>(*size);
  std::lock_guard lock(mutex);
  if (fn(session, packet, &len) != srtp_err_status_ok) return false;
  *size = static_cast<size_t>(len);
  return true;
}

}  // namespace

bool SrtpContext::ProtectRtp(uint8_t* packet, size_t* size) {
  // libsrtp appends the tag in place, so the buffer needs kSrtpMaxTrailer bytes of room past
  // *size.
  Stripe& s = *m_stripes[StripeOf(packet, *size, m_stripes.size())];
  return Apply(srtp_protect, s.out, s.outMutex, packet, size, kSrtpMaxTrailer);
}

bool SrtpContext::ProtectRtcp(uint8_t* packet, size_t* size) {
  // SRTCP packets are numbered by a counter inside the session; several sessions under one key
  // would use the same index twice. Bytes 2 and 3 of RTCP hold a length, so they could not serve
  // as a sequence number either.
  Stripe& s = *m_stripes[0];
  return Apply(srtp_protect_rtcp, s.out, s.outMutex, packet, size, kSrtpMaxTrailer);
}

bool SrtpContext::UnprotectRtp(uint8_t* packet, size_t* size) {
  // SRTP leaves the RTP header in clear, so the sequence number can be read before decryption.
  Stripe& s = *m_stripes[StripeOf(packet, *size, m_stripes.size())];
  return Apply(srtp_unprotect, s.in, s.inMutex, packet, size, 0);
}

bool SrtpContext::UnprotectRtcp(uint8_t* packet, size_t* size) {
  Stripe& s = *m_stripes[0];
  return Apply(srtp_unprotect_rtcp, s.in, s.inMutex, packet, size, 0);
}

}  // namespace rtp
