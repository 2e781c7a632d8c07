/*
 * Decides when a group of media units is closed for FEC and how many FEC units it gets. In both
 * senders DetFECBy judges the waiting group by count and age, and SetFecGened then fills the
 * counts and passes them to MeasureFecRounds. The data sender also depends on CheckDataUnderload,
 * whose result raises the FEC count of later groups.
 */
#include "nov_sender_variants.h"

#include <algorithm>
#include <cmath>

#include "CmTrace.h"

namespace nov {

bool MeasureFecRounds(TrptFecCtrl& ctrl, uint32_t common, uint32_t n) {
  // Groups without any used loss are left out of the sums.
  if (ctrl._used_loss == 0) return false;
  ctrl._sum_all += common + n;
  ctrl._sum_raw += n;
  if (++ctrl._rounds % 5 != 0) return false;
  // Five groups of 10 units with 2 FEC units each give 50/60, about 0.83. The 1.0 avoids a
  // division by zero.
  ctrl._measured_ratio = ctrl._sum_all ? static_cast<float>(ctrl._sum_raw) / static_cast<float>(ctrl._sum_all) : 1.0f;
  // The status ratio is only ever lowered here.
  if (ctrl._measured_ratio < ctrl._status_ratio) ctrl._status_ratio = ctrl._measured_ratio;
  ctrl._sum_all = ctrl._sum_raw = ctrl._rounds = 0;
  return true;
}

NovSenderRTVideo::NovSenderRTVideo(ITrptOwnerApi* owner_api, INovSenderOwner* owner, MEDTRPT_APP_TYPE apt,
                                   int64_t now)
    : NovSender(owner_api, owner, apt, now) {
  CM_INFO_TRACE_THIS("[TSEND]:"
                     << "NovSenderRTVideo");
  _nack_keep_ms = 2000;
}

NovSenderRTVideo::~NovSenderRTVideo() {
  CM_INFO_TRACE_THIS("[TSEND]:"
                     << "~NovSenderRTVideo");
}

bool NovSenderRTVideo::DetFECBy(int64_t now) {
  const uint32_t n = static_cast<uint32_t>(_fec_list.Count());
  const int64_t age = now - _fec_list_ts;
  if (n == 0) return false;
  const uint32_t d = _owner->GetDelayBase();
  int64_t limit;
  if (d < 66) {
    if (n > 15 || (n > 11 && age > 32) || (n > 9 && age > 63)) return true;
    limit = 119;
  } else {
    if (n > 15 || (n > 13 && age > 64) || (n > 10 && age > 128)) return true;
    limit = 256;
  }
  // One or two units wait out the full limit; the rate test below is for larger groups.
  if (n < 3) return age > limit;
  if (age > limit) return true;
  // The lower bound also guards the division. At a rate of 300000 each unit counts 32; with d = 50
  // the threshold is 200, so 6 units (192) keep waiting and 7 (224) close the group.
  if (_net_rate >= 1 && _net_rate <= 3145727) {
    const uint64_t units = _fec_ctrl.FecCount(n) + n;
    return std::min<uint32_t>(d, 150) + 150 < units * 9600000ull / _net_rate;
  }
  return false;
}

bool NovSenderRTVideo::SetFecGened(FecGenedCate& cate, uint32_t n, int64_t) {
  SetCommonFeccnt(cate, n);
  return MeasureFecRounds(_fec_ctrl, cate._common_num, n);
}

NovSenderData::NovSenderData(ITrptOwnerApi* owner_api, INovSenderOwner* owner, MEDTRPT_APP_TYPE apt, int64_t now)
    : NovSender(owner_api, owner, apt, now) {
  CM_INFO_TRACE_THIS("[TSEND]:"
                     << "NovSenderData");
  _nack_keep_ms = 8000;
}

NovSenderData::~NovSenderData() {
  CM_INFO_TRACE_THIS("[TSEND]:"
                     << "~NovSenderData");
}

bool NovSenderData::DetFECBy(int64_t now) {
  const uint32_t n = static_cast<uint32_t>(_fec_list.Count());
  const int64_t age = now - _fec_list_ts;
  if (n == 0) return false;
  // All units of one frame: the oldest and the newest share a timestamp.
  const uint32_t r = _fec_list.Front()->_rtpts;
  if (r == _fec_list.Back()->_rtpts) {
    // A frame still growing is held together until it has 64 units or is older than 4000 ms.
    if (n < 64 && age <= 4000) return false;
    CM_INFO_TRACE_THIS("[TSEND]:"
                       << "DetFECBy"
                       << " smfn=" << static_cast<unsigned long>(n) << " e=" << static_cast<long long>(age)
                       << " rtpts=" << static_cast<unsigned long>(r));
    return true;
  }
  if (n >= 16 || (n >= 12 && age >= 33) || (n >= 8 && age >= 40) || (n >= 6 && age >= 64)) return true;
  return age > 384;
}

bool NovSenderData::SetFecGened(FecGenedCate& cate, uint32_t n, int64_t) {
  SetCommonFeccnt(cate, n);
  if (_underload) {
    // Half of the unused share becomes a minimum for FEC: 10 units at a ratio of 0.8 give 8 / 2 =
    // 4.
    const uint32_t floor = static_cast<uint32_t>(std::floor(static_cast<float>(n) * _underload_ratio)) / 2;
    cate._common_num = static_cast<uint16_t>(std::max<uint32_t>(cate._common_num, floor));
    // The total is derived again because the common count may have grown.
    cate._total_num = static_cast<uint16_t>(std::min<uint32_t>(cate._common_num + cate._probe_num, 80));
  }
  return MeasureFecRounds(_fec_ctrl, cate._common_num, n);
}

void NovSenderData::CheckDataUnderload(int64_t now) {
  const uint32_t b = _bneck_rate;
  const uint32_t a = _all_rate._rate;
  // b > a comes first because the values are unsigned and b - a would wrap. With b = 300000 and a
  // = 60000 the link counts as underused and the ratio is 0.8.
  _underload = b > a && a < 102400 && b - a > 184320;
  if (_underload) _underload_ratio = static_cast<float>(b - a) / static_cast<float>(b);
  NovSender::CheckDataUnderload(now);
}

}  // namespace nov
