#pragma once
// The device-management module over the test's connection manager, its
// profile pointing at the simulator's dispatcher, with its signals recorded.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dispatcher_fixture.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/devman/devman_impl.h"

namespace marl::connection::test {

class ModuleTest : public DispatcherTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes and starts the module (SetUp does unless ModuleLater is true).
  void StartModule();
  virtual bool ModuleLater() const { return false; }

  // The logged requests of the module's roads, by letter in arrival order:
  // R registration, H heartbeat, P checksync, Q configuration poll, S session report.
  std::string Road() const;
  // Requests whose path is `path` (or, with `prefix`, starts with it).
  std::vector<nlohmann::json> At(const std::string& path, bool prefix = false) const;
  marl::devman::RegisterInfo Info() const;
  // The data platform among the services and the simulator keeping its event
  // uploads in `folder`; the decoder missing is a fixture failure (callers
  // check IsSkipped and HasFatalFailure).
  void CaptureEvents(const std::string& folder);

  struct Seen {
    std::vector<int> states;
    std::vector<bool> enables;
    std::vector<std::string> hosts;
    std::vector<bool> behaviours;
    int reLogins = 0;
    int dumps = 0;
    int uploaded = 0;
    std::vector<bool> captures;
    std::vector<marl::devman::PushPackageInfo> packages;
    std::vector<std::map<int, std::vector<marl::devman::SyncItemResponse>>> items;
  };
  Seen Signals() const;

  std::shared_ptr<common::devman::DevmanImpl> m_module;

 private:
  mutable std::mutex m_mutex;
  Seen m_seen;
  std::vector<base::threading::ScopedSignalConnection> m_watch;
};

}  // namespace marl::connection::test
