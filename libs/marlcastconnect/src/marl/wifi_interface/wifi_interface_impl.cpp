#include "marl/wifi_interface/wifi_interface_impl.h"

#include "marl/base/exception/marl_exception.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"

namespace marl::wifi_interface {

WifiInterfaceImpl::WifiInterfaceImpl() : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.wifi_interface")) {}

WifiInterfaceImpl::~WifiInterfaceImpl() = default;

void WifiInterfaceImpl::OnStart() {
  auto pool = std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.cast_connect.wifi_action", 1);
  std::lock_guard<std::mutex> lock(m_poolMutex);
  m_pool = std::move(pool);
}

std::shared_ptr<marl::base::threading::Executor> WifiInterfaceImpl::Pool() {
  std::lock_guard<std::mutex> lock(m_poolMutex);
  if (!m_pool) {
    throw marl::base::exception::MarlException(marl::base::result::kModuleNotInitText,
                                               marl::base::result::kModuleNotInit);
  }
  return m_pool;
}

ActionCode WifiInterfaceImpl::Signalled(ActionCode code) {
  return code == kActionSuccess || code == kActionFailure || code == kActionPassThrough ? code : kActionNone;
}

bool WifiInterfaceImpl::ConnectTarget(const WifiInfo& info) {
  auto pool = Pool();
  std::weak_ptr<WifiInterfaceImpl> weak = weak_from_this();
  marl::base::threading::Fiber::Async(
      [weak, info, logger = m_logger] {
        auto self = weak.lock();
        if (!self) {
          logger->Warn("failed to Connect wifi Target, wifiinterface Impl is null.");
          return;
        }
        const WifiActionResult result = self->m_system.join(info.strSsid, info.strPassword, info.bHidden);
        self->m_signals.onWifiConnectFinish(Signalled(result.eCode), result.strMessage);
      },
      pool, "wifi_interface.ConnectTarget");
  return true;
}

bool WifiInterfaceImpl::DisconnectTarget(const std::string& ssid) {
  auto pool = Pool();
  std::weak_ptr<WifiInterfaceImpl> weak = weak_from_this();
  marl::base::threading::Fiber::Async(
      [weak, ssid, logger = m_logger] {
        auto self = weak.lock();
        if (!self) {
          logger->Warn("failed to Disconnect wifi Target, wifiinterface Impl is null.");
          return;
        }
        const WifiActionResult result = self->m_system.leave(ssid);
        self->m_signals.onWifiDisconnectFinish(Signalled(result.eCode), result.strMessage);
      },
      pool, "wifi_interface.DisconnectTarget");
  return true;
}

}  // namespace marl::wifi_interface
