/*
 * Answers the system-audio queries from the sound server's device list and feeds the system's
 * changes into the base class. Each query takes a fresh list rather than a cached one; a refresh
 * joins that list with USB serials from a HID scan, using the USB location as the key.
 * Default-device and list changes arrive through MacDeviceSignal once OnStart has connected it,
 * and volume changes through a watcher that SetCurrentUsed points at the chosen devices. HID scans
 * run on an executor of their own, and the caller awaits the result.
 */
#include "marl/audio_device/system_audio_impl.h"

#include <atomic>
#include <charconv>

#include "admwrap/stable_id.h"
#include "beamora/os/audio_devices.h"
#include "beamora/os/hid_devices.h"
#include "marl/base/threading/fiber.h"

namespace marl::business::talk::media::audio_device {

namespace {

using base::threading::Fiber;
using beamora::os::AudioDirection;

// The sound server reports no range: its volumes run from the -96 dB floor to 0 dB (full volume).
constexpr double kMinDb = -96.0;
constexpr double kMaxDb = 0.0;

// The device id text as a number; 0 when it is not one (or overflows). Strict: a prefix read
// leniently ("12abc" as 12) would name another device.
uint32_t ParseId(const std::string& text) {
  // The whole text must be digits: " 12", "-1" and "4294967296" (one above the 32-bit maximum) all
  // give 0. Callers therefore treat 0 as no device.
  uint32_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() ? value : 0;
}

// Turns a server name into the decimal id used as the key of the device maps. An empty name stays
// empty, so that "no default device" is not given an id.
std::string IdText(const std::string& name) {
  return name.empty() ? std::string() : std::to_string(admwrap::StableDeviceId(name));
}

bool Holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string Property(const beamora::os::AudioDevice& device, const char* key) {
  auto it = device.properties.find(key);
  return it == device.properties.end() ? std::string() : it->second;
}

// The transport text of a device, in the four-character form of the types.
std::string Transport(const beamora::os::AudioDevice& device) {
  const std::string bus = Property(device, "device.bus");
  if (bus == "usb") return "usb ";
  if (bus == "bluetooth") return "blue";
  if (bus == "pci" || bus == "platform") {
    // On-board hardware also carries digital outputs, told apart by the name or the active port:
    // bus "pci" with active port "hdmi-output-0" gives "hdmi", not "bltn". EnumAllAudioDevices has
    // no type for "hdmi", so such a device stays Unknown and is logged as such.
    for (const char* digital : {"hdmi", "iec958"}) {
      if (Holds(device.name, digital) || Holds(device.activePort, digital)) return "hdmi";
    }
    return "bltn";
  }
  // Without a bus the device is not tied to hardware; its class decides whether it counts as
  // virtual. Any other class gives an empty text, which ends as Unknown.
  if (bus.empty()) {
    const std::string kind = Property(device, "device.class");
    return kind == "abstract" || kind == "filter" ? "virt" : std::string();
  }
  return bus;
}

constexpr uint16_t kMakerVendorId = 0x6993;

}  // namespace

// An empty `hidScan` is replaced by an enumeration of the maker's devices. No change signal is
// connected yet: that needs shared_from_this, which works only once a shared_ptr owns the object,
// so it is left to OnStart.
SystemAudioImpl::SystemAudioImpl(HidScan hidScan)
    : m_hidScan(hidScan ? std::move(hidScan) : HidScan([] { return EnumerateHidDevices(kMakerVendorId, 0); })),
      m_logger(base::log::LogManager::GetCommonLogger("marl.audio.device.platform")),
      m_hidExecutor(std::make_shared<base::threading::ThreadPoolExecutor>("marl.hid", 1)) {
  EnumAllAudioDevices();  // logs the devices found
  m_deviceSignal = std::make_unique<MacDeviceSignal>(0);
  beamora::os::AudioDeviceWatcher::Callbacks callbacks;
  // Captures a raw `this`, so the watcher must not outlive the object; the destructor resets it
  // while the logger and the base class's signals still exist.
  callbacks.volumeChanged = [this](AudioDirection direction, const std::string& name,
                                   const beamora::os::AudioVolume& volume) {
    if (direction == AudioDirection::kOutput) {
      m_logger->Info("spk volume change, device_id = [{}]", IdText(name));
      onSpkVolumeChanged(volume.db, kMinDb, kMaxDb, volume.mute);
    } else {
      m_logger->Info("mic volume change, device_id = [{}]", IdText(name));
      onMicVolumeChanged(volume.db, kMinDb, kMaxDb, volume.mute);
    }
  };
  m_volumeWatcher = std::make_unique<beamora::os::AudioDeviceWatcher>(std::move(callbacks));
}

SystemAudioImpl::~SystemAudioImpl() {
  // The order matters: the connections go before the MacDeviceSignal whose signals they are
  // attached to, and the watcher goes while the members its callback uses are still alive.
  m_connections.clear();
  m_volumeWatcher.reset();
  m_deviceSignal.reset();
  if (m_hidExecutor) m_hidExecutor->Stop();
}

const beamora::os::AudioDevice* SystemAudioImpl::GetRelatedDevice(const beamora::os::AudioDevice& device,
                                                                   const std::vector<beamora::os::AudioDevice>& devices) {
  // The other direction's last device on the same card, else with the same
  // bus path; never a monitor.
  if (device.monitor) return nullptr;
  // There is no break in either loop, so the last match in list order wins. For a microphone on
  // card 2 and speakers S1 and S2 on the same card, S2 is returned.
  const beamora::os::AudioDevice* related = nullptr;
  for (const auto& other : devices) {
    // UINT32_MAX stands for "no card"; without this test, all devices without a card would be
    // related to one another.
    if (other.direction != device.direction && !other.monitor && device.card != UINT32_MAX && other.card == device.card) {
      related = &other;
    }
  }
  const std::string busPath = Property(device, "device.bus_path");
  // Tried only when the card gave nothing. An empty bus path is excluded because it would match
  // every other device that lacks one.
  if (!related && !busPath.empty()) {
    for (const auto& other : devices) {
      if (other.direction != device.direction && !other.monitor && Property(other, "device.bus_path") == busPath) {
        related = &other;
      }
    }
  }
  return related;
}

int32_t SystemAudioImpl::GetLocationId(const beamora::os::AudioDevice& device) {
  const std::string sysfs = Property(device, "sysfs.path");
  return sysfs.empty() ? -1 : beamora::os::UsbLocationId(sysfs);
}

SystemDeviceMaps SystemAudioImpl::EnumAllAudioDevices() {
  SystemDeviceMaps maps;
  const auto list = beamora::os::ListAudioDevices();
  if (!list.available) {
    // The detailed error is logged once per process, shared by all instances, while the short line
    // below is logged on each failure. Callers get empty maps and so find no device.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) m_logger->Warn(list.error);
    m_logger->Warn("Device list get failed");
    return maps;
  }
  const auto& devices = list.devices;
  for (const auto& device : devices) {
    SystemDeviceProfile profile;
    profile.deviceId = ParseId(device.id);
    profile.deviceUID = device.name;
    profile.deviceName = device.description;
    const beamora::os::AudioDevice* related = GetRelatedDevice(device, devices);
    // Without a related device the profile keeps id 0 and an empty UID.
    if (related) {
      profile.relatedDeviceId = ParseId(related->id);
      profile.relatedDeviceUID = related->name;
    }
    const std::string transport = Transport(device);
    m_logger->Info(
        "EnumAllAudioDevices AudioDeviceID: [{}], deviceUID: [{}], relatedDeviceId: [{}], relatedDeviceUID: [{}], "
        "deviceName: [{}], type: [{}]",
        profile.deviceId, profile.deviceUID, profile.relatedDeviceId, profile.relatedDeviceUID, profile.deviceName,
        transport);
    if (transport == "bltn") {
      profile.type = AudioDeviceType::BuiltIn;
    } else if (transport == "usb ") {
      profile.type = AudioDeviceType::Usb;
    } else if (transport == "blue") {
      profile.type = AudioDeviceType::Bluetooth;
    } else if (transport == "virt") {
      profile.type = AudioDeviceType::Virtual;
    } else {
      m_logger->Warn("Unknown device: [{}] type: [{}]", profile.deviceName, transport);
    }
    profile.locationId = GetLocationId(device);
    // Whatever is not an output lands among the microphones. The key is the id text as listed, so
    // lookups must pass the same decimal text.
    auto& map = device.direction == AudioDirection::kOutput ? maps.speakers : maps.microphones;
    map[device.id] = profile;
  }
  return maps;
}

std::map<int32_t, std::string> SystemAudioImpl::GetAllUsbSerialNumberAndLocationId() {
  // This local copy keeps the executor alive until the awaited scan has returned, whatever happens
  // to the member meanwhile.
  const std::shared_ptr<base::threading::Executor> hid = m_hidExecutor;
  return Fiber::Await(
      [this] {
        std::map<int32_t, std::string> serials;
        m_logger->Info("Hid sn enum:");
        HidDeviceRecord* list = m_hidScan();
        for (const HidDeviceRecord* record = list; record; record = record->next) {
          // Brought to the signed type of SystemDeviceProfile::locationId, since
          // RefreshAudioDeviceSystemProfile looks up that value in this map.
          const auto location = static_cast<int32_t>(record->locationId);
          // Location 0 identifies no port and is skipped. One device can appear as several
          // records; the first one decides, even if its serial is empty.
          if (location == 0 || serials.count(location) != 0) continue;
          const std::string serial = beamora::os::WideToUtf8(record->serialNumber);
          serials.emplace(location, serial);
          m_logger->Info("location_id:{}, sn:{}", location, serial);
        }
        // The list is owned by this scan. The serials were copied into strings above, so nothing
        // in the result points into the freed records.
        FreeHidDeviceList(list);
        return serials;
      },
      hid, "GetCorvaneDeviceInfo");
}

std::map<std::string, std::string> SystemAudioImpl::GetAllUsbSerialNumber() {
  // Same scan as GetAllUsbSerialNumberAndLocationId, keyed by product name instead. Two devices of
  // the same model share a name, so only the first one's serial is kept.
  const std::shared_ptr<base::threading::Executor> hid = m_hidExecutor;
  return Fiber::Await(
      [this] {
        std::map<std::string, std::string> serials;
        m_logger->Info("Hid sn enum:");
        HidDeviceRecord* list = m_hidScan();
        for (const HidDeviceRecord* record = list; record; record = record->next) {
          const std::string name = beamora::os::WideToUtf8(record->product);
          if (name.empty() || serials.count(name) != 0) continue;
          const std::string serial = beamora::os::WideToUtf8(record->serialNumber);
          serials.emplace(name, serial);
          m_logger->Info("device_name:{}, sn:{}", name, serial);
        }
        FreeHidDeviceList(list);
        return serials;
      },
      hid, "GetCorvaneDeviceInfo");
}

void SystemAudioImpl::RefreshAudioDeviceSystemProfile(std::vector<LocalDeviceInfo>& microphones,
                                                      std::vector<LocalDeviceInfo>& speakers) {
  m_logger->Info("Refresh audio device system profile");
  // Both snapshots are taken once, before the loops, so all entries of one refresh are completed
  // from the same state of the system.
  const auto serials = GetAllUsbSerialNumberAndLocationId();
  const auto maps = EnumAllAudioDevices();
  for (auto& mic : microphones) {
    // A microphone missing from the system's list keeps its uid, type and related device, and its
    // location stays at the "none" value.
    int32_t location = -1;
    auto found = maps.microphones.find(mic.deviceId);
    if (found != maps.microphones.end()) {
      mic.uid = found->second.deviceUID;
      location = found->second.locationId;
      m_logger->Info("mic location id = [{}], name = [{}]", location, mic.name);
      mic.type = static_cast<int>(found->second.type);
      mic.relatedDeviceUID = found->second.relatedDeviceUID;
    }
    auto serial = serials.find(location);
    // The serial is written only on a match; a microphone without a known location keeps the
    // serial it came with.
    if (serial != serials.end()) mic.serialNumber = serial->second;
  }
  for (auto& spk : speakers) {
    auto found = maps.speakers.find(spk.deviceId);
    if (found == maps.speakers.end()) continue;
    spk.uid = found->second.deviceUID;
    spk.type = static_cast<int>(found->second.type);
    spk.relatedDeviceUID = found->second.relatedDeviceUID;
  }
}

// shared_from_this requires that a shared_ptr already owns the object; otherwise it throws
// std::bad_weak_ptr.
std::weak_ptr<SystemAudio> SystemAudioImpl::GetWeakPtr() {
  return std::static_pointer_cast<SystemAudio>(shared_from_this());
}

std::string SystemAudioImpl::GetSystemUsedMicId() {
  beamora::os::DefaultAudioDeviceNames names;
  // A failed query and a server without a default source both give an empty text; the speaker
  // counterpart does the same with the sink.
  return beamora::os::DefaultAudioDevices(&names) ? IdText(names.source) : std::string();
}

std::string SystemAudioImpl::GetSystemUsedSpkId() {
  beamora::os::DefaultAudioDeviceNames names;
  return beamora::os::DefaultAudioDevices(&names) ? IdText(names.sink) : std::string();
}

// Shared by both sides. The id is resolved to the server's device name through a fresh
// enumeration, because the watcher listens by name.
void SystemAudioImpl::SetCurrentUsed(bool speaker, const std::string& deviceId) {
  if (speaker) {
    m_logger->Info("Current used speaker change to: {}", deviceId);
  } else {
    m_logger->Info("Current used mic change to: {}", deviceId);
  }
  const auto maps = EnumAllAudioDevices();
  const auto& devices = speaker ? maps.speakers : maps.microphones;
  const auto found = devices.find(deviceId);
  // An unknown id changes nothing: the watcher keeps listening to the previous device of that
  // side.
  if (found == devices.end()) return;
  const SystemDeviceProfile& profile = found->second;
  if (speaker) {
    m_logger->Debug("speaker matched: {} - {}", deviceId, profile.deviceUID);
  } else {
    m_logger->Info("mic matched: {} - {}", deviceId, profile.deviceUID);
  }
  uint32_t& listened = speaker ? m_listenedSpkId : m_listenedMicId;
  // Choosing the device already listened to ends here, so repeated calls do not register it again.
  if (listened == profile.deviceId) return;
  listened = profile.deviceId;
  m_volumeWatcher->Listen(speaker ? AudioDirection::kOutput : AudioDirection::kInput, profile.deviceUID);
}

void SystemAudioImpl::SetCurrentUsedSpk(const std::string& deviceId) { SetCurrentUsed(true, deviceId); }
void SystemAudioImpl::SetCurrentUsedMic(const std::string& deviceId) { SetCurrentUsed(false, deviceId); }

int SystemAudioImpl::GetMicSampleRate(const std::string& deviceId) {
  m_logger->Info("get mic sampleRate id = [{}]", deviceId);
  const uint32_t id = ParseId(deviceId);
  const auto list = beamora::os::ListAudioDevices();
  for (const auto& device : list.devices) {
    // Ids are compared as numbers. The test for 0 is needed because ParseId gives 0 for any
    // unreadable text, and two unreadable ids would otherwise match.
    if (device.direction == AudioDirection::kInput && id != 0 && ParseId(device.id) == id) {
      m_logger->Info("get mic sampleRate id = [{}] [{}]", deviceId, device.rate);
      return static_cast<int>(device.rate);
    }
  }
  m_logger->Warn("get mic sampleRate id = [{}] failed [{}]", deviceId, list.available ? "no such device" : list.error);
  return 0;
}

void SystemAudioImpl::OnStart() {
  m_logger->Info("System signal connect");
  // Weak, so that the handlers stored in the connections do not keep this object alive through its
  // own members.
  std::weak_ptr<SystemAudioImpl> weak = shared_from_this();
  // Builds one handler per event kind. The signals carry an empty text, so the device id that
  // reaches HandleAudioDeviceEvent from here is empty.
  auto handler = [weak](DeviceEventDetail detail) {
    return [weak, detail](const std::string& text) {
      if (auto self = weak.lock()) self->HandleAudioDeviceEvent(detail, text);
    };
  };
  auto logic = Fiber::GetLogicExecutorNoexcept();
  // Run on the logic executor, which the base class's unlocked notification paths rely on. Each
  // OnStart adds three connections, so it must be paired with OnStop, or a change is handled more
  // than once.
  m_connections.emplace_back(m_deviceSignal->onAudioDeviceChanged.Connect(handler(DeviceListChanged), logic,
                                                                          "deviceSignal.onAudioDeviceChanged"));
  m_connections.emplace_back(
      m_deviceSignal->audioMicChange.Connect(handler(SystemUsedMicChanged), logic, "deviceSignal.audioMicChange"));
  m_connections.emplace_back(
      m_deviceSignal->audioSpkChange.Connect(handler(SystemUsedSpkChanged), logic, "deviceSignal.audioSpkChange"));
}

void SystemAudioImpl::OnStop() {
  m_logger->Info("System signal disconnect");
  m_connections.clear();
}

}  // namespace marl::business::talk::media::audio_device
