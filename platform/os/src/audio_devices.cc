/*
 * Reaches the PulseAudio server through admwrap::PulseContext to list devices, read and set
 * defaults and volumes, load and unload virtual devices, and watch for changes. A one-shot call
 * builds its own context, connects, and sends requests with Ask; the server's answer comes to a
 * callback that writes into a local result through Completion::data, and the result is read once
 * Ask returns. Three pieces of process-wide state, each under its own mutex, outlive a call: the
 * server name, the null sinks loaded here, and the room modules. The watcher instead keeps one
 * context on its own thread, which fills index maps first so that later events can be compared
 * with them, and connects again after a loss.
 */
#include "beamora/os/audio_devices.h"
#include "beamora/os/room_audio_devices.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "admwrap/adm_api.h"
#include "admwrap/pulse_context.h"
#include "admwrap/stable_id.h"

namespace beamora::os {

namespace {

// Bounds one connect attempt, so a one-shot call fails after about this long when no server
// answers. The watcher's repeated attempts use it too.
constexpr auto kConnectLimit = std::chrono::seconds(1);
// Silence is minus infinity in decibels. A finite floor keeps such a reading usable in the
// subtraction that OnInfo does to detect a change.
constexpr double kFloorDb = -96.0;

// Guards g_server. An empty name means no server was chosen, and Connect then passes a null
// pointer instead of a name.
std::mutex g_serverMutex;
std::string g_server;

// Returns a copy, so the caller can use the text after the lock is released, even while another
// thread sets a new name.
std::string Server() {
  std::lock_guard<std::mutex> lock(g_serverMutex);
  return g_server;
}

// The local copy of the name has to live until Connect returns, because only its character pointer
// is passed on. The reason text is dropped; callers that report an error use kAudioNotAvailable.
bool Connect(admwrap::PulseContext& pulse) {
  const std::string server = Server();
  std::string reason;
  return pulse.Connect(kConnectLimit, &reason, server.empty() ? nullptr : server.c_str()) == admwrap::kOk;
}

std::map<std::string, std::string> Properties(const pa_proplist* list) {
  std::map<std::string, std::string> properties;
  void* state = nullptr;
  while (const char* key = pa_proplist_iterate(list, &state)) {
    // pa_proplist_gets gives null for a value that is not text, so binary properties are left out
    // of the map.
    if (const char* value = pa_proplist_gets(list, key)) properties[key] = value;
  }
  return properties;
}

// Works for sinks and sources alike because both info structs use the same field names. The id is
// made from the name alone, not from the server's index, and is kept as a decimal string, which is
// the form SinkNamed compares.
template <typename Info>
AudioDevice Make(const Info& info, AudioDirection direction, const std::string& listedAs) {
  AudioDevice device;
  device.name = info.name;
  device.id = std::to_string(admwrap::StableDeviceId(device.name));
  device.description = listedAs;
  device.direction = direction;
  device.card = info.card;
  device.rate = info.sample_spec.rate;
  device.channels = info.sample_spec.channels;
  // A device without ports has a null active_port; activePort then keeps its initial value.
  if (info.active_port && info.active_port->name) device.activePort = info.active_port->name;
  device.properties = Properties(info.proplist);
  return device;
}

// The listed form of a sink, or of a source (monitors other than the share
// device's are not listed: false).
bool Listed(const pa_sink_info& info, AudioDevice* device) {
  *device = Make(info, AudioDirection::kOutput,
                 admwrap::ListedDeviceName(info.name, pa_proplist_gets(info.proplist, PA_PROP_DEVICE_DESCRIPTION)));
  return true;
}
bool Listed(const pa_source_info& info, AudioDevice* device) {
  // PA_INVALID_INDEX here marks a source that is not the monitor of a sink. Only a monitor goes
  // into this branch.
  if (info.monitor_of_sink != PA_INVALID_INDEX) {
    // A monitor whose sink name is absent counts as not being the share device's, and is left out.
    if (!info.monitor_of_sink_name || std::strcmp(info.monitor_of_sink_name, admwrap::kShareDeviceName) != 0) {
      return false;
    }
    *device = Make(info, AudioDirection::kInput, admwrap::kShareDeviceName);
    device->monitor = true;
    return true;
  }
  *device = Make(info, AudioDirection::kInput,
                 admwrap::ListedDeviceName(info.name, pa_proplist_gets(info.proplist, PA_PROP_DEVICE_DESCRIPTION)));
  return true;
}

using Devices = std::vector<AudioDevice>;

// PulseAudio calls this once per item with eol 0, then once more with a nonzero eol and no item,
// which is why that last call must add nothing. The Completion passed in must carry a Devices
// pointer in data.
template <typename Info>
void Collect(pa_context*, const Info* info, int eol, void* completion) {
  if (eol != 0 || !info) return;
  auto* devices = static_cast<Devices*>(static_cast<admwrap::PulseContext::Completion*>(completion)->data);
  AudioDevice device;
  if (Listed(*info, &device)) devices->push_back(std::move(device));
}

// Appends sinks first, then sources. If the sink request fails the sources are not asked for, and
// if the source request fails the sinks are already in the vector, so on false the contents must
// not be used as a full list.
bool ListInto(admwrap::PulseContext& pulse, Devices* devices) {
  auto ask = [&](bool sinks) {
    return pulse.Ask(sinks ? "ListSinks" : "ListSources", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
      // Set before the request is sent, since the callback finds its destination only through this
      // pointer.
      c.data = devices;
      return sinks ? pa_context_get_sink_info_list(context, &Collect<pa_sink_info>, &c)
                   : pa_context_get_source_info_list(context, &Collect<pa_source_info>, &c);
    });
  };
  return ask(true) == admwrap::kOk && ask(false) == admwrap::kOk;
}

// Fills both names from a single server query. A default the server does not have becomes an empty
// string.
bool DefaultsInto(admwrap::PulseContext& pulse, DefaultAudioDeviceNames* names) {
  return pulse.Ask("DefaultDevices", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
    c.data = names;
    return pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* completion) {
          auto* n = static_cast<DefaultAudioDeviceNames*>(static_cast<admwrap::PulseContext::Completion*>(completion)->data);
          // A failed query arrives as a null info; the names then stay as the caller had them.
          if (!info) return;
          n->sink = info->default_sink_name ? info->default_sink_name : "";
          n->source = info->default_source_name ? info->default_source_name : "";
        },
        &c);
  }) == admwrap::kOk;
}

