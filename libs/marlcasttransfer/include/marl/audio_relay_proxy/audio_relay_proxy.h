#pragma once

// The audio-relay proxy module's interface: slots 6 CreateProxy and 7
// ReleaseProxy after the module base; no signals.

#include "marl/base/module/module.h"

namespace marl::audio_relay_proxy {

class __attribute__((visibility("default"))) AudioRelayProxy : public marl::base::module::Module {
 public:
  // Relays the audio-relay UCP messages between the RX9 device's and the
  // host's channels; the proxy id (1 or more).
  virtual int CreateProxy(int rx9ChannelId, int hostChannelId) = 0;
  virtual void ReleaseProxy(int proxyId) = 0;
};

}  // namespace marl::audio_relay_proxy
