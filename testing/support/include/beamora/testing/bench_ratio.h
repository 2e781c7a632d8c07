#pragma once
// Benchmark ratios against their anchors: a console reporter that keeps each
// run's adjusted real time by benchmark name, and the line that prints one
// measured run against its anchor. Header-only: benchmark programs link
// Google Benchmark themselves.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace beamora::testing {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (!run.error_occurred) Times()[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  // Adjusted real time per benchmark name, also for times a benchmark adds itself.
  static std::map<std::string, double>& Times() {
    static std::map<std::string, double> times;
    return times;
  }
};

// "<what>: <measured / anchor>x of the anchor (goal <= <goal>x)"; nothing when either is missing.
inline void PrintRatio(const char* what, const std::string& measured, const std::string& anchor, double goal) {
  auto& t = RatioReporter::Times();
  if (!t.count(measured) || !t.count(anchor) || t[anchor] <= 0) return;
  std::printf("%s: %.2fx of the anchor (goal <= %.1fx)\n", what, t[measured] / t[anchor], goal);
}

}  // namespace beamora::testing
