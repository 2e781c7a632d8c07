/*
 * Turns peer feedback into a send rate through a state machine of start-up, normal, probe and
 * drain. Each acknowledgement refreshes the shared round-trip, rate and jitter fields and then
 * goes to the handler of the current state, while loss reports feed an average or the running
 * probe. A handler that changes the bottleneck estimate does so before it changes state, because
 * entering the normal state announces the stored estimate to the owner. Work supplies the timed
 * moves: the next start-up step and the end of a drain. Until a state has been entered, feedback
 * is only recorded.
 */
#include "nov_rate_evaluate.h"

#include <algorithm>
#include <cstdlib>

#include "CmClock.h"
#include "CmTrace.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/nov_rate_evaluate";

// Scales a rate for trace lines only: 3145728 prints as 3072, and a rate below 1024 prints as 0.
unsigned long Kb(uint32_t rate) { return static_cast<unsigned long>(rate >> 10); }
}  // namespace

// The order of the checks is a priority: a drain is reported as NOV_PBW_IND_2 only while the
// bottleneck check fails. That check is virtual, so NovSendRateEvaluate answers it with its own
// version.
NOV_PBW_INDIACTION NovSendRateEvaluateBase::GetPBWIndication() const {
  if (GetCCStatus() == TCCST_STARTUP) return NOV_PBW_IND_3;
  if (IsBottneckSatisfied()) return NOV_PBW_IND_0;
  return ProbeBWDrainStat() ? NOV_PBW_IND_2 : NOV_PBW_IND_1;
}

void NovSendRateEvaluateBase::UpdateBaseTrptReliable(bool tcp) {
  CM_INFO_TRACE_THIS("[CCSTAT]:"
                     << "UpdateBaseTrptReliable"
                     << " tcp=" << (tcp ? 1L : 0L));
  _reliable = tcp;
}

NovSendRateEvaluate::NovSendRateEvaluate(INovCtrlSendOwner* owner, const std::string& confid, uint64_t tid)
    : NovSendRateEvaluateBase(owner, confid, tid), _log_tick(CmClock::NowMs()) {
  CM_INFO_TRACE_THIS("[CCSTAT]:"
                     << "NovSendRateEvaluate"
                     << " owner=" << static_cast<const void*>(owner) << " confid=" << confid
                     << " id=" << static_cast<unsigned long long>(tid));
}

// A configured ceiling makes this false whatever the estimate is, so GetPBWIndication cannot give
// NOV_PBW_IND_0 then. Otherwise the yardstick is the target rate, not the probe ceiling the base
// class uses. An estimate of 0 means none exists yet and counts as satisfied.
bool NovSendRateEvaluate::IsBottneckSatisfied() const {
  if (_max_configured) return false;
  return _bneck_rate == 0 || _bneck_rate >= _target_rate;
}

void NovSendRateEvaluate::FillSendStatis(NetTrptStatis& st) const {
  st.rtt = _rtt;
  // Jitter is signed; without the clamp a negative value would turn into a huge unsigned one.
  st.jitter = _ack_jitt < 0 ? 0 : static_cast<uint32_t>(_ack_jitt);
  st.bwe = _bneck_rate;
  st.maxprobe = _max_probe_rate;
  st.peer_rxrate = _acked_rate;
}

void NovSendRateEvaluate::Notify(uint32_t rate, bool speedup, float ratio, int64_t now) {
  INovCtrlSendOwner::Notify n;
  n._rate = rate;
  n._speedup = speedup;
  n._spratio = ratio;
  n._valid = true;
  if (_owner) _owner->OnProbeNotify(n, now);
}

void NovSendRateEvaluate::NotifyProbeBW(uint32_t rate, int64_t now, bool speedup, float spratio) {
  Notify(rate, speedup, spratio, now);
}

// The floors are applied after the ceiling and therefore win over it: with a ceiling of 50000 the
// result is still 102400, or 2097152 when _bservs is set.
uint32_t NovSendRateEvaluate::ModifyRate(uint32_t rate) const {
  rate = std::min(rate, _max_probe_rate);
  rate = std::max<uint32_t>(rate, 102400);
  if (_bservs) rate = std::max<uint32_t>(rate, 2097152);
  return rate;
}

void NovSendRateEvaluate::UpdateBottneckRate(uint32_t rate) {
  _bneck_rate = rate;
  // The whole rate is the estimate plus the share of the external stream that survives loss: at 20
  // percent loss an external rate of 1000000 adds 800000. Capping the loss at 100 keeps the
  // unsigned subtraction from wrapping.
  _whole_rate = rate + ((100 - std::min<uint32_t>(_acked_loss, 100)) * _external_rate) / 100;
  CM_INFO_TRACE_THIS("[CCSTAT]:"
                     << "UpdateBottneckRate"
                     << " bnekrate=" << Kb(rate) << " whole rate=" << Kb(_whole_rate)
                     << " external rate=" << Kb(_external_rate) << " reliable=" << (_reliable ? 1L : 0L));
}

