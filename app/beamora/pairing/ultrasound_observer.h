#pragma once
// The ultrasonic detector's events as Qt signals. The framework calls the
// observer operations on its callback executor; each emits its signal there
// (after its line under "DiscoveryLogic" where it has one), so receivers on
// the UI thread get the events queued, in emission order. The signals carry
// no arguments; events emitted while nobody is connected are lost.

// The framework headers name parameters "signals", which Qt may have made a
// keyword already.
#pragma push_macro("signals")
#undef signals
#include "marl/ultrasound/ultrasound_observer.h"
#pragma pop_macro("signals")
// clang-format off
#include <QObject>
// clang-format on

#include <memory>
#include <string>

Q_DECLARE_INTERFACE(marl::ultrasound::UltrasoundObserver, "marl::ultrasound::UltrasoundObserver")

class UltrasoundObserver : public QObject, public marl::ultrasound::UltrasoundObserver {
  Q_OBJECT
  Q_INTERFACES(marl::ultrasound::UltrasoundObserver)

 public:
  // Use GetInstance.
  UltrasoundObserver() = default;

  // The one instance, created on the first call (UI thread) and kept until
  // the process ends.
  static std::shared_ptr<UltrasoundObserver> GetInstance();

  void onUltrasoundDetectFinish(int code, const std::string& message) override;
  void onShareDeviceInfoUpdate() override;
  void onDetectInfoUpdate() override;
  void onRetryDetect() override;

 signals:
  void SignalOnUltrasoundDetectFinish();
  void SignalOnShareDeviceInfoUpdate();
  void SignalOnDetectInfoUpdate();
  void SignalOnRetryDetect();
};
