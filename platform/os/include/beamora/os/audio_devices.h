#pragma once
// The sound server's devices for the operating-system layer: the listed
// sinks and sources (the audio device module's rule and ids), the defaults,
// a device's volume, and a watcher of changes. Over PulseAudio; without a
// server every answer says "not available".

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "beamora/os/os_export.h"

namespace beamora::os {

enum class AudioDirection { kOutput, kInput };

struct BEAMORA_OS_EXPORT AudioDevice {
  std::string id;           // stable id in decimal (StableAudioDeviceId)
  std::string name;         // the server's name
  std::string description;  // the listed name
  AudioDirection direction = AudioDirection::kOutput;
  uint32_t card = UINT32_MAX;  // UINT32_MAX: no card
  uint32_t rate = 0;
  int channels = 0;
  bool monitor = false;  // the share device's monitor
  std::string activePort;
  std::map<std::string, std::string> properties;  // device.bus, device.bus_path, device.class, sysfs.path, ...
};

inline constexpr const char* kAudioNotAvailable = "sound server not reachable: audio devices not available";

struct BEAMORA_OS_EXPORT AudioDeviceList {
  bool available = false;
  std::string error;  // kAudioNotAvailable when no server answered
  std::vector<AudioDevice> devices;  // sinks, then listed sources, each in server order
};

// One connection per call, bounded (1 s to connect, 2 s per answer).
BEAMORA_OS_EXPORT AudioDeviceList ListAudioDevices();

struct BEAMORA_OS_EXPORT DefaultAudioDeviceNames {
  std::string sink;
  std::string source;
};
BEAMORA_OS_EXPORT bool DefaultAudioDevices(DefaultAudioDeviceNames* names);
// The listed name of the default sink; "" when none or no server.
BEAMORA_OS_EXPORT std::string DefaultOutputDeviceName();

struct BEAMORA_OS_EXPORT AudioVolume {
  double db = -96.0;  // floor -96
  bool mute = false;
};
BEAMORA_OS_EXPORT bool ReadAudioVolume(AudioDirection direction, const std::string& name, AudioVolume* volume);

BEAMORA_OS_EXPORT uint32_t StableAudioDeviceId(const std::string& name);

// The default sink first, then every sink in server order (the default again
// at its place), at most `capacity` entries.
BEAMORA_OS_EXPORT AudioDeviceList ListOutputDevices(size_t capacity = 64);
// Makes the sink of stable id `id` the default; false (with the server's text
// in `error`) when unknown, refused or no server.
BEAMORA_OS_EXPORT bool SetDefaultOutput(const std::string& id, std::string* error = nullptr);
// Sets every channel of sink `id` to `scalar` (0..1) of the normal volume.
BEAMORA_OS_EXPORT bool SetOutputVolume(const std::string& id, double scalar, std::string* error = nullptr);
// Loads "module-null-sink sink_name=<name> sink_properties=device.description=<name>
// rate=48000 channels=2" unless a sink of that name exists; a sink exists only
// once the server lists it, which this waits for.
enum class NullSinkState { kExisting, kLoaded, kNotAvailable };
BEAMORA_OS_EXPORT NullSinkState EnsureNullSink(const std::string& name, std::string* error = nullptr);
// Unloads the null sink `name` only when this process loaded it; false otherwise.
BEAMORA_OS_EXPORT bool RemoveNullSink(const std::string& name);
// Suspends (or resumes) the sink `name`: suspended, it renders nothing and its
// streams wait with what they hold; resumed, it renders from that moment on.
// False (with the server's text in `error`) when unknown, refused or no server.
BEAMORA_OS_EXPORT bool SuspendOutput(const std::string& name, bool suspend, std::string* error = nullptr);

// The server every call and watcher of this layer connects to ("" puts
// libpulse's usual choice back).
BEAMORA_OS_EXPORT void SetPulseServerForTesting(const std::string& server);

// Follows the server on a context of its own. The callbacks run on the
// watcher's main loop thread and must not block. After a lost server it
// reconnects every second and then calls `reconnected`.
class BEAMORA_OS_EXPORT AudioDeviceWatcher {
 public:
  struct Callbacks {
    // A listed device appeared (added) or went away.
    std::function<void(AudioDirection, const std::string& name, bool added)> listChanged;
    // The default sink or source now has another name.
    std::function<void(AudioDirection, const std::string& name)> defaultChanged;
    // The listened device's (dB, mute) changed.
    std::function<void(AudioDirection, const std::string& name, const AudioVolume&)> volumeChanged;
    std::function<void()> reconnected;
    // The first connection failed (called once; the watcher keeps trying).
    std::function<void()> unavailable;
  };

  explicit AudioDeviceWatcher(Callbacks callbacks);
  ~AudioDeviceWatcher();
  AudioDeviceWatcher(const AudioDeviceWatcher&) = delete;
  AudioDeviceWatcher& operator=(const AudioDeviceWatcher&) = delete;

  // The device whose volume is followed on that side ("" none).
  void Listen(AudioDirection direction, const std::string& name);
  // True once connected and primed (for tests).
  bool Ready() const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace beamora::os
