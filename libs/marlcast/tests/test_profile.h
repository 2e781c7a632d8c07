#pragma once

// Every test of the program reads and writes a profile store of its own in a
// temporary folder; the factory defaults are the shipped list beside
// libmarlbase.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "marl/base/profile/profile.h"

namespace marl::cast::test {

class TemporaryProfile {
 public:
  TemporaryProfile() {
    char pattern[] = "/tmp/marlcast_profile_XXXXXX";
    m_folder = mkdtemp(pattern);
    marl::base::profile::SetProfileFolder(m_folder);
  }
  ~TemporaryProfile() {
    marl::base::profile::SetProfileFolder("");
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  TemporaryProfile(const TemporaryProfile&) = delete;
  TemporaryProfile& operator=(const TemporaryProfile&) = delete;

 private:
  std::string m_folder;
};

}  // namespace marl::cast::test
