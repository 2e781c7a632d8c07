/*
 * Estimates how fast a sender may transmit from the receiver's rate, jitter, round-trip and loss
 * reports, and offers a factory that picks this estimator or the plain one. Loss reports only
 * update filters; the next network ack acts on them. Acks first climb a ladder of startup rates
 * until congestion, the last step or a timeout in Work ends it. After that, tcc moves between
 * normal, probe and drain, with a separate rule set for reliable TCP. Both phases share the
 * bottleneck rate, the ack samples and the probe hold time, and a new bottleneck is stored before
 * it is announced, because the announcement reads it back.
 */
#include "nov_send_rate_tcc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "CmClock.h"
#include "CmTrace.h"

namespace nov {

// The negotiated feature decides the type once, at creation; the result is CM_OK on either branch,
// and whatever `out` held before is replaced.
CmResultCode INovSendRateEvaluateApi::CreateInstance(std::unique_ptr<INovSendRateEvaluateApi>& out,
                                                     INovCtrlSendOwner* owner, const std::string& confid, uint64_t tid,
                                                     const NovTrptNegedFeature& feature) {
  if (FeatureTestFun::IsFeatureEnabled(feature, TRPT_FEATURE_TCC)) {
    out = std::make_unique<experimental::NovSendRateEvaluateTcc>(owner, confid, tid, feature, CmClock::NowMs());
  } else {
    out = std::make_unique<NovSendRateEvaluate>(owner, confid, tid);
  }
  return CM_OK;
}

}  // namespace nov

