#pragma once

// The driver module's interface: installers, the virtual camera, and a bridge
// to the virtual audio driver. Only this library calls it,
// through the module manager; the virtual slots (after the module base) and
// the signal members keep this order.
//
// Threads: the driver runs its work on its own executor. The synchronous
// signals run their slots on the emitting thread: `onCameraInfoChanged` on
// the camera poll's, `onDriverSpkData` on the speaker executor
// ("marl.byod.driver.audio.spk", one mono 32000 Hz block at a time). The
// asynchronous ones post to the executor each connection names.

#include <cstdint>
#include <string>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"
#include "marl/byod/byod_types.h"
#include "marl/video/video_frame_types.h"

namespace marl::byod {

// What the driver knows of its virtual audio device; the sessions keep a
// copy and do not interpret it.
struct AudioDriverInfo {
  int id = 0;
  std::string name;
  std::string info;
  uint32_t sampleRate = 0;
  uint32_t bitsPerSample = 0;
  uint32_t channels = 0;
};

// The driver module's signals and operations, under the names and types the
// module registers them by: onSpkData, GetMicMute (an int), GetMicVolume,
// SetMicVolume, GetSpkVolume, SetSpkMute, IsSoftByodEnabled, and the audio
// and share-audio operations with an "Op" suffix.
class __attribute__((visibility("default"))) Driver : public marl::base::module::Module {
 public:
  template <typename... Args>
  using AsyncSignal = marl::base::threading::AsyncSignal<Args...>;
  template <typename Signature>
  using Signal = marl::base::threading::Signal<Signature>;

  Signal<void(const CameraInfo&)> onCameraInfoChanged;
  AsyncSignal<AudioDriverInfo> onAudioDriverInfoChanged;  // never emitted
  Signal<void(unsigned long, unsigned int, const std::vector<int16_t>&)> onDriverSpkData;  // channels, rate, samples
  AsyncSignal<TelState, int> onTelStateChanged;
  AsyncSignal<int> onMicVol;
  AsyncSignal<int> onSpkVol;
  AsyncSignal<AudioDriverType, bool> onAudioDriverState;  // stream, opened by an application
  AsyncSignal<bool> onSpkMute;
  AsyncSignal<DriverInstallState, bool> onDriverInstallState;       // camera installation, success
  AsyncSignal<DriverInstallState, bool> onAudioDriverInstallState;  // audio driver installation, success
  AsyncSignal<> onDriverNeedReboot;

  // Until the camera reports: width 0, height 0, state 2, format 1.
  virtual CameraInfo GetCameraInfo() = 0;
  virtual AudioDriverInfo GetAudioDriverInfo() = 0;
  // Copies the frame and shows it in the virtual camera from the driver's
  // executor; returns at once.
  virtual void PutVideoFrame(const marl::video::VideoFrame& frame) = 0;
  // The bridge's microphone mute flag; the type is not looked at.
  virtual bool GetMute(int type) = 0;
  // Type 1 (microphone) only.
  virtual void SetMute(int type, bool mute) = 0;
  virtual bool IsAudioActive(int type) = 0;
  virtual void Reserved() = 0;
  virtual int GetMicVol() = 0;  // 50 without a bridge
  virtual void SetMicVol(int volume) = 0;
  virtual int GetSpkVol() = 0;  // 0 to 100; 50 without a bridge
  virtual void SetSpkVol(int volume) = 0;
  virtual bool GetSpkMute() = 0;
  virtual bool GetDriverInstalled() = 0;
  // Waits for the installation; progress arrives as onDriverInstallState.
  virtual void StartInstallDriver() = 0;
  virtual void UnInitDriver() = 0;
  virtual void InitDriver() = 0;
  // Toggles the speaker mute; always true.
  virtual bool SwitchSpkMute() = 0;
  virtual void SetShareAudio(bool share) = 0;
  virtual void SetByodState(bool running) = 0;
  // The bridge's audio operation; false without a bridge.
  virtual bool StartAudio() = 0;
  virtual bool StopAudio() = 0;
  virtual bool IsByodForbidden() = 0;
  virtual bool SetDebugPlaybackData(bool enable) = 0;
  virtual bool SetDebugCapData(bool enable) = 0;
  // The profile switch "byod.soft.enable" (true when missing), read when the
  // module was made.
  virtual bool IsSupportByod() = 0;
  virtual bool IsSupportDriver() = 0;
  virtual bool StartShareAudio() = 0;
  virtual bool StopShareAudio() = 0;
  virtual bool HasCameraPermissions() = 0;
  virtual bool GetAudioDriverInstalled() = 0;
  // Waits for the installation; the outcome arrives as onAudioDriverInstallState.
  virtual void StartInstallAudioDriver() = 0;
  // Selects the device from the driver's executor; true at once.
  virtual bool SetAudioDevice(const std::string& name) = 0;
  virtual InstallExtensionError GetCameraInstallResult() = 0;
  // The audio talk carrying the room's sound (0 none).
  virtual void SetCurrentAudioTalkId(int talkId) = 0;
  // The module's executors, timers and virtual devices.
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

}  // namespace marl::byod
