/*
 * Ties an application's observer to the pod device's six signals and unties it again. The free
 * functions pass through the static methods of DpxDeviceApi; adding asks WithModuleSignals for the
 * module's signals and registers there, while removing needs just the observer.
 */
#include "marl/dpx_device/dpx_device_observer.h"

#include "api_frame.h"
#include "marl/detail/observer_registration.h"
#include "marl/dpx_device/dpx_device.h"
#include "marl/dpx_device/dpx_device_api.h"

namespace marl::dpx_device {

void DpxDeviceSignalsRegister_AddObserver(DpxDeviceSignals& signals,
                                          const std::weak_ptr<DpxDeviceEventObserver>& observer) {
  marl::detail::ObserverRegistration<DpxDeviceEventObserver> registration(observer, detail::kDpxDeviceTag);
  // A registration that tests false leaves the signals untouched.
  if (!registration) return;
// One name serves as signal, observer method and label, so the two classes must spell it alike:
// onDeviceChanged is labelled "DpxDeviceEventObserver.onDeviceChanged".
#define MARL_DPX_OBSERVE(member) \
  registration.Async(signals.member, &DpxDeviceEventObserver::member, "DpxDeviceEventObserver." #member)
  MARL_DPX_OBSERVE(onDeviceChanged);
  MARL_DPX_OBSERVE(onConnectionStateChanged);
  MARL_DPX_OBSERVE(onRequestConnectionWifiInfo);
  MARL_DPX_OBSERVE(onHostSiteNameChanged);
  MARL_DPX_OBSERVE(onDetectWorkModeChanged);
#undef MARL_DPX_OBSERVE
  // Written out because it goes through Sync, where the five above go through Async.
  registration.Sync(signals.onDpSupportStateChanged, &DpxDeviceEventObserver::onDpSupportStateChanged,
                    "DpxDeviceEventObserver.onDpSupportStateChanged");
}

void DpxDeviceApi::AddDpxDeviceEventObserver(const std::weak_ptr<DpxDeviceEventObserver>& observer) noexcept {
  client_api::WithModuleSignals<DpxDevice>(
      detail::kDpxDeviceTag, "DpxDeviceApi::AddDpxDeviceEventObserver",
      [&](DpxDeviceSignals& signals) { DpxDeviceSignalsRegister_AddObserver(signals, observer); });
}

void DpxDeviceApi::RemoveDpxDeviceEventObserver(const std::weak_ptr<DpxDeviceEventObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, detail::kDpxDeviceTag, "DpxDeviceApi::RemoveDpxDeviceEventObserver");
}

void AddDpxDeviceEventObserver(const std::weak_ptr<DpxDeviceEventObserver>& observer) noexcept {
  DpxDeviceApi::AddDpxDeviceEventObserver(observer);
}

void RemoveDpxDeviceEventObserver(const std::weak_ptr<DpxDeviceEventObserver>& observer) noexcept {
  DpxDeviceApi::RemoveDpxDeviceEventObserver(observer);
}

}  // namespace marl::dpx_device