// Reduces all channels to one figure by averaging the raw volumes before converting. A stereo
// device with one channel at 65536 (PA_VOLUME_NORM) and the other at 0 averages 32768, which
// PulseAudio's cubic scale turns into about -18.1 dB. Mute is carried beside the level and does
// not lower it.
AudioVolume VolumeOf(const pa_cvolume& volume, bool mute) {
  double db = pa_sw_volume_to_dB(pa_cvolume_avg(&volume));
  if (!std::isfinite(db) || db < kFloorDb) db = kFloorDb;
  return AudioVolume{db, mute};
}

// The flag tells a real reading from a request that ended without delivering a device.
struct VolumeReading {
  bool ok = false;
  AudioVolume volume;
};

template <typename Info>
void KeepReading(pa_context*, const Info* info, int eol, void* completion) {
  auto* reading = static_cast<VolumeReading*>(static_cast<admwrap::PulseContext::Completion*>(completion)->data);
  // The closing call with nonzero eol must leave the reading alone, or it would wipe the value
  // just stored.
  if (eol == 0 && info) *reading = VolumeReading{true, VolumeOf(info->volume, info->mute != 0)};
}

}  // namespace

// Takes effect at the next Connect, as the name is read anew there. A watcher that is already
// connected sees it only when it next connects.
void SetPulseServerForTesting(const std::string& server) {
  std::lock_guard<std::mutex> lock(g_serverMutex);
  g_server = server;
}

uint32_t StableAudioDeviceId(const std::string& name) { return admwrap::StableDeviceId(name); }

AudioDeviceList ListAudioDevices() {
  AudioDeviceList list;
  admwrap::PulseContext pulse("beamora-os");
  if (!Connect(pulse) || !ListInto(pulse, &list.devices)) {
    // ListInto may have added the sinks before the sources failed. Clearing keeps a partial list
    // from being taken for the whole one.
    list.devices.clear();
    list.error = kAudioNotAvailable;
    return list;
  }
  list.available = true;
  return list;
}

bool DefaultAudioDevices(DefaultAudioDeviceNames* names) {
  admwrap::PulseContext pulse("beamora-os");
  // The null check comes first in the chain, so a null pointer ends the call before any connection
  // is tried.
  return names && Connect(pulse) && DefaultsInto(pulse, names);
}

// Matches the default name against the listed sinks to find its description. The result is empty
// on a failed request and also when the default names no listed sink.
std::string DefaultOutputDeviceName() {
  admwrap::PulseContext pulse("beamora-os");
  DefaultAudioDeviceNames names;
  Devices devices;
  if (!Connect(pulse) || !DefaultsInto(pulse, &names) || !ListInto(pulse, &devices)) return {};
  for (const auto& device : devices) {
    if (device.direction == AudioDirection::kOutput && device.name == names.sink)
      return device.description.empty() ? device.name : device.description;
  }
  return {};
}

bool ReadAudioVolume(AudioDirection direction, const std::string& name, AudioVolume* volume) {
  admwrap::PulseContext pulse("beamora-os");
  // Also refuses a null result pointer before connecting. The caller's volume is written only on
  // the success path at the end.
  if (!volume || !Connect(pulse)) return false;
  VolumeReading reading;
  const bool sink = direction == AudioDirection::kOutput;
  const int32_t rc = pulse.Ask("ReadAudioVolume", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
    c.data = &reading;
    return sink ? pa_context_get_sink_info_by_name(context, name.c_str(), &KeepReading<pa_sink_info>, &c)
                : pa_context_get_source_info_by_name(context, name.c_str(), &KeepReading<pa_source_info>, &c);
  });
  // Both checks are needed: Ask reports how the request went, while ok shows that a device was in
  // fact delivered.
  if (rc != admwrap::kOk || !reading.ok) return false;
  *volume = reading.volume;
  return true;
}

namespace {

// Guards the map below. EnsureNullSink adds an entry only for a sink it loaded itself, so a sink
// that already existed is never unloaded by RemoveNullSink.
std::mutex g_loadedMutex;
std::map<std::string, uint32_t> g_loadedNullSinks;  // name -> module index, loaded by this process

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Reads the error number of the context's last failed operation, so it belongs directly after the
// Ask it explains, before another request on the same context. The lock keeps the context still
// during the read; without a context the general text is returned.
std::string ContextError(admwrap::PulseContext& pulse) {
  admwrap::PulseContext::Lock lock(pulse);
  pa_context* context = pulse.Context();
  return context ? pa_strerror(pa_context_errno(context)) : kAudioNotAvailable;
}

// The sink of a stable id, from a fresh list.
bool SinkNamed(admwrap::PulseContext& pulse, const std::string& id, std::string* name) {
  // Ids are compared as decimal strings and only among outputs, so a source with the same id is
  // passed over. The name is written only when a match is found.
  Devices devices;
  if (!ListInto(pulse, &devices)) return false;
  for (const auto& device : devices) {
    if (device.direction == AudioDirection::kOutput && device.id == id) {
      *name = device.name;
      return true;
    }
  }
  return false;
}

// False covers both a missing sink and a listing that failed.
bool SinkExists(admwrap::PulseContext& pulse, const std::string& name) {
  Devices devices;
  if (!ListInto(pulse, &devices)) return false;
  for (const auto& device : devices) {
    if (device.direction == AudioDirection::kOutput && device.name == name) return true;
  }
  return false;
}

}  // namespace

