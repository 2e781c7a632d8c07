/*
 * Encrypts and decrypts RTP and RTCP packets in place with libsrtp, using keys taken from a text
 * key line. The factory parses and checks the line and then builds two contexts from the same key,
 * one for each direction; a failure on the way returns null and a reason. The packet methods then
 * use the outbound context to protect and the inbound one to unprotect.
 */
#include "beamora/testing/room_srtp.h"

#include <openssl/evp.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <sstream>

namespace beamora::testing {

namespace {

std::vector<uint8_t> Unbase64(const std::string& text) {
  std::vector<uint8_t> out(3 * (text.size() / 4) + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as output bytes: 64 characters ending in == give 48, less 2 is
  // the 46 of a 256-bit key with salt.
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;  // padding decodes as zeros
  out.resize(size);
  return out;
}

void SetSuite(const std::string& suite, srtp_policy_t& policy) {
  if (suite == "AES_CM_128_HMAC_SHA1_80") {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
  } else if (suite == "AES_CM_128_HMAC_SHA1_32") {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
  } else if (suite == "AES_256_CM_HMAC_SHA1_80") {
    srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtp);
  } else {
    srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(&policy.rtp);
  }
  // RTCP gets the 80-bit tag even where the suite shortens the RTP tag to 32 bits.
  if (SrtpKeyLength(suite) == 30) {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  } else {
    srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
  }
}

}  // namespace

struct RoomSrtp::Contexts {
  srtp_t in = nullptr;
  srtp_t out = nullptr;
  ~Contexts() {
    if (in) srtp_dealloc(in);
    if (out) srtp_dealloc(out);
  }
};

// Master key plus 14 bytes of salt: 16 + 14 = 30, 32 + 14 = 46. Zero marks an unknown suite.
std::size_t SrtpKeyLength(const std::string& suite) {
  if (suite == "AES_CM_128_HMAC_SHA1_80" || suite == "AES_CM_128_HMAC_SHA1_32") return 30;
  if (suite == "AES_256_CM_HMAC_SHA1_80" || suite == "AES_256_CM_HMAC_SHA1_32") return 46;
  return 0;
}

std::unique_ptr<RoomSrtp> RoomSrtp::FromKeyLine(const std::string& keyLine, std::string* detail) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<RoomSrtp> {
    if (detail) *detail = why;
    return nullptr;
  };
  std::istringstream words(keyLine);
  std::string tag, suite, keyParams;
  words >> tag >> suite >> keyParams;
  if (keyParams.rfind("inline:", 0) != 0) return fail("no inline key in the key line");
  const std::size_t bar = keyParams.find('|');
  // Skips the 7 characters of "inline:" and stops at the first bar, where lifetime and other
  // parameters would follow.
  auto key = Unbase64(keyParams.substr(7, bar == std::string::npos ? std::string::npos : bar - 7));
  if (SrtpKeyLength(suite) == 0 || key.size() != SrtpKeyLength(suite)) {
    return fail("unknown suite or key size: " + suite);
  }
  // A function static, so srtp_init runs once per process and a failure is remembered.
  static const bool initialised = srtp_init() == srtp_err_status_ok;
  if (!initialised) return fail("srtp_init failed");
  std::unique_ptr<RoomSrtp> srtp(new RoomSrtp);
  srtp->m_contexts = std::make_unique<Contexts>();
  for (srtp_t* context : {&srtp->m_contexts->in, &srtp->m_contexts->out}) {
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof(policy));
    SetSuite(suite, policy);
    policy.ssrc.type = context == &srtp->m_contexts->in ? ssrc_any_inbound : ssrc_any_outbound;
    policy.key = key.data();
    policy.window_size = 1024;
    if (srtp_create(context, &policy) != srtp_err_status_ok) return fail("srtp_create failed");
  }
  return srtp;
}

RoomSrtp::~RoomSrtp() = default;

bool RoomSrtp::ProtectRtp(std::vector<uint8_t>& packet) {
  int size = static_cast<int>(packet.size());
  // libsrtp appends its tag in the same buffer, so room is made first; afterwards the packet is
  // cut to the real size, or emptied on failure.
  packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
  const bool ok = srtp_protect(m_contexts->out, packet.data(), &size) == srtp_err_status_ok;
  packet.resize(ok ? static_cast<std::size_t>(size) : 0);
  return ok;
}

bool RoomSrtp::ProtectRtcp(std::vector<uint8_t>& packet) {
  int size = static_cast<int>(packet.size());
  // Four more bytes than for RTP, for the SRTCP index word.
  packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
  const bool ok = srtp_protect_rtcp(m_contexts->out, packet.data(), &size) == srtp_err_status_ok;
  packet.resize(ok ? static_cast<std::size_t>(size) : 0);
  return ok;
}

bool RoomSrtp::UnprotectRtp(uint8_t* data, int* size) {
  return srtp_unprotect(m_contexts->in, data, size) == srtp_err_status_ok;
}

bool RoomSrtp::UnprotectRtcp(uint8_t* data, int* size) {
  return srtp_unprotect_rtcp(m_contexts->in, data, size) == srtp_err_status_ok;
}

}  // namespace beamora::testing
