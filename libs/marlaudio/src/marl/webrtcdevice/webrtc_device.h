#pragma once
// The device wrapper module: owns the one audio device module of the library
// and runs every call into it as a task on one device strand
// ("marl.webrtcDevice" over the worker executor), so no two calls overlap.
// Other modules find it by its own type and call its non-virtual operations.
//
// Every awaited operation posts one task named "WebRtcDevice.<operation>"
// and waits for it without a time limit (a fiber suspends, a plain thread
// blocks); the audio device module bounds each of its own calls. A task that
// finds the module gone warns "failed to <operation>, WebRtcDevice is null."
// and answers the operation's fallback; an exception in a task reaches the
// caller; a task dropped by a stopping executor throws MarlException 900599.
// Never call an awaited operation from a task of the device strand.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "admwrap/adm_api.h"
#include "marl/audio/audio_types.h"
#include "marl/audio_device/device_types.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/executor.h"
#include "marl/base/threading/signal.h"
#include "marl/webrtcdevice/rtc_log_sink.h"
#include "marl/webrtcdevice/webrtc_device_types.h"

namespace marl::business::webrtcdevice {

class AudioDeviceFeedback;
struct PlatformOperationRow;

// Makes the audio device module; the registered factory uses
// AdmFactory::CreateAdmImpl(kPlatformDefaultAudio). Tests pass their own.
using AdmMaker = std::function<std::unique_ptr<admwrap::AdmApi>()>;

inline constexpr int kWebRtcDeviceInitFailed = 902817;

// The audio device module's log callback: `length` bytes of `text` on the
// tag "third.admwrap" (0 debug, 1 info, 2 warn, 3 error, else info); a null
// text or a negative length writes nothing.
void AdmLogLine(admwrap::AdmLogLevel level, const char* text, int length);
inline constexpr int32_t kMicAccessDenied = static_cast<int32_t>(0x80070005u);

class WebRtcDevice : public base::module::Module, public std::enable_shared_from_this<WebRtcDevice> {
 public:
  // Creates the strand, sets the module's log callback, makes and
  // initialises the audio device module (stereo both ways), reads
  // "audio.spkvolume.check". Throws MarlException("WebRtc device init
  // failed", 902817) when no module could be made. On the creating thread.
  WebRtcDevice();
  // `deviceExecutor` replaces the strand (tests pass one that counts posts).
  explicit WebRtcDevice(const AdmMaker& makeAdm,
                        std::shared_ptr<base::threading::Executor> deviceExecutor = nullptr);
  ~WebRtcDevice() override;

  // Makes and registers the feedback observer (a second start replaces it).
  void OnStart() override;
  // Removes and releases the observer, then StopRecord and StopPlayOut.
  void OnStop() override;

  void RegisterWebRtcObserver(const std::shared_ptr<admwrap::AudioDeviceFeedbackObserver>& observer);
  void RemoveWebRtcObserver();
  // Logs and posts the event's handling to the logic executor; returns at once.
  void WebRtcAudioDeviceEvent(admwrap::AudioDeviceEvent event);
  SystemCallStatus CurrentSystemCallStatus() const { return SystemCallStatusNoCall; }
  void SetExclusiveMode(bool) {}

  // Playout and recording. StartPlayOut / StartRecord re-apply the
  // remembered device (two tasks in a row); a failed open asks once for a
  // restart, then reports.
  bool StartPlayOut();
  void StopPlayOut();
  bool SetPlayOutDevice(const std::string& id, bool fromStart);
  bool StartRecord();
  void StopRecord();
  bool SetRecordDevice(const std::string& id, bool fromStart);
  // The lists, which also refresh the id-to-position maps.
  std::vector<audio_device::DeviceInfo> EnumAudioPlayOutDevices();
  std::vector<audio_device::DeviceInfo> EnumAudioRecordDevices();
  bool RecordingIsAvailable();
  bool PlayoutIsAvailable();
  bool Recording();
  bool Playing();
  bool BuiltInAecIsAvailable();
  bool BuiltInAgcIsAvailable();
  bool BuiltInAnsIsAvailable();
  int32_t EnableBuiltInAec(bool enable);
  int32_t EnableBuiltInAgc(bool enable);
  int32_t EnableBuiltInAns(bool enable);

