#include "marl/byod/driver/device_control.h"

#include <vector>

#include "beamora/os/room_audio_devices.h"
#include "marl/base/log/log_manager.h"

namespace marl::byod {

namespace {

std::string g_reservedName;
std::uint32_t g_reservedId = kNoAudioDevice;
std::uint32_t g_roomId = kNoAudioDevice;
bool g_roomVisible = false;
// The sound share's output device.
constexpr const char* kShareSinkName = "CorvaneAudioDevice";

std::shared_ptr<base::log::Logger> Log() {
  return base::log::LogManager::GetCommonLogger("marl.byod.driver.devicecontrol");
}

std::vector<beamora::os::SinkEntry> Sinks() {
  std::vector<beamora::os::SinkEntry> sinks;
  beamora::os::ListSinks(&sinks);
  return sinks;
}

bool Virtual(const beamora::os::SinkEntry& sink) {
  return sink.driver == "module-null-sink.c" || sink.deviceClass == "abstract";
}

// The virtual device `name` shown, the default output left as it is.
bool ShowVirtualDevice(const std::string& name) {
  for (const auto& sink : Sinks()) {
    if (!Virtual(sink) || sink.description != name) continue;
    Log()->Info("VirSetAudioDevice shows {}, the share's output stays the default", name);
    g_roomId = sink.index;
    SetDeviceVisible(sink.index, true);
    return true;
  }
  return false;
}

}  // namespace

bool VirSetAudioDevice(bool visible) { return VirSetAudioDevice(visible, true); }

bool VirSetAudioDevice(bool visible, bool takeDefault) {
  Log()->Info("VirSetAudioDevice visible");
  if (visible == g_roomVisible) return false;
  std::string name;
  bool result = false;
  if (visible) {
    Log()->Info("VirSetAudioDevice visible true");
    name = beamora::os::kRoomAudioDescription;
    // Remembered only when showing succeeds, so a failed show keeps the earlier default.
    std::string reservedName = g_reservedName;
    std::uint32_t reservedId = g_reservedId;
    GetDefaultOutputDevice(reservedName, reservedId);
    // Our own device (a leftover room sink, the share's output) is never the one to give back.
    if (beamora::os::IsRoomAudioDevice(reservedName) || reservedName == kShareSinkName) {
      const std::string real = beamora::os::RealDefaultSinkName();
      for (const auto& sink : Sinks()) {
        if (sink.name != real) continue;
        Log()->Info("VirSetAudioDevice default {} is ours, remembering {}", reservedName, real);
        reservedName = sink.name;
        reservedId = sink.index;
      }
    }
    // The sound share records its own output: while that is the default, or
    // about to become it, the room device is only shown (a default on the
    // room device meanwhile would take the sound that plays from the share).
    const bool shareHoldsDefault = !takeDefault || beamora::os::DefaultSinkName() == kShareSinkName;
    std::string error;
    if (!beamora::os::LoadRoomAudioDevices(&error)) Log()->Warn("room audio devices not loaded: {}", error);
    result = shareHoldsDefault ? ShowVirtualDevice(name) : SetDefaultOutputDeviceByName(name, true);
    if (result) {
      g_reservedName = reservedName;
      g_reservedId = reservedId;
    }
  } else {
    Log()->Info("VirSetAudioDevice visible false");
    name = g_reservedName;
    SetDeviceVisible(g_roomId, false);
    result = true;
    // The remembered device may be any sink, not only a virtual one.
    if (!name.empty()) SetDefaultOutputDeviceByName(name);
  }
  Log()->Info("VirSetAudioDevice end name {} g_reservedName {} g_reservedId {} g_roomId {} visible {}", name,
              g_reservedName, g_reservedId, g_roomId, visible);
  if (result) {
    g_roomVisible = visible;
    Log()->Info("SetAudioDevice macos succeed");
  } else {
    Log()->Warn("SetAudioDevice macos fail");
  }
  return result;
}

bool VirSetAudioDevice(const std::string& name) {
  Log()->Info("VirSetAudioDevice name {}", name);
  const bool result = SetDefaultOutputDeviceByName(name);
  if (result) {
    Log()->Info("SetAudioDevice macos succeed");
  } else {
    Log()->Warn("SetAudioDevice macos fail");
  }
  return result;
}

bool SetDefaultOutputDeviceByName(const std::string& name) {
  for (const auto& sink : Sinks()) {
    if (sink.description == name || sink.name == name) return beamora::os::SetDefaultSinkName(sink.name);
  }
  return false;
}

bool SetDefaultOutputDeviceByName(const std::string& name, bool visible) {
  Log()->Info("SetDefaultOutputDeviceByName Visible Start deviceName {} visible {}", name, visible);
  for (const auto& sink : Sinks()) {
    if (!Virtual(sink)) continue;
    Log()->Info("find a virtual audio device");
    if (sink.description != name) continue;
    if (visible) {
      g_roomId = sink.index;
      SetDeviceVisible(sink.index, true);
    }
    return beamora::os::SetDefaultSinkName(sink.name);
  }
  return false;
}

void SetDeviceVisible(std::uint32_t id, bool visible) {
  Log()->Info("SetDeviceVisible device_id {} visible {}", id, visible);
  if (id == kNoAudioDevice) return;
  const bool ok = visible ? beamora::os::LoadRoomAudioDevices() : beamora::os::UnloadRoomAudioDevices();
  if (!ok) Log()->Warn("SetDeviceVisible failed");
}

void GetDefaultOutputDevice(std::string& name, std::uint32_t& id) {
  const std::string current = beamora::os::DefaultSinkName();
  if (current.empty()) return;
  for (const auto& sink : Sinks()) {
    if (sink.name != current) continue;
    name = sink.name;
    id = sink.index;
    Log()->Info("GetDefaultOutputDevice data g_reservedName {} g_reservedId {}", name, id);
    return;
  }
}

bool IsVirtualDevice(std::uint32_t id) {
  for (const auto& sink : Sinks()) {
    if (sink.index == id) return Virtual(sink);
  }
  return false;
}

}  // namespace marl::byod
