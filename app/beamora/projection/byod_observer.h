#pragma once
// The BYOD events as Qt signals. The framework calls the observer operations
// on its callback executor; each handled one logs one line under
// "ProjectionShareLogic" and emits its signal there, so receivers on the UI
// thread get the events queued, in emission order. Events emitted while
// nobody is connected are lost.

// The framework headers name parameters "signals", which Qt may have made a
// keyword already.
#pragma push_macro("signals")
#undef signals
#include "marl/byod/byod_observer.h"
#include "marl/byod/byod_types.h"
#pragma pop_macro("signals")
// clang-format off
#include <QObject>
// clang-format on

#include <memory>
#include <vector>

Q_DECLARE_INTERFACE(marl::byod::ByodObserver, "marl::byod::ByodObserver")

class ByodObserver : public QObject, public marl::byod::ByodObserver {
  Q_OBJECT
  Q_INTERFACES(marl::byod::ByodObserver)

 public:
  // Registers the records and enumerations the signals carry; use GetInstance.
  ByodObserver();

  // The one instance, created on the first call (UI thread) and kept until
  // the process ends.
  static std::shared_ptr<ByodObserver> GetInstance();

  void onByodAvailable(bool available) override;
  void onByodHostCapability(const std::vector<marl::byod::ByodHostCapability>& capabilities) override;
  // Ignored.
  void onByodState(marl::byod::ByodState state) override;
  void onByodCapability(const marl::byod::ByodCapability& capability) override;
  void onByodStatusInfoChanged(const marl::byod::ByodStatusInfo& status) override;
  void onDriverInstallState(marl::byod::DriverInstallState state, bool success) override;
  // Ignored.
  void onAudioTalkIdChanged(int talkId) override;
  void onByodStateEx(marl::byod::ByodState state, marl::byod::ByodErrorState error) override;
  void onAudioDriverInstallState(marl::byod::DriverInstallState state, bool success) override;
  // Ignored.
  void onByodConnectState(marl::byod::ConnectServerState state, int channelId) override;
  void onByodAvailableState(marl::byod::ByodAvailableState state) override;
  void onDriverNeedReboot() override;

 signals:
  void SignalByodAvailable(bool bByodAvailable);
  void SignalByodHostCapability(std::vector<marl::byod::ByodHostCapability> capability);
  void SignalByodCapability(marl::byod::ByodCapability capability);
  void SignalByodStatusInfoChanged(marl::byod::ByodStatusInfo status);
  void SignalOnDriverInstallState(marl::byod::DriverInstallState state, bool success);
  void SignalByodStateEx(marl::byod::ByodState status, marl::byod::ByodErrorState cause);
  void SignalOnAudioDriverInstallState(marl::byod::DriverInstallState state, bool success);
  void SignalByodAvailableState(marl::byod::ByodAvailableState state);
  void SignalDriverNeedReboot();
};

