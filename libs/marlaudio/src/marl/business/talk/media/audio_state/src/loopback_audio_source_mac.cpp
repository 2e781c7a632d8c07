/*
 * Copies what the system plays into the share by making a virtual null sink the default output,
 * recording from it and playing the recording on the user's own output. Open saves the current
 * default, loads the sink, holds it suspended, switches the default to it and picks both devices;
 * Start needs a successful Open. The device module then calls OnRecordedFrame, which hands each
 * accepted block to DeliverFrame and, while m_spkPlay is set, queues a copy that OnPlayoutRequest
 * takes out for the speaker. The queue and its primed flag are shared by the two callbacks and
 * Stop under m_queueMutex. Stop returns the default to the saved output, and the destructor also
 * removes the sink.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "beamora/os/audio_devices.h"
#include "beamora/os/room_audio_devices.h"
#include "marl/base/log/external_log.h"
#include "marl/business/talk/media/audio_state/audio_state.h"
#include "marl/business/talk/media/audio_state/src/audio_callback.h"
#include "marl/business/talk/media/audio_state/src/loopback_audio_source.h"
#include "marl/business/talk/media/audio_state/src/remix_resample.h"

namespace marl::business::talk::media::audio_state {

namespace {

// Device lists are fetched with room for 128 records, but the name look-ups below read at most the
// first 32. A device listed at index 32 or later is treated as not found.
constexpr int kListCapacity = 128;
constexpr int kSearched = 32;
constexpr size_t kMax = marl::AudioFrame::kMaxDataSizeSamples;

// Shared by all sources in the process, so the counts carry over from one share to the next.
std::atomic<uint64_t> g_recordCalls{0};
std::atomic<uint64_t> g_playoutCalls{0};

// The recording's counter starts again after its line; the playout's runs on.
void CountCall(std::atomic<uint64_t>& counter, marl::base::log::Logger& logger, const char* text, bool reset) {
  // With reset set, the logged number is 1000 each time; without it the lines read 1000, 2000,
  // 3000 and so on. The text is passed in as a parameter, so fmt needs runtime() to accept it as a
  // format string, and it must hold one placeholder.
  const uint64_t count = ++counter;
  if (count % 1000 == 0) {
    logger.Info(fmt::runtime(text), count);
    if (reset) counter = 0;
  }
}

}  // namespace

// The result of InitAdm is not passed on: a source comes back even when no device module could be
// created. Such a source fails later, in Open, because SelectDevices returns -1 without a module.
std::shared_ptr<LoopbackAudioSource> CreateLoopbackAudioSource(const std::string& deviceName) {
  auto source = std::make_shared<LoopbackAudioSourceMac>(deviceName);
  source->InitAdm();
  return source;
}

void LoopbackAudioSourceMac::AdmLogSink(admwrap::AdmLogLevel level, const char* text, int length) {
  // The device module numbers its levels from 0.
  marl::base::log::WriteExternalLine("third.admwrap", static_cast<int32_t>(level) + 1, text, length);
}

// An empty name selects the built-in virtual device, so m_deviceName starts out usable as a sink
// name. The log callback is installed here, ahead of InitAdm, so that it is in place when the
// module is created.
LoopbackAudioSourceMac::LoopbackAudioSourceMac(const std::string& deviceName)
    : m_deviceName(deviceName.empty() ? kVirtualAudioDeviceName : deviceName),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio.loopback_frame")) {
  m_logger->Info("loopback audio source mac create");
  admwrap::AdmFactory::SetLogCallback(&LoopbackAudioSourceMac::AdmLogSink);
}

// Each step has its own try block, so an exception in one neither skips the next nor leaves the
// destructor, which would end the process. The order matters: Close stops the streams while the
// module still works and the sink still exists, the restore then removes the sink, and the module
// is terminated last.
LoopbackAudioSourceMac::~LoopbackAudioSourceMac() {
  try {
    m_logger->Info("loopback audio source mac destroyed");
    Close();
  } catch (const std::exception& e) {
    m_logger->Error("loopback audio source mac close failed: {}", e.what());
  } catch (...) {
  }
  try {
    RestoreSystemDefaultOutput();
  } catch (const std::exception& e) {
    m_logger->Error("loopback audio source mac restore failed: {}", e.what());
  } catch (...) {
  }
  try {
    if (m_adm) m_adm->Terminate();
  } catch (...) {
  }
}

// Levels 0, 2 and 3 map to info, warning and error; any other level, 1 included, is dropped
// without a line.
void LoopbackAudioSourceMac::LogOsStatus(int level, const std::string& message, const std::string& status) {
  switch (level) {
    case 0:
      m_logger->Info("msg [{}] info: [{}]", message, status);
      break;
    case 2:
      m_logger->Warn("msg [{}] warning: [{}]", message, status);
      break;
    case 3:
      m_logger->Error("msg [{}] error: [{}]", message, status);
      break;
    default:
      break;
  }
}

int LoopbackAudioSourceMac::InitAdm() {
  m_logger->Info("loopback audio source mac init adm");
  m_adm = std::shared_ptr<admwrap::AdmApi>(admwrap::AdmFactory::CreateAdmImpl(admwrap::kPlatformDefaultAudio));
  if (!m_adm) {
    m_logger->Error("loopback audio source mac create audioDeviceModule failed");
    return -1;
  }
  // Returns the module's own result code. m_adm stays set even when Init reports an error, so the
  // null checks elsewhere tell only whether a module was created.
  return m_adm->Init();
}

// Returns false when already open or when SelectDevices fails. After such a failure m_opened stays
// false and the hold is released, while the sink and the switched default remain until the
// destructor's restore.
bool LoopbackAudioSourceMac::Open() {
  m_logger->Info("loopback audio source mac open [{}] begin", m_opened.load());
  if (m_opened.load()) return false;
  if (m_deviceName.empty()) m_deviceName = kVirtualAudioDeviceName;
  // The order of these four calls is fixed. The user's output must be read before the switch, or
  // the virtual device would be saved in its place. The sink has to exist before it can be
  // suspended, and it is suspended before the default moves to it, so that it does not run until
  // Start has begun recording.
  SaveSystemDefaultOutput();
  SetDeviceVisible(true);
  HoldVirtualDevice(true);
  SwitchToVirtualDevice();
  if (SelectDevices() != 0) {
    HoldVirtualDevice(false);
    m_logger->Warn("loopback audio source mac open failed");
    return false;
  }
  m_opened = true;
  m_logger->Info("loopback audio source mac open [{}] end", m_opened.load());
  return true;
}

// Records the output to play on and to return to. The early returns leave m_systemDeviceNamePrev
// as it was; if that is still empty, SelectDevices refuses and Open returns false.
void LoopbackAudioSourceMac::SaveSystemDefaultOutput() {
  if (!m_adm) return;
  std::vector<admwrap::AdmDeviceRecord> records(kListCapacity);
  // Only the count is used: a negative one ends the save silently, zero is logged, and the records
  // themselves are not read. The device to save comes from the system list below.
  const int count = m_adm->PlayoutDeviceList(records.data(), kListCapacity);
  if (count < 0) return;
  if (count == 0) {
    m_logger->Error("loopback audio source mac sava system default output devices: no devices");
    return;
  }
  const auto outputs = beamora::os::ListOutputDevices(1);
  if (!outputs.available) return;
  if (outputs.devices.empty()) {
    m_logger->Warn("loopback audio source mac sava system default output devices: default device unknown");
    // An empty id means there is no output to return to. SwitchToVirtualDevice then leaves the
    // default alone, and SwitchToSavedOutput picks a device from the list instead.
    m_savedDeviceId.clear();
    return;
  }
  beamora::os::AudioDevice device = outputs.devices.front();
  if (beamora::os::IsRoomAudioDevice(device.name)) {
    // The room's speaker is the default while BYOD or the share shows it:
    // the user's own output is the one it replaced.
    const std::string real = beamora::os::RealDefaultSinkName();
    for (const auto& other : beamora::os::ListOutputDevices(64).devices) {
      if (other.name == real) {
        m_logger->Info("loopback audio source mac sava system default output devices: [{}] is the room's, using [{}]",
                       device.description, other.description);
        device = other;
        break;
      }
    }
  }
  // The virtual device can already be the default, for example when it was left selected. Its id
  // is not kept, since returning to it would leave the user on a silent sink; the name is still
  // stored, because SelectDevices needs one that is not empty.
  std::string id = device.id;
  if (device.description == m_deviceName || device.name == m_deviceName) {
    m_logger->Warn("loopback audio source mac sava system default output devices: default is virtual audio device, "
                   "set id = 0");
    id.clear();
  }
  m_systemDeviceNamePrev = device.description;
  m_savedDeviceId = id;
  m_logger->Info("loopback audio source mac sava system default output devices: id [{}], name [{}]",
                 id.empty() ? "0" : id, m_systemDeviceNamePrev);
}

// May be called repeatedly: Open calls it directly and again through SwitchToVirtualDevice.
void LoopbackAudioSourceMac::SetDeviceVisible(bool visible) {
  m_logger->Info("loopback audio source mac set device visible: id [{}], visible [{}]",
                 m_virtualDeviceId.empty() ? "0" : m_virtualDeviceId, visible);
  std::string error;
  if (visible) {
    const auto state = beamora::os::EnsureNullSink(m_deviceName, &error);
    if (state == beamora::os::NullSinkState::kNotAvailable) {
      m_logger->Error("loopback audio source mac set device visible error [{}]", error);
    }
    // Only kLoaded sets the flag, and a later call that gets another state does not clear it. The
    // sink this source loaded is therefore still removed at the end, however often it was made
    // visible in between.
    if (state == beamora::os::NullSinkState::kLoaded) m_nullSinkLoaded = true;
  } else if (m_nullSinkLoaded) {
    // A device of that name we did not make stays.
    beamora::os::RemoveNullSink(m_deviceName);
    m_nullSinkLoaded = false;
  }
}

// Suspends the sink or lets it run. A request for the current state returns at once, so Close can
// release without knowing whether Start already did.
void LoopbackAudioSourceMac::HoldVirtualDevice(bool hold) {
  if (hold == m_virtualDeviceHeld) return;
  std::string error;
  if (!beamora::os::SuspendOutput(m_deviceName, hold, &error)) {
    m_logger->Warn("loopback audio source mac {} virtual device failed [{}]", hold ? "hold" : "release", error);
    // Not held: nothing to release. Not released: the sink went with its server.
    m_virtualDeviceHeld = false;
    return;
  }
  m_logger->Info("loopback audio source mac {} virtual device", hold ? "hold" : "release");
  m_virtualDeviceHeld = hold;
}

// Makes the sink the default output and refreshes m_virtualDeviceId. It never touches the saved
// device, so Stop still returns to the output found by Open even after OnDefaultSpeakerChanged has
// switched again.
void LoopbackAudioSourceMac::SwitchToVirtualDevice() {
  if (!m_adm) return;
  // Nothing to switch away from: the default is left as it is, and only the sink's presence and
  // its id are refreshed.
  if (m_systemDeviceNamePrev == m_deviceName || m_savedDeviceId.empty()) {
    m_logger->Warn("loopback audio source mac switch to corvane audio device: default is virtual audio device, return");
    SetDeviceVisible(true);
    m_virtualDeviceId = GetPlayoutDeviceId(m_deviceName);
    return;
  }
  // The null sink exists only once made visible: before the look-up.
  SetDeviceVisible(true);
  const auto outputs = beamora::os::ListOutputDevices(64);
  if (!outputs.available) return;
  if (outputs.devices.empty()) {
    m_logger->Error("loopback audio source mac switch to corvane audio device: no devices");
    return;
  }
  m_virtualDeviceId = GetPlayoutDeviceId(m_deviceName);
  m_logger->Info("loopback audio source mac switch to corvane audio device: id [{}]", m_virtualDeviceId);
  std::string error;
  // An empty id counts as a failure without asking the system, in which case the logged error text
  // is empty. The failure is not returned, so Open goes on to SelectDevices.
  if (m_virtualDeviceId.empty() || !beamora::os::SetDefaultOutput(m_virtualDeviceId, &error)) {
    m_logger->Error("loopback audio source mac switch to corvane audio device failed [{}]", error);
  }
}

// Sets the module to play on the user's output and record from the virtual device. With both on
// the same device, the playback would be recorded again. Returns 0 only when both devices were
// accepted; a refused stereo mode is logged and tolerated.
int LoopbackAudioSourceMac::SelectDevices() {
  if (!m_adm) return -1;
  if (m_systemDeviceNamePrev.empty()) {
    m_logger->Error("Unable to set playout device. system_device_name_prev_ empty");
    return -1;
  }
  m_logger->Info("loopback audio source mac set playout device system_device_name_prev: [{}], deviceId: [{}]",
                 m_systemDeviceNamePrev, m_deviceName);
  // If the saved default carries the virtual device's name, an empty name is passed on, which
  // makes GetPlayoutDeviceId ask the module for its default device.
  const std::string playoutName = m_systemDeviceNamePrev == m_deviceName ? "" : m_systemDeviceNamePrev;
  const std::string playoutId = GetPlayoutDeviceId(playoutName);
  m_logger->Info("loopback audio source mac set playout device: [{}], name: [{}]", playoutId.empty() ? "0" : playoutId,
                 playoutName);
  if (playoutId.empty()) return -1;
  if (m_adm->SetPlayoutDevice(playoutId.c_str()) != 0) {
    m_logger->Error("Unable to set playout device");
    return -1;
  }
  if (m_adm->SetStereoPlayout(true) != 0) m_logger->Warn("Failed to set stereo playout mode");
  const std::string recordingId = GetRecordingDeviceId(m_deviceName);
  if (recordingId.empty()) {
    m_logger->Error("Unable to set recording device. id kAudioObjectUnknown");
    return -1;
  }
  m_logger->Info("loopback audio source mac set recording device: [{}]", recordingId);
  if (m_adm->SetRecordingDevice(recordingId.c_str()) != 0) {
    m_logger->Error("Unable to set recording device");
    return -1;
  }
  if (m_adm->SetStereoRecording(true) != 0) m_logger->Error("Failed to set stereo recording mode");
  return 0;
}

// Finds an id by partial name: the first listed device whose name contains the given text wins, so
// "Speaker" also matches "USB Speaker". An empty result means not found, no module, or a match
// without an id, and callers treat all three as failure.
std::string LoopbackAudioSourceMac::GetPlayoutDeviceId(const std::string& name) {
  if (!m_adm) return {};
  m_logger->Info("loopback audio source mac get playout device id, name = [{}]", name);
  if (name.empty()) {
    m_logger->Info("loopback audio source mac get playout device id, name empty use default device");
    // The record starts zero-filled, so a call that writes nothing leaves an empty id. An id of
    // "0" is refused as well, being this class's mark for no device in its log lines.
    admwrap::AdmDeviceRecord record{};
    m_adm->DefaultPlayoutDevice(&record);
    if (record.id[0] == '\0' || std::string(record.id) == "0") {
      m_logger->Error("loopback audio source mac get default playout device [{}] id is empty",
                      std::string(record.name, strnlen(record.name, sizeof(record.name))));
      return {};
    }
    return std::string(record.id, strnlen(record.id, sizeof(record.id)));
  }
  std::vector<admwrap::AdmDeviceRecord> records(kListCapacity);
  const int count = m_adm->PlayoutDeviceList(records.data(), kListCapacity);
  // A negative count from a failed listing makes the bound negative, so the loop does not run and
  // the empty result is returned.
  for (int i = 0; i < std::min(count, kSearched); ++i) {
    // strnlen keeps the read inside the fixed array even if the name fills it without a
    // terminating zero.
    const std::string listed(records[i].name, strnlen(records[i].name, sizeof(records[i].name)));
    if (listed.find(name) == std::string::npos) continue;
    const std::string id(records[i].id, strnlen(records[i].id, sizeof(records[i].id)));
    if (id.empty()) m_logger->Error("loopback audio source mac get playout device [{}] id is empty", listed);
    return id;
  }
  return {};
}

// Same partial-name search as for playout, except that an empty name is an error here: recording
// from whatever the default input is would share a microphone instead of the system's sound.
std::string LoopbackAudioSourceMac::GetRecordingDeviceId(const std::string& name) {
  if (!m_adm || name.empty()) {
    m_logger->Error("loopback audio source mac get recording device id failed");
    return {};
  }
  m_logger->Info("loopback audio source mac get recording device id, name = [{}]", name);
  std::vector<admwrap::AdmDeviceRecord> records(kListCapacity);
  const int count = m_adm->RecordingDeviceList(records.data(), kListCapacity);
  for (int i = 0; i < std::min(count, kSearched); ++i) {
    const std::string listed(records[i].name, strnlen(records[i].name, sizeof(records[i].name)));
    const std::string id(records[i].id, strnlen(records[i].id, sizeof(records[i].id)));
    // Logged before the name test, so when the look-up fails the log holds the entries that were
    // searched.
    m_logger->Info("loopback audio source mac enum device[{}] name = [{}], id = [{}]", i, listed, id);
    if (listed.find(name) == std::string::npos) continue;
    if (id.empty()) m_logger->Error("loopback audio source mac get recording device [{}] id is empty", listed);
    return id;
  }
  m_logger->Warn("loopback audio source mac get recording device id failed, name = [{}]", name);
  return {};
}

// Sets the volume of whichever output is the default at the time of the call, not of a stored id.
// After a successful switch in Open that is the virtual device.
int LoopbackAudioSourceMac::SetShareVolume(int volume) {
  const auto outputs = beamora::os::ListOutputDevices(1);
  if (!outputs.available || outputs.devices.empty()) {
    m_logger->Error("loopback audio source mac Unable to SetShareVolume device id kAudioObjectUnknown");
    return -1;
  }
  const std::string& id = outputs.devices.front().id;
  m_logger->Info("loopback audio source mac set share volume: [{}], id: [{}]", volume, id);
  // Maps 0 to 255 onto 0.0 to 1.0: 128 gives about 0.502 and 255 gives 1.0. A volume of 256 gives
  // about 1.004 and is refused, as is any negative one; nothing is clamped.
  const float scalar = static_cast<float>(volume) / 255.0f;
  if (scalar > 1.0f || scalar < 0.0f) {
    m_logger->Error("loopback audio source mac set share invalid volume: [{}]", scalar);
    return -1;
  }
  std::string error;
  if (!beamora::os::SetOutputVolume(id, scalar, &error)) {
    LogOsStatus(3, "Error in AudioObjectSetPropertyData(playout_id, &property_ddress, 0, NULL, size, &vol)", error);
    return -1;
  }
  return 0;
}

// Does nothing before a successful Open or when already started. Recording and playout are started
// independently, so a failure of one is logged and does not keep the other from being tried.
void LoopbackAudioSourceMac::Start(bool /*unused*/) {
  m_logger->Info("loopback audio source mac start [{}] begin, opened = [{}]", m_started.load(), m_opened.load());
  if (!m_opened.load() || m_started.load()) return;
  // Registered before either stream starts, so that the first blocks already reach this object.
  if (m_adm) m_adm->SetAudioCallback(this);

  m_logger->Info("loopback audio source mac start recording");
  if (!m_adm) {
    m_logger->Error("loopback audio source mac start recording failed: adm is nullptr");
  } else if (m_adm->Recording()) {
    m_logger->Warn("loopback audio source mac record already started");
  } else if (int rc = m_adm->InitRecording(); rc != 0) {
    m_logger->Error("loopback audio source mac init recording err: [{}]", rc);
  } else if (int started = m_adm->StartRecording(); started != 0) {
    m_logger->Error("loopback audio source mac start recording err: [{}]", started);
  } else {
    // The sink's volume would scale what is recorded, so it is raised to full once recording has
    // started. A recording that was already running keeps its volume.
    SetShareVolume(255);
  }
  // Recorded at low latency from here on, the device renders in small blocks
  // from the moment it runs again.
  HoldVirtualDevice(false);

  m_logger->Info("loopback audio source mac start playout");
  if (!m_adm) {
    m_logger->Error("loopback audio source mac start playout failed: adm is nullptr");
  } else if (m_adm->Playing()) {
    m_logger->Warn("loopback audio source mac playout already started");
  } else if (int rc = m_adm->InitPlayout(); rc != 0) {
    m_logger->Error("loopback audio source mac init playout err: [{}]", rc);
  } else if (int started = m_adm->StartPlayout(); started != 0) {
    m_logger->Error("loopback audio source mac start playout err: [{}]", started);
  }
  // Set whatever the steps above reported. Stop therefore switches the output back and stops both
  // streams even after a partly failed start.
  m_started = true;
  m_logger->Info("loopback audio source mac start [{}] end, opened = [{}]", m_started.load(), m_opened.load());
}

