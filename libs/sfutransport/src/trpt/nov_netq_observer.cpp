/*
 * Turns the receiver's reports and the sender's own bitrates into a plan for protecting audio: how
 * much loss to expect, how often to resend and how many parity packets to add. The Update methods
 * smooth the input into members and pass much of it on to _bwe, whose send rate later limits
 * resends and parity. The query methods compute from that state, so their answers are only as
 * recent as the last reports. GetFecNum joins the two sides: it takes the resend count, works out
 * the loss left after it, and cuts the resulting parity count to what the bandwidth allows.
 */
#include "nov_netq_observer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "CmTrace.h"

namespace nov {
namespace {
// Loss probabilities smaller than this count as zero, which keeps a zero away from the logarithm
// in LossCount.
constexpr float kEpsilon = 1.1920929e-7f;
constexpr double kLn015 = -1.8971199848858813;
}  // namespace

void NovNetqObserver::UpdateNackStatus(bool enable) {
  if (enable != _enable_nack) {
    CM_TRACE_LINE(CMTRACE_LEVEL_INFO, "trptaudio",
                  "[ASTAS]:" << "UpdateNackStatus" << " enable_nack=" << (enable ? 1L : 0L)
                             << " this=" << static_cast<const void*>(this));
  }
  _enable_nack = enable;
}

void NovNetqObserver::UpdateLossInfo(uint32_t loss, uint32_t count, int64_t now) {
  loss = std::min<uint32_t>(loss, 100);
  // The newest report weighs three quarters: 20 before and 40 now give 35.
  _loss_rate = static_cast<uint32_t>(0.25 * _loss_rate + 0.75 * loss);
  // Inside a 10 s window the extremes only widen. When it ends, both move a quarter of the way to
  // the current loss, so a maximum of 40 falls to 30 on a report of 0. A loss that follows a clean
  // report does not end the window and counts in full.
  if (now - _loss_window_time >= 10000 && (loss == 0 || _last_loss != 0)) {
    _loss_min = static_cast<uint32_t>(0.75 * _loss_min + 0.25 * loss);
    _loss_max = static_cast<uint32_t>(0.75 * _loss_max + 0.25 * loss);
    _loss_window_time = now;
  } else {
    _loss_min = std::min(_loss_min, loss);
    _loss_max = std::max(_loss_max, loss);
    _peak_loss = std::max(_peak_loss, _loss_max);
  }
  StatisLossStatus(now, loss);
  _lost_count = count;
  _last_loss = loss;
  // Runs after the window update, because the estimator is also given the new maximum.
  _bwe.UpdateLossRate(loss, _loss_max, now);
}

void NovNetqObserver::StatisLossStatus(int64_t now, uint32_t loss) {
  if (!_loss_stats_started) {
    _loss_stats_started = true;
    _loss_interval_hist.Init(60, 120);
  }
  // Whole seconds since the last report with loss; a _last_loss_time of 0 means there has been
  // none.
  const int64_t c = _last_loss_time ? (now - _last_loss_time) / 1000 : 0;
  if (loss != 0) {
    const int64_t d = std::min<int64_t>(c, 60);
    // Losses less than 3 s apart count as one burst and leave the histogram alone, though they
    // still move _last_loss_time.
    if (d >= 3) {
      _loss_interval_hist.Add(static_cast<uint16_t>(d));
      _loss_interval_q60 = _loss_interval_hist.InverseCdf(0.6f);
    }
    _last_loss_time = _peak_decay_time = now;
    _loss_type = 2;
  } else if (_loss_type != 0) {
    // Type 0 survives clean reports; only a report with loss leads out of it.
    _loss_type = 3;
  }
  const uint16_t q = _loss_interval_q60;
  if (q != 0 && c >= q) {
    // The longer the usual gap between losses, the sooner the peak decays: a q of 20 gives (60 -
    // 20) / 4 = 10 s per step, and each step takes off a fifth, as from 50 to 40, down to a floor
    // of 10.
    const int64_t limit = _loss_interval_max > q ? (_loss_interval_max - q) / 4 : _loss_interval_max / 2;
    if ((now - _peak_decay_time) / 1000 >= limit) {
      _peak_loss = static_cast<uint32_t>(0.8 * _peak_loss);
      _peak_decay_time = now;
    }
    // Quiet for at least the usual gap gives type 1, and for more than _loss_interval_max seconds
    // type 0. As c was taken before this report, a loss that ends such a gap also gets its type
    // here instead of 2.
    _loss_type = c <= _loss_interval_max ? 1 : 0;
    _peak_loss = std::max<uint32_t>(_peak_loss, 10);
  }
}

void NovNetqObserver::UpdateBitrateRatio(uint32_t send, uint32_t fec, uint32_t nack, int64_t now) {
  _smooth_media_bitrate = static_cast<uint32_t>(0.8 * send + 0.2 * _smooth_media_bitrate);
  _send_bitrate = send;
  _fec_bitrate = fec;
  _nack_bitrate = nack;
  _bwe.UpdateSendBitRate(send, fec, nack, now);
  // Without this test the unsigned subtraction could wrap; when it fails, the previous media rate
  // stands. The floor of 102400 keeps the later divisions by _media_bitrate away from zero.
  if (static_cast<uint64_t>(send) > static_cast<uint64_t>(fec) + nack)
    _media_bitrate = std::max<uint32_t>(send - fec - nack, 102400);
}

void NovNetqObserver::UpdateNetqInfo(uint32_t, const ITrptRecvSink::NetAckInfo& info, int64_t now) {
  _rtt = static_cast<uint32_t>(0.1 * _rtt + 0.9 * info._rtt);
  _jitter = info._jitt;
  if (info._retf != 0) {
    _net_status = info._retf;
    _net_status_zero_cnt = 0;
  } else if (_net_status != 0) {
    // A nonzero status takes effect at once, but five zero reports in a row are needed to clear
    // it.
    if (++_net_status_zero_cnt >= 5) {
      _net_status = 0;
      _net_status_zero_cnt = 0;
    }
  }
  _bwe.UpdateNetqInfo(info, now);
}

void NovNetqObserver::UpdateNetAudAckInfo(const ITrptRecvSink::NetAudAckInfo& info) {
  std::copy(std::begin(info._values), std::end(info._values), _aud_ack);
  // A reported 300 gives a budget of 150; anything up to 201 gives 100, so the budget does not
  // fall below 100.
  _delay_budget = _aud_ack[6] > 201 ? static_cast<uint16_t>(_aud_ack[6] / 2) : 100;
}

void NovNetqObserver::UpdateNetworkRate(int32_t net, uint32_t rate, int64_t now) {
  _bwe.UpdateNetworkRate(net, rate, now);
  // The first probe_bw in the line is the stored member, the second the rate just passed in.
  CM_TRACE_LINE(CMTRACE_LEVEL_INFO, "trptaudio",
                "[ASTAS]:" << "UpdateNetworkRate" << " net_status=" << static_cast<long>(_net_status) << ",probe_bw=" << static_cast<unsigned long>(_probe_bw)
                           << ",smooth_media_bitrate=" << static_cast<unsigned long>(_smooth_media_bitrate) << ",probe_bw=" << static_cast<unsigned long>(rate)
                           << ",net=" << static_cast<long>(net) << " this=" << static_cast<const void*>(this));
}

// Not a pure query: each call moves _gain_adjust a step, so the result depends on how often it is
// called as well as on the reports.
float NovNetqObserver::GetGainFactor() {
  const uint16_t density = _aud_ack[2];
  float base = 1.0f;
  if (density > 80) {
    base = 1.08f;
  } else if (density > 50) {
    base = 1.05f;
  } else if (density > 20) {
    base = 1.02f;
  }
  const uint16_t fec_ratio = _aud_ack[0];
  const uint16_t all_ratio = _aud_ack[1];
  if (all_ratio <= 59) {
    _gain_adjust += 0.1f;
    if (fec_ratio < all_ratio && all_ratio < 2 * fec_ratio) _gain_adjust += 0.05f;
  } else if (_gain_adjust > 0.1f) {
    _gain_adjust -= 0.1f;
  }
  // Pulls the adjustment back once it passes 0.3: 0.25 plus a step of 0.1 makes 0.35, which
  // becomes 0.15.
  if (_gain_adjust > 0.3f) _gain_adjust -= 0.2f;
  if (_send_bitrate != 0)
    _redundancy_ratio = static_cast<float>(_fec_bitrate + _nack_bitrate) / static_cast<float>(_send_bitrate);
  float gain = base + _gain_adjust;
  // The more of the traffic is already redundancy, the more gain is taken off. At a ratio of 0.9 a
  // gain of 1.25 drops to 0.75, while 1.15 misses the first test and drops to 0.95 in the second.
  if (_redundancy_ratio > 0.8f && gain > 1.2f) {
    gain -= 0.5f;
  } else if (_redundancy_ratio > 0.6f && gain > 1.1f) {
    gain -= 0.2f;
  } else if (gain > 1.1f && _redundancy_ratio > 0.3f) {
    gain -= 0.1f;
  }
  return gain;
}

uint32_t NovNetqObserver::GetRetranLossRate(float f) const {
  if (_rtt < _delay_budget && _enable_nack) {
    // Number of resend rounds that fit into the delay budget, at most 3, with the RTT taken as at
    // least 20 to bound the divisor. A unit is lost for good only if all k + 1 sendings fail:
    // budget 100, RTT 50 and loss 50 give k = 1 and 25 percent.
    const uint32_t k = std::min<uint32_t>((_delay_budget - _rtt) / std::max<uint32_t>(_rtt, 20), 3);
    float l = static_cast<float>(_loss_max);
    if (k > 0) l = 100.0f * std::pow(static_cast<float>(_loss_max) / 100.0f, static_cast<float>(k + 1));
    return std::min<uint32_t>(static_cast<uint32_t>(f * l), 80);
  }
  if (_loss_max <= 69) return static_cast<uint32_t>(f * static_cast<float>(_loss_max));
  return _loss_max;
}

// Steps the gain through GetGainFactor, so each call may answer differently.
uint32_t NovNetqObserver::GetPredictLossRate() { return GetRetranLossRate(GetGainFactor()); }

uint16_t NovNetqObserver::RetranTimesPriv(uint32_t p, uint32_t b, bool& zero) const {
  uint32_t room = 4;
  const uint64_t s = _bwe.GetSendBitRate();
  // Media-sized copies that fit once three times the media rate is set aside: 614400 against
  // 102400 gives 3. The comparison comes first so that the subtraction cannot wrap.
  if (_media_bitrate != 0)
    room = s > 3ull * _media_bitrate ? static_cast<uint32_t>((s - 3ull * _media_bitrate) / _media_bitrate) : 0;
  zero = _loss_max < 21 || _loss_type == 0 || (_loss_max >= 91 && _net_status == 2);
  if (zero) return 0;
  // One resend is the base and ignores `room`; the higher tiers are capped by it and may therefore
  // come out at 0.
  uint32_t t = 1;
  if (p > 69 || _aud_ack[5] != 0) {
    t = std::min<uint32_t>(room, 4);
  } else if (p > 49 || _aud_ack[4] != 0) {
    t = std::min<uint32_t>(room, 3);
  } else if (p > 29 || _aud_ack[3] != 0) {
    t = std::min<uint32_t>(room, 2);
  }
  if (b > 1 && t != 0 && _flexfec_status) --t;
  return static_cast<uint16_t>(t);
}

uint16_t NovNetqObserver::GetRetranTimes(uint32_t p, uint32_t b) const {
  bool zero = false;
  return RetranTimesPriv(p, b, zero);
}

uint32_t NovNetqObserver::BandwidthBound(uint32_t n) const {
  if (_media_bitrate == 0) return n * 10;
  const uint32_t s = _bwe.GetSendBitRate();
  if (s < _media_bitrate) return 0;
  const uint64_t o = std::max<uint32_t>(n, 2);
  // Spare bandwidth expressed in packets: a send rate of twice the media rate and n = 10 give 11.
  // With no spare rate, a third of the packets is still granted, here 3.
  const uint64_t a = static_cast<uint64_t>(s - _media_bitrate) * o / _media_bitrate + 1;
  return static_cast<uint32_t>(std::max<uint64_t>(a, o / 3));
}

uint16_t NovNetqObserver::GetFecCntByProbeBw(uint32_t n) const { return static_cast<uint16_t>(BandwidthBound(n)); }

// ln 0.15 / ln q over the share that still arrives, with the in-band
// correction; `loss_max` stays below 100 so the divisor is never 0.
uint32_t NovNetqObserver::LossCount(float q, uint32_t loss_max, uint32_t b, uint32_t n) const {
  // `q` must lie strictly between 0 and 1, which both callers ensure.
  const double lq = std::log(static_cast<double>(q));
  double c = kLn015 / lq / static_cast<double>(100 - loss_max) * 100.0 + 1.0;
  // Keeps the conversion to an integer defined when `q` is close to 1 and the quotient becomes
  // huge.
  c = std::clamp(c, 0.0, 65535.0);
  uint32_t count = static_cast<uint32_t>(c);
  if (b == 1 && n == 1) {
    count += 2;
  } else if (b <= 3 && loss_max >= 40) {
    count += 4 - b;
  }
  return count;
}

uint16_t NovNetqObserver::GetFecCntByLossRate(float x, uint32_t b, uint32_t n) const {
  if (std::fabs(x) < kEpsilon || x >= 1.0f || x < 0.0f) return 0;
  // The cap is needed although LossCount clamps, because its additions come after the clamp.
  return static_cast<uint16_t>(std::min<uint32_t>(LossCount(x, std::min<uint32_t>(_loss_max, 99), b, n), 65535));
}

uint16_t NovNetqObserver::GetFecNum(uint32_t p, uint32_t b, uint32_t n) const {
  // After a long quiet spell on a slow path the remembered peak decides, without regard to `p` or
  // the bandwidth bound: peak 10 and n = 20 give 15 * 20 / 90 = 3. Capping the peak at 99 keeps
  // the divisor above zero.
  if (_loss_type == 0 && _rtt >= 100) {
    const uint32_t peak = std::min<uint32_t>(_peak_loss, 99);
    return static_cast<uint16_t>(std::max<uint32_t>((peak + 5) * n / (100 - peak), 1));
  }
  if (p == 0 || n == 0 || (_loss_max >= 90 && _net_status == 2)) return 0;
  const uint32_t pp = std::min<uint32_t>(p, 80);
  bool zero = false;
  const uint16_t t = RetranTimesPriv(pp, b, zero);
  const int power = zero ? 1 : t + 1;
  const uint32_t loss_max = std::min<uint32_t>(_loss_max, 99);
  // Chance that the first sending and all t resends are lost: loss 50 with one resend gives 0.25.
  // For b = 2 LossCount then answers 3 + 2 = 5, which stands under a bound of 11 but is cut to 3
  // by a bound of 3.
  const float q = std::pow(static_cast<float>(loss_max) / 100.0f, static_cast<float>(power));
  const uint32_t bound = BandwidthBound(n);
  // With practically no loss left, a single parity packet is kept.
  if (std::fabs(q) < kEpsilon) return 1;
  const uint32_t c = LossCount(q, loss_max, b, n);
  const uint32_t r = c <= bound ? std::max<uint32_t>(c, 1) : std::max<uint32_t>(bound, 1);
  return static_cast<uint16_t>(std::min<uint32_t>(r, 65535));
}

}  // namespace nov
