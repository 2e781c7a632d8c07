/*
 * Follows the sender's congestion state and answers arriving media with a jitter, a rate and
 * congestion flags. SetCCStat first lets CStatContex filter out late state changes, then feeds the
 * delay meters that suit the state, and sends an ack when the rate calculator yields a result.
 * `_start_delay` gathers a base during early Startup and jitter probing, which MergeStartBase
 * hands to `_delay`; in Startup and Normal the updater may later replace it. `_delay` and the
 * updater must share the same base, so both are changed together.
 */
#include "nov_ctrl_recver.h"

#include <algorithm>

#include "CmClock.h"
#include "CmDefines.h"
#include "CmTrace.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/nov_ctrl_recver";

// The signed difference keeps the order across a 32-bit wrap: 5 is newer than 0xFFFFFFFB, since
// the difference is 10.
bool TsNewer(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
}  // namespace

void CStatContex::SetNewStatPriv(uint8_t state, uint32_t tsc) {
  underline_tsc = tsc;
  stchanged = true;
  oldcst = cst;
  cst = state;
}

// `stchanged` is true only for the call that adopts a new state; a repeated or late one clears it,
// so work tied to entering a state runs once.
void CStatContex::SetStatTsc(uint8_t state, uint32_t tsc) {
  if (state == TCCST_NONE) return;
  if (cst == TCCST_NONE) {
    SetNewStatPriv(state, tsc);
    oldcst = TCCST_NONE;
    return;
  }
  if (state == cst) {
    stchanged = false;
    if (TsNewer(tsc, underline_tsc)) underline_tsc = tsc;
    return;
  }
  CM_INFO_TRACE_THIS("[CCSTAT]:" << "SetStatTsc" << " cst=" << static_cast<long>(cst) << " incst="
                                 << static_cast<long>(state) << " stchanged=" << static_cast<long>(stchanged) << " tsc=" << static_cast<unsigned long>(tsc)
                                 << " underline_tsc=" << static_cast<unsigned long>(underline_tsc) << " oldcst=" << static_cast<long>(oldcst));
  // A late PDU of an earlier state must not switch back.
  if (!TsNewer(tsc, underline_tsc)) {
    stchanged = false;
    return;
  }
  SetNewStatPriv(state, tsc);
}

NovCtrlRecv::NovCtrlRecv(INovCtrlRecvOwner* owner, const std::string& aConfid, uint64_t aTid)
    : confid(aConfid), tid(aTid), _last_log_ts(CmClock::NowMs()), _owner(owner) {
  CM_INFO_TRACE_THIS("[CCSTAT]:" << "NovCtrlRecv" << " recvctrlowner=" << static_cast<const void*>(owner)
                                 << " confid=" << confid << " tid=" << static_cast<unsigned long long>(tid));
}

void NovCtrlRecv::FillRecvStatis(NetTrptStatis& st) { st.jitter = static_cast<uint32_t>(std::max(_delay._delay, 0)); }

void NovCtrlRecv::UpdateLossRate(uint32_t aLoss) {
  loss = aLoss;
  // Loss during Probe stays out of the bottleneck history, while `loss` still sets the log
  // interval.
  if (_stat.cst != TCCST_PROBE) _bottleneck.UpdateLossRate(aLoss);
}

void NovCtrlRecv::SendProbeBWAck(uint32_t sendts, const ProbeAck& ack, int64_t now) {
  AckFields f;
  f._flags = AckFields::kEcho | AckFields::kProbe;
  f._echo_sequ = 0xFFFF;
  f._hold_ms = 0;
  f._echo_ts = sendts;
  f._probe = ack;
  if (_owner != nullptr) _owner->SendAck(f, now);
}

void NovCtrlRecv::MergeStartBase(const char* what) {
  CM_INFO_TRACE_THIS("[CCSTAT]:" << "SetCCStat" << what << static_cast<long>(_start_delay.jbase));
  _delay.MergeByBase(_start_delay);
  // Move detection has to compare with the base that `_delay` now uses, or it would report a shift
  // that was already applied.
  _updater.SetUsedBase(_delay.jbase);
}