AudioDeviceList ListOutputDevices(size_t capacity) {
  AudioDeviceList list;
  admwrap::PulseContext pulse("beamora-os");
  Devices devices;
  DefaultAudioDeviceNames names;
  if (!Connect(pulse) || !ListInto(pulse, &devices) || !DefaultsInto(pulse, &names)) {
    list.error = kAudioNotAvailable;
    return list;
  }
  // Set as soon as the server has answered, so a server without sinks gives an available but empty
  // list.
  list.available = true;
  // The default sink goes in front and then appears again in its usual place below. With sinks A
  // and B and B the default, the list is B, A, B. The extra entry counts against capacity: a limit
  // of 2 leaves B, A.
  for (const auto& device : devices) {
    if (device.direction == AudioDirection::kOutput && device.name == names.sink) list.devices.push_back(device);
  }
  for (const auto& device : devices) {
    if (device.direction == AudioDirection::kOutput) list.devices.push_back(device);
  }
  // Cuts from the end, so the leading default entry is the last to go.
  if (list.devices.size() > capacity) list.devices.resize(capacity);
  return list;
}

bool SetDefaultOutput(const std::string& id, std::string* error) {
  admwrap::PulseContext pulse("beamora-os");
  std::string name;
  if (!Connect(pulse)) {
    SetError(error, kAudioNotAvailable);
    return false;
  }
  // The server takes a sink by name while callers hold the stable id, so the id is resolved
  // against a fresh list on this same connection.
  if (!SinkNamed(pulse, id, &name)) {
    SetError(error, "no sink of id " + id);
    return false;
  }
  const int32_t rc = pulse.Ask("SetDefaultOutput", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
    return pa_context_set_default_sink(context, name.c_str(), &admwrap::PulseContext::Completion::OnSuccess, &c);
  });
  if (rc != admwrap::kOk) SetError(error, ContextError(pulse));
  return rc == admwrap::kOk;
}

bool SetOutputVolume(const std::string& id, double scalar, std::string* error) {
  admwrap::PulseContext pulse("beamora-os");
  std::string name;
  if (!Connect(pulse)) {
    SetError(error, kAudioNotAvailable);
    return false;
  }
  // Both ends of the range are allowed. The range is tested first, which spares the listing for a
  // bad volume, and the shared message covers either cause.
  if (scalar < 0 || scalar > 1 || !SinkNamed(pulse, id, &name)) {
    SetError(error, "no sink of id " + id + " or volume out of range");
    return false;
  }
  pa_cvolume volume;
  // Maps 0 to 1 onto 0 to PA_VOLUME_NORM, so 0.5 becomes 32768. This is PulseAudio's own volume
  // scale, not amplitude: 0.5 is about -18 dB. Every channel slot is filled, so the channel count
  // can be lowered afterwards without leaving an unset value in use.
  pa_cvolume_set(&volume, PA_CHANNELS_MAX, static_cast<pa_volume_t>(std::lround(scalar * PA_VOLUME_NORM)));
  // The server takes as many channels as the sink has: read them first.
  struct Channels {
    uint8_t count = 0;
  } channels;
  // The outcome of this request is not tested here; a count still at 0 afterwards stands for no
  // answer.
  pulse.Ask("OutputChannels", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
    c.data = &channels;
    return pa_context_get_sink_info_by_name(
        context, name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* completion) {
          auto* out = static_cast<Channels*>(static_cast<admwrap::PulseContext::Completion*>(completion)->data);
          if (eol == 0 && info) out->count = info->volume.channels;
        },
        &c);
  });
  // Falls back to two channels without an answer. Only the first so many values, all equal, are
  // then used.
  volume.channels = channels.count == 0 ? 2 : channels.count;
  const int32_t rc = pulse.Ask("SetOutputVolume", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
    return pa_context_set_sink_volume_by_name(context, name.c_str(), &volume,
                                              &admwrap::PulseContext::Completion::OnSuccess, &c);
  });
  if (rc != admwrap::kOk) SetError(error, ContextError(pulse));
  return rc == admwrap::kOk;
}

NullSinkState EnsureNullSink(const std::string& name, std::string* error) {
  admwrap::PulseContext pulse("beamora-os");
  if (!Connect(pulse)) {
    SetError(error, kAudioNotAvailable);
    return NullSinkState::kNotAvailable;
  }
  // An existing sink is used as it is and not recorded, so it stays when RemoveNullSink is called
  // for that name.
  if (SinkExists(pulse, name)) return NullSinkState::kExisting;
  const std::string arguments =
      "sink_name=" + name + " sink_properties=device.description=" + name + " rate=48000 channels=2";
  struct Loaded {
    // The server reports a failed load through this same value, so the check after the request
    // looks at the index as well as at rc.
    uint32_t index = PA_INVALID_INDEX;
  } loaded;
  const int32_t rc = pulse.Ask("EnsureNullSink", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
    c.data = &loaded;
    return pa_context_load_module(
        context, "module-null-sink", arguments.c_str(),
        [](pa_context*, uint32_t index, void* completion) {
          auto* c = static_cast<admwrap::PulseContext::Completion*>(completion);
          static_cast<Loaded*>(c->data)->index = index;
        },
        &c);
  });
  if (rc != admwrap::kOk || loaded.index == PA_INVALID_INDEX) {
    SetError(error, ContextError(pulse));
    return NullSinkState::kNotAvailable;
  }
  {
    std::lock_guard<std::mutex> lock(g_loadedMutex);
    g_loadedNullSinks[name] = loaded.index;
  }
  return NullSinkState::kLoaded;
}