// Cuts to seven eighths, so 800000 becomes 700000, and lets DetDrain choose between the normal
// state and a drain. ModifyRate may lift the result again: 100000 gives 87500 and ends at 102400.
void NovSendRateEvaluate::Decrease(uint32_t rate, int jitt, int64_t now) {
  UpdateBottneckRate(ModifyRate((rate / 8) * 7));
  DetDrain(jitt, 0, now);
}

// Adds a fraction of the rate but at least the given step, so that low rates still grow
// noticeably. With div 8 and least 20480, 1000000 becomes 1125000, while 80000 becomes 100480
// because its eighth is only 10000.
uint32_t NovSendRateEvaluate::GetOverloadRate(uint32_t rate, uint32_t div, uint32_t least) {
  return rate + std::max(rate / div, least);
}

// Needs a round-trip sample, which OnRecvNetAck stores before any handler asks. A minimum of 50
// gives 4100 and one of 100 gives 5200.
uint32_t NovSendRateEvaluate::GetPBWObservalInterval() const { return (_min_rtt < 64 ? 4000u : 5000u) + 2 * _min_rtt; }

// Forgets the averages, so AckAtNormal starts no probe until a fresh loss report arrives, and
// restarts the probe gate from now. The jitter window and _deccnt are left alone and outlive the
// change of state.
void NovSendRateEvaluate::ResetNormalStatus(int64_t now) {
  _avg_loss = kNoSample;
  _avg_jitt = static_cast<int32_t>(kNoSample);
  _startup_jitt_check = JitterRateCheck();
  _startup_loss_check = LostBottleneck();
  _probe_gate_set = true;
  _probe_gate_tick = now;
  _high_loss = false;
}

// Announces the stored estimate, so callers must update it first. The trace comes before the
// assignment because it shows the state being left.
void NovSendRateEvaluate::EnterNormalStatus(int64_t now) {
  CM_INFO_TRACE_THIS("[CCSTAT]:"
                     << "EnterNormalStatus"
                     << " lastcst=" << static_cast<long>(_cst));
  _cst = TCCST_NORMAL;
  _status_tick = now;
  _startup_rate_idx = 0;
  ResetNormalStatus(now);
  Notify(GetBottneckRate(), false, 0, now);
}

// The context is cleared before it is filled, and filled before EnterProbeBWStatus, which reads
// the rate and ratio back from it.
void NovSendRateEvaluate::StartProbe(int32_t cause, uint32_t rate, int32_t interval, float ratio, uint32_t loss,
                                     int32_t jitt, int64_t now) {
  _pbw_ctx.ClearStatus();
  _pbw_ctx._cby = cause;
  _pbw_ctx._observe_mills = interval;
  _pbw_ctx._pbw_rate = rate;
  _pbw_ctx._begloss = loss;
  _pbw_ctx._begjit = jitt;
  _pbw_ctx._begin_tick = now;
  _pbw_ctx._spratio = ratio;
  EnterProbeBWStatus(now);
}

void NovSendRateEvaluate::EnterProbeBWStatus(int64_t now) {
  _cst = TCCST_PROBE;
  _status_tick = now;
  Notify(_pbw_ctx._pbw_rate, true, _pbw_ctx._spratio, now);
}

// Takes effect only from TCCST_NONE; later calls return without touching anything. The given rate
// becomes both the probe ceiling and the target, while the configured _maxprobe is used here only
// to decide whether a ceiling counts as configured.
void NovSendRateEvaluate::Startup(const StartupInfo& info) {
  if (_cst != TCCST_NONE) return;
  _max_probe_rate = _target_rate = info.rate;
  _startup_rate_idx = 0;
  _reliable = info.reliable;
  _bservs = info.bservs;
  _startup_steps.clear();
  const uint32_t maxc = info.config ? info.config->_maxprobe : 0;
  if (info.config && !info.config->_steps.empty()) {
    for (uint32_t r : info.config->_steps) _startup_steps.push_back({r, 2000});
    CM_INFO_TRACE_THIS("[CCSTAT]:"
                       << "SetupStartupSteps"
                       << " start prate=" << Kb(info.config->_steps.back()));
  }
  _max_configured = maxc != 0;
  CM_INFO_TRACE_THIS("[CCSTAT]:"
                     << "Startup"
                     << " maxpbrate=" << Kb(_max_probe_rate) << " tarrate=" << Kb(_target_rate) << " steps="
                     << static_cast<unsigned long>(_startup_steps.size()) << " reliable=" << (_reliable ? 1L : 0L)
                     << " confid=" << _confid << " tid=" << static_cast<unsigned long long>(_tid)
                     << " maxc=" << Kb(maxc) << " bservs=" << (_bservs ? 1L : 0L));
  // Without steps there is nothing to try out, so the ceiling itself is taken as the estimate and
  // announced.
  if (_startup_steps.empty()) {
    SetStatus(TCCST_NORMAL, info.now);
    UpdateBottneckRate(_max_probe_rate);
    Notify(GetBottneckRate(), false, 0, info.now);
    return;
  }
  SetStatus(TCCST_STARTUP, info.now);
  if (_owner) _owner->OnStartupProbe(_startup_steps[0].rate, info.now);
}

