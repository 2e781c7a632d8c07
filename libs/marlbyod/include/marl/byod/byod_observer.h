#pragma once

// The application's view of the BYOD events: one operation per ByodSignals
// member, in member order (slot k receives member k). Called on the
// framework's callback executor with copies of the module's arguments, each
// call under an API monitor "ByodObserver.<event>" of 10 ms. The events
// onByodHostCapability and onByodCapability are connected but the module
// never emits them.

#include <memory>
#include <vector>

#include "marl/byod/byod_signals.h"
#include "marl/byod/byod_types.h"
#include "marl/byod/marlbyod_export.h"

namespace marl::byod {

// No virtual destructor: the first event takes the first slot. Observers are
// held weakly; the owner keeps them alive.
class MARLBYOD_EXPORT ByodObserver {
 public:
  virtual void onByodAvailable(bool /*available*/) {}
  virtual void onByodHostCapability(const std::vector<ByodHostCapability>& /*capabilities*/) {}
  virtual void onByodState(ByodState /*state*/) {}
  virtual void onByodCapability(const ByodCapability& /*capability*/) {}
  virtual void onByodStatusInfoChanged(const ByodStatusInfo& /*status*/) {}
  virtual void onDriverInstallState(DriverInstallState /*state*/, bool /*success*/) {}
  virtual void onAudioTalkIdChanged(int /*talkId*/) {}
  virtual void onByodStateEx(ByodState /*state*/, ByodErrorState /*error*/) {}
  virtual void onAudioDriverInstallState(DriverInstallState /*state*/, bool /*success*/) {}
  virtual void onByodConnectState(ConnectServerState /*state*/, int /*channelId*/) {}
  virtual void onByodAvailableState(ByodAvailableState /*state*/) {}
  virtual void onDriverNeedReboot() {}

 protected:
  ~ByodObserver() = default;
};

// Connects one forwarder per member of `block`, in member order, under
// "ByodObserver.<event>" on the callback executor, each connection filed
// with the library's one observer manager under the observer's address.
// Logs "addObserver, observer=[<address>]" under "marl.byod"; an expired
// observer connects nothing. Registering one observer twice connects it
// twice (each event then arrives twice).
MARLBYOD_EXPORT void ByodSignalsRegister_AddObserver(ByodSignals& block,
                                                     const std::weak_ptr<ByodObserver>& observer);

}  // namespace marl::byod