namespace nov::experimental {
namespace {
unsigned long Kb(uint32_t rate) { return static_cast<unsigned long>(rate >> 10); }

const char* StateName(int32_t st) { return TrptCCStatusText(static_cast<uint8_t>(st)); }
}  // namespace

// Probing is held back for the first 30 seconds, though AckAtTcc may start up to 25 seconds
// earlier on a quiet link. The round-trip time starts at 100 so the increase formulas have a
// usable value before the first ack.
NovSendRateEvaluateTcc::NovSendRateEvaluateTcc(INovCtrlSendOwner* owner, const std::string& confid, uint64_t tid,
                                               const NovTrptNegedFeature& feature, int64_t now)
    : NovSendRateEvaluate(owner, confid, tid),
      _probe_hold_until(now + 30000),
      _min_rate(FeatureTestFun::IsFeatureEnabled(feature, TRPT_FEATURE_SEND_OPTION) ? 524288 : 102400) {
  _rtt = 100;
}

// The floor wins over the ceiling: with a minimum of 102400 and a maximum probe rate of 50000 the
// result is 102400, not 50000.
uint32_t NovSendRateEvaluateTcc::Clamp(uint32_t rate) const {
  return std::max(_min_rate, std::min(rate, std::max(_max_probe_rate, _min_rate)));
}

// Restarting _last_change_tick matters because the increase formulas grow the rate by the time
// elapsed since that tick.
void NovSendRateEvaluateTcc::SetEstimate(uint32_t rate, int64_t now) {
  _rate_inited = true;
  const uint32_t old = _current_rate;
  _current_rate = Clamp(rate);
  _last_change_tick = now;
  if (_current_rate < old) _last_decrease_tick = now;
}

// Callers must store the new bottleneck first, since it is read back here and becomes the current
// rate. The samples are cleared so that rates acked during startup don't enter later means.
void NovSendRateEvaluateTcc::EnterNormal(int64_t now) {
  const uint32_t b = GetBottneckRate();
  SetEstimate(b, now);
  SetStatus(TCCST_NORMAL, now);
  NotifyProbeBW(b, now, false, 0);
  _probe_base_rate = b;
  _ack_samples.clear();
  CM_WARNING_TRACE_THIS("[CCSTAT]:"
                        << "EnterNormal"
                        << "[TCC]"
                        << ", enter normal, bottle =" << Kb(b)
                        << ", step=" << static_cast<unsigned long>(_startup_rate_idx));
}

void NovSendRateEvaluateTcc::PushAckSample(int64_t now, uint32_t rate) {
  _ack_samples.push_back({now, rate});
  while (_ack_samples.size() > 20) _ack_samples.pop_front();
}

// Walks from the newest sample back and stops at the first one older than the window, so it relies
// on samples being pushed in time order. With no sample in the window it returns 0, which callers
// must expect.
uint32_t NovSendRateEvaluateTcc::MeanAckRate(int64_t now, int64_t window) const {
  uint64_t sum = 0;
  uint32_t n = 0;
  for (auto it = _ack_samples.rbegin(); it != _ack_samples.rend() && now - it->tick <= window; ++it) {
    sum += it->rate;
    ++n;
  }
  return n ? static_cast<uint32_t>(sum / n) : 0;
}

// Ends startup when acks stop arriving or fail to advance the step. The extra 500 ms gives
// AckAtStartupTcc, which uses the same tick and step length, the first chance to move on.
void NovSendRateEvaluateTcc::Work(int64_t now) {
  if (_cst != TCCST_STARTUP || now - _status_tick <= _step_mills + 500) return;
  // Loss is a percentage; capping it at 90 keeps the divisor below at 10 or more. An acked rate of
  // 900000 at 10% loss gives 1000000.
  const uint32_t loss = std::min<uint32_t>(_filtered_loss, 90);
  uint32_t rate = static_cast<uint32_t>(static_cast<uint64_t>(_avg_ack_rate) * 100 / (100 - loss));
  // Without a usable acked rate, the lowest rung of the ladder stands in.
  if (rate == 0 && !_startup_steps.empty()) rate = _startup_steps[0].rate;
  UpdateBottneckRate(Clamp(rate));
  EnterNormal(now);
}

// The measurements are refreshed before the dispatch below, because the ack handlers read them
// from the members and not from their argument.
void NovSendRateEvaluateTcc::OnRecvNetAck(const ITrptRecvSink::NetAckInfo& info, int64_t now) {
  _rtt = info._rtt;
  _acked_rate = info._rate;
  _min_rtt = std::min(_min_rtt, _rtt);
  if (_min_rtt < 30) _localnet = true;
  // Several acks in one tick keep the previous interval, so the smoothing weight below isn't
  // computed from a zero gap.
  if (_has_last_ack && now != _last_ack_tick) _ack_interval = now - _last_ack_tick;
  _has_last_ack = true;
  _last_ack_tick = now;
  _ack_jitt = info._jitt;
  const int64_t interval = _ack_interval > 0 ? _ack_interval : 1;
  // The weight follows the ack spacing, so the average spans about 4800 ms however often acks
  // come. At 100 ms n is 48: an average of 60 and a jitter of 108 give (24 + 108 + 60 * 47) / 48 =
  // 61. The n / 2 term rounds to nearest.
  const uint32_t n = std::max<uint32_t>(static_cast<uint32_t>(4800 / interval), 2);
  _avg_jitt_tcc = (n / 2 + static_cast<uint32_t>(std::abs(static_cast<int>(info._jitt))) + _avg_jitt_tcc * (n - 1)) / n;
  ProbeAck ack;
  ack._jitt = info._jitt;
  ack._rate = info._rate;
  ack._retf = info._retf;
  if (_cst == TCCST_STARTUP) {
    AckAtStartupTcc(ack, now);
  } else if (_cst != TCCST_NONE) {
    AckAtTcc(ack, now);
  }
  MeasureSendRate(now);
  // A quiet link logs every 900 ms at most, one with loss or high jitter every 200 ms; an ack with
  // flags set is logged at once.
  const int64_t log_interval = (_acked_loss == 0 && _ack_jitt < 81) ? 900 : 200;
  if (info._retf != 0 || now - _log_tick >= log_interval) {
    CM_INFO_TRACE_THIS("[CCSTAT]:"
                       << "OnRecvNetAck"
                       << "[TCC]"
                       << " tcc=" << static_cast<long>(tcc) << " smooth_a=" << static_cast<long>(smooth_a)
                       << " jitt=" << static_cast<long>(info._jitt) << "/" << static_cast<unsigned long>(_avg_jitt_tcc)
                       << " loss=" << static_cast<unsigned long>(_acked_loss) << "/"
                       << static_cast<unsigned long>(_filtered_loss) << " rtt=" << static_cast<unsigned long>(_rtt)
                       << " retf=" << static_cast<unsigned long>(info._retf) << " prate=" << Kb(info._rate)
                       << " bneck=" << Kb(GetBottneckRate()) << " sr=" << Kb(_send_rate)
                       << " tid=" << static_cast<unsigned long long>(_tid));
    _log_tick = now;
  }
}

// Keeps two views of loss: smooth_a, a slow average where a new value weighs 1/16, and
// _filtered_loss, a Kalman-style filter that follows faster.
void NovSendRateEvaluateTcc::OnRecvLossRateAck(uint32_t loss, int64_t) {
  loss = std::min<uint32_t>(loss, 90);
  _acked_loss = loss;
  smooth_a = (smooth_a * 15 + static_cast<float>(loss)) / 16;
  const float l = static_cast<float>(loss);
  const float delta = std::fabs(l - static_cast<float>(_filtered_loss));
  // A jump of more than 10 points is taken over directly: with a filtered loss of 5, a report of
  // 20 gives 20 at once. The filter state moves along so that later small changes start from
  // there.
  if (delta > 10) {
    _filtered_loss = loss;
    _kf_x = l;
    return;
  }
  // The noise term shrinks as the difference grows, from 1 at no difference to 0.5 at 10, so
  // larger changes pull the filter harder.
  _kf_r = 100 / (delta * delta + 100);
  const float p = _kf_q + _kf_p;
  _kf_k = p / (_kf_r + p);
  _kf_x = _kf_x + _kf_k * (l - _kf_x);
  _kf_p = (1 - _kf_k) * p;
  _filtered_loss = static_cast<uint32_t>(std::floor(std::max(_kf_x, 0.0f)));
}

// Runs one startup step per ack: congestion ends the ladder at 90% of the loss-corrected rate, and
// otherwise the next rung is tried once the current one has lasted long enough.
void NovSendRateEvaluateTcc::AckAtStartupTcc(const ProbeAck& ack, int64_t now) {
  PushAckSample(now, ack._rate);
  _avg_ack_rate = MeanAckRate(now, 500);
  const uint32_t loss = std::min<uint32_t>(_filtered_loss, 90);
  const uint32_t br = static_cast<uint32_t>(static_cast<uint64_t>(_avg_ack_rate) * 100 / (100 - loss));
  CM_INFO_TRACE_THIS("[CCSTAT]:"
                     << "AckAtStartup"
                     << "[TCC]"
                     << ", rate=" << Kb(_avg_ack_rate) << ", loss=" << static_cast<unsigned long>(_filtered_loss)
                     << ", rtt=" << static_cast<unsigned long>(_rtt) << ", jit=" << static_cast<long>(ack._jitt)
                     << ", jit congest=" << static_cast<long>(ack._retf & 1)
                     << ", loss congest=" << static_cast<long>((ack._retf >> 1) & 1) << ", br=" << Kb(br));
  // The loss flag alone is not enough; it counts only with a filtered loss above 75. The jitter
  // flag or a verdict of 2 in the upper bits ends startup by itself.
  const bool congested = (ack._retf >> 6) == 2 || (ack._retf & 0x01) || ((ack._retf & 0x02) && _filtered_loss > 75);
  if (congested) {
    UpdateBottneckRate(static_cast<uint32_t>(static_cast<uint64_t>(br) * 9 / 10));
    EnterNormal(now);
    // Clearing the hold lets AckAtTcc probe again without the initial wait, as the startup figure
    // was taken under heavy loss.
    if (_filtered_loss > 50) _probe_hold_until = 0;
    CM_WARNING_TRACE_THIS("[CCSTAT]:"
                          << "AckAtStartup"
                          << "[TCC]"
                          << ", congest at starup, jit=" << static_cast<long>(ack._jitt)
                          << ", loss=" << static_cast<unsigned long>(_filtered_loss) << ", rate=" << Kb(_avg_ack_rate)
                          << ", br=" << static_cast<unsigned long>(static_cast<uint64_t>(br) * 9 / 10240));
    return;
  }
  if (now - _status_tick <= _step_mills) return;
  ++_startup_rate_idx;
  // Outlasting the last rung without congestion means no limit was found, so the bottleneck
  // becomes the maximum probe rate.
  if (_startup_rate_idx >= _startup_steps.size()) {
    UpdateBottneckRate(_max_probe_rate);
    EnterNormal(now);
    return;
  }
  const uint32_t rate = _startup_steps[_startup_rate_idx].rate;
  CM_WARNING_TRACE_THIS("[CCSTAT]:"
                        << "AckAtStartup"
                        << "[TCC]"
                        << " rate=" << Kb(rate) << " startidx=" << static_cast<unsigned long>(_startup_rate_idx));
  // Restarts the timer that this method and Work both measure against; later steps last 1000 ms
  // whatever the first one used.
  _status_tick = now;
  _step_mills = 1000;
  if (_owner) _owner->OnStartupProbe(rate, now);
}

// The loss already present is the baseline: a smoothed loss of 10 allows up to 12 during the
// probe, while 0 makes any loss count as bad. Resetting the change tick makes growth count from
// the start of the probe.
void NovSendRateEvaluateTcc::EnterProbeBW(int64_t now) {
  tcc = TCCST_PROBE;
  _probe_loss_limit = smooth_a * 1.2f;
  _probe_bad_count = 0;
  _probe_base_rate = GetBottneckRate();
  _ack_samples.clear();
  _last_change_tick = now;
}

// Chooses hold, increase or decrease from the ack's verdict and the filtered loss, applies it
// through ChangeBitrate, then moves tcc and publishes the bottleneck. Reliable TCP leaves at once
// for its own rules.
void NovSendRateEvaluateTcc::AckAtTcc(const ProbeAck& ack, int64_t now) {
  if (_reliable && _reliable_tcp) {
    AckAtTcp(ack, now);
    return;
  }
  uint32_t loss = _filtered_loss;
  uint32_t rate = ack._rate;
  const int verdict = ack._retf >> 6;
  int input;
  if (verdict == 2 || (_filtered_loss > 75 && _avg_jitt_tcc > 60) || smooth_a > 85.0f) {
    input = kDecrease;
    // Under very heavy loss the correction is dropped to 0, so the target stays at the plain acked
    // rate instead of being scaled up just before a decrease.
    loss = (_acked_loss > 80 || smooth_a > 75.0f) ? 0 : std::min(_filtered_loss, static_cast<uint32_t>(smooth_a));
  } else {
    input = (tcc == TCCST_PROBE && verdict <= 1) ? verdict : kHold;
  }
  if (tcc == TCCST_PROBE || tcc == TCCST_DRAIN) {
    PushAckSample(now, ack._rate);
    // Probing and draining use a mean instead of the single ack's rate; the window widens from 300
    // to 900 ms once loss exceeds 3, to steady the figure.
    rate = _avg_ack_rate = MeanAckRate(now, loss > 3 ? 900 : 300);
    // Draining ends after more than a second, or as soon as filtered loss is 0, provided this ack
    // doesn't ask for a decrease. The bottleneck resumes at 95% of the estimated capacity.
    if (tcc == TCCST_DRAIN && input != kDecrease && (now - _drain_tick > 1000 || _filtered_loss == 0)) {
      tcc = TCCST_NORMAL;
      UpdateBottneckRate(Clamp(static_cast<uint32_t>(static_cast<double>(_link_capacity.estimate()) * 0.95)));
      NotifyProbeBW(GetBottneckRate(), now, false, 0);
      _ack_samples.clear();
    } else if (tcc == TCCST_PROBE && input != kDecrease) {
      // A probe keeps growing unless told to decrease. Five acks in a row above the loss limit
      // abort it; one ack within the limit restarts the count. On abort a smoothed loss of 42
      // leaves 12 for the correction.
      input = kIncrease;
      if (smooth_a <= _probe_loss_limit) {
        _probe_bad_count = 0;
      } else if (++_probe_bad_count >= 5) {
        loss = smooth_a > 30 ? static_cast<uint32_t>(smooth_a - 30) : 0;
        _probe_loss_limit = 0;
        _probe_bad_count = 0;
        input = kDecrease;
      }
    }
  }
  loss = std::min<uint32_t>(loss, 90);
  const uint32_t target =
      static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(rate) * 100 / (100 - loss), _max_probe_rate));
  // Until an estimate exists ChangeBitrate ignores everything but a decrease, so after more than 7
  // seconds of targets the current one is adopted as the starting rate.
  if (!_rate_inited && target != 0) {
    if (_first_target_tick == 0) {
      _first_target_tick = now;
    } else if (now - _first_target_tick > 7000) {
      _current_rate = target;
      _rate_inited = true;
    }
  }
  ChangeBitrate(input, target, now);

  const uint32_t b = GetBottneckRate();
  if (input == kDecrease) {
    // Must be read before tcc changes: a decrease from normal cuts to 80% of capacity, one from
    // probe or drain to 90%. The capacity already includes this ack's target, as ChangeBitrate ran
    // first.
    const double factor = tcc == TCCST_NORMAL ? 0.8 : 0.9;
    tcc = TCCST_DRAIN;
    UpdateBottneckRate(Clamp(static_cast<uint32_t>(static_cast<double>(_link_capacity.estimate()) * factor)));
    NotifyProbeBW(GetBottneckRate(), now, false, 0);
    _probe_hold_until = now + (GetBottneckRate() < 102400 ? 3000 : 30000);
    _drain_tick = now;
  } else {
    if (tcc == TCCST_NORMAL) {
      if (b < _max_probe_rate && _avg_jitt_tcc < 200) {
        // A probe starts when the hold expires, or 25 seconds sooner if loss and jitter are low,
        // which is 5 seconds into a 30 second hold.
        if (now > _probe_hold_until || (smooth_a < 1.0f && _avg_jitt_tcc < 60 && now > _probe_hold_until - 25000)) {
          EnterProbeBW(now);
        }
      }
    } else if (tcc == TCCST_PROBE) {
      // The probe has succeeded once the acked rate passes half of _target_rate or the current
      // rate passes 90% of the maximum; the bottleneck then goes straight to the maximum.
      if (_avg_ack_rate > _target_rate / 2 || _current_rate > 0.9 * _max_probe_rate) {
        tcc = TCCST_NORMAL;
        UpdateBottneckRate(_max_probe_rate);
        NotifyProbeBW(GetBottneckRate(), now, false, 0);
        _ack_samples.clear();
      } else if (_current_rate > 2u * _probe_base_rate) {
        _probe_base_rate = _current_rate;
      }
    }
    if (tcc == TCCST_PROBE) {
      // On a low-loss, low-jitter link the bottleneck is raised during the probe once the current
      // rate leads it by more than 307200, so a later abort isn't the first time the gain is
      // recorded.
      if (smooth_a < 1.0f && _current_rate > 524288 && _avg_jitt_tcc < 60 &&
          _current_rate > GetBottneckRate() + 307200) {
        UpdateBottneckRate(_current_rate);
        NotifyProbeBW(GetBottneckRate(), now, false, 0);
      }
      NotifyProbeBW(_current_rate, now, true, 0.2f);
    } else {
      // Outside a probe the current rate is pinned to the bottleneck, so the next probe grows from
      // there.
      SetEstimate(GetBottneckRate(), now);
    }
  }
  if (tcc != TCCST_NORMAL) {
    CM_INFO_TRACE_THIS("[CCSTAT]:"
                       << "AckAtTcc"
                       << "[TCC]"
                       << " [" << StateName(tcc) << "], recv: " << Kb(_avg_ack_rate) << "/" << Kb(target)
                       << ", loss: " << static_cast<unsigned long>(loss) << "/" << static_cast<double>(smooth_a)
                       << ", rtt: " << static_cast<unsigned long>(_rtt) << ", jit: " << static_cast<long>(_ack_jitt)
                       << ", send: " << Kb(_send_rate) << ", brate: " << Kb(GetBottneckRate())
                       << ", tid: " << static_cast<unsigned long long>(_tid));
  }
}

