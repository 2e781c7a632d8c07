#pragma once

// The room's SRTP and SRTCP through libsrtp2, keyed by a key line
// "<tag> <suite> inline:<base64 master key and salt>[|lifetime][|mki]" of
// AES_CM_128_HMAC_SHA1_80/_32 or AES_256_CM_HMAC_SHA1_80/_32 (SRTCP keeps the
// 80-bit tag with the _32 suites). One inbound and one outbound context, for
// any SSRC. Not thread-safe: one thread protects, one unprotects at a time.
//
// libsrtp2 is initialised here; a process whose own code uses libsrtp2 runs
// the room in a room simulator program of its own, which keeps the two apart.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace beamora::testing {

class RoomSrtp {
 public:
  // Empty with `detail` for a line without an inline key, an unknown suite,
  // a key of the wrong size or a context libsrtp2 refuses.
  static std::unique_ptr<RoomSrtp> FromKeyLine(const std::string& keyLine, std::string* detail = nullptr);
  ~RoomSrtp();
  RoomSrtp(const RoomSrtp&) = delete;
  RoomSrtp& operator=(const RoomSrtp&) = delete;

  // In place: `packet` grows by the trailer; false when libsrtp2 refuses.
  bool ProtectRtp(std::vector<uint8_t>& packet);
  bool ProtectRtcp(std::vector<uint8_t>& packet);
  // `*size` bytes at `data` become the plain packet; false for a packet that
  // fails authentication or replays.
  bool UnprotectRtp(uint8_t* data, int* size);
  bool UnprotectRtcp(uint8_t* data, int* size);

 private:
  RoomSrtp() = default;
  struct Contexts;
  std::unique_ptr<Contexts> m_contexts;
};

// The master key and salt length of a suite; 0 for an unknown one.
std::size_t SrtpKeyLength(const std::string& suite);

}  // namespace beamora::testing
