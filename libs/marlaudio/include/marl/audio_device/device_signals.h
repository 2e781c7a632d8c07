#pragma once
// The audio device module's signal block: 34 members whose positions other
// libraries rely on. Members 0-11 are the ones observers see; 12-33 are
// connected to directly by other modules. A member never raised keeps its
// place.

#include <string>
#include <vector>

#include "marl/audio_device/device_types.h"
#include "marl/base/threading/async_signal.h"

namespace marl::audio_device {

struct DeviceSignals {
  template <typename... Args>
  using Signal = base::threading::AsyncSignal<Args...>;

  Signal<std::vector<DeviceInfo>> onMicrophonesChanged;                  // 0
  Signal<std::vector<DeviceInfo>> onSpeakersChanged;                     // 1
  Signal<std::string> onCurrentUsedMicrophoneChanged;                    // 2: the selected id
  Signal<std::string, Reason> onMicrophoneSet;                           // 3
  Signal<std::string> onCurrentUsedSpeakerChanged;                       // 4: the selected id
  Signal<std::string, Reason> onSpeakerSet;                              // 5
  Signal<std::string> onSelectSpeakerChanged;                            // 6
  Signal<std::string> onSelectMicrophoneChanged;                         // 7
  Signal<std::vector<MobileAudioDevice>> onOutputDeviceListChanged;      // 8, IPC subscriber only
  Signal<MobileAudioDevice> onOutputDeviceChanged;                       // 9, IPC subscriber only
  Signal<AudioDeviceStatus> onOutputDeviceStatusChanged;                 // 10, IPC subscriber only
  Signal<> onBluetoothDeviceConnectFailed;                               // 11, IPC subscriber only
  Signal<std::string> onCurrentActualUsedSpeakerChanged;                 // 12
  Signal<std::string> onCurrentActualUsedMicrophoneChanged;              // 13
  Signal<> onRestartDevice;                                              // 14
  Signal<std::string> onSystemDefaultSpeakerChanged;                     // 15
  Signal<bool> onDeviceAecEnable;                                        // 16
  Signal<bool> onDeviceSupportBypass;                                    // 17
  Signal<int> onHidAccept;                                               // 18
  Signal<int> onHidReject;                                               // 19
  Signal<int> onHidMute;                                                 // 20
  Signal<int> onHidUnMute;                                               // 21
  Signal<int> onHidTerminate;                                            // 22
  Signal<int> onHidHold;                                                 // 23
  Signal<int> onHidResume;                                               // 24
  Signal<> onHidRedial;                                                  // 25
  Signal<std::string, int> onHidCallOut;                                 // 26: digits, talk id
  Signal<bool> onHidLogExportResult;                                     // 27
  Signal<> onReserved;                                                   // 28, never raised or connected
  Signal<> onCorvaneUsbRefresh;                                          // 29, never raised here
  Signal<UsbInfo> onCorvaneUsbConnect;                                   // 30
  Signal<std::string> onCorvaneUsbDisconnect;                            // 31: usbClientId
  Signal<double, double, double, bool> onSystemSpkVolumeChange;          // 32: dB, min dB, max dB, mute
  Signal<double, double, double, bool> onSystemMicVolumeChange;          // 33
};

}  // namespace marl::audio_device