void NovCtrlRecv::SetCCStat(const MediaDataPduHeader& header, int64_t now, uint32_t pktlen) {
  if (header._cc_status == TCCST_NONE) {
    CM_ERROR_TRACE_THIS("[CCSTAT]:" << "SetCCStat" << " cst=none");
    return;
  }
  const uint32_t ts = header._send_ts;
  if (_ts_started) {
    // One unsigned test covers both directions of a 24000 ms mismatch between send and arrival
    // gaps. Gaps of 20 and 50 give 24030, which passes; a send gap of 30000 against 20 wraps far
    // above 48000. The mismatch is only logged, and the PDU is still processed.
    const uint32_t skew = 24000u - ts + _last_ts + static_cast<uint32_t>(now - _last_now);
    if (skew > 48000u) {
      CM_ERROR_TRACE_THIS("[CCSTAT]:" << "SetCCStat" << " invalid ts=" << static_cast<unsigned long>(ts) << " now=" << now
                                      << " pktlen=" << static_cast<unsigned long>(pktlen));
    }
  }
  _ts_started = true;
  _last_ts = ts;
  _last_now = now;

  _stat.SetStatTsc(header._cc_status, ts);
  // The filtered state rules from here on, and it can differ from the one in this header.
  const uint8_t st = _stat.cst;
  if (st < TCCST_STARTUP || st > TCCST_PROBE_JITTER) {
    CmAssertFailed(kSource, __LINE__, "false");
    return;
  }
  const auto now32 = static_cast<int32_t>(static_cast<uint32_t>(now));
  const auto ts32 = static_cast<int32_t>(ts);
  uint32_t minCount = 16;
  int32_t window = 300;
  switch (st) {
    case TCCST_STARTUP:
      ++_startup_cnt;
      // The first four Startup PDUs build the start base and the fifth merges it, once for the
      // life of this object.
      if (_startup_cnt <= 4) {
        _start_delay.InputTimeStamp(ts32, now32);
      } else if (!_startup_merged) {
        _startup_merged = true;
        MergeStartBase(" startup jbase=");
      }
      minCount = 4;
      window = 180;
      break;
    // Drain PDUs update the state and the timestamps but give no delay sample and no ack.
    case TCCST_DRAIN:
      return;
    case TCCST_PROBE_JITTER:
      // Entering this state discards the old start base, so the one merged on leaving for Normal
      // or Probe comes from this phase alone.
      if (_stat.stchanged) {
        _start_delay._has_base = false;
        _start_delay._has_delay = false;
      }
      _start_delay.InputTimeStamp(ts32, now32);
      return;
    default:  // Normal and Probe
      // `oldcst` is only meaningful together with `stchanged`, which limits the merge to the first
      // PDU after the jitter probe.
      if (_stat.stchanged && _stat.oldcst == TCCST_PROBE_JITTER) {
        MergeStartBase(" jbase=");
      } else if (_stat.stchanged && st == TCCST_PROBE) {
        _rate_check._samples.clear();
        _bottleneck._losses.clear();
      }
      break;
  }
  _delay.InputTimeStamp(ts32, now32);

  if (_rate_calc.Calculate(minCount, now, window, pktlen)) {
    auto rate = static_cast<uint32_t>(std::max(_rate_calc._rate, 0));
    const int32_t jitt = _delay._delay;
    uint8_t flags = 0;
    // Outside Probe, bit 1 marks jitter congestion and bit 2 loss. When both hold, the flags are 3
    // and the rate found by the jitter check stands; loss alone takes the best of the four newest
    // rates. In Probe the measured rate goes out with flags 0.
    if (st != TCCST_PROBE) {
      _rate_check.InputValue(rate, jitt);
      uint32_t congested = 0;
      if (jitt >= 61 && _rate_check.CheckCongested(jitt, congested)) {
        flags = 1;
        rate = congested;
      }
      if (_bottleneck.CheckBottneck()) {
        if (flags == 0) rate = _rate_check.GetBottneckRate();
        flags |= 2;
      }
    }
    ProbeAck ack;
    // Clamped to the 16-bit field: a plain cast would turn 40000 into -25536.
    ack._jitt = static_cast<int16_t>(std::clamp<int32_t>(jitt, -32768, 32767));
    ack._rate = rate;
    ack._retf = flags;
    const int64_t interval = (loss > 0 || ack._jitt > 100) ? 200 : 1000;
    if (now - _last_log_ts >= interval) {
      CM_INFO_TRACE_THIS("[CCSTAT]:" << "SetCCStat" << " sendts=" << static_cast<unsigned long>(ts) << " jitt=" << static_cast<long>(ack._jitt) << " loss=" << static_cast<unsigned long>(loss)
                                     << " rate=" << static_cast<unsigned long>(rate >> 10) << " brate=" << static_cast<unsigned long>(_rate_check.GetBottneckRate() >> 10)
                                     << " retf=" << static_cast<long>(flags) << " cst="
                                     << static_cast<long>(header._cc_status) << " mcst=" << static_cast<long>(st)
                                     << " confid=" << confid << " tid=" << static_cast<unsigned long long>(tid));
      _last_log_ts = now;
    }
    SendProbeBWAck(ts, ack, now);
  }
  // Arrival minus send time, modulo 32 bits, includes the offset between both clocks, so only its
  // changes carry meaning. This runs even when no ack was due.
  CheckUpdateJittBase(now, static_cast<int32_t>(static_cast<uint32_t>(now) - ts));
}

void NovCtrlRecv::CheckUpdateJittBase(int64_t now, int32_t delta) {
  if (_stat.cst != TCCST_STARTUP && _stat.cst != TCCST_NORMAL) return;
  _updater.SaveBase(delta, now);
  if (!_updater.CheckUpdate(now)) return;
  CM_INFO_TRACE_THIS("[CCSTAT]:" << "CheckUpdateJittBase" << " jbase=" << static_cast<long>(_updater._base));
  _delay.MergeByBase(_updater._base);
  _updater.SetUsedBase(_updater._base);
  _updater._base_tick = now;
  // The next sample then starts a new minimum instead of competing with the one just adopted.
  _updater._has_base = false;
}

}  // namespace nov