// Can be called at any time: on a source that was not started it only empties the queue and
// detaches the callback.
void LoopbackAudioSourceMac::Stop() {
  m_logger->Info("loopback audio source mac stop begin, started = [{}]", m_started.load());
  if (m_started.load()) {
    // The user's streams go back to the saved device while the copy still
    // plays there: after the copy ended, they came back to an output that
    // had rendered ahead without them (a hole of up to 1.2 s). The virtual
    // device stays until the destructor's restore; a Start after this Stop
    // does not move the default again (the state module opens a new source
    // for every share).
    SwitchToSavedOutput();
  }
  {
    // The primed flag goes with the queue, so a later Start first gathers kPlaybackStartFrames
    // again before anything is heard.
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_playbackQueue.clear();
    m_playbackPrimed = false;
  }
  // Detached before the streams are stopped.
  if (m_adm) m_adm->SetAudioCallback(nullptr);
  if (m_started.load()) {
    m_logger->Info("loopback audio source mac stop recording");
    if (m_adm) m_adm->StopRecording();
    m_logger->Info("loopback audio source mac stop playout");
    if (m_adm) m_adm->StopPlayout();
    m_started = false;
    m_logger->Info("loopback audio source mac stop end, started = [{}]", m_started.load());
  }
}

// Safe to repeat, since Stop checks m_started and the release checks whether the sink is held. The
// release matters when Open succeeded but Start was not called: the sink is then still suspended,
// with the user's streams on it.
void LoopbackAudioSourceMac::Close() {
  m_logger->Info("loopback audio source mac close [{}] begin", m_opened.load());
  Stop();
  HoldVirtualDevice(false);
  m_opened = false;
  m_logger->Info("loopback audio source mac close [{}] end", m_opened.load());
}

