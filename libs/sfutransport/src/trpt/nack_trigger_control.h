// Decides which missing units a receiver asks for in its next NACK list,
// from its NACK queue, the round-trip time and jitter, and the configuration
// of its application type. Every choosing call gives at most 25 numbers.
// Used on the receiver's thread only.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "nov_nacks_queue.h"
#include "nov_trpt_api.h"

namespace nov {

class NackTriggerControl {
 public:
  NackTriggerControl();

  // The first report is taken; later ones only lower it.
  void UpdateRTT(uint32_t rtt);
  void UpdateJITT(int32_t jitt) { _jitt = jitt; }
  void DetectBottneckByJitter();
  void DetectGoodByJitter();
  void SetNackConfigure(MEDTRPT_APP_TYPE type, bool enabled);
  bool DisableRTNack(int64_t now) const;
  // `deficit`: the units the group still lacks before it can be decoded.
  void RTRawNack(int64_t now, const std::list<DataUnit*>& raws, const GroupContext& gctx, uint32_t deficit,
                 std::vector<uint16_t>& out);
  void RTNackEx(int64_t now, const std::list<uint16_t>& sequs);
  void GetLostToSend(int64_t now, std::vector<uint16_t>& out);
  void CheckDataNack(int64_t now, const std::list<uint16_t>& sequs, std::vector<uint16_t>& out);
  void CheckCoopNack(int64_t now, const std::list<uint16_t>& sequs, std::vector<uint16_t>& out);
  void ClearOldBySequId(uint16_t sequ) { _queue.ClearOldBySequId(sequ); }
  void SetNackSuccess(uint16_t sequ, int64_t now) { _queue.NackSuccess(sequ, now); }

  NovNacksQueue& Queue() { return _queue; }

  uint32_t _bneck_rate = 0;
  uint32_t _bneck_win = 0;
  uint32_t _rtt = 0;
  int32_t _jitt = 0;
  uint32_t _rt_rtt_limit = 0;
  MEDTRPT_APP_TYPE _apt = MEDTRPT_APP_VIDEO;
  bool _rtt_set = false;
  bool _nack_enabled = false;
  int32_t _max_nack_age = 0;

 private:
  NovNacksQueue _queue;
};

}  // namespace nov
