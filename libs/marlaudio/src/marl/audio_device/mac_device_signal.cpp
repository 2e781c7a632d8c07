/*
 * Turns three property notifications of the system audio object into signals of a MacDeviceSignal.
 * The constructor registers three static listeners with the object itself as client data, and each
 * listener casts that pointer back to reach its signal. The two default-device listeners share a
 * helper that checks the reported addresses, while the device-list listener goes by the object id
 * alone. The destructor removes the listeners with the same address, function and pointer they
 * were registered with.
 */
#include "marl/audio_device/mac_device_signal.h"

#include <mutex>

#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::audio_device {

namespace {

using beamora::os::AudioPropertyAddress;

// Emits `signal` once per address of `count` equal to `wanted`.
int32_t EmitPerAddress(uint32_t objectId, uint32_t count, const AudioPropertyAddress* addresses, void* clientData,
                       const AudioPropertyAddress& wanted,
                       base::threading::AsyncSignal<std::string> MacDeviceSignal::*signal) {
  // A foreign object id, a null client pointer or an empty address list raises nothing and still
  // answers 0.
  if (objectId != beamora::os::kAudioSystemObject || !clientData || count == 0 || !addresses) return 0;
  auto* self = static_cast<MacDeviceSignal*>(clientData);
  for (uint32_t i = 0; i < count; ++i) {
    if (addresses[i] == wanted) (self->*signal)(std::string());
  }
  return 0;
}

}  // namespace

int32_t MacDeviceSignal::OnDefaultOutputChanged(uint32_t objectId, uint32_t count,
                                                const AudioPropertyAddress* addresses, void* clientData) {
  return EmitPerAddress(objectId, count, addresses, clientData, kDefaultOutput, &MacDeviceSignal::audioSpkChange);
}

int32_t MacDeviceSignal::OnDefaultInputChanged(uint32_t objectId, uint32_t count,
                                               const AudioPropertyAddress* addresses, void* clientData) {
  return EmitPerAddress(objectId, count, addresses, clientData, kDefaultInput, &MacDeviceSignal::audioMicChange);
}

int32_t MacDeviceSignal::OnDeviceListChanged(uint32_t objectId, uint32_t, const AudioPropertyAddress*,
                                             void* clientData) {
  // The address list is not examined: a notification carrying three addresses raises this signal
  // once, where the default-device listeners raise theirs for each matching address.
  if (objectId == beamora::os::kAudioSystemObject && clientData) {
    static_cast<MacDeviceSignal*>(clientData)->onAudioDeviceChanged(std::string());
  }
  return 0;
}

MacDeviceSignal::MacDeviceSignal(uint32_t value) : m_unused(value) {
  // Set once per process, however many objects are built. The notice captures nothing, so it does
  // not depend on the object whose constructor installed it.
  static std::once_flag noticeSet;
  std::call_once(noticeSet, [] {
    beamora::os::SetAudioListenerNotice([](const std::string& text) {
      base::log::LogManager::GetCommonLogger("marl.audio.device.platform")->Warn("{}", text);
    });
  });
  using beamora::os::AddAudioPropertyListener;
  // `this` goes out as a raw pointer, so the object must keep its address until the destructor has
  // removed the listeners. The signals are members and already built here, so a notification that
  // arrives during registration finds them ready.
  AddAudioPropertyListener(beamora::os::kAudioSystemObject, kDefaultOutput, &OnDefaultOutputChanged, this);
  AddAudioPropertyListener(beamora::os::kAudioSystemObject, kDefaultInput, &OnDefaultInputChanged, this);
  AddAudioPropertyListener(beamora::os::kAudioSystemObject, kDevices, &OnDeviceListChanged, this);
}

// Each removal waits for a call in flight, so no listener reaches the
// signals once they go (in reverse member order).
MacDeviceSignal::~MacDeviceSignal() {
  using beamora::os::RemoveAudioPropertyListener;
  RemoveAudioPropertyListener(beamora::os::kAudioSystemObject, kDefaultOutput, &OnDefaultOutputChanged, this);
  RemoveAudioPropertyListener(beamora::os::kAudioSystemObject, kDefaultInput, &OnDefaultInputChanged, this);
  RemoveAudioPropertyListener(beamora::os::kAudioSystemObject, kDevices, &OnDeviceListChanged, this);
}

}  // namespace marl::business::talk::media::audio_device
