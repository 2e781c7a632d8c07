#pragma once

// What a room writes on its touch connection (big-endian): 13-byte records,
// framed touch and key messages, enciphered with AES-128-OFB by `openssl enc`.

#include <cstdint>
#include <string>
#include <vector>

#include "beamora/testing/command.h"
#include "marl/base/algorithm/byte_order.h"
#include "marl/base/algorithm/encoding.h"

namespace marl::touch_control::test {

inline const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f";
inline const std::string kIvHex = "0f0e0d0c0b0a09080706050403020100";

inline std::string Be32(uint32_t v) {
  std::string s;
  marl::base::algorithm::AppendBigEndian32(s, v);
  return s;
}
inline std::vector<int8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A framed message of `type` (0 touch, 1 key) around `payload`.
inline std::string Framed(uint32_t type, const std::string& payload) {
  return Be32(0) + Be32(type) + Be32(static_cast<uint32_t>(payload.size())) + payload;
}
// The same, the payload enciphered with kKeyHex behind the IV kIvHex.
inline std::string Sealed(uint32_t type, const std::string& plain) {
  return Framed(type, marl::base::algorithm::HexDecode(kIvHex) +
                          beamora::testing::OpensslEnc("aes-128-ofb", kKeyHex, kIvHex, plain, true));
}
inline std::string Touch(uint32_t action, int32_t x, int32_t y) {
  return Be32(action) + Be32(0) + Be32(static_cast<uint32_t>(x)) + Be32(static_cast<uint32_t>(y));
}
inline std::string Key(uint32_t linuxKey, bool down) { return Be32(linuxKey) + Be32(0) + Be32(down ? 1 : 0); }
inline std::string Record(int32_t x, int32_t y, uint8_t action) {
  return Be32(0) + Be32(static_cast<uint32_t>(x)) + Be32(static_cast<uint32_t>(y)) + std::string(1, char(action));
}

}  // namespace marl::touch_control::test