// Unloads only what EnsureNullSink loaded in this process; any other name gives false.
bool RemoveNullSink(const std::string& name) {
  uint32_t index = PA_INVALID_INDEX;
  {
    std::lock_guard<std::mutex> lock(g_loadedMutex);
    auto it = g_loadedNullSinks.find(name);
    if (it == g_loadedNullSinks.end()) return false;
    index = it->second;
    // The entry is taken out while the lock is held, so of two callers with the same name only one
    // gets the index. The lock is released before the server is contacted, which keeps other
    // callers from waiting on the network round trip.
    g_loadedNullSinks.erase(it);
  }
  admwrap::PulseContext pulse("beamora-os");
  if (!Connect(pulse)) return false;
  return pulse.Ask("RemoveNullSink", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
    return pa_context_unload_module(context, index, &admwrap::PulseContext::Completion::OnSuccess, &c);
  }) == admwrap::kOk;
}

bool SuspendOutput(const std::string& name, bool suspend, std::string* error) {
  admwrap::PulseContext pulse("beamora-os");
  if (!Connect(pulse)) {
    SetError(error, kAudioNotAvailable);
    return false;
  }
  const int32_t rc = pulse.Ask("SuspendOutput", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
    // No lookup comes first: the server resolves the name, and an unknown sink shows up as a
    // failed request. 1 suspends the sink and 0 resumes it.
    return pa_context_suspend_sink_by_name(context, name.c_str(), suspend ? 1 : 0,
                                           &admwrap::PulseContext::Completion::OnSuccess, &c);
  });
  if (rc != admwrap::kOk) SetError(error, ContextError(pulse));
  return rc == admwrap::kOk;
}

// The watcher.

struct AudioDeviceWatcher::State {
  // Filled in before the thread starts and not changed afterwards, so the watcher thread and the
  // server callbacks read them without the mutex.
  Callbacks callbacks;
  admwrap::PulseContext pulse{"beamora-os-watcher"};
  std::mutex mutex;  // the fields below; never held while calling out
  std::condition_variable changed;
  bool quit = false;
  bool lost = false;
  // Atomic so that Ready() can read it without the mutex. It is true from a completed Prime until
  // Run handles the loss of the connection.
  std::atomic<bool> ready{false};
  std::map<uint32_t, std::string> sinks;    // index -> name of listed sinks
  std::map<uint32_t, std::string> sources;  // index -> name of listed sources
  DefaultAudioDeviceNames defaults;
  // In this and the next two arrays, slot 0 is output and slot 1 is input. An empty name means
  // that no volume is followed on that side.
  std::string listened[2];
  AudioVolume lastVolume[2];
  // False means lastVolume has nothing to compare with; the next volume seen for the followed
  // device then counts as a change.
  bool haveVolume[2] = {false, false};
  bool toldUnavailable = false;  // watcher thread only
  std::thread thread;

  void Run();
  bool Prime();
  void OnEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index);
  template <typename Info>
  void OnInfo(const Info& info, AudioDirection direction);
  void OnServer(const pa_server_info& info);
};

// Takes a snapshot of defaults and device indices, against which OnInfo, OnServer and OnEvent
// judge later events. It gathers into locals and replaces the shared fields only when every
// request succeeded, so a failed attempt leaves the previous snapshot whole.
bool AudioDeviceWatcher::State::Prime() {
  DefaultAudioDeviceNames names;
  struct Indexed {
    std::map<uint32_t, std::string> sinks, sources;
  } indexed;
  if (!DefaultsInto(pulse, &names)) return false;
  const int32_t rc = pulse.Ask("WatcherIndices", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
    c.data = &indexed;
    return pa_context_get_sink_info_list(
        context,
        [](pa_context*, const pa_sink_info* info, int eol, void* completion) {
          if (eol == 0 && info) {
            static_cast<Indexed*>(static_cast<admwrap::PulseContext::Completion*>(completion)->data)->sinks[info->index] =
                info->name;
          }
        },
        &c);
  });
  const int32_t rc2 = pulse.Ask("WatcherIndices", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
    c.data = &indexed;
    return pa_context_get_source_info_list(
        context,
        [](pa_context*, const pa_source_info* info, int eol, void* completion) {
          AudioDevice device;
          // Uses the same filter as the public list, so an unlisted monitor never enters the map
          // and its removal later goes unreported.
          if (eol == 0 && info && Listed(*info, &device)) {
            static_cast<Indexed*>(static_cast<admwrap::PulseContext::Completion*>(completion)->data)
                ->sources[info->index] = info->name;
          }
        },
        &c);
  });
  if (rc != admwrap::kOk || rc2 != admwrap::kOk) return false;
  // The context lock is taken before the mutex. Code that took them the other way round could
  // deadlock with this, so never wait on the context while holding the mutex.
  admwrap::PulseContext::Lock lock(pulse);
  std::lock_guard<std::mutex> guard(mutex);
  sinks = std::move(indexed.sinks);
  sources = std::move(indexed.sources);
  defaults = names;
  return true;
}

