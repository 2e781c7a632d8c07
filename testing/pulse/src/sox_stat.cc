#include "beamora/testing/sox_stat.h"

#include <cstdint>
#include <fstream>

#include "beamora/testing/command.h"

namespace beamora::testing {

namespace {

double Number(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return -1;
  try {
    return std::stod(text.substr(at + label.size()));
  } catch (...) {
    return -1;
  }
}

}  // namespace

SoxStat SoxRawStat(const std::string& file, int rate, int channels, const std::vector<std::string>& effects) {
  std::vector<std::string> argv = {"sox", "-t", "raw", "-r", std::to_string(rate), "-e", "signed", "-b", "16",
                                   "-c", std::to_string(channels), file, "-n", "remix", "1"};
  argv.insert(argv.end(), effects.begin(), effects.end());
  argv.push_back("stat");
  const auto r = RunCommand(argv);
  SoxStat stat;
  stat.frequency = Number(r.output, "Rough   frequency:");
  stat.rms = Number(r.output, "RMS     amplitude:");
  return stat;
}

bool WriteRawSamples(const std::string& path, const std::vector<int16_t>& samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  return static_cast<bool>(out);
}

bool MakeToneFile(const std::string& path, int frequency, double seconds, int rate, int channels, double gain) {
  const auto r = RunCommand({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", path,
                             "synth", std::to_string(seconds), "sine", std::to_string(frequency), "vol",
                             std::to_string(gain)});
  return r.exitCode == 0;
}

}  // namespace beamora::testing
