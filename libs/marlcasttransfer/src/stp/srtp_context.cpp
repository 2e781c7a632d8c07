/*
 * Encrypts and decrypts RTP and RTCP packets in place with libsrtp, keyed from a text key line.
 * ParseKeyLine yields a suite and a master key cut to that suite's length; Create insists on that
 * length and opens an outbound and an inbound session from the same master. The protect methods
 * share the outbound session and its mutex, the unprotect methods the inbound pair, so sending and
 * receiving do not block each other.
 */
#include "stp/srtp_context.h"

#include <srtp2/srtp.h>

#include <climits>
#include <cstring>
#include <sstream>

namespace marl::cast_transfer::stp {
namespace {

// Counted in packets: an RTP packet further than this behind the newest one is refused as too old,
// and a repeat inside the window is refused as a replay.
constexpr unsigned long kReplayWindow = 4096;

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Collects six bits per character and emits a byte whenever eight are there: "TW" is 19 and 22, so
// acc is 1238, and shifting out the 4 spare bits gives 77, 'M'. Padding may be absent, and fewer
// than eight bits left at the end are dropped.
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
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  if (padding > 2) return std::nullopt;
  return out;
}

// Fills only the two crypto policies; the caller zeroes the structure first and sets the remaining
// fields.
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

// The static initialiser runs srtp_init once, even with concurrent callers, and keeps its result,
// so a failure is not retried.
bool InitLibrary() {
  static const bool ok = srtp_init() == srtp_err_status_ok;
  return ok;
}

}  // namespace

// ParseKeyLine matches suites against these strings, so changing one changes which key lines are
// accepted.
const char* SuiteName(SrtpSuite suite) {
  switch (suite) {
    case SrtpSuite::kAesCm128HmacSha1_80: return "AES_CM_128_HMAC_SHA1_80";
    case SrtpSuite::kAesCm128HmacSha1_32: return "AES_CM_128_HMAC_SHA1_32";
    case SrtpSuite::kAes256CmHmacSha1_80: return "AES_256_CM_HMAC_SHA1_80";
    case SrtpSuite::kAes256CmHmacSha1_32: return "AES_256_CM_HMAC_SHA1_32";
  }
  return "";
}

// Key bytes plus a 14-byte salt, giving 30 or 46 in all.
size_t MasterLength(SrtpSuite suite) {
  switch (suite) {
    case SrtpSuite::kAesCm128HmacSha1_80:
    case SrtpSuite::kAesCm128HmacSha1_32:
      return 16 + 14;
    case SrtpSuite::kAes256CmHmacSha1_80:
    case SrtpSuite::kAes256CmHmacSha1_32:
      return 32 + 14;
  }
  return 0;
}

// The suite is the word directly before the first "inline:" word; earlier words, such as a tag,
// are ignored, as are later ones.
std::optional<SrtpKey> ParseKeyLine(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  size_t at = 0;
  while (at < words.size() && words[at].rfind("inline:", 0) != 0) ++at;
  if (at == words.size()) {
    Fail(error, "key line has no inline: key");
    return std::nullopt;
  }
  // Also keeps the index at - 1 below from wrapping around.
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
  // Skips the 7 characters of "inline:", then cuts at the first '|', which drops any lifetime or
  // key identifier fields. Without a '|', find returns npos and the whole text stays.
  std::string material = words[at].substr(7);
  material = material.substr(0, material.find('|'));
  auto bytes = DecodeBase64(material);
  if (!bytes) {
    Fail(error, "key is not base64");
    return std::nullopt;
  }
  size_t need = MasterLength(key.suite);
  if (bytes->size() < need) {
    Fail(error, "key too short for " + suiteName);
    return std::nullopt;
  }
  // Longer material is accepted and cut: 32 decoded bytes become 30 for a 128-bit suite. Create
  // needs the exact length.
  bytes->resize(need);
  key.master = std::move(*bytes);
  return key;
}