// Receives the current data of a sink or source after a new or change event and works out which of
// the two it was. An index not yet in the map means a new device; a known one matters only if it
// is the followed device and its volume differs.
template <typename Info>
void AudioDeviceWatcher::State::OnInfo(const Info& info, AudioDirection direction) {
  const int side = direction == AudioDirection::kOutput ? 0 : 1;
  auto& known = side == 0 ? sinks : sources;
  AudioDevice device;
  bool added = false;
  bool volumeChanged = false;
  AudioVolume volume = VolumeOf(info.volume, info.mute != 0);
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (!Listed(info, &device)) return;
    // emplace leaves an existing entry alone and returns true only for an index not seen before,
    // so repeated change events do not announce a device twice.
    added = known.emplace(info.index, info.name).second;
    if (!listened[side].empty() && listened[side] == info.name) {
      // Counts as changed if there is no earlier reading, if the level moved by more than rounding
      // noise, or if mute flipped. Events about other properties, with level and mute as before,
      // stay silent.
      volumeChanged = !haveVolume[side] || std::fabs(lastVolume[side].db - volume.db) > 1e-9 ||
                      lastVolume[side].mute != volume.mute;
      lastVolume[side] = volume;
      haveVolume[side] = true;
    }
  }
  if (added && callbacks.listChanged) callbacks.listChanged(direction, info.name, true);
  // A device that has just appeared is announced by listChanged alone. Its volume was stored above
  // all the same, and serves as the base for the next comparison.
  if (volumeChanged && !added && callbacks.volumeChanged) callbacks.volumeChanged(direction, info.name, volume);
}

// A server event does not say what changed, so both defaults are compared with the stored ones and
// only a real difference is passed on. Both are stored under one lock, so a reader never sees a
// new sink beside an old source.
void AudioDeviceWatcher::State::OnServer(const pa_server_info& info) {
  std::string sink = info.default_sink_name ? info.default_sink_name : "";
  std::string source = info.default_source_name ? info.default_source_name : "";
  bool sinkChanged, sourceChanged;
  {
    std::lock_guard<std::mutex> guard(mutex);
    sinkChanged = sink != defaults.sink;
    sourceChanged = source != defaults.source;
    defaults.sink = sink;
    defaults.source = source;
  }
  if (sinkChanged && callbacks.defaultChanged) callbacks.defaultChanged(AudioDirection::kOutput, sink);
  if (sourceChanged && callbacks.defaultChanged) callbacks.defaultChanged(AudioDirection::kInput, source);
}

// Sorts subscription events. The replies come later through plain PulseAudio callbacks that carry
// this State as a raw pointer, so the State must live until the context is closed.
void AudioDeviceWatcher::State::OnEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index) {
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  pa_operation* op = nullptr;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    op = pa_context_get_server_info(
        context, [](pa_context*, const pa_server_info* info, void* self) {
          if (info) static_cast<State*>(self)->OnServer(*info);
        },
        this);
  } else if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
    const bool sink = facility == PA_SUBSCRIPTION_EVENT_SINK;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      std::string name;
      {
        // The device is gone from the server by now, so its name can only come from the map. An
        // index not in the map belongs to something that was never listed, and the event is
        // dropped.
        std::lock_guard<std::mutex> guard(mutex);
        auto& known = sink ? sinks : sources;
        auto it = known.find(index);
        if (it == known.end()) return;
        name = it->second;
        known.erase(it);
      }
      if (callbacks.listChanged) callbacks.listChanged(sink ? AudioDirection::kOutput : AudioDirection::kInput, name, false);
      return;
    }
    // New or changed: ask and return; the answer decides.
    op = sink ? pa_context_get_sink_info_by_index(
                    context, index,
                    [](pa_context*, const pa_sink_info* info, int eol, void* self) {
                      if (eol == 0 && info) static_cast<State*>(self)->OnInfo(*info, AudioDirection::kOutput);
                    },
                    this)
              : pa_context_get_source_info_by_index(
                    context, index,
                    [](pa_context*, const pa_source_info* info, int eol, void* self) {
                      if (eol == 0 && info) static_cast<State*>(self)->OnInfo(*info, AudioDirection::kInput);
                    },
                    this);
  }
  // Gives up only this reference; the request stays in flight and its callback still runs. A null
  // op means that no request was sent.
  if (op) pa_operation_unref(op);
}

// Connects and primes, then sleeps until the connection is lost or the watcher is told to quit.
// After a loss or a failed attempt it pauses for a second and starts over. reconnected and
// unavailable are called from this thread, with the mutex free.
void AudioDeviceWatcher::State::Run() {
  bool first = true;
  for (;;) {
    if (Connect(pulse) && Prime()) {
      ready = true;
      // The first success is silent and shows only through Ready(); a later one is reported, since
      // changes may have been missed in between.
      if (!first && callbacks.reconnected) callbacks.reconnected();
      first = false;
      std::unique_lock<std::mutex> lock(mutex);
      // The condition is tested before sleeping, so a loss signalled between Prime and this line
      // is not missed.
      changed.wait(lock, [this] { return quit || lost; });
      if (quit) return;
      lost = false;
      ready = false;
    } else {
      // Told at most once, and only while no connection has yet succeeded. A loss after that shows
      // up as reconnected when the server is back.
      if (first && !toldUnavailable && callbacks.unavailable) callbacks.unavailable();
      toldUnavailable = true;
      // If the context is ready although this pass failed, the pass still counts as a first
      // contact, and the next success is reported as a reconnect.
      first = first && !pulse.Ready();
    }
    // The lock taken in the branch above ended with its block; were it still held, this would lock
    // the mutex twice on one thread. Only quit cuts the pause short.
    std::unique_lock<std::mutex> lock(mutex);
    if (changed.wait_for(lock, std::chrono::seconds(1), [this] { return quit; })) return;
  }
}

