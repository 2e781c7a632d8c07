#pragma once
// What sox reads from a sound file: its samples as 16-bit integers and
// soxi's answers.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/command.h"

namespace marl::audio::test {

// `scratch` receives sox's raw output.
inline std::vector<int16_t> SoxSamples(const std::string& file, const std::string& scratch) {
  EXPECT_EQ(beamora::testing::RunCommand({"sox", "-D", file, "-t", "raw", "-e", "signed", "-b", "16", scratch}).exitCode,
            0);
  std::ifstream in(scratch, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// soxi's answer for one option ("-r", "-c", "-s"), without the line end.
inline std::string Soxi(const std::string& option, const std::string& file) {
  auto r = beamora::testing::RunCommand({"soxi", option, file});
  while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' ')) r.output.pop_back();
  return r.output;
}

}  // namespace marl::audio::test