void NovSendRateEvaluate::Work(int64_t now) {
  // OnRecvNetAck moves _work_tick too, so a call less than 61 ms after an acknowledgement also
  // returns here.
  if (now - _work_tick < 61) return;
  // A drain ends by time alone. EnterNormalStatus then announces the full estimate, which the
  // drain had left unchanged.
  if (_cst == TCCST_DRAIN && now - _status_tick > _drain_period) {
    CM_INFO_TRACE_THIS("[CCSTAT]:"
                       << "Work"
                       << " drain");
    EnterNormalStatus(now);
  }
  if (_cst == TCCST_STARTUP) ProcessStartup(now);
  _work_tick = now;
}

// Holds each step for its duration, then moves to the next one. After the last step it judges the
// collected jitter and loss samples and leaves start-up, either at the ceiling or through
// ProcessBottneckAtStartup.
void NovSendRateEvaluate::ProcessStartup(int64_t now) {
  if (!(_startup_rate_idx < _startup_steps.size())) {
    CmAssertFailed(kSource, 98, "_startup_rate_idx < _startup_steps.size()");
    return;
  }
  if (now - _status_tick <= _startup_steps[_startup_rate_idx].duration) return;
  ++_startup_rate_idx;
  if (_startup_rate_idx < _startup_steps.size()) {
    const uint32_t rate = _startup_steps[_startup_rate_idx].rate;
    CM_INFO_TRACE_THIS("[CCSTAT]:"
                       << "ProcessStartup"
                       << " rate=" << Kb(rate) << " startidx=" << static_cast<unsigned long>(_startup_rate_idx));
    _status_tick = now;
    if (_owner) _owner->OnStartupProbe(rate, now);
    return;
  }
  // The last step's rate must be stored first, since the comparison with prate below reads it back
  // as the estimate.
  UpdateBottneckRate(_startup_steps.back().rate);
  const uint32_t prate = _startup_jitt_check.GetBottneckRate();
  bool botend = false, pratelow = false;
  if (prate != 0) {
    botend = _startup_loss_check.CheckBottneckByStartup();
    // True when the detector's rate is a third of the last step or less: 1000000 against 3000000
    // qualifies, 1100000 does not.
    pratelow = 3 * prate <= GetBottneckRate();
  }
  CM_INFO_TRACE_THIS("[CCSTAT]:"
                     << "ProcessStartup"
                     << " startup ended, brate=" << Kb(GetBottneckRate()) << " botend=" << (botend ? 1L : 0L)
                     << " prate=" << Kb(prate) << " pratelow=" << (pratelow ? 1L : 0L));
  if (pratelow || botend) {
    ProcessBottneckAtStartup(now, pratelow, prate);
  } else {
    UpdateBottneckRate(_max_probe_rate);
    EnterNormalStatus(now);
  }
}

// Picks one of three ways out of start-up. Loss of 73 or more sets the estimate to four fifths of
// prate and probes at that rate; a low prate cuts to seven eighths and may drain without a probe;
// otherwise the estimate goes to the ceiling and is checked by a probe. In the probing cases the
// owner gets a plain notification from EnterNormalStatus and then a speed-up one from StartProbe.
void NovSendRateEvaluate::ProcessBottneckAtStartup(int64_t now, bool pratelow, uint32_t prate) {
  int32_t cause = 0;
  float ratio = 0;
  bool probe = false;
  if (_acked_loss >= 73) {
    UpdateBottneckRate(ModifyRate((4 * prate) / 5));
    EnterNormalStatus(now);
    cause = 4;
    probe = true;
  } else if (pratelow) {
    CM_INFO_TRACE_THIS("[CCSTAT]:"
                       << "ProcessBottneckAtStartup"
                       << " brate=" << Kb(prate) << " cst=" << static_cast<long>(_cst));
    UpdateBottneckRate(ModifyRate((prate / 8) * 7));
    DetDrain(_ack_jitt, 0, now);
  } else {
    UpdateBottneckRate(_max_probe_rate);
    EnterNormalStatus(now);
    cause = 3;
    ratio = 0.1f;
    probe = true;
  }
  CM_INFO_TRACE_THIS("[CCSTAT]:"
                     << "ProcessBottneckAtStartup"
                     << " pbloss=" << (probe ? 1L : 0L) << " bneckrate=" << Kb(GetBottneckRate())
                     << " cby=" << static_cast<long>(cause) << " acklos=" << static_cast<unsigned long>(_acked_loss)
                     << " ackjit=" << static_cast<long>(_ack_jitt));
  if (probe) StartProbe(cause, GetBottneckRate(), 6000, ratio, _acked_loss, _ack_jitt, now);
}