// Updates the current rate and the capacity estimate only; moving the bottleneck is left to the
// caller.
void NovSendRateEvaluateTcc::ChangeBitrate(int input, uint32_t target, int64_t now) {
  if (target != 0) _last_target = target;
  if (!_rate_inited && input != kDecrease) return;
  switch (input) {
    case kHold:
      _current_rate = Clamp(_current_rate);
      return;
    case kIncrease: {
      // A target above the capacity range shows the old estimate no longer fits. Dropping it
      // switches growth from additive to multiplicative.
      if (target > _link_capacity.UpperBound()) _link_capacity.Reset();
      if (_current_rate < _max_probe_rate) {
        const uint32_t inc = _link_capacity.has_estimate()
                                 ? AdditiveRateIncrease(now, _last_change_tick)
                                 : MultiplicativeRateIncrease(now, _last_change_tick, _current_rate);
        // The tick advances only when something was added. An increment that rounds down to 0
        // therefore leaves its elapsed time to count towards the next ack.
        if (inc > 0) {
          _current_rate =
              static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(_current_rate) + inc, _max_probe_rate));
          _last_change_tick = now;
        }
      } else {
        _last_change_tick = now;
      }
      _current_rate = Clamp(_current_rate);
      return;
    }
    case kDecrease: {
      uint32_t d = static_cast<uint32_t>(std::floor(static_cast<double>(target) * _beta));
      // If the reduced target would still lie above the current rate, the reduced capacity is
      // tried instead; the line after keeps the current rate if that is higher too, so a decrease
      // never raises it before clamping.
      if (d > _current_rate && _link_capacity.has_estimate())
        d = static_cast<uint32_t>(std::floor(static_cast<double>(_link_capacity.estimate()) * _beta));
      const uint32_t fresh = d < _current_rate ? d : _current_rate;
      if (target < _current_rate && _rate_inited) _last_decrease = _current_rate - fresh;
      // The reset must precede OnOveruseDetected, so a target below the range feeds a cleared
      // estimator and not the outdated one.
      if (target < _link_capacity.LowerBound()) _link_capacity.Reset();
      _rate_inited = true;
      _link_capacity.OnOveruseDetected(target);
      _last_change_tick = _last_decrease_tick = now;
      _current_rate = Clamp(fresh);
      return;
    }
    default:
      CM_WARNING_TRACE_THIS("[CCSTAT]:"
                            << "ChangeBitrate"
                            << "[TCC]"
                            << "invalid state");
      _current_rate = Clamp(_current_rate);
      return;
  }
}

