#pragma once
// The framework started for a UI test: a fresh work path (profile and logs
// inside it) with the shipped factory profile, Start("") awaited while the
// UI thread keeps processing events. UI thread only.

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "beamora/testing/wait.h"
#include "marl/base/profile/profile.h"

namespace beamora::testing {

class UiFramework {
 public:
  // Sets the work path and the profile folder inside a new temporary folder
  // and calls Entry2::Create.
  UiFramework();
  // Stop, then Destroy (each only when still due).
  ~UiFramework();
  UiFramework(const UiFramework&) = delete;
  UiFramework& operator=(const UiFramework&) = delete;

  // Entry2::Start("") and waits for its answer; success is 900200.
  ::testing::AssertionResult Start(std::chrono::milliseconds limit = kDefaultWaitLimit);
  void Stop();
  void Destroy();

  // A machine-wide profile override (what the application's settings read).
  template <typename T>
  bool SetProfile(const std::string& key, const T& value) {
    return marl::base::profile::ProfileSet(key, value);
  }
  QString WorkPath() const { return m_dir.path(); }

 private:
  QTemporaryDir m_dir;
  bool m_started = false;
  bool m_destroyed = false;
};

}  // namespace beamora::testing
