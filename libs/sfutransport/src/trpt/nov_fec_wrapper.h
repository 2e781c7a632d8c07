// FEC groups over transport units: the sender's encoder service turns its
// list of cached copies into FEC packets, the receiver's decoder wrap
// restores lost media units of one group from its unit cache.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "CmMessageBlock.h"
#include "nov_list_opt.h"
#include "nov_trpt_api.h"
#include "nov_trpt_pdu.h"

namespace nov {

class RsFecContext;

constexpr uint32_t NOVTRPT_MAX_UNITSIZE = 1600;
constexpr uint32_t NOVTRPT_MAX_RAW_PKTNUM = 256;

struct FecGenedCate {
  uint16_t _common_num = 0;
  uint16_t _probe_num = 0;
  uint16_t _total_num = 0;
};

enum GENED_PACKET_KIND : uint8_t {
  MEDIA_DATA_PDU = 1,
  FEC_DATA_PDU = 2,
  NACK_DATA_PDU = 4,
};

struct NovGenedPacket {
  NovGenedPacket() = default;
  ~NovGenedPacket() {
    if (_block) _block->DestroyChained();
  }
  NovGenedPacket(NovGenedPacket&& o) noexcept { *this = std::move(o); }
  NovGenedPacket& operator=(NovGenedPacket&& o) noexcept {
    if (this != &o) {
      if (_block) _block->DestroyChained();
      _kind = o._kind;
      _block = o._block;
      o._block = nullptr;
      _time = o._time;
      _data_type = o._data_type;
      _pdu = o._pdu;
      _is_probe_fec = o._is_probe_fec;
      _attr = o._attr;
      _nack_sequ = o._nack_sequ;
    }
    return *this;
  }
  NovGenedPacket(const NovGenedPacket&) = delete;
  NovGenedPacket& operator=(const NovGenedPacket&) = delete;

  uint8_t _kind = FEC_DATA_PDU;
  CCmMessageBlock* _block = nullptr;  // owned
  int64_t _time = 0;
  uint8_t _data_type = CACHE_FEC;
  FecDataPdu _pdu;  // its _sequ and _fec_hdr
  bool _is_probe_fec = false;
  DataAttr _attr;           // media packets
  uint16_t _nack_sequ = 0;  // retransmissions: the number repeated
};

using DataUnit = NovCachedDataPdu;
using DataUnitList = NovListOpt<DataUnit>;

class NovFecEncoderService {
 public:
  NovFecEncoderService(DataUnitList& aUnits, uint16_t& aSequ) : _units(aUnits), _sequ(aSequ) {}
  // 0, or -1 with no packets; the units are consumed either way.
  int FecEncodePriv(const FecGenedCate& cate, int64_t now, RsFecContext* ctx, std::vector<NovGenedPacket>& out);

  DataUnitList& _units;
  uint16_t& _sequ;
  int64_t _keep_mills = 160;
};

struct GroupContext {
  uint16_t rawbeg = 0;
  uint16_t rawend = 0;
  uint16_t fecbeg = 0;
  uint16_t fecend = 0;
  uint64_t feccnt = 0;
  uint64_t rawcnt = 0;

  static GroupContext From(const FecHeaderSeg& aSeg);
};

class INovFecDecoderOwner {
 public:
  virtual ~INovFecDecoderOwner() = default;
  // `block` starts at the payload and stays the wrapper's.
  virtual void OnFecDecoded(uint16_t sequ, CCmMessageBlock& block, int64_t now) = 0;
  virtual void UpdateDecodeContext(const GroupContext& ctx, int64_t now, bool decodable, uint32_t received) = 0;
};

class NovFecDecoderWrap {
 public:
  explicit NovFecDecoderWrap(DataUnitList& aUnits) : _units(aUnits) {}

  static bool ProtectBy(const FecHeaderSeg& seg, uint16_t sequ);
  static bool ContextProtected(const GroupContext& ctx, uint16_t sequ);
  void PrintContextInfo(const GroupContext& ctx, const std::string& desc) const;
  void GetUnitsGroup(std::list<DataUnit*>& raws, std::list<DataUnit*>& fecs, bool& done, const GroupContext& ctx);
  void DoDecoding(const GroupContext& ctx, int64_t now, RsFecContext* rsctx);

  DataUnitList& _units;
  INovFecDecoderOwner* _owner = nullptr;
};

}  // namespace nov