// Either handle may be null, because Create can fail after opening only the outbound session.
struct SrtpContext::Sessions {
  srtp_t out = nullptr;
  srtp_t in = nullptr;
  ~Sessions() {
    if (out) srtp_dealloc(out);
    if (in) srtp_dealloc(in);
  }
};

std::unique_ptr<SrtpContext> SrtpContext::Create(const SrtpKey& key, std::string* error) {
  if (!InitLibrary()) {
    Fail(error, "SRTP library failed to initialise");
    return nullptr;
  }
  if (key.master.size() != MasterLength(key.suite)) {
    Fail(error, "master key has the wrong length");
    return nullptr;
  }
  std::unique_ptr<SrtpContext> ctx(new SrtpContext());
  ctx->m_sessions = std::make_unique<Sessions>();
  // The policy takes a non-const key pointer, so it gets a copy of the caller's const key.
  std::vector<uint8_t> master = key.master;
  for (int dir = 0; dir < 2; ++dir) {
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof(policy));
    SetPolicy(key.suite, policy);
    // Wildcard SSRCs let one session per direction serve whatever streams appear, without
    // registering them beforehand.
    policy.ssrc.type = dir == 0 ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = master.data();
    policy.window_size = kReplayWindow;
    // Lets a packet with an already used sequence number be protected again, as a retransmission
    // needs; libsrtp would otherwise refuse it as a replay.
    policy.allow_repeat_tx = 1;
    policy.next = nullptr;
    srtp_t& session = dir == 0 ? ctx->m_sessions->out : ctx->m_sessions->in;
    if (srtp_create(&session, &policy) != srtp_err_status_ok) {
      // Keeps the destructor of Sessions from releasing a handle that was not created.
      session = nullptr;
      Fail(error, "SRTP session could not be created");
      return nullptr;
    }
  }
  std::fill(master.begin(), master.end(), 0);
  return ctx;
}

SrtpContext::~SrtpContext() = default;

// The authentication tag is appended in place, so the buffer needs kSrtpMaxTrailer spare bytes
// beyond *size. The check keeps the grown length within int. On failure *size is unchanged.
bool SrtpContext::ProtectRtp(uint8_t* packet, size_t* size) {
  if (*size > INT_MAX - kSrtpMaxTrailer) return false;
  int len = static_cast<int>(*size);
  std::lock_guard lock(m_outMutex);
  if (srtp_protect(m_sessions->out, packet, &len) != srtp_err_status_ok) return false;
  *size = static_cast<size_t>(len);
  return true;
}

// Takes the same lock as ProtectRtp because both change the state of the outbound session.
bool SrtpContext::ProtectRtcp(uint8_t* packet, size_t* size) {
  if (*size > INT_MAX - kSrtpMaxTrailer) return false;
  int len = static_cast<int>(*size);
  std::lock_guard lock(m_outMutex);
  if (srtp_protect_rtcp(m_sessions->out, packet, &len) != srtp_err_status_ok) return false;
  *size = static_cast<size_t>(len);
  return true;
}

// On success *size shrinks to the plain packet. Packets that fail authentication or replay checks
// return false and must be dropped, since the buffer may already have been altered.
bool SrtpContext::UnprotectRtp(uint8_t* packet, size_t* size) {
  if (*size > INT_MAX) return false;
  int len = static_cast<int>(*size);
  std::lock_guard lock(m_inMutex);
  if (srtp_unprotect(m_sessions->in, packet, &len) != srtp_err_status_ok) return false;
  *size = static_cast<size_t>(len);
  return true;
}

bool SrtpContext::UnprotectRtcp(uint8_t* packet, size_t* size) {
  if (*size > INT_MAX) return false;
  int len = static_cast<int>(*size);
  std::lock_guard lock(m_inMutex);
  if (srtp_unprotect_rtcp(m_sessions->in, packet, &len) != srtp_err_status_ok) return false;
  *size = static_cast<size_t>(len);
  return true;
}

}  // namespace marl::cast_transfer::stp
