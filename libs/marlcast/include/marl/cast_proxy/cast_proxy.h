#pragma once

// The cast proxy's module interface: slots 6 CreateProxy and 7 ReleaseProxy
// after the module base. Reached only through its client API, on the logic
// executor.

#include "marl/base/module/module.h"

namespace marl::cast_proxy {

class __attribute__((visibility("default"))) CastProxy : public marl::base::module::Module {
 public:
  // A proxy between two UCP client connections of the cast-transfer module
  // (the room adapter's and the room host's client ids); its id, 0 when no
  // proxy was made.
  virtual int CreateProxy(int rx9ChannelId, int hostChannelId) = 0;
  // False when no proxy has that id.
  virtual bool ReleaseProxy(int proxyId) = 0;
};

}  // namespace marl::cast_proxy