// The passed id is ignored and the current default is read afresh. Only a Bluetooth output is
// answered, by moving the default back to the virtual device; any other choice stands.
void LoopbackAudioSourceMac::OnDefaultSpeakerChanged(const std::string& /*id*/) {
  if (!m_adm) return;
  std::vector<admwrap::AdmDeviceRecord> records(kListCapacity);
  const int count = m_adm->PlayoutDeviceList(records.data(), kListCapacity);
  if (count < 0) return;
  if (count == 0) {
    m_logger->Error("loopback audio source mac process system default speaker changed: no devices");
    return;
  }
  const auto outputs = beamora::os::ListOutputDevices(1);
  if (!outputs.available) return;
  if (outputs.devices.empty()) {
    m_logger->Error("loopback audio source mac process system default speaker changed: default device unknown");
    return;
  }
  const auto& device = outputs.devices.front();
  // The bus is an optional property. A device without one gets an empty transport and is left
  // alone.
  auto bus = device.properties.find("device.bus");
  const std::string transport = bus == device.properties.end() ? "" : bus->second;
  m_logger->Info("loopback audio source mac process system default speaker changed: default device transport type "
                 "[{}]",
                 transport);
  if (transport == "bluetooth") {
    m_logger->Info("loopback audio source mac process system default speaker changed: default device is bluetooth, "
                   "switch to CorvaneAudioDevice");
    SwitchToVirtualDevice();
  }
}

