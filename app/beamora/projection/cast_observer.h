#pragma once
// The cast events as Qt signals. The framework calls the observer operations
// on its callback executor; each logs one line under "ProjectionShareLogic"
// and emits its signal there, so receivers on the UI thread get the events
// queued, in emission order. Events emitted while nobody is connected are lost.

// The framework headers name parameters "signals", which Qt may have made a
// keyword already.
#pragma push_macro("signals")
#undef signals
#include "marl/cast/cast_observer.h"
#include "marl/cast/cast_types.h"
#pragma pop_macro("signals")
// clang-format off
#include <QObject>
// clang-format on

#include <cstdint>
#include <memory>

Q_DECLARE_INTERFACE(marl::cast::CastEventObserver, "marl::cast::CastEventObserver")

class CastObserver : public QObject, public marl::cast::CastEventObserver {
  Q_OBJECT
  Q_INTERFACES(marl::cast::CastEventObserver)

 public:
  // Registers the enumerations the signals carry; use GetInstance.
  CastObserver();

  // The one instance, created on the first call (UI thread, at start-up) and
  // kept until the process ends.
  static std::shared_ptr<CastObserver> GetInstance();

  void onCastStateChanged(marl::cast::CastState state) override;
  void onConnectionStateChanged(marl::cast::ConnectionState state) override;
  void onCastActionRequest(bool start) override;
  void onCastStartVideoCapture(int castId) override;
  void onCastRestartVideoCapture(int castId) override;
  void onCastReject(int castId) override;
  void onCastStopVideoCapture(int castId) override;
  void onCastRequest() override;
  void onHostInfoChanged() override;
  // Logged only.
  void onConnectionStateChanged2(marl::cast::ConnectionState state, marl::cast::ProtocolType type,
                                 bool bMainActive) override;

 signals:
  void SignalConnectionStateChanged(marl::cast::ConnectionState eState);
  void SignalCastStateChanged(marl::cast::CastState eState);
  void SignalStartVideoIdCapture(int32_t castId);
  void SignalCastActionRequest(bool start);
  void SignalCastRestartVideoCapture(int32_t castId);
  void SignalCastReject(int32_t castId);
  void SignalCastStopVideoCapture(int32_t castId);
  void SignalCastRequest();
  void SignalHostInfoChanged();
};
