// The library's module registrations, in registry order, and its exported
// GetComponentModules: the alive check, the companion launcher, the pod
// device and the pod display.

#include "marl/alive_check/alive_check.h"
#include "marl/base/module/component_module.h"
#include "marl/dpx_device/dpx_device_impl.h"
#include "marl/dpx_display/dpx_display_impl.h"
#include "marl/quenlo/quenlo_impl.h"

MARL_REGISTER_COMPONENT_MODULE(marl::alive_check::AliveCheck, marl::alive_check::AliveCheck, "");
MARL_REGISTER_COMPONENT_MODULE(marl::quenlo::Quenlo, marl::quenlo::QuenloImpl, "");
MARL_REGISTER_COMPONENT_MODULE(marl::dpx_device::DpxDevice, marl::dpx_device::DpxDeviceImpl, "");
MARL_REGISTER_COMPONENT_MODULE(marl::dpx_display::DpxDisplay, marl::dpx_display::DpxDisplayImpl, "");

MARL_EXPORT_COMPONENT_MODULES()