// Grows by 8% a second, or more when the round trip is under 75 ms: at 50 ms it is 10%. Time is
// capped at one second, so a long gap can't cause a leap. At 100 ms round trip, 1000000 gains
// about 39000 after 500 ms, and the gain is at least 1024.
uint32_t NovSendRateEvaluateTcc::MultiplicativeRateIncrease(int64_t now, int64_t last, uint32_t rate) const {
  double alpha = 1 + std::max(10.0 / (static_cast<double>(_rtt) + 50), 0.08);
  if (last != 0) alpha = std::pow(alpha, std::min(static_cast<double>(now - last) / 1000.0, 1.0));
  return static_cast<uint32_t>(std::max((alpha - 1) * rate, 1024.0));
}

// Adds about one packet per response time, with a floor of 3% of the bottleneck or 4000 a second.
// At 1000000 and 100 ms round trip a packet is 6667 bits and gives 16667 a second; with an equal
// bottleneck the floor of 30000 wins, so 200 ms adds 6000.
uint32_t NovSendRateEvaluateTcc::AdditiveRateIncrease(int64_t now, int64_t last) const {
  if (_current_rate == 0) return 0;
  const double bits_per_frame = static_cast<double>(_current_rate) / 30;
  const double packets_per_frame = std::ceil(bits_per_frame / 7680);
  double per_second = (bits_per_frame / packets_per_frame) * 1000 / (2.0 * _rtt + 200);
  per_second = std::max(per_second, std::max(static_cast<double>(GetBottneckRate()) * 1.2 / 40, 4000.0));
  return static_cast<uint32_t>(per_second * static_cast<double>(now - last) / 1000);
}

