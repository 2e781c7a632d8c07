#include "beamora/testing/temp_profile.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "marl/base/profile/profile.h"

namespace beamora::testing {

TempProfile::TempProfile()
    : m_oldStore(marl::base::profile::GetProfileFolder()),
      m_oldFactory(marl::base::profile::GetBaseFactoryPath()),
      m_oldOem(marl::base::profile::GetOemFactoryPath()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "beamora-profile-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) m_root = pattern;
  std::filesystem::create_directories(m_root + "/store");
  std::filesystem::create_directories(m_root + "/factory");
  marl::base::profile::SetBaseFactoryPath(m_root + "/factory");
  marl::base::profile::SetOemFactoryPath("");
  marl::base::profile::SetProfileFolder(m_root + "/store");
}

TempProfile::~TempProfile() {
  marl::base::profile::SetProfileFolder(m_oldStore);
  marl::base::profile::SetBaseFactoryPath(m_oldFactory);
  marl::base::profile::SetOemFactoryPath(m_oldOem);
  std::error_code ignored;
  if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
}

}  // namespace beamora::testing
