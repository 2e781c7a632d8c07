/*
 * Connects an observer to the device signals, each signal to the observer method of the same name,
 * and removes it again through a shared helper under the same device tag.
 */
#include "marl/audio_device/device_observer.h"

#include "marl/audio/api/api_frame.h"
#include "marl/detail/observer_registration.h"

namespace marl::audio_device {

// One name serves three times: onSpeakerSet selects the signal, the observer method and the label
// DeviceObserver.onSpeakerSet. Signal and method must therefore be spelled alike, and locals
// called registration and signals must be in scope.
#define MARL_DEVICE_OBSERVE(member) registration.Async(signals.member, &DeviceObserver::member, "DeviceObserver." #member)

void DeviceSignalsRegister_AddObserver(DeviceSignals& signals, const std::weak_ptr<DeviceObserver>& observer) {
  marl::detail::ObserverRegistration<DeviceObserver> registration(observer, audio::detail::kDeviceTag);
  // A registration that tests false leaves every signal unconnected.
  if (!registration) return;
  MARL_DEVICE_OBSERVE(onMicrophonesChanged);
  MARL_DEVICE_OBSERVE(onSpeakersChanged);
  MARL_DEVICE_OBSERVE(onCurrentUsedMicrophoneChanged);
  MARL_DEVICE_OBSERVE(onMicrophoneSet);
  MARL_DEVICE_OBSERVE(onCurrentUsedSpeakerChanged);
  MARL_DEVICE_OBSERVE(onSpeakerSet);
  MARL_DEVICE_OBSERVE(onSelectSpeakerChanged);
  MARL_DEVICE_OBSERVE(onSelectMicrophoneChanged);
  MARL_DEVICE_OBSERVE(onOutputDeviceListChanged);
  MARL_DEVICE_OBSERVE(onOutputDeviceChanged);
  MARL_DEVICE_OBSERVE(onOutputDeviceStatusChanged);
  MARL_DEVICE_OBSERVE(onBluetoothDeviceConnectFailed);
}

#undef MARL_DEVICE_OBSERVE

void DeviceSignalsRegister_RemoveObserver(const std::weak_ptr<DeviceObserver>& observer) {
  marl::detail::RemoveObserver(observer, audio::detail::kDeviceTag, "DeviceApi::RemoveObserver");
}

}  // namespace marl::audio_device
