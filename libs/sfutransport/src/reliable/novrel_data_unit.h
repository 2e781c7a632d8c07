// The reliable-UDP datagram: unit header, app-data header, single data units
// and aggregates of atoms.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "CmMessageBlock.h"

namespace nov {

constexpr uint32_t RELUDP_MAX_PKTLEN = 1280;
constexpr uint32_t MAX_AGGREG_NUM = 32;
constexpr uint32_t MAX_AGGREG_GLEN = 960;

enum RELUDP_FLAG : uint8_t {
  RELFLAG_SYNC = 0x01,
  RELFLAG_ACK = 0x02,
  RELFLAG_DATA = 0x04,
  RELFLAG_RESERVED = 0x08,
  RELFLAG_AGGREGATE = 0x20,
  RELFLAG_GAP = 0x40,
};

struct ReliableExtHeader {
  uint8_t _fb_byte = 0;
  uint8_t _hf_byte = 0;
  uint16_t _reserved = 0;
  bool GetFbInd() const { return (_fb_byte & 0x01) != 0; }
  bool GetRespRequested() const { return (_fb_byte & 0x02) != 0; }
  bool GetHighFreq() const { return (_hf_byte & 0x01) != 0; }
  void Set(bool aFbInd, bool aResp, bool aHighFreq) {
    _fb_byte = static_cast<uint8_t>((aFbInd ? 1 : 0) | (aResp ? 2 : 0));
    _hf_byte = aHighFreq ? 1 : 0;
    _reserved = 0;
  }
};

struct ReliableUnitHeader {
  static constexpr uint32_t kLen = 11;
  static constexpr uint32_t kExtLen = 15;

  uint8_t _pdu_type = 12;
  uint8_t _ext_flag = 0;
  uint8_t _flags = 0;
  uint32_t _acked_sequ = 0;
  uint32_t _sequ = 0;
  ReliableExtHeader _exthdr;

  bool HasExt() const { return _ext_flag == 1; }
  uint32_t GetEncodeLen() const { return HasExt() ? kExtLen : kLen; }
  bool HasAppDataFlag() const { return (_flags & RELFLAG_DATA) != 0; }
  bool HasAggregFlag() const { return (_flags & RELFLAG_AGGREGATE) != 0; }
  bool HasAckFlag() const { return (_flags & RELFLAG_ACK) != 0; }
  bool HasGapFlag() const { return (_flags & RELFLAG_GAP) != 0; }
  CmResultCode Encode(CCmMessageBlock& out) const;
  CmResultCode Decode(CCmMessageBlock& in);
};

enum RELUDP_UNIT_TYPE : uint8_t {
  SINGLE_UNIT = 0,
  FRAGMENT_UNIT = 1,
};

struct AppDataHeader {
  static constexpr uint32_t kLen = 3;
  uint8_t _type = SINGLE_UNIT;
  uint8_t _frag_flags = 3;  // bit 0 first, bit 1 last
  uint16_t _app_data_crc16 = 0;

  void SetFragmentUnit(bool aFirst, bool aLast) {
    _type = FRAGMENT_UNIT;
    _frag_flags = static_cast<uint8_t>((aFirst ? 1 : 0) | (aLast ? 2 : 0));
  }
  bool IsFirst() const { return (_frag_flags & 1) != 0; }
  bool IsLast() const { return (_frag_flags & 2) != 0; }
  CmResultCode Encode(CCmMessageBlock& out) const;
  CmResultCode Decode(CCmMessageBlock& in);
};

class ReliableDataUnit {
 public:
  ReliableDataUnit() = default;
  // A whole message: the payload is a shared duplicate of it.
  ReliableDataUnit(CCmMessageBlock& aMessage, uint32_t aSequ);
  // One fragment, taken over.
  ReliableDataUnit(CCmMessageBlock* aFragment, bool aFirst, bool aLast, uint32_t aSequ);
  virtual ~ReliableDataUnit();
  ReliableDataUnit(const ReliableDataUnit&) = delete;
  ReliableDataUnit& operator=(const ReliableDataUnit&) = delete;

  uint16_t DetermineCRC16() const;
  static uint16_t CRC16Check(const void* aData, uint32_t aLength);
  static uint16_t CRC16Check(const iovec* aIov, uint32_t aCount);
  // Header block (14 or 18 bytes) + a shared duplicate of the payload.
  CCmMessageBlock* Encode() const;
  // `mb` stands behind the unit header.
  CmResultCode DecodeAppData(CCmMessageBlock& mb);
  uint32_t PayloadLength() const { return _duped_block ? _duped_block->GetChainedLength() : 0; }

  ReliableUnitHeader _hdr;
  AppDataHeader _appdata_hdr;
  CCmMessageBlock* _duped_block = nullptr;
  int64_t _enqueue_ms = 0;
  int64_t _last_send_ms = 0;
  bool _sent = false;
  int32_t urgent_ack_cnt = 0;
  int32_t _resend_cnt = 0;
};

using ReliableUnitList = std::list<std::unique_ptr<ReliableDataUnit>>;

class AggregUnitWrap {
 public:
  struct Atom {
    Atom() = default;
    ~Atom();
    Atom(const Atom&) = delete;
    Atom& operator=(const Atom&) = delete;
    CmResultCode Encode(CCmMessageBlock& out) const;
    CmResultCode Decode(CCmMessageBlock& in);
    uint16_t DetermineCRC16() const;

    uint32_t _sequ = 0;
    AppDataHeader _apphdr;
    uint16_t _applen = 0;
    CCmMessageBlock* _payload = nullptr;
  };

  AggregUnitWrap();
  virtual ~AggregUnitWrap();
  AggregUnitWrap(const AggregUnitWrap&) = delete;
  AggregUnitWrap& operator=(const AggregUnitWrap&) = delete;

  // An atom sharing `aUnit`'s payload.
  void AddUnit(const ReliableDataUnit& aUnit);
  uint32_t GetAggregLength() const;
  CCmMessageBlock* Encode();
  CmResultCode EncodeEntity(CCmMessageBlock& out) const;
  CmResultCode DecodeAppData(CCmMessageBlock& in, ReliableUnitList& aUnits);
  void DestroyAggreChain();

  ReliableUnitHeader _hdr;
  std::list<std::unique_ptr<Atom>> _aggchain;
  uint8_t _aggreg_num = 0;
};

}  // namespace nov
