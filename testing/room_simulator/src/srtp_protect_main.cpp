// The room's SRTP sender as a program of its own, so that libsrtp2 runs with
// nothing of the caller's SRTP stack in its process:
//   srtp_protect <suite> <base64 master key and salt> <count>
// protects `count` RTP packets (version 2, payload type 96, sequence numbers
// 1 to count, timestamp 3000, SSRC 0x12345678, 200 payload bytes, byte j
// being j * 7 modulo 256) and prints each protected packet as one line of
// hex. The key is decoded with OpenSSL's base64 decoder. Exit 0 on success.

#include <openssl/evp.h>
#include <srtp2/srtp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Decode(const std::string& base64) {
  std::vector<std::uint8_t> out(base64.size());
  const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                     static_cast<int>(base64.size()));
  if (length < 0) return {};
  std::size_t padding = 0;
  for (auto it = base64.rbegin(); it != base64.rend() && *it == '='; ++it) ++padding;
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

bool SetSuite(const std::string& suite, srtp_crypto_policy_t* policy, std::size_t* keyLength) {
  if (suite == "AES_CM_128_HMAC_SHA1_80") {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(policy);
    *keyLength = 30;
  } else if (suite == "AES_256_CM_HMAC_SHA1_80") {
    srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(policy);
    *keyLength = 46;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: srtp_protect <suite> <base64 key> <count>\n");
    return 2;
  }
  srtp_policy_t policy{};
  std::size_t keyLength = 0;
  if (!SetSuite(argv[1], &policy.rtp, &keyLength) || !SetSuite(argv[1], &policy.rtcp, &keyLength)) {
    std::fprintf(stderr, "unknown suite %s\n", argv[1]);
    return 2;
  }
  std::vector<std::uint8_t> key = Decode(argv[2]);
  if (key.size() != keyLength) {
    std::fprintf(stderr, "key of %zu bytes, the suite takes %zu\n", key.size(), keyLength);
    return 3;
  }
  policy.ssrc.type = ssrc_any_outbound;
  policy.key = key.data();
  srtp_t sender = nullptr;
  if (srtp_init() != srtp_err_status_ok || srtp_create(&sender, &policy) != srtp_err_status_ok) {
    std::fprintf(stderr, "libsrtp2 refused the key\n");
    return 4;
  }
  const int count = std::atoi(argv[3]);
  for (int i = 1; i <= count; ++i) {
    std::vector<std::uint8_t> packet{0x80, 96, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i),
                                     0, 0, 0x0b, 0xb8, 0x12, 0x34, 0x56, 0x78};
    for (int j = 0; j < 200; ++j) packet.push_back(static_cast<std::uint8_t>(j * 7));
    int length = static_cast<int>(packet.size());
    packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
    if (srtp_protect(sender, packet.data(), &length) != srtp_err_status_ok) return 5;
    for (int b = 0; b < length; ++b) std::printf("%02x", packet[static_cast<std::size_t>(b)]);
    std::printf("\n");
  }
  srtp_dealloc(sender);
  srtp_shutdown();
  return 0;
}
