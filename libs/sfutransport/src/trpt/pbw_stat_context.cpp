/*
 * Two bounded queues hold the newest loss reports and the newest rate and jitter samples, and
 * short averages from their back end are compared with the loss and jitter recorded at the start.
 * BecomeCongested asks whether the probe has already gone wrong, while CheckUpdate waits for the
 * observation time and then turns the samples into a new rate by a rule chosen by _cby. The
 * baselines, start tick, span and cause are only read here, so the owner must set them before
 * either question is asked.
 */
#include "pbw_stat_context.h"

#include <algorithm>

#include "CmDefines.h"
#include "CmTrace.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/nov_rate_evaluate";
}  // namespace

// Only the samples go. The good and bad verdict counts stay, so they carry over from one probe to
// the next.
void PBWStatContext::ClearStatus() {
  _pbw_losses.clear();
  _pbw_nets.clear();
}

void PBWStatContext::UpdateLoss(uint32_t loss) {
  _pbw_losses.push_back(loss);
  // Dropping the oldest entry bounds how far back BecomeByOverLoad looks.
  if (_pbw_losses.size() > kLossCapacity) _pbw_losses.pop_front();
}

void PBWStatContext::UpdateNet(uint32_t rate, int jitt) {
  _pbw_nets.push_back({rate, jitt});
  if (_pbw_nets.size() > kNetCapacity) _pbw_nets.pop_front();
}

uint32_t PBWStatContext::GetLatestLossRate() const {
  const size_t n = std::min<size_t>(_pbw_losses.size(), 3);
  if (n == 0) return 0;
  uint32_t sum = 0;
  for (auto it = _pbw_losses.rbegin(); it != _pbw_losses.rbegin() + static_cast<std::ptrdiff_t>(n); ++it) sum += *it;
  return sum / static_cast<uint32_t>(n);
}

int32_t PBWStatContext::GetLatestJitter() const {
  const size_t n = std::min<size_t>(_pbw_nets.size(), 6);
  if (n == 0) return 0;
  int32_t sum = 0;
  for (auto it = _pbw_nets.rbegin(); it != _pbw_nets.rbegin() + static_cast<std::ptrdiff_t>(n); ++it) sum += it->jitt;
  return sum / static_cast<int32_t>(n);
}

uint32_t PBWStatContext::FetchRecvRate() const {
  const size_t n = std::min<size_t>(_pbw_nets.size(), 4);
  uint32_t best = 0;
  for (auto it = _pbw_nets.rbegin(); it != _pbw_nets.rbegin() + static_cast<std::ptrdiff_t>(n); ++it) {
    best = std::max(best, it->rate);
  }
  return best;
}

// With bservs the peak of the four newest samples stands in for the mean of the three newest.
// Without it an empty queue trips the assertion and yields 0, which CheckUpdate takes as no
// estimate.
uint32_t PBWStatContext::FetchAverageRecvRate(bool bservs) const {
  if (bservs) return FetchRecvRate();
  const uint32_t latest_cnt = static_cast<uint32_t>(std::min<size_t>(_pbw_nets.size(), 3));
  CM_ASSERTE_RETURN_AT(kSource, latest_cnt > 0, 0u);
  uint32_t sum = 0;
  // Dividing each term first keeps the sum within 32 bits at the price of rounding down: 100, 100
  // and 101 give 99.
  for (auto it = _pbw_nets.rbegin(); it != _pbw_nets.rbegin() + latest_cnt; ++it) sum += it->rate / latest_cnt;
  return sum;
}

bool PBWStatContext::CheckJittValidByProbe() const { return GetLatestJitter() - _begjit > 120; }

bool PBWStatContext::GoodByProbeLossOverload() const {
  const uint32_t latest = GetLatestLossRate();
  // The first comparison protects the unsigned subtraction. The rise must exceed both 5 and a
  // third of the latest loss: from 2 to 12 is enough, from 21 to 30 is not, as 9 is below 10.
  const bool good = latest > _begloss && latest - _begloss > std::max<uint32_t>(latest / 3, 5);
  CM_INFO_TRACE_THIS("[CCSTAT]:" << "GoodByProbeLossOverload" << " latestloss=" << static_cast<unsigned long>(latest)
                                 << " normalloss=" << static_cast<unsigned long>(_begloss)
                                 << " lostsz=" << static_cast<unsigned long>(_pbw_losses.size())
                                 << " losprobgood=" << static_cast<unsigned long>(_losprobgood)
                                 << " losprobbad=" << static_cast<unsigned long>(_losprobbad)
                                 << " retgood=" << static_cast<long>(good));
  return good;
}

bool PBWStatContext::GoodByProbeLossUnderload() const {
  const uint32_t latest = GetLatestLossRate();
  CM_INFO_TRACE_THIS("[CCSTAT]:" << "GoodByProbeLossUnderload" << " latestloss=" << static_cast<unsigned long>(latest)
                                 << " normalloss=" << static_cast<unsigned long>(_begloss));
  if (latest >= _begloss) return false;
  const uint32_t drop = _begloss - latest;
  // A nearly vanished loss needs a smaller drop: from 8 to 2 counts here, though 6 would fail the
  // general test below. From 50 that test needs a drop of more than 10.
  if (latest <= 3 && drop >= 6) return true;
  return drop > std::max<uint32_t>(_begloss / 5, 7);
}

