#include "novrel_crc16.h"

#include <array>

#include "CmDefines.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/reliable/novrel_crc16";

constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 1) ? (c >> 1) ^ 0x8408 : c >> 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint16_t, 256> kTable = MakeTable();

uint16_t Run(uint16_t aCrc, const uint8_t* p, size_t n) {
  while (n--) aCrc = static_cast<uint16_t>((aCrc >> 8) ^ kTable[(aCrc ^ *p++) & 0xFF]);
  return aCrc;
}
}  // namespace

uint16_t novrel_crc16(const void* aData, size_t length) {
  if (length == 0 || !aData) return 0;
  return static_cast<uint16_t>(Run(0xFFFF, static_cast<const uint8_t*>(aData), length) ^ 0xFFFF);
}

uint16_t novrel_crc16(const iovec* aIov, size_t aCount) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < aCount; ++i) {
    const size_t length = aIov[i].iov_len;
    CM_ASSERTE_RETURN_AT(kSource, length != 0, 0);
    crc = Run(crc, static_cast<const uint8_t*>(aIov[i].iov_base), length);
  }
  return aCount ? static_cast<uint16_t>(crc ^ 0xFFFF) : 0;
}

}  // namespace nov
