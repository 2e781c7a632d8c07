#pragma once
// The pod device events as Qt signals. The framework calls the observer
// operations on its callback executor (the DP support change while its
// emitter waits); each logs one line under "ProjectionShareLogic" and emits
// its signal there, so receivers on the UI thread get the events queued, in
// emission order. Events emitted while nobody is connected are lost. The
// Wi-Fi request logs the channel and the SSID only.

// The framework headers name parameters "signals", which Qt may have made a
// keyword already.
#pragma push_macro("signals")
#undef signals
#include "marl/dpx_device/dpx_device_observer.h"
#include "marl/dpx_device/dpx_device_types.h"
#pragma pop_macro("signals")
// clang-format off
#include <QObject>
// clang-format on

#include <memory>

Q_DECLARE_INTERFACE(marl::dpx_device::DpxDeviceEventObserver, "marl::dpx_device::DpxDeviceEventObserver")

class DpxDeviceObserver : public QObject, public marl::dpx_device::DpxDeviceEventObserver {
  Q_OBJECT
  Q_INTERFACES(marl::dpx_device::DpxDeviceEventObserver)

 public:
  // Registers the record and the enumerations the signals carry; use GetInstance.
  DpxDeviceObserver();

  // The one instance, created on the first call (UI thread) and kept until
  // the process ends.
  static std::shared_ptr<DpxDeviceObserver> GetInstance();

  void onDeviceChanged() override;
  void onConnectionStateChanged(marl::dpx_device::ConnectionState state) override;
  void onRequestConnectionWifiInfo(const marl::dpx_device::DpxWifiInfo& info) override;
  void onHostSiteNameChanged() override;
  void onDetectWorkModeChanged(marl::dpx_device::DetectWorkMode mode) override;
  void onDpSupportStateChanged(bool support) override;

 signals:
  void SignalOnDeviceChanged();
  void SignalConnectionStateChanged(marl::dpx_device::ConnectionState state);
  void SignalRequestConnectionWifiInfo(marl::dpx_device::DpxWifiInfo info);
  void SignalHostSiteNameChanged();
  void SignalDetectWorkModeChanged(marl::dpx_device::DetectWorkMode mode);
  void SignalDpSupportStateChanged(bool support);
};
