// The library's module registrations, in registry order, and its exported
// GetComponentModules.

#include "marl/base/module/component_module.h"
#include "marl/cast/core/cast_impl.h"
#include "marl/cast/proxy/cast_proxy_impl.h"
#include "marl/touch_control/touch_control_impl.h"
#include "marl/virtual_display/virtual_display_impl.h"

MARL_REGISTER_COMPONENT_MODULE(marl::cast::Cast, marl::cast::CastImpl, "");
MARL_REGISTER_COMPONENT_MODULE(marl::cast_proxy::CastProxy, marl::cast_proxy::CastProxyImpl, "");
MARL_REGISTER_COMPONENT_MODULE(marl::touch_control::TouchControl, marl::touch_control::TouchControlImpl, "");
MARL_REGISTER_COMPONENT_MODULE(marl::virtual_display::VirtualDisplay, marl::virtual_display::VirtualDisplayImpl, "");

MARL_EXPORT_COMPONENT_MODULES()
