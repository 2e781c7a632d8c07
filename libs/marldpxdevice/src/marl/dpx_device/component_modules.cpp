// The library's module registrations, in registry order, and its exported
// GetComponentModules. The alive check and the companion launcher come
// first once they exist; then the pod device and the pod display.

#include "marl/base/module/component_module.h"
#include "marl/dpx_device/dpx_device_impl.h"
#include "marl/dpx_display/dpx_display_impl.h"

MARL_REGISTER_COMPONENT_MODULE(marl::dpx_device::DpxDevice, marl::dpx_device::DpxDeviceImpl, "");
MARL_REGISTER_COMPONENT_MODULE(marl::dpx_display::DpxDisplay, marl::dpx_display::DpxDisplayImpl, "");

MARL_EXPORT_COMPONENT_MODULES()