void NovSendRateEvaluateTcc::AckAtTcp(const ProbeAck& ack, int64_t now) {
  _tcp_stats.push_back({_acked_loss, _rtt, ack._jitt, ack._rate});
  while (_tcp_stats.size() > _tcp_window) _tcp_stats.pop_front();
  CheckTCPCongest((ack._retf & 0x01) != 0, now);
}

// Judges a full window of samples first; a cut made there returns before the state steps below.
// Without a full window only the drain exit, the probe abort and the probe start can act.
void NovSendRateEvaluateTcc::CheckTCPCongest(bool jitter_congestion, int64_t now) {
  const bool full = _tcp_stats.size() == _tcp_window;
  uint32_t rtt_min = 4294967295u, rtt_max = 0, loss_min = 4294967295u, loss_max = 0, high = 0;
  auto log = [&] {
    CM_INFO_TRACE_THIS("[CCSTAT]:"
                       << "CheckTCPCongest"
                       << "[TCC]"
                       << " [" << StateName(tcc) << "], rtt_min/rtt_max: " << static_cast<unsigned long>(rtt_min) << "/"
                       << static_cast<unsigned long>(rtt_max)
                       << ", rtt_overuse_cnt: : " << static_cast<unsigned long>(high) << ", loss_min/loss_max "
                       << static_cast<unsigned long>(loss_min) << "/" << static_cast<unsigned long>(loss_max)
                       << ", tid: " << static_cast<unsigned long long>(_tid));
  };
  if (full) {
    for (const NetStatus& s : _tcp_stats) {
      rtt_min = std::min(rtt_min, s.rtt);
      rtt_max = std::max(rtt_max, s.rtt);
      loss_min = std::min(loss_min, s.loss);
      loss_max = std::max(loss_max, s.loss);
      high += s.rtt > _tcp_rtt_high ? 1 : 0;
    }
    double factor = 0;
    if (loss_max > 0) {
      // The worst loss in the window sets the cut: 4 keeps 90%, 30 keeps 80%, 50 keeps 50% and 51
      // keeps 30%. Round-trip times matter only when the window has no loss.
      factor = loss_max < 5 ? 0.9 : loss_max <= 30 ? 0.8 : loss_max <= 50 ? 0.5 : 0.3;
    } else if (high > (_tcp_window + 1) / 2) {
      factor = 0.8;
    }
    if (factor > 0) {
      tcc = TCCST_DRAIN;
      // Emptying the window makes a further cut wait for a whole window of new samples.
      _tcp_stats.clear();
      UpdateBottneckRate(static_cast<uint32_t>(factor * GetBottneckRate()));
      NotifyProbeBW(GetBottneckRate(), now, false, 0);
      log();
      return;
    }
  }
  if (tcc == TCCST_DRAIN) {
    if (_rtt < 500 && _acked_loss == 0) {
      tcc = TCCST_NORMAL;
      UpdateBottneckRate(GetBottneckRate());
      NotifyProbeBW(GetBottneckRate(), now, false, 0);
      _probe_hold_until = now + 30000;
    }
  } else if (tcc == TCCST_PROBE) {
    // Each 10% step up needs a fresh full window, so one raise is observed before the next.
    if (full) {
      if (GetBottneckRate() < 0.9 * _max_probe_rate) {
        UpdateBottneckRate(static_cast<uint32_t>(1.1 * GetBottneckRate()));
        NotifyProbeBW(GetBottneckRate(), now, true, 0);
        _tcp_stats.clear();
      } else {
        tcc = TCCST_NORMAL;
        _probe_hold_until = now + 30000;
        UpdateBottneckRate(_max_probe_rate);
        NotifyProbeBW(GetBottneckRate(), now, false, 0);
      }
    }
    // This check follows the step above and reads the bottleneck it left, so both can apply to one
    // ack: 1000000 rises to 1100000 and then falls to 880000.
    if (_rtt > _tcp_rtt_abort || jitter_congestion) {
      tcc = TCCST_NORMAL;
      _probe_hold_until = now + 30000;
      UpdateBottneckRate(static_cast<uint32_t>(0.8 * GetBottneckRate()));
      NotifyProbeBW(GetBottneckRate(), now, false, 0);
    }
  } else if (tcc == TCCST_NORMAL && GetBottneckRate() < _max_probe_rate && now > _probe_hold_until) {
    tcc = TCCST_PROBE;
    UpdateBottneckRate(static_cast<uint32_t>(1.1 * GetBottneckRate()));
    NotifyProbeBW(GetBottneckRate(), now, true, 0);
    _tcp_stats.clear();
  }
  if (full) log();
}

