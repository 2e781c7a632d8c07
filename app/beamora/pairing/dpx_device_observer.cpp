#include "pairing/dpx_device_observer.h"

#include "marlui/log.h"

namespace {
constexpr const char* kTag = "ProjectionShareLogic";
}  // namespace

DpxDeviceObserver::DpxDeviceObserver() {
  qRegisterMetaType<marl::dpx_device::ConnectionState>("marl::dpx_device::ConnectionState");
  qRegisterMetaType<marl::dpx_device::DpxWifiInfo>("marl::dpx_device::DpxWifiInfo");
  qRegisterMetaType<marl::dpx_device::DetectWorkMode>("marl::dpx_device::DetectWorkMode");
}

std::shared_ptr<DpxDeviceObserver> DpxDeviceObserver::GetInstance() {
  static const std::shared_ptr<DpxDeviceObserver> instance = std::make_shared<DpxDeviceObserver>();
  return instance;
}

void DpxDeviceObserver::onDeviceChanged() {
  MARLUI_LOG_INFO(kTag, "DpxDeviceObserver OnDeviceChanged");
  emit SignalOnDeviceChanged();
}

void DpxDeviceObserver::onConnectionStateChanged(marl::dpx_device::ConnectionState state) {
  MARLUI_LOG_INFO(kTag, "DpxDeviceObserver OnConnectionStateChanged state: {}", static_cast<int>(state));
  emit SignalConnectionStateChanged(state);
}

void DpxDeviceObserver::onRequestConnectionWifiInfo(const marl::dpx_device::DpxWifiInfo& info) {
  MARLUI_LOG_INFO(kTag, "DpxDeviceObserver OnRequestConnectionWifiInfo channel: {},ssid {}", info.iChannel,
                  info.strSsid);
  emit SignalRequestConnectionWifiInfo(info);
}

void DpxDeviceObserver::onHostSiteNameChanged() {
  MARLUI_LOG_INFO(kTag, "DpxDeviceObserver OnHostSiteNameChanged");
  emit SignalHostSiteNameChanged();
}

void DpxDeviceObserver::onDetectWorkModeChanged(marl::dpx_device::DetectWorkMode mode) {
  MARLUI_LOG_INFO(kTag, "DpxDeviceObserver OnDetectWorkModeChanged");
  emit SignalDetectWorkModeChanged(mode);
}

void DpxDeviceObserver::onDpSupportStateChanged(bool support) {
  MARLUI_LOG_INFO(kTag, "DpxDeviceObserver OnDpSupportStateChanged support:{}", support);
  emit SignalDpSupportStateChanged(support);
}