// Each acknowledgement feeds the jitter detector first, so the sample is counted even when the
// same acknowledgement ends start-up early.
void NovSendRateEvaluate::AckAtStartup(const ProbeAck& ack, int64_t now) {
  _startup_jitt_check.InputValue(ack._rate, ack._jitt);
  // On a reliable transport, high jitter together with a long round trip ends start-up regardless
  // of the flags. The acknowledged rate is capped at 307200, which Decrease turns into 268800
  // before any higher _bservs floor.
  if (_reliable && ack._jitt >= 101 && _rtt >= 801) {
    const uint32_t r = std::min<uint32_t>(ack._rate, 307200);
    CM_INFO_TRACE_THIS("[CCSTAT]:"
                       << "AckAtStartup"
                       << " bnrate=" << Kb(r) << " rtt=" << static_cast<unsigned long>(_rtt));
    Decrease(r, ack._jitt, now);
    return;
  }
  if (ack._retf & 0x01) {
    CM_INFO_TRACE_THIS("[CCSTAT]:"
                       << "AckAtStartup"
                       << " bnrate=" << Kb(ack._rate));
    Decrease(ack._rate, ack._jitt, now);
  } else if ((ack._retf & 0x02) || _acked_loss >= 86) {
    ProcessBottneckAtStartup(now, false, ack._rate);
  }
}

void NovSendRateEvaluate::UpdateMediaRequestRate(uint32_t rate, int64_t now) {
  _media_req_rate = rate;
  if (_cst != TCCST_STARTUP) {
    CM_INFO_TRACE_THIS("[CCSTAT]:"
                       << "UpdateMediaRequestRate"
                       << " not start up period");
    return;
  }
  // A large media request skips the slow first step. The start rate is three fifths of the
  // request, at most 2097152: a request of 3000000 gives 1800000 and one of 5000000 gives 2097152.
  // Moving the index to 1 keeps a later request from jumping again, and the step timer restarts
  // for the new rate.
  if (rate >= 2097152 && _startup_rate_idx == 0) {
    if (_startup_steps.size() >= 2) _startup_rate_idx = 1;
    const uint32_t s = std::min<uint32_t>((3 * rate) / 5, 2097152);
    CM_INFO_TRACE_THIS("[CCSTAT]:"
                       << "UpdateMediaRequestRate"
                       << " reqrate=" << Kb(rate) << " startup rate=" << static_cast<unsigned long>(s));
    _status_tick = now;
    if (_owner) _owner->OnStartupProbe(s, now);
    return;
  }
  CM_INFO_TRACE_THIS("[CCSTAT]:"
                     << "UpdateMediaRequestRate"
                     << " not changeed, requrate=" << Kb(rate)
                     << " startidx=" << static_cast<unsigned long>(_startup_rate_idx));
}

// The first call only opens the window. Later calls wait until more than _srate_window has passed,
// which also keeps the divisor above zero; 1000000 bits over 1250 ms give 800000 per second.
void NovSendRateEvaluate::MeasureSendRate(int64_t now) {
  if (!_srate_started) {
    _srate_tick = now;
    _srate_started = true;
    return;
  }
  if (now - _srate_tick <= _srate_window) return;
  _send_rate =
      static_cast<uint32_t>(static_cast<double>(_sent_bits) * 1000.0 / static_cast<double>(now - _srate_tick) + 0.5);
  _sent_bits = 0;
  _srate_tick = now;
}

void NovSendRateEvaluate::OnRecvNetAck(const ITrptRecvSink::NetAckInfo& info, int64_t now) {
  _rtt = info._rtt;
  _acked_rate = info._rate;
  // The shared fields are refreshed before the dispatch because the handlers read the round trip,
  // its minimum and the jitter from the members, not from the acknowledgement.
  _min_rtt = std::min(_min_rtt, _rtt);
  if (_min_rtt < 30) _localnet = true;
  _work_tick = now;
  _ack_jitt = info._jitt;
  ProbeAck ack;
  ack._jitt = info._jitt;
  ack._rate = info._rate;
  ack._retf = info._retf;
  // Exactly one handler runs per acknowledgement, even if it changes the state. While draining, or
  // before any state is entered, the values are only stored.
  switch (_cst) {
    case TCCST_PROBE:
      AckAtProbeBW(now, info._rate);
      break;
    case TCCST_NORMAL:
      AckAtNormal(ack, now);
      break;
    case TCCST_STARTUP:
      AckAtStartup(ack, now);
      break;
    default:
      break;
  }
  MeasureSendRate(now);
  // Traces come every 900 ms in calm conditions and every 200 ms under loss or high jitter; an
  // acknowledgement with flags is traced at once.
  const int64_t interval = (_acked_loss == 0 && _ack_jitt < 81) ? 900 : 200;
  if (info._retf != 0 || now - _log_tick >= interval) {
    CM_INFO_TRACE_THIS("[CCSTAT]:"
                       << "OnRecvNetAck"
                       << " cst=" << static_cast<long>(_cst) << " jitt=" << static_cast<long>(_ack_jitt)
                       << " loss=" << static_cast<unsigned long>(_acked_loss)
                       << " rtt=" << static_cast<unsigned long>(_rtt) << " retf=" << static_cast<char>(info._retf)
                       << " prate=" << Kb(info._rate) << " bneck=" << Kb(GetBottneckRate()) << " sr=" << Kb(_send_rate)
                       << " confid=" << _confid << " tid=" << static_cast<unsigned long long>(_tid));
    _log_tick = now;
  }
}

