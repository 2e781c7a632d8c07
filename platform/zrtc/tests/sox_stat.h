#pragma once

// What sox's `stat -freq` reads in a WAV file, its channels mixed.

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "beamora/testing/command.h"

namespace zrtc::test {

struct SoxStat {
  bool ok = false;
  double peakHz = 0;        // frequency of the strongest bin
  double maxAmplitude = 0;  // of full scale
  double rmsAmplitude = 0;  // of full scale
};

// Of a WAV file, or of 16-bit raw samples at `rawRate` (mono) when given.
inline SoxStat SoxStatOf(const std::string& file, int rawRate = 0) {
  std::vector<std::string> argv = {"/usr/bin/sox"};
  if (rawRate > 0) argv.insert(argv.end(), {"-t", "raw", "-r", std::to_string(rawRate), "-e", "signed", "-b", "16", "-c", "1"});
  argv.insert(argv.end(), {file, "-n", "remix", "-", "stat", "-freq"});  // channels mixed: stat reads one
  const auto r = beamora::testing::RunCommand(argv, {}, std::chrono::seconds(60));
  SoxStat stat;
  stat.ok = r.exitCode == 0;
  double peakPower = -1;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    double hz = 0, power = 0;
    if (std::sscanf(line.c_str(), "%lf %lf", &hz, &power) == 2 && power > peakPower) {
      peakPower = power;
      stat.peakHz = hz;
    }
    if (line.rfind("Maximum amplitude:", 0) == 0) stat.maxAmplitude = std::stod(line.substr(18));
    if (line.rfind("RMS     amplitude:", 0) == 0) stat.rmsAmplitude = std::stod(line.substr(18));
  }
  return stat;
}

}  // namespace zrtc::test
