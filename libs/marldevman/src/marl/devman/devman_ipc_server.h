#pragma once
// The main application's side of the device-management IPC: serves the six
// requests "/marl/devman/Devman/<operation>" by calling the process's
// Devman module (looked up per request) and publishes its host changes on
// "/marl/devman/Devman/GetSignals" as
// {"signal":"onDispatcherHostChanged","data":{"host":…}}.
//
// Requests arrive on the app-communication module's delivery thread; each is
// answered from a job of the logic executor, where the module runs (an alarm
// upload thus blocks no other request). A failing operation fails the
// request with its code and message; no module answers 902001.

#include <vector>

#include "marl/base/threading/signal_connection.h"

namespace marl::devman {

class DevmanIpcServer {
 public:
  // Without an app-communication module: serves and publishes nothing.
  DevmanIpcServer();
  DevmanIpcServer(const DevmanIpcServer&) = delete;
  DevmanIpcServer& operator=(const DevmanIpcServer&) = delete;

 private:
  std::vector<base::threading::ScopedSignalConnection> m_connections;
};

}  // namespace marl::devman
