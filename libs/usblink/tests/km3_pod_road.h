#pragma once
// The pieces of the pod service's road that its acceptance tests share:
// file contents, their digests by an independent tool, and km3_probe as the
// second process (KM3_PROBE_PROGRAM names it).

#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "beamora/testing/process.h"

namespace usblink_test {

inline std::vector<uint8_t> Pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 9));
  return bytes;
}

inline void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

inline std::string Sha256(const std::filesystem::path& path) {
  int status = -1;
  const std::string out = beamora::testing::ShellOutput("sha256sum '" + path.string() + "'", &status);
  return status == 0 ? out.substr(0, 64) : "sha256sum failed";
}

// The 16-bit exit status of a probe run.
inline int Probe(const std::string& arguments, std::string* output = nullptr) {
  int status = -1;
  const std::string out = beamora::testing::ShellOutput(std::string(KM3_PROBE_PROGRAM) + " " + arguments, &status);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace usblink_test