AudioDeviceWatcher::AudioDeviceWatcher(Callbacks callbacks) : m_state(std::make_shared<State>()) {
  m_state->callbacks = std::move(callbacks);
  State* state = m_state.get();
  // Captures a plain pointer: a shared one, stored in the context that State itself owns, would
  // keep State alive for ever. The destructor stops the thread and closes the context before State
  // goes.
  state->pulse.SetLostCallback([state] {
    {
      std::lock_guard<std::mutex> guard(state->mutex);
      state->lost = true;
    }
    state->changed.notify_all();
  });
  state->pulse.SetSubscription(
      static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                          PA_SUBSCRIPTION_MASK_SERVER),
      [state](pa_context* context, pa_subscription_event_type_t type, uint32_t index) {
        state->OnEvent(context, type, index);
      });
  // Started last, because Run connects at once and needs the callbacks and the subscription in
  // place.
  state->thread = std::thread([state] { state->Run(); });
}

// The order matters: set quit, wake the thread, join it, then close the context, so that Run can
// no longer use or reopen it. An attempt under way is waited for. Do not destroy the watcher from
// unavailable or reconnected, because those run on the very thread being joined.
AudioDeviceWatcher::~AudioDeviceWatcher() {
  {
    std::lock_guard<std::mutex> guard(m_state->mutex);
    // Set under the mutex, so Run cannot test the condition and fall asleep between the change and
    // the notification.
    m_state->quit = true;
  }
  m_state->changed.notify_all();
  if (m_state->thread.joinable()) m_state->thread.join();
  m_state->pulse.Close();
}

void AudioDeviceWatcher::Listen(AudioDirection direction, const std::string& name) {
  const int side = direction == AudioDirection::kOutput ? 0 : 1;
  {
    std::lock_guard<std::mutex> guard(m_state->mutex);
    // Naming the same device again keeps the stored volume, so no false change is reported.
    if (m_state->listened[side] == name) return;
    m_state->listened[side] = name;
    // The stored volume belongs to the device followed before and must not be compared with the
    // new one.
    m_state->haveVolume[side] = false;
  }
  if (name.empty()) return;
  // The present volume is the one later changes are compared with.
  VolumeReading reading;
  const bool sink = direction == AudioDirection::kOutput;
  // Sent with the mutex released, since the server callbacks need it while this call waits.
  m_state->pulse.Ask("WatcherListen", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
    c.data = &reading;
    return sink ? pa_context_get_sink_info_by_name(context, name.c_str(), &KeepReading<pa_sink_info>, &c)
                : pa_context_get_source_info_by_name(context, name.c_str(), &KeepReading<pa_source_info>, &c);
  });
  std::lock_guard<std::mutex> guard(m_state->mutex);
  // Things may have moved on while the request ran. Another Listen may have chosen a different
  // name, or OnInfo may have stored a newer volume; in either case this reading is stale and is
  // dropped.
  if (reading.ok && m_state->listened[side] == name && !m_state->haveVolume[side]) {
    m_state->lastVolume[side] = reading.volume;
    m_state->haveVolume[side] = true;
  }
}

bool AudioDeviceWatcher::Ready() const { return m_state->ready; }


// The room's audio devices.

namespace {

// Guards the list below. A non-empty list means this process holds room modules, and
// RemoveLeftoverRoomAudioDevices then leaves them alone.
std::mutex g_roomMutex;
std::vector<uint32_t> g_roomModules;  // in load order: sink, feed, source

// Unlike ListInto, this keeps the raw description, driver, class and restore property that the
// choice of a default needs. Missing texts become empty strings.
bool SinksInto(admwrap::PulseContext& pulse, std::vector<SinkEntry>* sinks) {
  return pulse.Ask("ListSinks", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
    c.data = sinks;
    return pa_context_get_sink_info_list(
        context,
        [](pa_context*, const pa_sink_info* info, int eol, void* completion) {
          if (eol != 0 || !info) return;
          auto* out = static_cast<std::vector<SinkEntry>*>(static_cast<admwrap::PulseContext::Completion*>(completion)->data);
          SinkEntry entry;
          entry.index = info->index;
          entry.name = info->name ? info->name : "";
          const char* description = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_DESCRIPTION);
          entry.description = description ? description : "";
          entry.driver = info->driver ? info->driver : "";
          const char* deviceClass = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_CLASS);
          entry.deviceClass = deviceClass ? deviceClass : "";
          const char* restore = pa_proplist_gets(info->proplist, kRoomRestoreProperty);
          entry.restoreSink = restore ? restore : "";
          out->push_back(std::move(entry));
        },
        &c);
  }) == admwrap::kOk;
}

// The owner module of a sink or source of that name; PA_INVALID_INDEX when none.
uint32_t OwnerOf(admwrap::PulseContext& pulse, const std::string& name, bool source) {
  struct Found {
    uint32_t module = PA_INVALID_INDEX;
  } found;
  // The result of Ask is not needed: module keeps PA_INVALID_INDEX on failure, so a failed request
  // looks the same as a missing device.
  pulse.Ask("OwnerModule", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
    c.data = &found;
    if (source) {
      return pa_context_get_source_info_by_name(
          context, name.c_str(),
          [](pa_context*, const pa_source_info* info, int eol, void* completion) {
            if (eol == 0 && info) static_cast<Found*>(static_cast<admwrap::PulseContext::Completion*>(completion)->data)->module = info->owner_module;
          },
          &c);
    }
    return pa_context_get_sink_info_by_name(
        context, name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* completion) {
          if (eol == 0 && info) static_cast<Found*>(static_cast<admwrap::PulseContext::Completion*>(completion)->data)->module = info->owner_module;
        },
        &c);
  });
  return found.module;
}

