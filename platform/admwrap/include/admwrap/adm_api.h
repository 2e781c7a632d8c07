#pragma once
// The audio device module: device lists, the choice of speaker and
// microphone, playout and recording of 10 ms blocks of 16-bit PCM, volumes,
// mute, and device feedback. On Linux it stands on the PulseAudio server the
// client library would choose (PULSE_SERVER, client.conf); without a server
// it is a null module that lists nothing and never delivers a frame.
//
// Threads. Every AdmApi operation may be called from any one thread at a time
// (the caller serialises them; the wrapper uses one strand); the three gain
// readings and the volume getters may also be called from any other thread at
// the same time. Each operation that asks the server waits at most 2 s and
// then answers -3 (kTimedOut) with a warning. Frame observers are called on
// the module's playout and recording threads, feedback observers on its event
// thread, the log callback on any of its threads.
//
// Codes: 0 success, -1 failed or not available, -2 no such device, -3 no
// answer in time, 0x80070005 (kAccessDenied) access refused by the server.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "admwrap/admwrap_export.h"

namespace admwrap {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFailed = -1;
inline constexpr int32_t kNoSuchDevice = -2;
inline constexpr int32_t kTimedOut = -3;
inline constexpr int32_t kAccessDenied = static_cast<int32_t>(0x80070005u);

enum AudioLayer : int32_t {
  kDummyAudio = 0,
  // The platform's sound server (PulseAudio), or the null module without one.
  kPlatformDefaultAudio = 1,
};

enum AdmLogLevel : int32_t {
  kAdmLogDebug = 0,
  kAdmLogInfo = 1,
  kAdmLogWarning = 2,
  kAdmLogError = 3,
};

// Device events delivered through AudioDeviceFeedbackObserver::OnDeviceEvent.
// This module raises 1, 3 and 4; the others belong to other platforms.
enum AudioDeviceEvent : int32_t {
  kAudioDeviceEventNone = 0,
  kPlayoutDeviceError = 1,  // the playout stream failed or lost its device
  kPlayoutDeviceWarning = 2,
  kRecordingDeviceError = 3,  // the recording stream failed or lost its device
  kAudioDeviceRestart = 4,    // the server is back after it was lost
  kRecordingRestartRequest = 5,
  kPlayoutRestartRequest = 6,
  kAudioDeviceEvent0 = 7,
  kAudioDeviceEvent1 = 8,
  kAudioDeviceEvent2 = 9,
  kAudioDeviceEvent3 = 10,
  kAudioDeviceEvent4 = 11,
};

enum SystemRingMode : int32_t {
  kRingModeSilent = 0,
  kRingModeVibrate = 1,
  kRingModeNormal = 2,
};

// One listed device. `id` is the device's stable id in decimal (the same for
// the same server-side name for the life of the process); `name` is its
// description, cut to 127 bytes at a UTF-8 boundary. Both zero-terminated
// inside their field; `reserved` is written 0.
struct ADMWRAP_EXPORT AdmDeviceRecord {
  char id[128];
  char name[128];
  int32_t reserved;
};
static_assert(sizeof(AdmDeviceRecord) == 260, "AdmDeviceRecord is a fixed 260-byte layout");

// One 10 ms block: interleaved samples, `samplesPerChannel` × `channels` of them.
struct ADMWRAP_EXPORT AdmFrame {
  int16_t* data = nullptr;
  std::size_t samplesPerChannel = 0;
  std::size_t channels = 0;
  uint32_t sampleRate = 0;
};

// Receives recorded blocks and fills blocks to play. Called on the module's
// recording and playout threads, never with a lock of the sound server held;
// each call finishes before SetAudioCallback installs another observer.
class ADMWRAP_EXPORT AudioFrameObserver {
 public:
  // A recorded block; the data is valid during the call only. Answer 0.
  virtual int32_t OnRecordedFrame(const AdmFrame& frame) = 0;
  // Fill `frame.data` (room for samplesPerChannel × channels samples) and
  // write the number of samples written (all channels) to `*written`, the
  // block's elapsed and NTP times in ms to the other two. Answer 0.
  virtual int32_t OnPlayoutRequest(AdmFrame& frame, std::size_t* written, int64_t* elapsedMs, int64_t* ntpMs) = 0;
  virtual ~AudioFrameObserver() = default;
};

// Device and platform feedback, called on the module's event thread.
class ADMWRAP_EXPORT AudioDeviceFeedbackObserver {
 public:
  virtual ~AudioDeviceFeedbackObserver() = default;
  virtual void OnDeviceEvent(AudioDeviceEvent event) = 0;
  virtual void OnSystemCallStatus(int32_t status) = 0;
  virtual void OnSystemEvent(int32_t event) = 0;
  virtual void OnSystemRingMode(int32_t mode) = 0;
};

class ADMWRAP_EXPORT AdmApi {
 public:
  virtual ~AdmApi() = default;

  // Subscribes to the server's changes. 0; kAccessDenied when the server
  // refused this client; -1 (with a warning) for the null module.
  virtual int32_t Init() = 0;
  // Stops both sides and the subscription.
  virtual int32_t Terminate() = 0;
  // Installs (null removes) the frame observer; the pointer is kept, so the
  // caller keeps the observer alive until it is replaced. Returns after every
  // frame call in flight has returned (at once when called from the module's
  // own playout or recording thread).
  virtual int32_t SetAudioCallback(AudioFrameObserver* observer) = 0;