  // The frame observer is kept alive here while it is installed; the
  // operation returns after every frame call in flight has returned.
  void SetAudioCallBack(const std::shared_ptr<admwrap::AudioFrameObserver>& observer);
  int32_t GetMicrophoneVolume();
  int32_t GetMaxMicrophoneVolume();
  int32_t GetMinMicrophoneVolume();
  int32_t SetMicrophoneVolume(uint32_t volume);
  bool GetMicrophoneMuteState();
  int32_t SetMicrophoneMuteState(bool mute);
  bool GetSpeakerMuteState();
  // Opens recording once to learn whether access is granted; leaves
  // recording stopped. True unless the module answers access denied.
  bool HasMicPermission();
  // With a final "None" entry.
  std::vector<audio_device::DeviceInfo> GetPlayoutDeviceList();
  std::vector<audio_device::DeviceInfo> GetRecordDeviceList();
  // Direct readings on the caller's thread (dB, truncated toward zero); -1
  // without a module.
  int32_t GetMicrophoneGain();
  int32_t GetMaxMicrophoneGain();
  int32_t GetMinMicrophoneGain();
  int32_t GetCurrentMicrophoneGain();
  // Without effect on this platform.
  void SetMicCaptureMode(int32_t) {}
  int32_t GetMicCaptureMode() { return 0; }
  void SetCaptureRawMode(bool) {}
  bool GetCaptureRawMode() { return false; }
  void SetSingleChannelMode(bool) {}

  // Platform operations, passed through.
  void SetSystemStreamVolume(int16_t type, uint32_t volume);
  int32_t GetSystemStreamVolume(int16_t type);
  int32_t GetSystemStreamMaxVolume(int16_t type);
  int32_t GetSystemStreamMinVolume(int16_t type);
  void SetAudioMode(int32_t mode);
  int32_t GetAudioMode();
  void StartRingingVibration();
  void StopRingingVibration();
  void RestartBluetoothManager();
  // Also re-announces the current call status on onAppStatusChanged.
  void RestartSystemCallManager();
  bool RequestAudioFocus();
  void AbandonAudioFocus();
  admwrap::SystemRingMode GetRingMode();
  void SetAudioStreamType(AudioStreamType type);
  void SetAudioRecordSource(audio::AndroidAudioRecordSource) {}
  bool BluetoothPermission();
  bool SystemCallStatusPermission();

  // In this order; other modules connect to them by member.
  base::threading::AsyncSignal<std::string, int32_t, std::string> onMicDeviceOpenFailed;
  base::threading::AsyncSignal<std::string, int32_t, std::string> onSpkDeviceOpenFailed;
  base::threading::AsyncSignal<std::string> onMicDeviceError;
  base::threading::AsyncSignal<std::string> onSpkDeviceError;
  base::threading::AsyncSignal<bool> onRequestAudioFocusResult;
  base::threading::AsyncSignal<> onAudioRestart;
  base::threading::AsyncSignal<> onAudioRefreshAndRestart;
  base::threading::AsyncSignal<> onAudioRestartCapture;
  base::threading::AsyncSignal<> onAudioCaptureRefreshAndRestart;
  base::threading::AsyncSignal<> onAudioRestartPlay;
  base::threading::AsyncSignal<> onAudioPlayRefreshAndRestart;
  base::threading::AsyncSignal<SystemCallStatus> onAppStatusChanged;
  base::threading::AsyncSignal<SystemEvent> onSystemEvent;
  base::threading::AsyncSignal<std::string, int32_t, std::string> onNoMicPermission;
  base::threading::AsyncSignal<audio_device::AudioDeviceEvent> onAudioDeviceEvent;
  base::threading::AsyncSignal<admwrap::SystemRingMode> onSystemRingModeChanged;
  base::threading::AsyncSignal<std::string, int32_t> onReportSpkVolumeTooLow;
  base::threading::AsyncSignal<> onRefreshAudioDevices;
  base::threading::Signal<void()> onRenderDeviceSetDone;

