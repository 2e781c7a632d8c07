#pragma once
// The multicast-DNS discovery events as Qt signals. The framework calls the
// observer operations on its callback executor; each handled one logs its
// line under "DiscoveryLogic" (when it has one) and emits its signal there,
// so receivers on the UI thread get the events queued, in emission order.
// The signals carry no arguments; events emitted while nobody is connected
// are lost.

// The framework headers name variables "signals" and "slots", which Qt may
// have made keywords already.
#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/cast_transfer/cast_transfer_observer.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")
// clang-format off
#include <QObject>
// clang-format on

#include <memory>
#include <string>
#include <vector>

Q_DECLARE_INTERFACE(marl::cast_transfer::DiscoveryObserver, "marl::cast_transfer::DiscoveryObserver")

class DiscoveryObserver : public QObject, public marl::cast_transfer::DiscoveryObserver {
  Q_OBJECT
  Q_INTERFACES(marl::cast_transfer::DiscoveryObserver)

 public:
  // Use GetInstance.
  DiscoveryObserver() = default;

  // The one instance, created on the first call (UI thread) and kept until
  // the process ends.
  static std::shared_ptr<DiscoveryObserver> GetInstance();

  void onDeviceDiscoveryFinish(int code, const std::string& message) override;
  void onDeviceInfoUpdate() override;
  // Does nothing.
  void onDeviceDiscoveryInfoUpdate(const std::vector<marl::cast_transfer::DeviceDiscoveryInfo>& infos) override;

 signals:
  void SignalOnDeviceDiscoveryFinish();
  void SignalOnDeviceInfoUpdate();
};
