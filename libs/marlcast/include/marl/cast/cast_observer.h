#pragma once

// The application's view of the cast events: one operation per CastSignals
// member, in member order (slot k receives member k). Called on the
// framework's callback executor with copies of the arguments; an observer
// that touches its UI hands over to its UI thread.

#include <memory>

#include "marl/cast/cast_signals.h"
#include "marl/cast/cast_types.h"
#include "marl/cast/marlcast_export.h"

namespace marl::cast {

// No virtual destructor: the first event takes the first slot. Observers are
// held weakly; the owner keeps them alive.
class MARLCAST_EXPORT CastEventObserver {
 public:
  virtual void onCastStateChanged(CastState /*state*/) {}
  virtual void onConnectionStateChanged(ConnectionState /*state*/) {}
  virtual void onCastActionRequest(bool /*start*/) {}
  virtual void onCastStartVideoCapture(int /*castId*/) {}
  virtual void onCastRestartVideoCapture(int /*castId*/) {}
  virtual void onCastAudioShareStateChanged(bool /*share*/) {}
  virtual void onCastReject(int /*castId*/) {}
  virtual void onCastStopVideoCapture(int /*castId*/) {}
  virtual void onCastRequest() {}
  virtual void onHostInfoChanged() {}
  virtual void onConnectionStateChanged2(ConnectionState /*state*/, ProtocolType /*type*/, bool /*bMainActive*/) {}

 protected:
  ~CastEventObserver() = default;
};

// Connects one handler per member of `signals`, in member order, under
// "CastEventObserver.<event>" on the callback executor. Logs
// "addObserver, observer=[<address>]" under "marl.cast"; an expired observer
// connects nothing. Adding twice delivers twice.
MARLCAST_EXPORT void CastSignalsRegister_AddObserver(CastSignals& signals,
                                                     const std::weak_ptr<CastEventObserver>& observer);

}  // namespace marl::cast