  // Fill at most `capacity` records, in the server's order, and answer how
  // many devices there are (which may be more than were written); -1 failed,
  // -3 no answer in time. Sinks; sources that are not monitors, plus the
  // monitor of the sink "CorvaneAudioDevice", listed under that name.
  virtual int16_t PlayoutDeviceList(AdmDeviceRecord* records, int capacity) = 0;
  virtual int16_t RecordingDeviceList(AdmDeviceRecord* records, int capacity) = 0;
  // The server's default sink or source as a record; 0, -1 when none.
  virtual int32_t DefaultPlayoutDevice(AdmDeviceRecord* record) = 0;
  virtual int32_t DefaultRecordingDevice(AdmDeviceRecord* record) = 0;
  // Choose by id of the current list: 0; -2 unknown id; -1 while that side is
  // initialised. Without a choice a side follows the server's default.
  virtual int32_t SetPlayoutDevice(const char* id) = 0;
  virtual int32_t SetRecordingDevice(const char* id) = 0;

  virtual bool PlayoutIsAvailable() = 0;
  // Makes the corked stream (48000 Hz S16LE, 2 channels after
  // SetStereo…(true), else 1; 10 ms fragments) on the chosen device, pinned
  // to it, or on the server's default. 0 also when already initialised.
  virtual int32_t InitPlayout() = 0;
  virtual bool RecordingIsAvailable() = 0;
  virtual int32_t InitRecording() = 0;
  // Uncorks the stream and starts the side's thread.
  virtual int32_t StartPlayout() = 0;
  // Stops the side's thread and removes the stream (the side is no longer
  // initialised). 0 also when not running.
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() = 0;

  // Volumes 0-255, linear against the server's normal volume (clamped), of
  // the chosen or default device; -1 unreadable.
  virtual int32_t SpeakerVolume() = 0;
  virtual int32_t MaxSpeakerVolume() = 0;
  // -1 above 255.
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume() = 0;
  virtual int32_t MaxMicrophoneVolume() = 0;
  virtual int32_t MinMicrophoneVolume() = 0;
  // Gains in dB; lock-free reads of values the module keeps current.
  virtual float MicrophoneGain() = 0;
  virtual float MaxMicrophoneGain() = 0;
  virtual float MinMicrophoneGain() = 0;
  virtual bool SpeakerMute() = 0;
  virtual int32_t SetMicrophoneMute(bool mute) = 0;
  virtual bool MicrophoneMute() = 0;
  // Channel count of the next InitPlayout / InitRecording.
  virtual int32_t SetStereoPlayout(bool stereo) = 0;
  virtual int32_t SetStereoRecording(bool stereo) = 0;
  // Installs (null removes) the feedback observer; kept as a plain pointer.
  // Returns after any feedback call in flight has returned (at once when
  // called from the event thread). Answers true.
  virtual bool RegisterFeedbackObserver(AudioDeviceFeedbackObserver* observer) = 0;

  // No built-in effects here: false and -1.
  virtual bool BuiltInAecIsAvailable() = 0;
  virtual bool BuiltInAgcIsAvailable() = 0;
  virtual bool BuiltInAnsIsAvailable() = 0;
  virtual int32_t EnableBuiltInAec(bool enable) = 0;
  virtual int32_t EnableBuiltInAgc(bool enable) = 0;
  virtual int32_t EnableBuiltInAns(bool enable) = 0;

  // Platform operations without a Linux counterpart: fixed answers, and the
  // line "{operation} not available on this platform" once per operation.
  virtual bool SystemCallStatusPermission() = 0;
  virtual bool BluetoothPermission() = 0;
  virtual int32_t SetSystemStreamVolume(int16_t type, int16_t volume) = 0;
  virtual int32_t GetSystemStreamVolume(int16_t type) = 0;
  virtual int32_t GetSystemStreamMaxVolume(int16_t type) = 0;
  virtual int32_t GetSystemStreamMinVolume(int16_t type) = 0;
  virtual int32_t SetAudioMode(int32_t mode) = 0;
  virtual int32_t GetAudioMode() = 0;
  virtual void StartRingingVibration() = 0;
  virtual void StopRingingVibration() = 0;
  virtual void RestartBluetoothManager() = 0;
  virtual void RestartSystemCallManager() = 0;
  virtual bool RequestAudioFocus() = 0;
  virtual bool AbandonAudioFocus() = 0;
  virtual SystemRingMode GetRingMode() = 0;
  virtual void SetAudioStreamType(int32_t type) = 0;
  // 3: no call in progress.
  virtual int32_t GetSystemCallStatus() = 0;
};

// Called with (level, text, length in bytes; not zero-terminated) per log line.
using AdmLogCallback = void (*)(AdmLogLevel level, const char* text, int length);

class ADMWRAP_EXPORT AdmFactory {
 public:
  // Replaces the process-wide log callback (null: lines are dropped).
  static void SetLogCallback(AdmLogCallback callback);
  // kPlatformDefaultAudio: connects to the sound server (no autospawn, 1 s
  // at most) and answers the PulseAudio module, or the null module when no
  // server answers. Any other layer: null. Instances may coexist.
  static std::unique_ptr<AdmApi> CreateAdmImpl(AudioLayer layer);
};

}  // namespace admwrap
