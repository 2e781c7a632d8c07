#pragma once
// The system's three audio change notifications as framework signals, from
// construction to destruction: the device list changed, the default input
// changed, the default output changed (each with an empty text). The
// listeners are those of the OS layer's system audio object.

#include <cstdint>
#include <string>

#include "beamora/os/audio_property_listeners.h"
#include "marl/base/threading/async_signal.h"

namespace marl::business::talk::media::audio_device {

class MacDeviceSignal {
 public:
  // The value is kept but not read.
  explicit MacDeviceSignal(uint32_t value = 0);
  virtual ~MacDeviceSignal();
  MacDeviceSignal(const MacDeviceSignal&) = delete;
  MacDeviceSignal& operator=(const MacDeviceSignal&) = delete;

  base::threading::AsyncSignal<std::string> onAudioDeviceChanged;
  base::threading::AsyncSignal<std::string> audioMicChange;
  base::threading::AsyncSignal<std::string> audioSpkChange;
  // Never raised.
  base::threading::AsyncSignal<std::string> onReserved;

  // The listeners; `clientData` is the object. Each answers 0.
  static int32_t OnDefaultOutputChanged(uint32_t objectId, uint32_t count,
                                        const beamora::os::AudioPropertyAddress* addresses, void* clientData);
  static int32_t OnDefaultInputChanged(uint32_t objectId, uint32_t count,
                                       const beamora::os::AudioPropertyAddress* addresses, void* clientData);
  static int32_t OnDeviceListChanged(uint32_t objectId, uint32_t count,
                                     const beamora::os::AudioPropertyAddress* addresses, void* clientData);

  static constexpr beamora::os::AudioPropertyAddress kDefaultOutput{
      beamora::os::kAudioPropertyDefaultOutputDevice, beamora::os::kAudioScopeGlobal, beamora::os::kAudioElementMain};
  static constexpr beamora::os::AudioPropertyAddress kDefaultInput{
      beamora::os::kAudioPropertyDefaultInputDevice, beamora::os::kAudioScopeGlobal, beamora::os::kAudioElementMain};
  static constexpr beamora::os::AudioPropertyAddress kDevices{
      beamora::os::kAudioPropertyDevices, beamora::os::kAudioScopeGlobal, beamora::os::kAudioElementMain};

 private:
  uint32_t m_unused;
};

}  // namespace marl::business::talk::media::audio_device