// Looks for a lasting rise in jitter first and in loss second, both from the newest sample back.
// One jitter value over 2000 decides alone.
bool PBWStatContext::BecomeByOverLoad(int jitt) const {
  if (jitt > 2000) return true;
  int32_t c = 0;
  for (auto it = _pbw_nets.rbegin(); it != _pbw_nets.rend(); ++it) {
    const int32_t j = it->jitt;
    const int32_t d = j - _begjit;
    if (j >= 51 && d >= 31) {
      // A high baseline demands a larger rise. From 40, a jitter of 75 counts because 35 is more
      // than half of 40; from 200, a jitter of 240 does not. Four such samples are needed, and one
      // below 30 on the way back restarts the count.
      if (j > 260 || d > _begjit / 2 || d >= 121) {
        if (++c >= 4) {
          CM_INFO_TRACE_THIS("[CCSTAT]:" << "BecomeByOverLoad" << " diff jitter=" << static_cast<long>(d)
                                         << " congest_cnt=" << static_cast<long>(c));
          return true;
        }
      }
    } else if (j < 30) {
      c = 0;
    }
  }
  uint32_t i = 1;
  uint32_t sum = 0;
  c = 0;
  for (auto it = _pbw_losses.rbegin(); it != _pbw_losses.rend(); ++it, ++i) {
    const uint32_t v = *it;
    sum += v;
    // The mean grows by one older report per step and is judged from five on. With a baseline of
    // 10, five reports of 16 are enough, although none of them counts as a spike below.
    if (i >= 5) {
      const uint32_t avg = sum / i;
      if (avg > _begloss && avg - _begloss >= 6 && avg - _begloss >= _begloss / 7) {
        CM_INFO_TRACE_THIS("[CCSTAT]:" << "BecomeByOverLoad" << " average diff loss="
                                       << static_cast<unsigned long>(avg - _begloss)
                                       << " normalloss=" << static_cast<unsigned long>(_begloss));
        return true;
      }
    }
    if (v > _begloss) {
      const uint32_t dv = v - _begloss;
      // Two rises of 14 or more reach the limit of 3. From a loss-free start, three rises of 4 to
      // 13 do so too.
      if (dv >= 14) {
        c += 2;
      } else if (dv >= 4 && _begloss == 0) {
        c += 1;
      }
      if (c >= 3) {
        CM_INFO_TRACE_THIS("[CCSTAT]:" << "BecomeByOverLoad" << " diff loss=" << static_cast<unsigned long>(dv)
                                       << " congest_cnt=" << static_cast<long>(c));
        return true;
      }
    } else if (v < 5) {
      c = 0;
    }
  }
  return false;
}

bool PBWStatContext::BecomeCongested(int jitt, int64_t now) const {
  // The low 32 bits are subtracted and read as signed, which is right for spans below about 24
  // days.
  const int32_t since = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(_begin_tick));
  // Must stay ahead of the next line: loss this heavy after two seconds ends a probe of any cause,
  // while cause 4 is exempt from the other tests.
  if (!_pbw_losses.empty() && GetLatestLossRate() >= 89 && since > 2000) return true;
  if (_cby == 4) return false;
  return BecomeByOverLoad(jitt);
}

bool PBWStatContext::CheckUpdate(int64_t now, uint32_t& rate, bool& nextpbw, bool bservs) {
  if (now - _begin_tick <= _observe_mills) return false;
  uint32_t r = 0;
  if (_cby == 4) {
    if (GoodByProbeLossUnderload()) {
      // Dividing before multiplying avoids 32-bit overflow: 900000 becomes 800000.
      r = (FetchAverageRecvRate(bservs) / 9) * 8;
    } else {
      r = (rate / 11) * 12;
      // At such loss the raise just computed is replaced by the rate that really arrived.
      if (!_pbw_losses.empty() && GetLatestLossRate() >= 89) r = FetchAverageRecvRate(bservs);
    }
  } else if (_cby == 3) {
    if (GoodByProbeLossOverload()) {
      ++_losprobgood;
      // Earlier bad verdicts make a good one wait. After two bad ones, the first and second good
      // verdict leave the rate alone and the third lowers it; a third bad one clears the good
      // count instead.
      if (_losprobgood > 2 || _losprobbad <= 1) {
        _losprobbad = 0;
        r = (FetchAverageRecvRate(bservs) / 9) * 8;
      } else {
        r = 0;
      }
    } else {
      if (++_losprobbad >= 3) _losprobgood = 0;
      r = (rate / 9) * 10;
    }
  } else {
    r = FetchAverageRecvRate(bservs);
    if (!_pbw_nets.empty()) {
      const int32_t j = GetLatestJitter();
      const int32_t d = j - _begjit;
      if (j >= 51 && d >= 31 && (d > _begjit / 2 || d >= 61)) r = (r / 9) * 8;
    }
  }
  // nextpbw is written for this cause only, so the caller must give it a value beforehand.
  if (_cby == 1) {
    const int32_t j6 = GetLatestJitter();
    const uint32_t latest = GetLatestLossRate();
    const bool lossOk = _pbw_losses.empty() || latest <= _begloss || latest - _begloss <= 4;
    // Compares with the old rate, so it has to run before rate is replaced. A jitter rise that cut
    // the estimate above also rules out a further probe.
    nextpbw = lossOk && j6 - _begjit <= 30 && r > rate;
    CM_INFO_TRACE_THIS("[CCSTAT]:" << "CheckUpdate" << " latestloss=" << static_cast<unsigned long>(latest)
                                   << " latestjit=" << static_cast<long>(j6)
                                   << " begloss=" << static_cast<unsigned long>(_begloss)
                                   << " begjit=" << static_cast<long>(_begjit)
                                   << " retrr=" << static_cast<unsigned long>(r / 1024)
                                   << " erate=" << static_cast<unsigned long>(rate / 1024));
  }
  if (r != 0) rate = r;
  return true;
}

}  // namespace nov
