// The header in front of every datagram of a P2P channel: type and channel
// kind in one byte, then the sender's session id.
#pragma once

#include <cstdint>

#include "CmMessageBlock.h"

namespace p2p {

enum P2PCHN_PDU_TYPE : uint32_t {
  P2PCHN_PDU_DATA = 3,
};

class P2PChanPduBase {
 public:
  P2PChanPduBase() = default;
  P2PChanPduBase(uint8_t aType, uint8_t aChanType) : pt(aType), _chan_type(aChanType) {}
  virtual ~P2PChanPduBase() = default;
  virtual CmResultCode Encode(CCmMessageBlock& out) const;
  virtual CmResultCode Decode(CCmMessageBlock& in);

  // The low nibble of the first byte, which stays unread.
  static CmResultCode PeekPduType(CCmMessageBlock& in, P2PCHN_PDU_TYPE& type);

  uint8_t pt = P2PCHN_PDU_DATA;
  uint8_t _chan_type = 0;
};

class P2PPduData : public P2PChanPduBase {
 public:
  P2PPduData() = default;
  P2PPduData(uint8_t aChanType, uint16_t aSsid) : P2PChanPduBase(P2PCHN_PDU_DATA, aChanType), ssid(aSsid) {}

  // A new chain: the header block, then a shared duplicate of `payload`.
  CCmMessageBlock* EncodeWithBlock(CCmMessageBlock& payload) const;
  // Leaves `in` positioned at the payload on success.
  CmResultCode DecodeHeader(CCmMessageBlock& in);

  uint16_t ssid = 0;
};

}  // namespace p2p