void LoopbackAudioSourceMac::RestoreSystemDefaultOutput() {
  m_logger->Info("loopback audio source mac restore system default output device: id [{}], name [{}]",
                 m_savedDeviceId.empty() ? "0" : m_savedDeviceId, m_systemDeviceNamePrev);
  // The sink is removed first, so the list that SwitchToSavedOutput may fall back on is taken
  // after the removal.
  SetDeviceVisible(false);
  SwitchToSavedOutput();
}

// Used by Stop while the sink still exists and by the destructor's restore after its removal. It
// reads the saved values without clearing them, so both calls aim at the same device.
void LoopbackAudioSourceMac::SwitchToSavedOutput() {
  std::string id = m_savedDeviceId;
  if (m_systemDeviceNamePrev == m_deviceName || id.empty()) {
    m_logger->Warn("loopback audio source mac restore system default output device: default is virtual audio "
                   "device, set to system device");
    const auto outputs = beamora::os::ListOutputDevices(64);
    if (outputs.devices.empty()) {
      m_logger->Error("loopback audio source mac restore system default output device: no devices [{}]",
                      outputs.devices.size());
      return;
    }
    // This class reads the first listed output as the current default, so with two or more outputs
    // the second is taken to get away from it. With a single output there is no choice but that
    // one.
    id = outputs.devices.size() == 1 ? outputs.devices[0].id : outputs.devices[1].id;
    if (id.empty()) {
      m_logger->Error("loopback audio source mac restore system default output device failed, id = [{}]", id);
      return;
    }
  }
  std::string error;
  if (!beamora::os::SetDefaultOutput(id, &error)) {
    m_logger->Error("loopback audio source mac restore system default output device failed, err = [{}]", error);
  }
}