  // Drops the audio device module, as if none had been made; for tests of
  // the paths without one.
  void ReleaseAdmForTesting();

  // The strand; for tests that hold it.
  const std::shared_ptr<base::threading::Executor>& Executor() const { return executor; }

 private:
  // The operation pattern: `body(*this)` as a task "WebRtcDevice.<task>"
  // (`task` defaults to `operation`) on the strand, or `fallback` after the
  // warning naming `operation` when the module is gone.
  template <typename R, typename Body>
  R Run(const char* operation, R fallback, Body body);
  template <typename R, typename Body>
  R Run(const char* operation, const char* task, R fallback, Body body);
  template <typename Body>
  void Run(const char* operation, Body body);
  // A platform pass-through: trace line, then the call, or the empty-module
  // warning and `fallback`.
  template <typename R, typename Call, typename... TraceArgs>
  R PassThrough(const PlatformOperationRow& row, R fallback, Call call, TraceArgs... traceArgs);

  // The remembered identifiers, read under their mutexes.
  std::string RememberedSpeaker() const;
  std::string RememberedMicrophone() const;
  // The device choice of the start operations. `id` comes in as the caller's
  // copy and goes out as the identifier the choice applied: a non-empty one
  // is taken again in the task, so a choice queued before the start is not
  // undone by the caller's older copy.
  bool SetRememberedDevice(bool playout, std::string& id);
  // The tasks of SetPlayOutDevice and SetRecordDevice (device strand).
  bool ChoosePlayOutDevice(const std::string& id, bool fromStart);
  bool ChooseRecordDevice(const std::string& id, bool fromStart);
  void HandleSpkOpenFailed(int32_t code, const std::string& message);
  void HandleMicOpenFailed(int32_t code, const std::string& message);
  void CheckSpkVolume();
  std::vector<audio_device::DeviceInfo> Enumerate(bool playout);
  std::vector<audio_device::DeviceInfo> List(bool playout);
  void HandleDeviceEvent(int event);

  std::shared_ptr<base::log::Logger> logger;
  std::shared_ptr<admwrap::AdmApi> adm;
  std::map<std::string, int32_t> recordDeviceIndex;
  std::map<std::string, int32_t> playoutDeviceIndex;
  std::string spkId;
  std::string micId;
  std::atomic<int16_t> micOpenRetryLeft{1};
  std::atomic<int16_t> spkOpenRetryLeft{1};
  bool spkVolumeCheck = false;
  std::unique_ptr<RtcLogSink> logSink;
  std::shared_ptr<AudioDeviceFeedback> feedback;
  std::shared_ptr<admwrap::AudioFrameObserver> frameObserver;  // the installed one, kept alive
  mutable std::mutex playoutIndexMutex;  // playoutDeviceIndex and spkId
  mutable std::mutex recordIndexMutex;   // recordDeviceIndex and micId
  std::shared_ptr<base::threading::Executor> executor;
};

// The feedback observer registered with the audio device module: turns its
// callbacks into the wrapper's signals. Holds the wrapper strongly; the
// wrapper's OnStop breaks the cycle. Its destructor removes it from the
// module (waiting, so the module no longer holds it when it is freed).
class AudioDeviceFeedback : public admwrap::AudioDeviceFeedbackObserver,
                            public std::enable_shared_from_this<AudioDeviceFeedback> {
 public:
  explicit AudioDeviceFeedback(std::shared_ptr<WebRtcDevice> device) : device(std::move(device)) {}
  ~AudioDeviceFeedback() override;

  void Register();

  void OnDeviceEvent(admwrap::AudioDeviceEvent event) override;
  void OnSystemCallStatus(int32_t status) override;
  void OnSystemEvent(int32_t event) override;
  void OnSystemRingMode(int32_t mode) override;

 private:
  std::shared_ptr<WebRtcDevice> device;
};

}  // namespace marl::business::webrtcdevice
