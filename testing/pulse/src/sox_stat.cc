/*
 * Measures and makes test audio by running the sox and ffmpeg programs and reading their text
 * reports. The functions that return a SoxStat build just the input part of a sox command line;
 * Stat adds the effects, runs it and picks figures out of the output. Silence is found in the same
 * way from ffmpeg's log, while the tone makers judge success by sox's exit code alone. No state is
 * kept between calls.
 */
#include "beamora/testing/sox_stat.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "beamora/testing/command.h"

namespace beamora::testing {

namespace {

// The label must match the report's inner spacing exactly. std::stod skips the padding after it
// and stops at the first character that is no number, so "RMS     amplitude:     0.353" gives
// 0.353. A missing label or unreadable figure gives -1.
double Number(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return -1;
  try {
    return std::stod(text.substr(at + label.size()));
  } catch (...) {
    return -1;
  }
}

// `sox <input> -n remix 1 <effects> stat [-freq]`.
SoxStat Stat(std::vector<std::string> argv, const std::vector<std::string>& effects, bool spectrum) {
  // The null output "-n" means no audio is written, and "remix 1" keeps the first input channel,
  // so a stereo file is measured on that channel alone.
  argv.insert(argv.end(), {"-n", "remix", "1"});
  argv.insert(argv.end(), effects.begin(), effects.end());
  argv.push_back("stat");
  if (spectrum) argv.push_back("-freq");
  const auto r = RunCommand(argv, {}, std::chrono::seconds(60));
  SoxStat stat;
  stat.frequency = Number(r.output, "Rough   frequency:");
  stat.rms = Number(r.output, "RMS     amplitude:");
  stat.maxAmplitude = Number(r.output, "Maximum amplitude:");
  if (spectrum) {
    // Starting below zero lets a line with power 0 count. Report lines that begin with a word fail
    // the two-number scan; of "440.0 5.1" and "880.0 0.2" the first wins and the peak is 440.
    double peakPower = -1;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      double hz = 0, power = 0;
      if (std::sscanf(line.c_str(), "%lf %lf", &hz, &power) == 2 && power > peakPower) {
        peakPower = power;
        stat.peakFrequency = hz;
      }
    }
  }
  return stat;
}

}  // namespace

SoxStat SoxRawStat(const std::string& file, int rate, int channels, const std::vector<std::string>& effects,
                   bool spectrum) {
  // Raw samples have no header, so rate, coding, width and channel count must stand before the
  // file name they describe.
  return Stat({"sox", "-t", "raw", "-r", std::to_string(rate), "-e", "signed", "-b", "16", "-c", std::to_string(channels),
               file},
              effects, spectrum);
}

SoxStat SoxFileStat(const std::string& file, bool spectrum, const std::vector<std::string>& effects) {
  return Stat({"sox", file}, effects, spectrum);
}

bool WriteRawSamples(const std::string& path, const std::vector<int16_t>& samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The size is in bytes, two per sample: 480 samples make 960 bytes, in the machine's own byte
  // order.
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  return static_cast<bool>(out);
}

bool MakeToneFile(const std::string& path, int frequency, double seconds, int rate, int channels, double gain) {
  const auto r = RunCommand({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", path,
                             "synth", std::to_string(seconds), "sine", std::to_string(frequency), "vol",
                             std::to_string(gain)});
  return r.exitCode == 0;
}

bool MakeToneSteps(const std::string& path, const std::vector<std::pair<int, double>>& steps, int rate, int channels,
                   double gain) {
  if (steps.empty()) return false;
  std::vector<std::string> argv{"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", path};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) argv.push_back(":");  // sox's next effects chain, appended to the same output
    // A step is (hertz, seconds), but synth wants the length first: {440, 1.0} becomes "synth
    // 1.000000 sine 440".
    argv.insert(argv.end(), {"synth", std::to_string(steps[i].second), "sine", std::to_string(steps[i].first), "vol",
                             std::to_string(gain)});
  }
  return RunCommand(argv).exitCode == 0;
}

std::vector<std::pair<double, double>> SilentRuns(const std::string& file, int rate, int channels, std::string* output) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin"};
  // A rate of 0 or less leaves the format options out, so ffmpeg reads the format from the file
  // itself.
  if (rate > 0) argv.insert(argv.end(), {"-f", "s16le", "-ar", std::to_string(rate), "-ac", std::to_string(channels)});
  argv.insert(argv.end(), {"-i", file, "-af", "silencedetect=n=-50dB:d=0.005", "-f", "null", "-"});
  const auto r = RunCommand(argv, {}, std::chrono::seconds(60));
  if (output) *output = r.output;
  std::vector<std::pair<double, double>> silences;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (const auto at = line.find("silence_start: "); at != std::string::npos) {
      // The end stays -1 until a silence_end line fills it in. The offsets 15 and 13 are the
      // lengths of the two labels with their trailing blank.
      silences.push_back({std::stod(line.substr(at + 15)), -1});
    } else if (const auto end = line.find("silence_end: "); end != std::string::npos && !silences.empty()) {
      silences.back().second = std::stod(line.substr(end + 13));
    }
  }
  return silences;
}

}  // namespace beamora::testing
