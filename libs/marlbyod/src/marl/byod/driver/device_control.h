#pragma once
// Shows the room's audio device and makes it the default output while BYOD
// or computer-audio sharing is on, and asks for the remembered default back
// when both are off; selects an output device by name. On the driver
// thread only. Log tag "marl.byod.driver.devicecontrol".

#include <cstdint>
#include <string>

namespace marl::byod {

// Show (true) or hide (false) the room device; false when it already is so.
bool VirSetAudioDevice(bool visible);
// The same; a show with `takeDefault` false (the sound share alone, whose own
// output takes the default) leaves the default output where it is.
bool VirSetAudioDevice(bool visible, bool takeDefault);
// Make the output device of that name the default.
bool VirSetAudioDevice(const std::string& name);
// Every output device, by its listed or server name.
bool SetDefaultOutputDeviceByName(const std::string& name);
// Virtual output devices only; `visible` also shows the one found.
bool SetDefaultOutputDeviceByName(const std::string& name, bool visible);
// The id of no device: PulseAudio's invalid index (index 0 is a real sink,
// often the room's own in a server without others).
inline constexpr std::uint32_t kNoAudioDevice = 0xFFFFFFFFu;
// Loads (true) or unloads (false) the room devices; nothing for kNoAudioDevice.
void SetDeviceVisible(std::uint32_t id, bool visible);
// The default output device's server name and index; both unchanged when none.
void GetDefaultOutputDevice(std::string& name, std::uint32_t& id);
// A null sink or a device of class "abstract".
bool IsVirtualDevice(std::uint32_t id);

}  // namespace marl::byod
