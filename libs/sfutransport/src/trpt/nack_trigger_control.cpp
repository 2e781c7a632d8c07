/*
 * Feeds missing sequence numbers into a NACK queue and draws from it the ones to request now.
 * SetNackConfigure should run first, since NACK starts disabled and the age limit at 0. The paths
 * differ in which numbers they queue and in the interval they pass when drawing.
 */
#include "nack_trigger_control.h"

#include <algorithm>

#include "CmTrace.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/nov_nackctx";
constexpr int32_t kMaxJitterInterval = 100;
constexpr uint32_t kMinCoopInterval = 30;
}  // namespace

NackTriggerControl::NackTriggerControl() { _queue._keep_ms = 6000; }

void NackTriggerControl::UpdateRTT(uint32_t rtt) {
  if (!_rtt_set || rtt < _rtt) _rtt = rtt;
  _rtt_set = true;
}

// The verdict is the caller's; this only stores the matching rate and window as a pair.
void NackTriggerControl::DetectBottneckByJitter() {
  _bneck_rate = 262144;
  _bneck_win = 240;
}

void NackTriggerControl::DetectGoodByJitter() {
  _bneck_rate = 2097152;
  _bneck_win = 960;
}

void NackTriggerControl::SetNackConfigure(MEDTRPT_APP_TYPE type, bool enabled) {
  _apt = type;
  _nack_enabled = enabled;
  if (type == MEDTRPT_APP_DATA) {
    _rt_rtt_limit = 2000;
    _queue._cfg_num = 6;
    _queue._keep_ms = 6000;
    _max_nack_age = 2700;
  } else if (type == MEDTRPT_APP_COOP_3 || type == MEDTRPT_APP_COOP_4) {
    // The largest unsigned value can't be exceeded, so a long RTT never disables NACK for these
    // types.
    _rt_rtt_limit = 0xFFFFFFFFu;
    _queue._cfg_num = 0xFFFFFFFFu;
    _queue._keep_ms = 6000;
    _max_nack_age = 0x7FFFFFFF;
  } else {
    _rt_rtt_limit = 100;
    _queue._cfg_num = 3;
    _queue._keep_ms = 500;
    _max_nack_age = 450;
  }
  CM_INFO_TRACE_THIS("[NNCTX]:" << "SetNackConfigure" << " datype=" << static_cast<long>(type));
}

// The limit itself still passes: with a limit of 100, an RTT of 100 keeps NACK on and 101 turns it
// off.
bool NackTriggerControl::DisableRTNack(int64_t) const { return !_nack_enabled || _rtt > _rt_rtt_limit; }

void NackTriggerControl::RTRawNack(int64_t now, const std::list<DataUnit*>& raws, const GroupContext& gctx,
                                   uint32_t deficit, std::vector<uint16_t>& out) {
  std::vector<uint16_t> sequss;
  _queue.GetLostSequs(raws, gctx, sequss);
  if (sequss.empty()) {
    CmAssertFailed(kSource, __LINE__, "!sequss.empty()");
    return;
  }
  const size_t n = sequss.size();
  // Asks for a few more than the deficit in case some resends are lost too: 8 missing with a
  // deficit of 2 gives a margin of 4, so the last 6 are queued. From 12 missing on the margin
  // stays 5.
  const size_t margin = n < 12 ? n / 2 : 5;
  const size_t k = std::min(static_cast<size_t>(deficit) + margin, n);
  const std::list<uint16_t> newest(sequss.end() - static_cast<std::ptrdiff_t>(k), sequss.end());
  _queue.AddNack(now, newest);
  _queue.GetLostsByNack(now, out, _max_nack_age, std::min(_jitt, kMaxJitterInterval));
}

void NackTriggerControl::RTNackEx(int64_t now, const std::list<uint16_t>& sequs) { _queue.AddNack(now, sequs); }

void NackTriggerControl::GetLostToSend(int64_t now, std::vector<uint16_t>& out) {
  // Expired entries go first so that they can't be picked below.
  _queue.ClearOldNodes(now);
  _queue.GetLostsByNack(now, out, _max_nack_age, std::min(_jitt, kMaxJitterInterval));
}

void NackTriggerControl::CheckDataNack(int64_t now, const std::list<uint16_t>& sequs, std::vector<uint16_t>& out) {
  _queue.AddNack(now, sequs);
  _queue.GetLostsByNack(now, out, _max_nack_age, 0);
}

void NackTriggerControl::CheckCoopNack(int64_t now, const std::list<uint16_t>& sequs, std::vector<uint16_t>& out) {
  _queue.AddNackNotClearOld(now, sequs);
  // Uses the RTT as interval, but at least 30, so a tiny or unset RTT doesn't give 0.
  _queue.GetLostsByNack(now, out, _max_nack_age, static_cast<int32_t>(std::max(_rtt, kMinCoopInterval)));
}

}  // namespace nov
