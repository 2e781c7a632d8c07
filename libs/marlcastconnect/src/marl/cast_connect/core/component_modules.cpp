// The library's module registrations, in registry order, and its exported
// GetComponentModules. The order is the registry's: Bluetooth, CastConnect,
// Ultrasound, WifiInterface (each module's row goes in its place).

#include "marl/base/module/component_module.h"
#include "marl/bluetooth/bluetooth_impl.h"
#include "marl/cast_connect/core/cast_connect_impl.h"
#include "marl/ultrasound/ultrasound_impl.h"
#include "marl/wifi_interface/wifi_interface_impl.h"

// Bluetooth row.
MARL_REGISTER_COMPONENT_MODULE(marl::bluetooth::Bluetooth, marl::business::bluetooth::BluetoothImpl, "");
MARL_REGISTER_COMPONENT_MODULE(marl::cast_connect::CastConnect, marl::cast_connect::CastConnectImpl, "");
// Ultrasound row.
MARL_REGISTER_COMPONENT_MODULE(marl::ultrasound::Ultrasound, marl::business::ultrasound::UltrasoundImpl, "");
// WifiInterface row.
MARL_REGISTER_COMPONENT_MODULE(marl::wifi_interface::WifiInterface, marl::wifi_interface::WifiInterfaceImpl, "");

MARL_EXPORT_COMPONENT_MODULES()