// A rate of 0 falls back to _target_rate; any other value is lifted to a minimum, so 1000000
// becomes 2097152 when _bservs is off.
void NovSendRateEvaluateTcc::SetMaxProbeNetRate(uint32_t rate) {
  uint32_t fresh;
  if (rate == 0) {
    fresh = _target_rate;
    _max_configured = false;
  } else {
    fresh = std::max<uint32_t>(rate, _bservs ? 6291456 : 2097152);
    _max_configured = true;
  }
  if (fresh == _max_probe_rate) return;
  // Must be computed before _max_probe_rate changes. A bottleneck that is unset or at the old
  // maximum follows the new one, while a lower one came from measurement and is kept unless the
  // new maximum is below it.
  const bool bgood = _bneck_rate == 0 || _max_probe_rate <= _bneck_rate;
  const bool updated = fresh < GetBottneckRate() || bgood;
  _max_probe_rate = fresh;
  CM_INFO_TRACE_THIS("[CCSTAT]:"
                     << "SetMaxProbeNetRate"
                     << "[TCC]"
                     << " netrate=" << static_cast<unsigned long>(fresh) << " updated=" << (updated ? 1L : 0L)
                     << " bgood=" << (bgood ? 1L : 0L) << " curbneck=" << Kb(GetBottneckRate()));
  if (!updated) return;
  tcc = TCCST_NORMAL;
  UpdateBottneckRate(_max_probe_rate);
  NotifyProbeBW(GetBottneckRate(), CmClock::NowMs(), false, 0);
  _ack_samples.clear();
}

// Takes effect from the next ack, and only while _reliable is also set.
void NovSendRateEvaluateTcc::SetReliableTCPFlag(bool on) {
  CM_INFO_TRACE_THIS("[CCSTAT]:"
                     << "SetReliableTCPFlag"
                     << " reliable_tcp_feature = " << (on ? 1L : 0L));
  _reliable_tcp = on;
}

}  // namespace nov::experimental
