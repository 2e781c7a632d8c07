// The framework headers name parameters "signals": before any Qt header.
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer_sync_api.h"
#include "marl/dpx_device/dpx_device_api.h"
// clang-format off
#include "pairing/wifi_connect_action.h"
// clang-format on

#include <chrono>
#include <utility>

#include "marlui/log.h"
#include "platform/linux/desktop_helpers.h"

namespace {
constexpr const char* kTag = "WifiConnectCallBack";
constexpr std::chrono::milliseconds kSettle{5000};
constexpr int kRoomPort = 64305;
constexpr int kProbeTimeoutMs = 5000;
}  // namespace

WifiConnectAction::WifiConnectAction(std::wstring ssid, std::wstring password)
    : m_strSsid(std::move(ssid)), m_strPassword(std::move(password)) {}

// The join's own answer is only logged. Even after a failed join the settle and the probe still
// run, so a room host that answers over another network counts as success.
void WifiConnectAction::doTask() {
  MARLUI_LOG_INFO(kTag, "doTask WlanConnect");
  const bool joined = ConnectWifi(m_strSsid, m_strPassword, true);
  MARLUI_LOG_INFO(kTag, "WlanConnect ret [{}]", joined);
  try {
    // Runs before the device info is read, so the probe goes to the host address reported after
    // the join attempt, not before it.
    marl::base::threading::Fiber::SleepFor(kSettle);
  } catch (...) {
    // A stopping framework cuts the settle short; the probe still answers.
  }
  const std::string hostIp = marl::dpx_device::GetDpxDeviceInfo().value.strHostIp;
  const auto reachable = marl::cast_transfer::DetectNetworkReachable(hostIp, kRoomPort, kProbeTimeoutMs);
  MARLUI_LOG_INFO(kTag, "DetectNetworkReachable ret [{}] [{}]", reachable.code, reachable.value);
  // Only the probe's value decides; its code goes to the log line above and is not kept.
  m_bResult = reachable.value;
}

void WifiConnectCallBack::SetWifiConnect(const std::wstring& ssid, const std::wstring& password) {
  MARLUI_LOG_INFO(kTag, "SetWifiConnect");
  auto* action = new WifiConnectAction(ssid, password);
  action->setNeedCommonLog(false);
  // From here the pool owns the action, so it must not be touched afterwards.
  UITaskAction_AddTask(action, this, 0);
}

void WifiConnectCallBack::OnTaskFinish(qTaskAction* action) {
  MARLUI_LOG_INFO(kTag, "WifiConnectCallBack TaskFinish");
  const auto* join = dynamic_cast<WifiConnectAction*>(action);
  // Emits for each finished task; an action of another type gives false instead of no answer.
  emit SignalWifiConnect(join && join->GetResult());
}
