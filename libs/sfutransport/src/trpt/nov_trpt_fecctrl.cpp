/*
 * Turns a loss percentage into a number of FEC units and into expected media ratios. SetUsedLoss
 * stores the percentage and restarts the ratios from it, and FecCount then sizes each group from
 * that stored value, so no FEC is asked for until a nonzero loss is set. Below 20 % the count
 * comes from a table, and from 20 % up it is computed from the same ratio curve that SetUsedLoss
 * uses.
 */
#include "nov_trpt_fecctrl.h"

#include <algorithm>
#include <cmath>

#include "CmDefines.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/nov_trpt_fecctrl";

// One entry per 5 % of loss: 12 % reads index 2 (0.72), and 80 % or more reads the last one.
constexpr float kExpected[17] = {0.85f, 0.78f, 0.72f, 0.67f, 0.6f, 0.55f, 0.52f, 0.45f, 0.4f,
                                 0.33f, 0.3f,  0.25f, 0.22f, 0.2f, 0.18f, 0.15f, 0.13f};

// Rows by loss (1; 2-3; 4-5; 6-10; 11-15; 16-19), columns by raw count 1..64.
// The 2-3 % row dips from 6 to 5 at 56 raw units; counts follow the table as it stands.
constexpr uint8_t kFecTable[6][64] = {
    {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
     2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4,
     4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 5, 6, 6, 6, 6, 6, 6, 6, 6},
    {1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5,
     5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 9},
    {1, 2, 2, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 9, 9, 9,
     9, 9, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 12, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 15, 15},
    {2, 3, 3, 4, 4, 4, 5, 5, 6, 6, 6, 7, 7, 8, 8, 8, 8, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 12, 12, 12, 12, 12,
     13, 13, 13, 14, 14, 14, 15, 15, 15, 15, 16, 16, 16, 16, 16, 17, 17, 17, 18, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 20, 21},
    {2, 3, 4, 4, 5, 6, 6, 7, 7, 7, 8, 8, 9, 10, 10, 10, 11, 11, 11, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 16, 16, 16,
     17, 17, 18, 18, 18, 19, 19, 19, 20, 20, 21, 21, 21, 21, 21, 22, 22, 23, 23, 23, 24, 24, 24, 25, 25, 26, 26, 26, 27, 27, 27, 28},
};

int RowOf(uint32_t loss) {
  if (loss <= 1) return 0;
  if (loss <= 3) return 1;
  if (loss <= 5) return 2;
  if (loss <= 10) return 3;
  if (loss <= 15) return 4;
  return 5;
}
}  // namespace

float TrptFecCtrl::ExpectedMediaRatio(uint32_t loss) { return kExpected[std::min<uint32_t>(loss / 5, 16)]; }

// A refused loss leaves the previous loss, timestamp and ratios untouched.
bool TrptFecCtrl::SetUsedLoss(uint32_t loss, int64_t now) {
  if (!(loss < 100)) {
    CmAssertFailed(kSource, __LINE__, "_used_loss < 100");
    return false;
  }
  _used_loss = loss;
  _used_set_ts = now;
  // Zero is handled here because the curve itself starts at 0.85, even for no loss.
  const float r = loss == 0 ? 1.0f : ExpectedMediaRatio(loss);
  _expected_ratio = _measured_ratio = _status_ratio = r;
  return true;
}

uint32_t TrptFecCtrl::FecCount(uint32_t n) const {
  if (_used_loss == 0 || n == 0) return 0;
  if (_used_loss >= 100) {
    CmAssertFailed(kSource, __LINE__, "_used_loss < 100");
    return 0;
  }
  // Larger groups count as 64, which also keeps the column m - 1 inside the table.
  const uint32_t m = std::min<uint32_t>(n, 64);
  if (_used_loss < 20) return kFecTable[RowOf(_used_loss)][m - 1];
  const float f = ExpectedMediaRatio(_used_loss);
  // At 30 % loss and 20 units, f is 0.52 and k is floor(20 * 0.40 / 0.52) = 15. For a single unit
  // k is 0, so the minimum of 30 / 10 + 1 = 4 applies.
  const uint32_t k = static_cast<uint32_t>(std::floor(static_cast<float>(m) * (0.92f - f) / f));
  return std::max(_used_loss / 10 + 1, k);
}

}  // namespace nov
