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

// Which time a run keeps: its adjusted real time, or (kCpuUnlessManual) its
// CPU time unless it is timed by hand ("manual_time" in its name), whose time
// is reported as real time.
enum class RatioTime { kReal, kCpuUnlessManual };

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(RatioTime time = RatioTime::kReal) : m_time(time) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const bool real = m_time == RatioTime::kReal || run.benchmark_name().find("manual_time") != std::string::npos;
      Times()[run.benchmark_name()] = real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    }
  }
  // Kept time per benchmark name, also for times a benchmark adds itself.
  static std::map<std::string, double>& Times() {
    static std::map<std::string, double> times;
    return times;
  }

 private:
  RatioTime m_time;
};

// "<what>: <measured / anchor>x of the anchor (goal <goal>)"; nothing when either is missing.
inline void PrintRatio(const char* what, const std::string& measured, const std::string& anchor, const char* goal) {
  auto& t = RatioReporter::Times();
  if (!t.count(measured) || !t.count(anchor) || t[anchor] <= 0) return;
  std::printf("%s: %.2fx of the anchor (goal %s)\n", what, t[measured] / t[anchor], goal);
}

// The same with the goal "<= <goal>x".
inline void PrintRatio(const char* what, const std::string& measured, const std::string& anchor, double goal) {
  char text[32];
  std::snprintf(text, sizeof text, "<= %.1fx", goal);
  PrintRatio(what, measured, anchor, text);
}

}  // namespace beamora::testing
