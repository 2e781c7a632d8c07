/*
 * Makes a scratch folder named after the process id that lives as long as its object, and reads
 * whole files into strings.
 */
#include "beamora/testing/temp_dir.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace beamora::testing {

TempDir::TempDir(const std::string& name)
    : path(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
  std::error_code ignored;
  // What an earlier process with the same id left is cleared first. Two objects of one name in a
  // process would share, and clear, the same folder.
  std::filesystem::remove_all(path, ignored);
  std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace beamora::testing