// Converts one recorded block to the bounded rate and channel count, queues a copy for the speaker
// and delivers the frame. It returns 0 for refused blocks and failed deliveries too, so the module
// is not told of either.
int32_t LoopbackAudioSourceMac::OnRecordedFrame(const admwrap::AdmFrame& frame) {
  CountCall(g_recordCalls, *m_logger, "mac sound share mic data callback count [{}]", true);
  const int rate = AudioCallBack::BoundRate(frame.sampleRate);
  const size_t channels = AudioCallBack::BoundChannels(frame.channels);
  // Scales the block length to the bounded rate; the zero test avoids a division by zero. If
  // BoundRate turned 96000 into 48000, 960 samples per channel would become 48000 * 960 / 96000 =
  // 480.
  const size_t perChannel =
      frame.sampleRate == 0 ? 0 : static_cast<size_t>(rate) * frame.samplesPerChannel / frame.sampleRate;
  // Both sizes are checked against the frame's fixed capacity: the block as it arrived and the
  // block after conversion, since more channels or a higher rate can make the second one larger.
  if (frame.data == nullptr || frame.sampleRate == 0 || channels == 0 ||
      frame.samplesPerChannel * frame.channels > kMax || perChannel * channels > kMax) {
    auto noted = m_refusedBlocks.Note();
    if (noted.log) {
      m_logger->Warn("audio block of {} samples dropped",
                     std::max(frame.samplesPerChannel * frame.channels, perChannel * channels));
    }
    return 0;
  }
  auto captured = std::make_unique<marl::AudioFrame>();
  captured->sample_rate_hz_ = rate;
  captured->samples_per_channel_ = perChannel;
  captured->num_channels_ = channels;
  RemixAndResample(frame.data, frame.samplesPerChannel, frame.channels, static_cast<int>(frame.sampleRate),
                   &m_recordResampler, captured.get());
  if (m_spkPlay.load()) {
    // The queue needs a frame of its own because the captured one goes on to DeliverFrame.
    // Allocation and copying are done before the lock is taken, which keeps the playout callback
    // from waiting on them.
    auto copy = std::make_unique<marl::AudioFrame>();
    copy->CopyFrom(*captured);
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // When playout falls behind, the oldest frame is dropped. This bounds both memory and the
    // delay of what is heard, at the cost of a gap.
    if (m_playbackQueue.size() >= kPlaybackCapacity) {
      m_playbackQueue.pop_front();
      auto noted = m_droppedPlayback.Note();
      if (noted.log) m_logger->Warn("loopback playback queue full, {} frames dropped", noted.count);
    }
    m_playbackQueue.push_back(std::move(copy));
  }
  try {
    // Runs after the queue lock is released, so a slow receiver does not block playout. Exceptions
    // are caught here so that they do not pass into the device module's thread.
    DeliverFrame(captured);
  } catch (const std::exception& e) {
    m_logger->Error("loopback audio source mac onFrame error [{}]", e.what());
  }
  return 0;
}

