#pragma once
// A framework profile store of a test's own.

#include <string>

namespace beamora::testing {

// For its lifetime the process-wide profile store lives in a new temporary
// folder, with an empty factory list (no shipped defaults) and no OEM list;
// the previous folders come back at the end and the temporary one is removed.
class TempProfile {
 public:
  TempProfile();
  ~TempProfile();
  TempProfile(const TempProfile&) = delete;
  TempProfile& operator=(const TempProfile&) = delete;

  const std::string& folder() const { return m_root; }

 private:
  std::string m_root;
  std::string m_oldStore, m_oldFactory, m_oldOem;
};

}  // namespace beamora::testing
