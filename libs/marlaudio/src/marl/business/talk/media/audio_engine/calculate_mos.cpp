/*
 * Computes a transmission rating from fixed telephone parameters, subtracts the impairment caused
 * by packet loss, and maps the rating to an opinion score. Only the loss and, very faintly, the
 * round trip vary between calls.
 */
#include "marl/business/talk/media/audio_engine/calculate_mos.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace marl::business::talk::media::audio_engine {

int CalculateMos(int loss, int roundTripMs, bool /*flag*/) {
  const double ppl = std::min(loss, 100) / 10.0;
  // The unsigned cast sends negative times to the cap as well: -1 becomes 1000.
  const int d = static_cast<uint32_t>(roundTripMs) < 1000u ? roundTripMs : 1000;
  // Integer division gives whole milliseconds one way, so 75 becomes 37.
  const double t = d / 2;

  constexpr double slr = 8, rlr = 2, stmr = 15, lstr = 18, ds = 3, qdu = 1, ie = 0, bpl = 5, burstR = 1;
  constexpr double nc = -70, nfor = -64, ps = 35, pr = 35, a = 0, telr = 137;

  const double olr = slr + rlr;
  const double nos = ps - slr - ds - 100 + 0.004 * std::pow(ps - olr - ds - 14, 2);
  const double pre = pr + 10 * std::log10(1 + std::pow(10, (10 - lstr) / 10));
  const double nor = rlr - 121 + pre + 0.008 * std::pow(pre - 35, 2);
  const double nfo = nfor + rlr;
  const double no = 10 * std::log10(std::pow(10, nc / 10) + std::pow(10, nos / 10) + std::pow(10, nor / 10) +
                                    std::pow(10, nfo / 10));
  const double ro = 15 - 1.5 * (slr + no);

  // Delay enters only here, where its term is at most 10^-13.7 beside 10^-1.5.
  const double stmro = -10 * std::log10(std::pow(10, -stmr / 10) + std::exp(-t / 4) * std::pow(10, -telr / 10));
  const double ist = 12 * std::pow(1 + std::pow((stmro - 13) / 6, 8), 1.0 / 8) -
                     28 * std::pow(1 + std::pow((stmro + 1) / 19.4, 35), 1.0 / 35) -
                     13 * std::pow(1 + std::pow((stmro - 3) / 33, 13), 1.0 / 13) + 29;
  const double q = 37 - 15 * std::log10(qdu);
  const double g = 1.07 + 0.258 * q + 0.0602 * q * q;
  const double y = (ro - 100) / 15 + 46 / 8.4 - g / 9;
  const double z = 46 / 30.0 - g / 40;
  const double iq = 15 * std::log10(1 + std::pow(10, y) + std::pow(10, z));
  const double xolr = olr + 0.2 * (64 + no - rlr);
  const double iolr = 20 * (std::pow(1 + std::pow(xolr / 8, 8), 1.0 / 8) - xolr / 8);
  const double is = iolr + ist + iq;

  // A loss of 10 is 1 percent, giving 95 * 1 / 6, about 15.8.
  const double ieEff = ie + (95 - ie) * ppl / (ppl / burstR + bpl + 0.000001);
  const double r = std::clamp(ro - is - ieEff + a, 10.0, 100.0);
  const double mos = 1 + 0.035 * r + r * (r - 60) * (100 - r) * 7e-6;
  // Truncates: without loss r is about 93.4 and mos 4.41, giving 44; a loss of 100 gives 16.
  return static_cast<int>(10 * mos);
}

}  // namespace marl::business::talk::media::audio_engine