void NovSendRateEvaluate::OnRecvLossRateAck(uint32_t loss, int64_t) {
  _acked_loss = loss;
  if (_cst == TCCST_STARTUP || _cst == TCCST_NORMAL) {
    // The new report weighs one third and the division rounds up: an average of 30 and a report of
    // 60 give 40. An average of 1 stays at 1 under reports of 0, since (0 + 2 + 2) / 3 is 1.
    _avg_loss = _avg_loss == kNoSample ? loss : (loss + 2 * _avg_loss + 2) / 3;
    if (_cst == TCCST_STARTUP) _startup_loss_check.UpdateLossRate(loss);
  } else if (_cst == TCCST_PROBE) {
    _pbw_ctx.UpdateLoss(loss);
  }
}

// Smooths the jitter, then either cuts the rate, starts a probe or does nothing. The flags of the
// acknowledgement select the path, and the cause recorded for the probe tells the paths apart: 2
// for flag 0x01, 3 or 4 for flag 0x02, and 1 for none.
void NovSendRateEvaluate::AckAtNormal(const ProbeAck& ack, int64_t now) {
  const int32_t jitt = ack._jitt;
  _avg_jitt = _avg_jitt == static_cast<int32_t>(kNoSample) ? jitt : (jitt + 4 * _avg_jitt + 2) / 5;
  const uint32_t b = GetBottneckRate();
  // A reliable transport is cut on delay alone, before any loss report is needed. Beyond a 6000 ms
  // round trip the target is 153600, which Decrease lowers to 134400; the current estimate must
  // lie above the target in the long round-trip cases, so a low rate is not cut again and again.
  if (_reliable) {
    uint32_t target = 0;
    if (_rtt >= 3001) {
      if (b > 153600 && _rtt > 6000) {
        target = 153600;
      } else if (b > 307200) {
        target = 307200;
      }
    } else if (b > 307200 && _rtt > 800 && jitt > 150) {
      target = std::max<uint32_t>(ack._rate, 307200);
    }
    if (target) {
      CM_INFO_TRACE_THIS("[CCSTAT]:"
                         << "AckAtNormal"
                         << " ackjit=" << static_cast<long>(jitt) << " avgjit=" << static_cast<long>(_avg_jitt)
                         << " ackrate=" << static_cast<unsigned long>(ack._rate)
                         << " decraserate=" << static_cast<unsigned long>(target));
      Decrease(target, jitt, now);
      return;
    }
  }
  if (_avg_loss == kNoSample) return;
  const bool limited = _bneck_rate != 0 && _bneck_rate < _max_probe_rate;
  const uint32_t base = GetPBWObservalInterval();
  // The two thresholds form a hysteresis: the state starts at 86, ends at 82, and an average of 84
  // leaves it as it was. The tick keeps the start of the period.
  if (_avg_loss >= 86 && !_high_loss) {
    _high_loss = true;
    _high_loss_tick = now;
  }
  if (_avg_loss <= 82) _high_loss = false;

  int32_t cause = 0;
  uint32_t p = 0;
  float ratio = 0.2f;
  uint32_t interval = base;
  if (ack._retf & 0x01) {
    // The more loss there already is, the less jitter is tolerated: up to 200 at a loss of 4 or
    // less, but only 120 from 10 upwards.
    const int32_t tol = _avg_loss <= 4 ? 200 : _avg_loss <= 9 ? 150 : 120;
    const bool jitok = jitt <= tol;
    if (!limited && ack._rate > b / 2 && !jitok) {
      CM_INFO_TRACE_THIS("[CCSTAT]:"
                         << "AckAtNormal"
                         << " maxprobe=" << 1L);
      Decrease(ack._rate, jitt, now);
      return;
    }
    // A window probe bypasses the probe gate below. It is granted once, then again when 80001 ms
    // have passed; DetDrain restarts that window, so a cut also postpones it.
    bool window_probe = false;
    if (!_jitt_win_started) {
      _jitt_win_started = true;
      _jitt_win_tick = now;
      window_probe = true;
    } else if (now - _jitt_win_tick >= 80001) {
      _jitt_win_tick = now;
      _jitt_win_probed = false;
      window_probe = true;
    } else if (!_jitt_win_probed) {
      window_probe = true;
    }
    if (window_probe) {
      _jitt_win_probed = true;
      _jitt_win_tick = now;
      p = GetOverloadRate(b, 8, 20480);
      // If the addition wraps around, p comes out below b and the current estimate is used
      // instead.
      if (p <= b) p = b;
    } else {
      if (!_probe_gate_set) {
        _probe_gate_set = true;
      } else if (now - _probe_gate_tick <= (_avg_loss > 86 ? 5000 : 20000)) {
        return;
      }
      _probe_gate_tick = now;
      // High jitter near the estimate leads to one cut. _deccnt then blocks a second one until a
      // probe with a cause other than 4 has started, so the next acknowledgement that passes the
      // gate probes instead.
      if (ack._rate > (b / 4) * 3 && !jitok && _deccnt == 0) {
        CM_INFO_TRACE_THIS("[CCSTAT]:"
                           << "AckAtNormal"
                           << " ackrate=" << Kb(ack._rate) << " brate=" << Kb(b)
                           << " deccnt=" << static_cast<unsigned long>(_deccnt));
        ++_deccnt;
        Decrease(ack._rate, jitt, now);
        return;
      }
      p = GetOverloadRate(b, 8, 20480);
    }
    cause = 2;
  } else if (ack._retf & 0x02) {
    bool logged = false;
    // Lasting high loss gets past the gate: logged is not just for tracing but lets the code below
    // continue although the 20000 ms are not over. Resetting the tick makes this happen at most
    // once per 6000 or 10000 ms.
    if (_high_loss && now - _high_loss_tick > (_avg_loss > 86 ? 6000 : 10000)) {
      _high_loss_tick = now;
      CM_INFO_TRACE_THIS("[CCSTAT]:"
                         << "AckAtNormal"
                         << " highloss, avgedloss=" << static_cast<unsigned long>(_avg_loss));
      logged = true;
    }
    if (!_probe_gate_set) {
      _probe_gate_set = true;
      _probe_gate_tick = now;
    } else if (now - _probe_gate_tick > 20000) {
      _probe_gate_tick = now;
    } else if (!logged) {
      return;
    }
    if (_avg_loss >= 89) {
      CM_INFO_TRACE_THIS("[CCSTAT]:"
                         << "AckAtNormal"
                         << " congested, avgedloss=" << static_cast<unsigned long>(_avg_loss));
      // Because Decrease takes seven eighths, the result stays above the acknowledged rate: 600000
      // becomes 800000 and then 700000.
      Decrease(std::max<uint32_t>((4 * ack._rate) / 3, 256000), jitt, now);
      return;
    }
    // This probe goes below the estimate, at 600000 for 1000000, to see whether loss eases. Loss
    // from 77 to 84 qualifies only if the context still carries cause 3 from an earlier probe.
    if ((_avg_loss >= 85 && _avg_loss <= 88) || (_avg_loss >= 77 && _avg_loss <= 84 && _pbw_ctx._cby == 3)) {
      p = (3 * b) / 5;
      cause = 4;
      ratio = 0;
      interval = base + 3000;
    } else {
      const uint32_t div = _reliable ? 8 : (_avg_loss < 30 ? 5 : 3);
      MeasureSendRate(now);
      const uint32_t s = std::min(_send_rate, b);
      // At the ceiling, a probe is worthwhile only if real traffic comes close to the estimate.
      // With b at 1000000 and div 5, sending 700000 gives 1008000 and passes; sending 600000 gives
      // 864000 and does not.
      if (limited || ((s + std::max<uint32_t>(s / div, 81920)) * 6) / 5 >= b) {
        p = GetOverloadRate(b, div, 81920);
        cause = 3;
        interval = base + 1000;
      } else {
        CM_INFO_TRACE_THIS("[CCSTAT]:"
                           << "AckAtNormal"
                           << " srate=" << Kb(_send_rate));
        return;
      }
    }
  } else {
    // Without flags, only an estimate below the ceiling is probed, after 50000 ms of quiet, or
    // 25000 when loss and jitter are low and the transport is not reliable.
    int64_t quiet = 50000;
    if (_avg_loss <= 3 && !_reliable) quiet = _avg_jitt < 60 ? 25000 : 50000;
    if (!limited) return;
    if (!_probe_gate_set) {
      _probe_gate_set = true;
    } else if (now - _probe_gate_tick <= quiet) {
      return;
    }
    _probe_gate_tick = now;
    p = GetOverloadRate(b, _reliable ? 8 : 7, 20480);
    cause = 1;
    interval = base + 1000;
  }
  // Very high probes are tied to what the media asks for. A loss of 35 gives the factor 3, so a
  // request of 4000000 limits the probe to 12000000; the factor stays within 2 to 5 and the limit
  // never drops below 6291456.
  if (p > 12582912 && _max_probe_rate > 12582912) {
    uint32_t m = _avg_loss > 49 ? 5 : _avg_loss / 10;
    m = std::max<uint32_t>(m, 2);
    p = std::min(p, std::max<uint32_t>(m * _media_req_rate, 6291456));
  }
  p = std::min(p, _max_probe_rate);
  CM_INFO_TRACE_THIS("[CCSTAT]:"
                     << "AckAtNormal"
                     << " pbwcauseby=" << static_cast<long>(cause)
                     << " avgloss=" << static_cast<unsigned long>(_avg_loss) << " pbwrate=" << Kb(p)
                     << " medreqrate=" << Kb(_media_req_rate) << " brate=" << Kb(ack._rate)
                     << " avgjit=" << static_cast<long>(_avg_jitt));
  if (cause == 4) {
    Notify(p, false, 0, now);
  } else {
    _deccnt = 0;
  }
  StartProbe(cause, p, static_cast<int32_t>(interval), ratio, _avg_loss, _avg_jitt, now);
}

