#pragma once

// The application's view of the cast-connect events: one operation per
// CastConnectSignals member, in member order (slot k receives member k).
// Called on the framework's callback executor with copies of the arguments.

#include <memory>

#include "marl/cast_connect/cast_connect_signals.h"
#include "marl/cast_connect/cast_connect_types.h"
#include "marl/cast_connect/marlcastconnect_export.h"

namespace marl::cast_connect {

// No virtual destructor: the first event takes the first slot. Observers are
// held weakly; the owner keeps them alive.
class MARLCASTCONNECT_EXPORT CastConnectEventObserver {
 public:
  virtual void onRequestConnectionWifiInfo(const WifiInfo& /*info*/) {}
  virtual void onRequestLedModeChanged(LedWorkMode /*mode*/) {}
  virtual void onNotifyConnectTaskFinish(bool /*bResult*/) {}
  virtual void onConnecting(ConnectingState /*state*/) {}
  virtual void onConnected() {}
  virtual void onAuthError(int /*code*/) {}

 protected:
  ~CastConnectEventObserver() = default;
};

// Connects one handler per member of `signals`, in member order, under
// "CastConnectEventObserver.<event>" on the callback executor. Logs
// "addObserver, observer=[<address>]" under "marl.cast_connect"; an expired
// observer connects nothing.
MARLCASTCONNECT_EXPORT void CastConnectSignalsRegister_AddObserver(
    CastConnectSignals& signals, const std::weak_ptr<CastConnectEventObserver>& observer);

}  // namespace marl::cast_connect