// Folds both kinds of failure, a failed request and a refused load, into PA_INVALID_INDEX, so
// callers have one value to test.
uint32_t LoadModule(admwrap::PulseContext& pulse, const char* module, const std::string& arguments) {
  struct Loaded {
    uint32_t index = PA_INVALID_INDEX;
  } loaded;
  const int32_t rc = pulse.Ask("LoadModule", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
    c.data = &loaded;
    return pa_context_load_module(
        context, module, arguments.c_str(),
        [](pa_context*, uint32_t index, void* completion) {
          static_cast<Loaded*>(static_cast<admwrap::PulseContext::Completion*>(completion)->data)->index = index;
        },
        &c);
  });
  return rc == admwrap::kOk ? loaded.index : PA_INVALID_INDEX;
}

// Also covers the share device, so that none of these virtual devices is picked as the default to
// go back to.
bool Ours(const std::string& name) { return IsRoomAudioDevice(name) || name == admwrap::kShareDeviceName; }

// Picks the sink that should be the default without the virtual devices. First comes the current
// default if it is not ours, then the name remembered on the room sink, then the first sink that
// is not ours. If the room sink is the default and remembers X, the result is X while X exists;
// once X is unplugged, it is the first other real sink.
std::string RealDefaultFrom(const std::vector<SinkEntry>& sinks, const std::string& current) {
  const auto exists = [&](const std::string& name) {
    return std::any_of(sinks.begin(), sinks.end(), [&](const SinkEntry& sink) { return sink.name == name; });
  };
  // The server can go on naming a default whose sink is gone, hence the test against the list.
  if (!current.empty() && !Ours(current) && exists(current)) return current;
  for (const auto& sink : sinks) {
    if (sink.name == kRoomSinkName && !sink.restoreSink.empty() && !Ours(sink.restoreSink) && exists(sink.restoreSink)) {
      return sink.restoreSink;
    }
  }
  for (const auto& sink : sinks) {
    if (!Ours(sink.name)) return sink.name;
  }
  return {};
}

// A sink name that stands in a module argument as it is.
bool PlainName(const std::string& name) {
  // The name is placed inside nested quotes in a module argument, where a space, quote or
  // backslash could end or change the value. A name such as alsa_output.pci-0.analog passes; one
  // with a space does not. The unsigned char parameter matters because isalnum is undefined for
  // negative values.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':' || c == '@';
  });
}

bool UnloadModules(admwrap::PulseContext& pulse, const std::vector<uint32_t>& modules) {
  bool all = true;
  // Goes backwards through the load order, so the room source is unloaded before the feed whose
  // monitor it reads.
  for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
    const uint32_t index = *it;
    // The request stands to the left of the and, so it is sent even after an earlier failure; one
    // module that will not unload does not keep the others loaded.
    all = pulse.Ask("UnloadModule", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
            return pa_context_unload_module(context, index, &admwrap::PulseContext::Completion::OnSuccess, &c);
          }) == admwrap::kOk && all;
  }
  return all;
}

}  // namespace

bool IsRoomAudioDevice(const std::string& name) {
  for (const char* room : {kRoomSinkName, kRoomMicFeedName, kRoomSourceName}) {
    const std::string base = room;
    // PulseAudio names a sink's monitor source after the sink with this suffix. Both forms are
    // compared whole, so a name that merely begins like a room device does not match.
    if (name == base || name == base + ".monitor") return true;
  }
  return false;
}

std::string RealDefaultSinkName() {
  admwrap::PulseContext pulse("beamora-os");
  DefaultAudioDeviceNames names;
  std::vector<SinkEntry> sinks;
  if (!Connect(pulse) || !DefaultsInto(pulse, &names) || !SinksInto(pulse, &sinks)) return {};
  return RealDefaultFrom(sinks, names.sink);
}

// Clears room devices that are on the server but not recorded by this process. True means that
// some were found and all were unloaded; having nothing to remove gives false, like a failure to
// connect.
bool RemoveLeftoverRoomAudioDevices() {
  {
    std::lock_guard<std::mutex> lock(g_roomMutex);
    if (!g_roomModules.empty()) return false;  // ours, loaded by this run
  }
  admwrap::PulseContext pulse("beamora-os");
  if (!Connect(pulse)) return false;
  std::vector<uint32_t> modules;  // in load order: sink, feed, source
  for (const auto& [name, source] : {std::pair{kRoomSinkName, false}, std::pair{kRoomMicFeedName, false},
                                     std::pair{kRoomSourceName, true}}) {
    const uint32_t module = OwnerOf(pulse, name, source);
    // One module may own more than one of the devices. Asking to unload the same index a second
    // time would fail and spoil the result.
    if (module != PA_INVALID_INDEX && std::find(modules.begin(), modules.end(), module) == modules.end()) {
      modules.push_back(module);
    }
  }
  if (modules.empty()) return false;
  DefaultAudioDeviceNames names;
  std::vector<SinkEntry> sinks;
  // Must come before the unloading: the remembered default is a property of the room sink and
  // disappears with it. A default that is not ours is left as it is.
  if (DefaultsInto(pulse, &names) && SinksInto(pulse, &sinks) && Ours(names.sink)) {
    const std::string real = RealDefaultFrom(sinks, names.sink);
    if (!real.empty()) {
      pulse.Ask("SetDefaultSink", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
        return pa_context_set_default_sink(context, real.c_str(), &admwrap::PulseContext::Completion::OnSuccess, &c);
      });
    }
  }
  return UnloadModules(pulse, modules);
}