// Feeds the probe context and waits until it reports either completion or congestion. Congestion
// lowers the estimate and goes through DetDrain; completion stores the result and may chain a
// further probe.
void NovSendRateEvaluate::AckAtProbeBW(int64_t now, uint32_t recvrate) {
  _pbw_ctx.UpdateNet(recvrate, _ack_jitt);
  uint32_t n = GetBottneckRate();
  bool nextpbw = false;
  const bool done = _pbw_ctx.CheckUpdate(now, n, nextpbw, _bservs);
  if (!done) {
    if (!_pbw_ctx.BecomeCongested(_ack_jitt, now)) return;
    const uint32_t r = _pbw_ctx.FetchAverageRecvRate(_bservs);
    uint32_t x;
    // With moderate loss at the start of the probe, the received rate is scaled up by that loss:
    // 30 and 1000000 give 1300000, never more than the current estimate. Otherwise nine tenths of
    // the received rate are taken.
    if (r >= 102401 && _pbw_ctx._begloss >= 21 && _pbw_ctx._begloss <= 85) {
      x = std::min((_pbw_ctx._begloss + 100) * (r / 100), GetBottneckRate());
    } else {
      x = (r / 10) * 9;
    }
    UpdateBottneckRate(x);
    UpdateBottneckRate(ModifyRate(GetBottneckRate()));
    CM_INFO_TRACE_THIS("[CCSTAT]:"
                       << "AckAtProbeBW"
                       << " recvrate=" << Kb(r) << " bnrate=" << Kb(GetBottneckRate()) << " normloss="
                       << static_cast<unsigned long>(_avg_loss) << " jit=" << static_cast<long>(_ack_jitt));
    DetDrain(_ack_jitt, _pbw_ctx.GetLatestLossRate(), now);
    return;
  }
  const bool jpbvalid = _pbw_ctx.CheckJittValidByProbe();
  CM_INFO_TRACE_THIS("[CCSTAT]:"
                     << "AckAtProbeBW"
                     << " nrate=" << Kb(n) << " brate=" << Kb(GetBottneckRate())
                     << " localnet=" << (_localnet ? 1L : 0L) << " jitt=" << static_cast<long>(_ack_jitt)
                     << " jpbvalid=" << (jpbvalid ? 1L : 0L) << " nextpbw=" << (nextpbw ? 1L : 0L));
  const uint32_t b = GetBottneckRate();
  // On a reliable transport, a lower result is dropped when jitter does not back it and less than
  // the estimate was being sent.
  if (_reliable && n < b && !jpbvalid && _send_rate < b) n = b;
  UpdateBottneckRate(ModifyRate(n));
  // DetDrain drains only above 120, so jitter from 61 to 120 merely ends the probe in the normal
  // state without a follow-up.
  if (jpbvalid && _ack_jitt >= 61) {
    DetDrain(_ack_jitt, _pbw_ctx.GetLatestLossRate(), now);
    return;
  }
  EnterNormalStatus(now);
  if (!nextpbw) return;
  const uint32_t p = GetOverloadRate(GetBottneckRate(), _reliable ? 8 : 4, 30720);
  bool again = _bneck_rate != 0 && _bneck_rate < (_max_probe_rate / 6) * 5;
  CM_INFO_TRACE_THIS("[CCSTAT]:"
                     << "AckAtProbeBW"
                     << " nextpbw=" << Kb(p) << " begjit=" << static_cast<long>(_ack_jitt)
                     << " begloss=" << static_cast<unsigned long>(_acked_loss) << " pbwnext=" << (again ? 1L : 0L));
  if (_acked_loss == 0) {
    again = again && p < _target_rate / 2 &&
            (p <= std::max<uint32_t>(4 * _media_req_rate, 6291456) || _target_rate <= 12582912);
    if (_media_req_rate != 0 && _reliable) again = again && p <= (3 * _media_req_rate) / 2;
  }
  // Refusing the follow-up does not keep the measured result: the estimate jumps to the ceiling
  // and is announced again.
  if (!again) {
    UpdateBottneckRate(_max_probe_rate);
    EnterNormalStatus(now);
    return;
  }
  // Fills the context directly, without the ClearStatus that StartProbe does. The starting loss
  // and jitter are the latest values because EnterNormalStatus has just wiped the averages.
  _pbw_ctx._cby = 1;
  _pbw_ctx._observe_mills = 4000;
  _pbw_ctx._begloss = _acked_loss;
  _pbw_ctx._begjit = _ack_jitt;
  _pbw_ctx._pbw_rate = p;
  _pbw_ctx._begin_tick = now;
  _pbw_ctx._spratio = 0.2f;
  EnterProbeBWStatus(now);
}

