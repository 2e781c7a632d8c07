#pragma once
// A shell command as a benchmark's anchor, timed by hand.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "beamora/testing/process.h"

namespace beamora::bench {

// Runs `command` once per iteration, timed by hand; false after a failure.
inline bool RunTimed(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    beamora::testing::ShellOutput(command, &status);
    if (status != 0) {
      state.SkipWithError("command failed");
      return false;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return true;
}

}  // namespace beamora::bench
