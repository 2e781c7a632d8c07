#pragma once
// The Wi-Fi interface module. Jobs hold only a weak reference: a job that
// runs after the module has gone logs a warning and emits nothing. Made only
// by its factory, so always owned by a shared_ptr.

#include <memory>
#include <mutex>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/wifi_interface/system_wifi.h"
#include "marl/wifi_interface/wifi_interface.h"

namespace marl::wifi_interface {

class WifiInterfaceImpl : public WifiInterface, public std::enable_shared_from_this<WifiInterfaceImpl> {
 public:
  WifiInterfaceImpl();
  ~WifiInterfaceImpl() override;

  // Makes the pool (a pool made before is released).
  void OnStart() override;
  void OnStop() override {}
  WifiInterfaceSignals& GetSignals() override { return m_signals; }
  bool ConnectTarget(const WifiInfo& info) override;
  bool DisconnectTarget(const std::string& ssid) override;

  // 1, 2 and 3 pass; any other code is signalled as 0.
  static ActionCode Signalled(ActionCode code);
  // The system calls; tests put their own in place.
  struct System {
    std::function<WifiActionResult(const std::string&, const std::string&, bool)> join = JoinWifiNetwork;
    std::function<WifiActionResult(const std::string&)> leave = LeaveWifiNetwork;
  };
  void SetSystemForTest(System system) { m_system = std::move(system); }

 private:
  std::shared_ptr<marl::base::threading::Executor> Pool();

  WifiInterfaceSignals m_signals;
  std::mutex m_poolMutex;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_pool;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  System m_system;
};

}  // namespace marl::wifi_interface