bool ListSinks(std::vector<SinkEntry>* sinks) {
  // Emptied before connecting, so a failed call leaves no entries from an earlier one. The pointer
  // must not be null.
  sinks->clear();
  admwrap::PulseContext pulse("beamora-os");
  return Connect(pulse) && SinksInto(pulse, sinks);
}

// Gives the server's default as it stands, which may be a room or share device;
// RealDefaultSinkName looks past those.
std::string DefaultSinkName() {
  admwrap::PulseContext pulse("beamora-os");
  DefaultAudioDeviceNames names;
  if (!Connect(pulse) || !DefaultsInto(pulse, &names)) return {};
  return names.sink;
}

bool SetDefaultSinkName(const std::string& name, std::string* error) {
  admwrap::PulseContext pulse("beamora-os");
  if (!Connect(pulse)) {
    SetError(error, kAudioNotAvailable);
    return false;
  }
  std::vector<SinkEntry> sinks;
  bool known = false;
  // A failed listing leaves known false, so it ends in the same error as an unknown name.
  if (SinksInto(pulse, &sinks)) {
    for (const auto& sink : sinks) known = known || sink.name == name;
  }
  if (!known) {
    SetError(error, "no sink named " + name);
    return false;
  }
  const int32_t rc = pulse.Ask("SetDefaultSink", [&](pa_context* context, admwrap::PulseContext::Completion& c) {
    return pa_context_set_default_sink(context, name.c_str(), &admwrap::PulseContext::Completion::OnSuccess, &c);
  });
  if (rc != admwrap::kOk) SetError(error, ContextError(pulse));
  return rc == admwrap::kOk;
}

// Loads the room sink, the microphone feed and the room source, and records their modules for
// UnloadRoomAudioDevices. Calling it again while they are loaded finds the same owners and records
// the same list.
bool LoadRoomAudioDevices(std::string* error) {
  admwrap::PulseContext pulse("beamora-os");
  if (!Connect(pulse)) {
    SetError(error, kAudioNotAvailable);
    return false;
  }
  // The double quotes keep a description with spaces together as one property value, inside the
  // single quotes that wrap the whole property list below.
  const std::string description = std::string("device.description=\"") + kRoomAudioDescription + "\"";
  // The default to give back, kept in the server with the sink itself.
  std::string remember;
  {
    DefaultAudioDeviceNames names;
    std::vector<SinkEntry> sinks;
    if (DefaultsInto(pulse, &names) && SinksInto(pulse, &sinks)) {
      const std::string real = RealDefaultFrom(sinks, names.sink);
      // Without a plain name nothing is remembered, and RealDefaultFrom later falls through to the
      // first real sink. If a leftover room sink is reused, it keeps the property it was loaded
      // with, not this one.
      if (PlainName(real)) remember = std::string(" ") + kRoomRestoreProperty + "=\"" + real + "\"";
    }
  }
  struct Device {
    const char* name;
    bool source;
    const char* module;
    std::string arguments;
  };
  // The order is a dependency: the source's master is the monitor of the feed, which has to exist
  // before the source is loaded.
  const std::vector<Device> devices{
      {kRoomSinkName, false, "module-null-sink",
       std::string("sink_name=") + kRoomSinkName + " format=s16le rate=32000 channels=1 sink_properties='" +
           description + remember + "'"},
      {kRoomMicFeedName, false, "module-null-sink",
       std::string("sink_name=") + kRoomMicFeedName + " format=s16le rate=32000 channels=1 sink_properties='" +
           "device.description=\"" + kRoomMicFeedDescription + "\"'"},
      {kRoomSourceName, true, "module-remap-source",
       std::string("source_name=") + kRoomSourceName + " master=" + kRoomMicFeedName + ".monitor source_properties='" +
           description + "'"},
  };
  std::vector<uint32_t> modules;
  for (const auto& device : devices) {
    // A reused module goes into the list like a new one, so it is unloaded along with the others.
    uint32_t module = OwnerOf(pulse, device.name, device.source);  // a leftover is reused
    if (module == PA_INVALID_INDEX) module = LoadModule(pulse, device.module, device.arguments);
    if (module == PA_INVALID_INDEX) {
      SetError(error, ContextError(pulse));
      std::lock_guard<std::mutex> lock(g_roomMutex);
      // If the feed fails to load, for example, the list holds just the sink's module, and
      // UnloadRoomAudioDevices can still remove it.
      g_roomModules = modules;  // what did load is unloaded with the rest
      return false;
    }
    modules.push_back(module);
  }
  std::lock_guard<std::mutex> lock(g_roomMutex);
  g_roomModules = modules;
  return true;
}

// Only unloads; it does not set a default, so a caller that wants a certain one back has to see to
// that itself. With nothing recorded it returns true without connecting.
bool UnloadRoomAudioDevices() {
  std::vector<uint32_t> modules;
  {
    std::lock_guard<std::mutex> lock(g_roomMutex);
    // Empties the shared list in one step, so a second call finds nothing to unload, and the lock
    // is not held during the server requests.
    modules.swap(g_roomModules);
  }
  if (modules.empty()) return true;
  admwrap::PulseContext pulse("beamora-os");
  if (!Connect(pulse)) return false;
  return UnloadModules(pulse, modules);
}

}  // namespace beamora::os
