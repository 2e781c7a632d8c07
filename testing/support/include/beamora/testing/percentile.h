#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace beamora::testing {

// The sample at rank floor(size * q) of the sorted samples (the largest for
// q near 1); `samples` must not be empty.
inline double Percentile(std::vector<double> samples, double q) {
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<std::size_t>(static_cast<double>(samples.size()) * q))];
}

}  // namespace beamora::testing
