// CRC-16/X-25 (reflected 0x1021, init and final XOR 0xFFFF).
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace nov {

uint16_t novrel_crc16(const void* aData, size_t aLength);
// One running value over the pieces in order; 0 when a piece is empty.
uint16_t novrel_crc16(const iovec* aIov, size_t aCount);

}  // namespace nov