// Expects the reduced estimate to be stored already. It always passes through the normal state,
// and for jitter above 120 in either direction goes on to a drain at a fraction of the estimate.
// The estimate itself stays as it is, so Work can return to it.
void NovSendRateEvaluate::DetDrain(int jitt, uint32_t loss, int64_t now) {
  const int a = std::abs(jitt);
  if (!_jitt_win_started) _jitt_win_started = true;
  _jitt_win_probed = true;
  _jitt_win_tick = now;
  EnterNormalStatus(now);
  const uint32_t b = GetBottneckRate();
  uint32_t d;
  if (a <= 120) return;
  if (a <= 600) {
    _drain_period = static_cast<int32_t>(std::min<uint32_t>(_rtt + 600, 6000));
    CM_INFO_TRACE_THIS("[CCSTAT]:"
                       << "DetDrain"
                       << " jit=" << 600L << " period=" << static_cast<long>(_drain_period)
                       << " cst=" << static_cast<long>(_cst));
    d = (2 * b) / 3;
  } else {
    // The pause grows with the jitter: a round trip of 300 and jitter of 2000 give 2300 ms, and
    // with loss of 15 or less on an unreliable transport a quarter of the estimate is sent
    // meanwhile.
    _drain_period = static_cast<int32_t>(std::min<uint32_t>(_rtt + static_cast<uint32_t>(a), 6000));
    CM_INFO_TRACE_THIS("[CCSTAT]:"
                       << "DetDrain"
                       << " suspended jit=" << static_cast<long>(a) << " period=" << static_cast<long>(_drain_period)
                       << " cst=" << static_cast<long>(_cst) << " reliable=" << (_reliable ? 1L : 0L));
    if (_reliable) {
      d = (2 * b) / 3;
    } else if (loss <= 15 && a >= 1501) {
      d = b / 4;
    } else if (loss >= 26) {
      d = (2 * b) / 3;
    } else {
      d = b / 3;
    }
  }
  SetStatus(TCCST_DRAIN, now);
  Notify(d, false, 0, now);
}

