#include "marl/bluetooth/bluetooth_api.h"

#include "marl/cast_connect/api/api_frame.h"

#define MARL_BT_ASYNC_ON(Where, Name, Params, ...)                                     \
  MARL_API_METHOD(::marl::cast_connect::detail::Hooks(), BluetoothApi, bluetooth,      \
                  ::marl::cast_connect::detail::kBluetoothTag, Bluetooth, Where, Name, \
                  Params __VA_OPT__(, ) __VA_ARGS__)
#define MARL_BT_ASYNC(Name, Params, ...) MARL_BT_ASYNC_ON(kLogicExecutor, Name, Params __VA_OPT__(, ) __VA_ARGS__)
#define MARL_BT_WAIT(Name, Params, ...)                                                                            \
  MARL_API_SYNC(::marl::cast_connect::detail::Hooks(), marl::bluetooth, marl::cast_connect::detail::kBluetoothTag, \
                marl::bluetooth::BluetoothApi, marl::bluetooth::Bluetooth, kLimited, Name,                         \
                Params __VA_OPT__(, ) __VA_ARGS__)

namespace marl::bluetooth {

MARL_BT_ASYNC(InitDetector, ())
MARL_BT_ASYNC(GetBluetoothSupportStatus, ())
MARL_BT_ASYNC(SetBluetoothDetectEnable, (bool enable), enable)
MARL_BT_ASYNC(GetBluetoothDetectEnable, ())
MARL_BT_ASYNC_ON(kCallbackExecutor, StartBluetoothDetect, ())
MARL_BT_ASYNC_ON(kCallbackExecutor, StopBluetoothDetect, ())
MARL_BT_ASYNC(GetDetectInfo, ())
MARL_BT_ASYNC(ClearDetectInfo, ())
MARL_BT_ASYNC(HasBluetoothPermission, ())

void BluetoothSignalsRegister_AddObserver(BluetoothSignals& signals, const std::weak_ptr<BluetoothObserver>& observer) {
  marl::detail::ObserverRegistration<BluetoothObserver> registration(observer, cast_connect::detail::kBluetoothTag);
  if (!registration) return;
  registration.Async(signals.onDetectInfoUpdate, &BluetoothObserver::onDetectInfoUpdate,
                     "BluetoothObserver.onDetectInfoUpdate");
}

void BluetoothApi::AddObserver(const std::weak_ptr<BluetoothObserver>& observer) noexcept {
  client_api::WithModuleSignals<Bluetooth>(cast_connect::detail::kBluetoothTag, "BluetoothApi::AddObserver",
                                           [&](BluetoothSignals& signals) {
                                             BluetoothSignalsRegister_AddObserver(signals, observer);
                                           });
}

void BluetoothApi::RemoveObserver(const std::weak_ptr<BluetoothObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, cast_connect::detail::kBluetoothTag, "BluetoothApi::RemoveObserver");
}

void AddObserver(const std::weak_ptr<BluetoothObserver>& observer) noexcept { BluetoothApi::AddObserver(observer); }

void RemoveObserver(const std::weak_ptr<BluetoothObserver>& observer) noexcept {
  BluetoothApi::RemoveObserver(observer);
}

void StartBluetoothDetect(const ResultCallback& callback) noexcept {
  client_api::Forward(cast_connect::detail::kBluetoothTag, "StartBluetoothDetect", &BluetoothApi::StartBluetoothDetect,
                      callback);
}

void StopBluetoothDetect(const ResultCallback& callback) noexcept {
  client_api::Forward(cast_connect::detail::kBluetoothTag, "StopBluetoothDetect", &BluetoothApi::StopBluetoothDetect,
                      callback);
}

}  // namespace marl::bluetooth

MARL_BT_WAIT(InitDetector, ())
MARL_BT_WAIT(GetBluetoothSupportStatus, ())
MARL_BT_WAIT(SetBluetoothDetectEnable, (bool enable), enable)
MARL_BT_WAIT(GetBluetoothDetectEnable, ())
MARL_BT_WAIT(GetDetectInfo, ())
MARL_BT_WAIT(ClearDetectInfo, ())
MARL_BT_WAIT(HasBluetoothPermission, ())