// Fills the module's buffer with the next queued frame, converted to the requested format, or with
// silence. Like the recording side it returns 0 in every case; the caller learns what was produced
// from written.
int32_t LoopbackAudioSourceMac::OnPlayoutRequest(admwrap::AdmFrame& frame, std::size_t* written, int64_t* elapsedMs,
                                                 int64_t* ntpMs) {
  CountCall(g_playoutCalls, *m_logger, "mac sound share spk data callback count [{}]", false);
  // Cleared first, so that each early return reports nothing written. A null or oversized buffer
  // is left untouched, and a zero rate gets zeros.
  if (written != nullptr) *written = 0;
  const size_t room = frame.samplesPerChannel * frame.channels;
  if (frame.data == nullptr || room > kMax) return 0;
  if (frame.sampleRate == 0 || frame.channels == 0) {
    std::memset(frame.data, 0, sizeof(int16_t) * room);
    return 0;
  }
  std::unique_ptr<marl::AudioFrame> played;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // Playback begins once kPlaybackStartFrames are queued and then continues until the queue runs
    // dry, which absorbs uneven arrival. Were that constant 3, one or two frames would give
    // silence, the third would start playback, and after the last one it would wait for three
    // again. The empty test comes second, so front() is never called on an empty queue.
    if (m_playbackQueue.size() >= kPlaybackStartFrames) m_playbackPrimed = true;
    if (m_playbackQueue.empty()) m_playbackPrimed = false;
    if (m_playbackPrimed) {
      played = std::move(m_playbackQueue.front());
      m_playbackQueue.pop_front();
    }
  }
  if (!played) {
    played = std::make_unique<marl::AudioFrame>();
    played->UpdateFrame(0, nullptr, frame.samplesPerChannel, static_cast<int>(frame.sampleRate),
                        marl::AudioFrame::kUndefined, marl::AudioFrame::kVadUnknown, frame.channels);
  }
  if (elapsedMs != nullptr) *elapsedMs = played->elapsed_time_ms_;
  if (ntpMs != nullptr) *ntpMs = played->ntp_time_ms_;
  // One request yields at most 10 ms: 480 samples per channel at 48000 Hz, 441 at 44100. The
  // minimum keeps a shorter buffer from being overrun.
  const size_t tenMs = std::min<size_t>(frame.sampleRate / 100, frame.samplesPerChannel);
  size_t count = 0;
  // Only a differing channel count needs remixing. Both branches use m_playoutResampler, which
  // keeps its state from one block to the next.
  if (frame.channels != played->num_channels_) {
    RemixAndResample(played->data(), played->samples_per_channel_, played->num_channels_, played->sample_rate_hz_,
                     &m_playoutResampler, frame.data, static_cast<int>(frame.sampleRate), frame.channels, tenMs,
                     &count);
  } else {
    // Starting at -1 lets a failed initialisation and a failed conversion share one path: the
    // whole buffer is zeroed and count stays 0.
    int produced = -1;
    if (m_playoutResampler.InitializeIfNeeded(played->sample_rate_hz_, static_cast<int>(frame.sampleRate),
                                              frame.channels) == 0) {
      produced = m_playoutResampler.Resample(played->data(), played->samples(), frame.data, tenMs * frame.channels);
    }
    if (produced < 0) {
      std::memset(frame.data, 0, sizeof(int16_t) * room);
    } else {
      count = static_cast<size_t>(produced);
    }
  }
  // Silences the last channel of each interleaved sample group: in stereo the indexes 1, 3, 5 and
  // so on. Mono is exempt, as it would lose all its sound.
  if (singleChannelMode.load() && frame.channels >= 2 && count > 0) {
    for (size_t i = 0; i < frame.samplesPerChannel; ++i) frame.data[i * frame.channels + frame.channels - 1] = 0;
  }
  if (written != nullptr) *written = count;
  return 0;
}

}  // namespace marl::business::talk::media::audio_state
