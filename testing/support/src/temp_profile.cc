/*
 * Points the process-wide profile settings at a throwaway folder for the life of an object, then
 * puts the earlier paths back. The earlier paths are read when the restoring member is
 * constructed, which happens before the constructor body changes them. A stored value is read from
 * the database file itself with the sqlite3 program, not through the profile library.
 */
#include "beamora/testing/temp_profile.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "beamora/testing/process.h"
#include "marl/base/profile/profile.h"

namespace beamora::testing {

ProfileRestore::ProfileRestore()
    : m_store(marl::base::profile::GetProfileFolder()),
      m_factory(marl::base::profile::GetBaseFactoryPath()),
      m_oem(marl::base::profile::GetOemFactoryPath()) {}

ProfileRestore::~ProfileRestore() { Restore(); }

void ProfileRestore::Restore() {
  // TempProfile's destructor restores by hand, and the member's own destructor calls this again;
  // the flag makes the second call do nothing.
  if (std::exchange(m_restored, true)) return;
  marl::base::profile::SetProfileFolder(m_store);
  marl::base::profile::SetBaseFactoryPath(m_factory);
  marl::base::profile::SetOemFactoryPath(m_oem);
}

TempProfile::TempProfile() {
  std::string pattern = (std::filesystem::temp_directory_path() / "beamora-profile-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real path once it succeeds.
  if (mkdtemp(pattern.data()) != nullptr) m_root = pattern;
  std::filesystem::create_directories(m_root + "/store");
  std::filesystem::create_directories(m_root + "/factory");
  marl::base::profile::SetBaseFactoryPath(m_root + "/factory");
  marl::base::profile::SetOemFactoryPath("");
  marl::base::profile::SetProfileFolder(m_root + "/store");
}

TempProfile::~TempProfile() {
  m_restore.Restore();  // the store lets go of its files before they go
  std::error_code ignored;
  if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
}

std::string TempProfile::StoredValue(const std::string& key) const {
  const bool plain = std::all_of(key.begin(), key.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '.' || c == '_' || c == '-';
  });
  // The key goes unescaped into SQL within a shell command, where a quote would change the
  // command's meaning.
  if (!plain) return "<key not plain>";
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(m_root, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() != "profile.db") continue;
    int status = -1;
    std::string value = ShellOutput(
        "sqlite3 '" + it->path().string() + "' \"SELECT value FROM profile WHERE key = '" + key + "'\"", &status);
    // Failures come back as texts in angle brackets, which a test's comparison then shows. A key
    // that is not stored gives an empty string, since the query succeeds without rows.
    if (status != 0) return "<sqlite3 failed>";
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
  }
  return "<no store>";
}

}  // namespace beamora::testing
