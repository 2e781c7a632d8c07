#pragma once
// A framework profile store of a test's own.

#include <string>

namespace beamora::testing {

// The process-wide profile store's folder and its factory and OEM folders as
// they are at construction, put back by the destructor: a test that points
// any of them elsewhere holds one, so that later tests in the same process
// find them as they were.
class ProfileRestore {
 public:
  ProfileRestore();
  ~ProfileRestore();
  ProfileRestore(const ProfileRestore&) = delete;
  ProfileRestore& operator=(const ProfileRestore&) = delete;

  // Puts them back now; the destructor then does nothing more.
  void Restore();

 private:
  std::string m_store, m_factory, m_oem;
  bool m_restored = false;
};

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
  // The stored text of `key` (letters, digits, '.', '_' and '-' only) as the
  // sqlite3 program reads the store's database: "" when the key is absent,
  // "<no store>" before the store made its database.
  std::string StoredValue(const std::string& key) const;

 private:
  ProfileRestore m_restore;
  std::string m_root;
};

}  // namespace beamora::testing
