#pragma once

// The upgrade hand-shake between a master and a slave application over the
// framework's app communication. Bodies are compact JSON with sorted keys.
// The server lives in the master beside its module; the client in the slave.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "marl/app_communication/app_helper.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/upgrade/upgrade.h"

namespace marl::upgrade {

inline constexpr const char* kUpgradeIpcPrefix = "/marl/upgrade/Upgrade/";

// Answers the slave's four requests with the master module's operations (run
// on the logic executor, where the module lives) and publishes its signals
// 6-8 on ".../GetSignals". The framework's app communication has already
// refused peers of another user.
class UpgradeIpcServer {
 public:
  UpgradeIpcServer(std::weak_ptr<Upgrade> module, std::shared_ptr<marl::app_communication::AppHelper> helper);
  ~UpgradeIpcServer();
  UpgradeIpcServer(const UpgradeIpcServer&) = delete;
  UpgradeIpcServer& operator=(const UpgradeIpcServer&) = delete;

 private:
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::vector<marl::base::threading::SignalConnection> m_connections;
};

// The slave's channel to the master `peer`. Requests block the calling
// thread until the master answers (the app communication's limits apply).
class UpgradeIpcClient : public std::enable_shared_from_this<UpgradeIpcClient> {
 public:
  // `appMode` picks the signals followed: the package hand-shake for
  // "zmrSlave" and "castScreenSlave", the busy status for every other.
  UpgradeIpcClient(std::string peer, std::shared_ptr<marl::app_communication::AppHelper> helper,
                   std::weak_ptr<Upgrade> local, std::string appMode);
  ~UpgradeIpcClient();
  UpgradeIpcClient(const UpgradeIpcClient&) = delete;
  UpgradeIpcClient& operator=(const UpgradeIpcClient&) = delete;

  // Follows the master's signals; a master that cannot be reached is logged
  // and then simply sends nothing.
  void Subscribe();
  bool GetBusyStatus();
  void ReportSlaveVersion(const std::string& version);
  void ReadyToUpgrade(bool ready, const std::string& version);
  // Hands `version` to the local module, then acknowledges it to the master.
  void ConfirmReceived(const std::string& version);

  marl::base::threading::AsyncSignal<bool> onBusyStatusChanged;

 private:
  void Dispatch(const std::string& message);
  std::string Send(const std::string& name, const nlohmann::json& body);

  std::string m_peer;
  std::shared_ptr<marl::app_communication::AppHelper> m_helper;
  std::weak_ptr<Upgrade> m_local;
  std::string m_appMode;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::uint64_t m_subscription = 0;
  std::map<std::string, std::function<void(const nlohmann::json&)>> m_handlers;
};

}  // namespace marl::upgrade
