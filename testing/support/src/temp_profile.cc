#include "beamora/testing/temp_profile.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "marl/base/profile/profile.h"

namespace beamora::testing {

ProfileRestore::ProfileRestore()
    : m_store(marl::base::profile::GetProfileFolder()),
      m_factory(marl::base::profile::GetBaseFactoryPath()),
      m_oem(marl::base::profile::GetOemFactoryPath()) {}

ProfileRestore::~ProfileRestore() { Restore(); }

void ProfileRestore::Restore() {
  if (std::exchange(m_restored, true)) return;
  marl::base::profile::SetProfileFolder(m_store);
  marl::base::profile::SetBaseFactoryPath(m_factory);
  marl::base::profile::SetOemFactoryPath(m_oem);
}

TempProfile::TempProfile() {
  std::string pattern = (std::filesystem::temp_directory_path() / "beamora-profile-XXXXXX").string();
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

}  // namespace beamora::testing
