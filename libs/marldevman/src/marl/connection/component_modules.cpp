// The library's module registrations (the other modules add theirs from
// their own files) and its export.
#include "http_connection_manager_impl.h"
#include "marl/base/module/component_module.h"

MARL_EXPORT_COMPONENT_MODULES()

namespace marl::connection {
namespace {
#define MARL_ALL_APP_TYPES                                                                                       \
  "zm", "ovo", "zmt", "zmr", "agent", "ovoPhone", "whiteBoard", "castScreen", "osd", "zmk", "hardware", "zmrSlave", \
      "castScreenSlave", "assist", ""
MARL_REGISTER_COMPONENT_MODULE(HttpConnectionManager, HttpConnectionManagerImpl, MARL_ALL_APP_TYPES);
MARL_REGISTER_COMPONENT_MODULE(ConnectionManagerStopper, ConnectionManagerStopper, MARL_ALL_APP_TYPES);
#undef MARL_ALL_APP_TYPES
}  // namespace
}  // namespace marl::connection
