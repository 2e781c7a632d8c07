// Flexible FEC: one XOR parity over any set of audio units, the set named by
// a bit mask from a base number (bit j of word i: base + 32 i + j). The
// protected data of a unit is its whole cached form, header first, so a
// rebuilt unit carries its own number. The length-recovery value is the XOR
// of all protected lengths; a set rebuilds its one missing unit.
// Single-threaded, inside the audio sender and receiver.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "CmMessageBlock.h"
#include "nov_fec_wrapper.h"

namespace nov {

struct FlexFecHeaderSeg {
  static constexpr size_t kMaxMasks = 200;
  uint16_t _base_sequ = 0;
  uint16_t _len_recovery = 0;
  std::vector<uint32_t> _masks;
};

// The header of a received parity unit, as the decoder keeps it.
struct FlexFecGroupContext : FlexFecHeaderSeg {};

// One unit to protect: its number, send time and a duplicate of its cached
// form (owned).
struct FlexFecDataUnit {
  FlexFecDataUnit(uint16_t aSequ, int64_t aSendTime, CCmMessageBlock* aData)
      : _sequ(aSequ), _send_time(aSendTime), _data(aData) {}
  ~FlexFecDataUnit() {
    if (_data) _data->DestroyChained();
  }
  FlexFecDataUnit(FlexFecDataUnit&& o) noexcept : _sequ(o._sequ), _send_time(o._send_time), _data(o._data) {
    o._data = nullptr;
  }
  FlexFecDataUnit(const FlexFecDataUnit&) = delete;
  FlexFecDataUnit& operator=(const FlexFecDataUnit&) = delete;
  FlexFecDataUnit& operator=(FlexFecDataUnit&&) = delete;

  uint16_t _sequ;
  int64_t _send_time;
  CCmMessageBlock* _data;
};

class NovFlexFecEncode {
 public:
  static constexpr uint32_t kMaxDataLen = 1500;
  // The parity of `units` (each removed once taken) written to `out`, which
  // has room for kMaxDataLen bytes; 0, or -1 for fewer than two units or a
  // unit that is empty or longer than kMaxDataLen.
  int FlexFecEncode(std::list<FlexFecDataUnit>& units, CCmMessageBlock& out, FlexFecHeaderSeg& header);
};

class INovFlexFecDecoderOwner {
 public:
  virtual ~INovFlexFecDecoderOwner() = default;
  // A rebuilt unit, its cached-unit header first; valid during the call.
  virtual void OnFlexFecDecoded(CCmMessageBlock& block, int64_t now) = 0;
};

class NovFlexFecDecode {
 public:
  static constexpr int64_t kKeepMills = 800;

  // `units`: the receiver's unit cache, read only.
  explicit NovFlexFecDecode(const DataUnitList& units) : _units(units) {}
  ~NovFlexFecDecode();
  NovFlexFecDecode(const NovFlexFecDecode&) = delete;
  NovFlexFecDecode& operator=(const NovFlexFecDecode&) = delete;

  void SetOwner(INovFlexFecDecoderOwner* owner) { _owner = owner; }
  // Keeps a duplicate of `parity` under `seq` and tries the set; 10001 for a
  // number held already, more than 200 mask words or parity over 1500 bytes.
  CmResultCode OnFlexFecPacket(uint16_t seq, const FlexFecGroupContext& ctx, CCmMessageBlock& parity, int64_t now);
  void FlexFecDecodeByFec(const FlexFecGroupContext& ctx, CCmMessageBlock& parity, int64_t now);
  // Every stored set covering `seq` (a unit just cached) is tried.
  void FlexFecDecodeByMedia(uint16_t seq, int64_t now);
  void FlexFecDecode(CCmMessageBlock& parity, const std::list<uint16_t>& protect, uint32_t length_recovery,
                     int64_t now);
  void RemoveFlexFecOldUnit(int64_t now);
  static void PacketMasksDecode(const FlexFecHeaderSeg& ctx, std::list<uint16_t>& out);
  size_t StoredCount() const { return _stored.size(); }

 private:
  struct StoredParity {
    uint16_t seq;
    int64_t arrival;
    FlexFecGroupContext ctx;
    CCmMessageBlock* block;
  };

  const DataUnitList& _units;
  std::list<StoredParity> _stored;
  INovFlexFecDecoderOwner* _owner = nullptr;
};

}  // namespace nov
