#pragma once
// A folder of its own for one test's files, and reading them back.

#include <filesystem>
#include <string>

namespace beamora::testing {

// "<temp>/<name>_<pid>", made empty (a leftover of an earlier run is
// removed) and removed with the object.
struct TempDir {
  explicit TempDir(const std::string& name);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace beamora::testing
