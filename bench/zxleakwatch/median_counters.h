#pragma once
// The detector's benchmarks time anchor and measured work side by side inside
// one benchmark and report both as counters; this reporter keeps, per
// benchmark, each counter's median over the repetitions for the summary lines.

#include <map>
#include <string>
#include <vector>

#include "beamora/testing/bench_ratio.h"

namespace zxleakwatch::bench {

class MedianCounters : public beamora::testing::RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      auto& kept = m_medians[run.run_name.str()];
      for (const auto& [name, counter] : run.counters) kept[name] = counter.value;
    }
  }
  // Benchmark name (without the aggregate's suffix) -> counter -> median.
  const std::map<std::string, std::map<std::string, double>>& Medians() const { return m_medians; }

 private:
  std::map<std::string, std::map<std::string, double>> m_medians;
};

}  // namespace zxleakwatch::bench
