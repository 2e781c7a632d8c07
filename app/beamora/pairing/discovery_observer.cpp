#include "pairing/discovery_observer.h"

#include "marlui/log.h"

namespace {
constexpr const char* kTag = "DiscoveryLogic";
}  // namespace

std::shared_ptr<DiscoveryObserver> DiscoveryObserver::GetInstance() {
  static const std::shared_ptr<DiscoveryObserver> instance = std::make_shared<DiscoveryObserver>();
  return instance;
}

void DiscoveryObserver::onDeviceDiscoveryFinish(int code, const std::string&) {
  MARLUI_LOG_INFO(kTag, "DiscoveryObserver OnDeviceDiscoveryFinish: {}", code);
  emit SignalOnDeviceDiscoveryFinish();
}

void DiscoveryObserver::onDeviceInfoUpdate() {
  MARLUI_LOG_INFO(kTag, "DiscoveryObserver OnDeviceInfoUpdate");
  emit SignalOnDeviceInfoUpdate();
}

void DiscoveryObserver::onDeviceDiscoveryInfoUpdate(const std::vector<marl::cast_transfer::DeviceDiscoveryInfo>&) {}
