// The missing media units a receiver still asks for, one item per sequence
// number in sequence order, and the units that arrived before they were
// reported missing. Used on the receiver's thread only.
#pragma once

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "nov_fec_wrapper.h"
#include "nov_list_opt.h"

namespace nov {

struct RetransItem {
  uint16_t _sequ = 0;
  uint16_t _extra_sequ = 0;
  uint32_t _nack_cnt = 0;
  int64_t _first_nack_ts = 0;
  int64_t _last_nack_ts = 0;
  bool _success = false;
};

class NovNacksQueue {
 public:
  static constexpr size_t kSuccessListMax = 256;
  // As many items as one NACK list can carry; numbers reported beyond it
  // are not held.
  static constexpr size_t kMaxItems = LOSS_ARRLEN;
  static constexpr int64_t kSuccessKeepMs = 640;

  // Callers pass the numbers in increasing order; a number already held is
  // left as it is, and none is added while kMaxItems are held.
  void AddNack(int64_t now, const std::list<uint16_t>& sequs);
  void AddNack(int64_t now, uint16_t extra, const std::list<uint16_t>& sequs);
  void AddNackNotClearOld(int64_t now, const std::list<uint16_t>& sequs);
  void AddNackNotClearOld(int64_t now, uint16_t extra, const std::list<uint16_t>& sequs);
  void ClearOldNodes(int64_t now);
  // An item with that number is held, successful or not.
  bool IsSuccessed(uint16_t sequ) const;
  // The unit arrived: its item is marked, or it is remembered for a while in
  // case its loss is reported later.
  void NackSuccess(uint16_t sequ, int64_t now);
  void AddSuccessSequId(uint16_t sequ, int64_t now) { NackSuccess(sequ, now); }
  // Appends the numbers to ask for now (at most 25) and marks them asked.
  void GetLostsByNack(int64_t now, std::vector<uint16_t>& out, int32_t max_age, int32_t interval);
  void GetLostsByNack(int64_t now, std::vector<uint16_t>& out, int32_t max_age, int32_t interval, uint16_t extra,
                      int32_t min_age);
  // The numbers after the group's first and before its end that none of
  // `raws` carries, in order.
  void GetLostSequs(const std::list<DataUnit*>& raws, const GroupContext& gctx, std::vector<uint16_t>& out) const;
  void ClearOldBySequId(uint16_t sequ);
  void SetKeepMills(int32_t ms) { _keep_ms = ms; }

  const NovListOpt<RetransItem>& Items() const { return _items; }
  size_t SuccessListSize() const { return _success_sequs.size(); }

  uint32_t _cfg_num = 0;
  uint32_t _max_per_round = 24;
  int32_t _keep_ms = 6000;
  uint32_t _success_cnt = 0;
  uint32_t _max_nack_cnt = 0;
  uint32_t _avg_nack_cnt = 0;

 private:
  // Adds one number, its place searched from `from` (the place after the
  // previous number of the same call); answers the place after it.
  NovListOpt<RetransItem>::iterator AddLostPriv(int64_t now, uint16_t sequ, uint16_t extra,
                                                NovListOpt<RetransItem>::iterator from);
  void Choose(int64_t now, std::vector<uint16_t>& out, int32_t max_age, int32_t interval, int32_t min_age);

  NovListOpt<RetransItem> _items;
  std::list<std::pair<uint16_t, int64_t>> _success_sequs;
};

}  // namespace nov