// The external rate is stored in any state, but only the normal state recomputes what is left for
// this sender. _bneck_rate is not changed.
void NovSendRateEvaluate::SetExternalStreamBitrate(uint32_t rate) {
  _external_rate = rate;
  if (!IsNormalStatus()) return;
  const uint32_t old = _dyn_bneck_rate;
  uint32_t fresh;
  if (_whole_rate < _external_rate) {
    CM_WARNING_TRACE_THIS("[CCSTAT]:"
                          << "CheckDynamicBottneckRateChange"
                          << " curextrate=" << Kb(_external_rate) << " wholerate=" << Kb(_whole_rate));
    fresh = 10240;
  } else {
    fresh = std::max<uint32_t>(_whole_rate - _external_rate, 10240);
  }
  _dyn_bneck_rate = fresh;
  const uint32_t diff = fresh > old ? fresh - old : old - fresh;
  // Testing the size first rules out a division by zero. A drop from 1000000 to 850000 is
  // announced since 1000000 / 150000 is 6; a drop to 950000 gives 20 and stays silent, yet it is
  // the base of the next comparison.
  if (diff > 20480 && old / diff < 10) Notify(fresh, false, 0, CmClock::NowMs());
}

void NovSendRateEvaluate::SetMaxProbeNetRate(uint32_t rate) {
  uint32_t fresh;
  if (rate == 0) {
    fresh = _target_rate;
    _max_configured = false;
  } else {
    fresh = std::max<uint32_t>(rate, _bservs ? 6291456 : 2097152);
    _max_configured = true;
  }
  if (fresh == _max_probe_rate) return;
  // Must be worked out against the old ceiling, before it is overwritten. An estimate that had
  // reached the old ceiling follows the new one; a lower one is kept unless the new ceiling falls
  // below it.
  const bool bgood = _bneck_rate == 0 || _max_probe_rate <= _bneck_rate;
  const uint32_t cur = GetBottneckRate();
  _max_probe_rate = fresh;
  const bool updated = bgood || fresh < cur;
  CM_INFO_TRACE_THIS("[CCSTAT]:"
                     << "SetMaxProbeNetRate"
                     << " netrate=" << static_cast<unsigned long>(fresh) << " updated=" << (updated ? 1L : 0L)
                     << " bgood=" << (bgood ? 1L : 0L) << " curbneck=" << Kb(cur));
  if (updated) {
    UpdateBottneckRate(_max_probe_rate);
    EnterNormalStatus(CmClock::NowMs());
  }
}

}  // namespace nov
