#pragma once
// The room's audio devices of BYOD in the user's sound server: the speaker
// "Corvane Room Audio" (a null sink, s16le 32000 Hz mono) and the microphone
// of the same listed name (a remap of a feed sink's monitor). Loaded on
// request, their module indices remembered; a leftover of a crashed run is
// reused and unloaded like our own, or removed at start.

#include <cstdint>
#include <string>
#include <vector>

#include "beamora/os/os_export.h"

namespace beamora::os {

inline constexpr const char* kRoomSinkName = "corvane_room_audio";
inline constexpr const char* kRoomMicFeedName = "corvane_room_mic_feed";
inline constexpr const char* kRoomSourceName = "corvane_room_mic";
inline constexpr const char* kRoomAudioDescription = "Corvane Room Audio";
// The feed sink's listed name (the room's sound on its way to the microphone).
inline constexpr const char* kRoomMicFeedDescription = "Corvane Room Microphone Feed";
// The room sink's property naming the sink that was the default when it was
// loaded: a later run finds it there after a crash.
inline constexpr const char* kRoomRestoreProperty = "corvane.restore_sink";

struct BEAMORA_OS_EXPORT SinkEntry {
  uint32_t index = 0;
  std::string name;         // the server's name
  std::string description;  // the listed name
  std::string driver;       // e.g. "module-null-sink.c"
  std::string deviceClass;  // device.class
  std::string restoreSink;  // kRoomRestoreProperty, on the room sink
};

// The room's sinks and source, by server name (a monitor counts with its sink).
BEAMORA_OS_EXPORT bool IsRoomAudioDevice(const std::string& name);
// The default sink, unless it is one of ours (a room device or the share
// device): then the sink the room sink remembers, when it still exists, else
// the first sink that is none of ours. "" when there is none or no server.
BEAMORA_OS_EXPORT std::string RealDefaultSinkName();

// Every sink in server order; false without a server.
BEAMORA_OS_EXPORT bool ListSinks(std::vector<SinkEntry>* sinks);
// The default sink's server name; "" when none or no server.
BEAMORA_OS_EXPORT std::string DefaultSinkName();
// Makes the sink of that server name the default.
BEAMORA_OS_EXPORT bool SetDefaultSinkName(const std::string& name, std::string* error = nullptr);
// Loads the room sink, the feed sink and the room source where missing (the
// room sink remembering RealDefaultSinkName()); false (the server's text in
// `error`) without a server or when refused.
BEAMORA_OS_EXPORT bool LoadRoomAudioDevices(std::string* error = nullptr);
// Unloads the room modules remembered by the last load; true when none remain.
BEAMORA_OS_EXPORT bool UnloadRoomAudioDevices();
// Room devices this process did not load (a run that ended without unloading
// them): where the default output is one of ours, RealDefaultSinkName() is
// made the default again, then their modules are unloaded. True when any
// were removed.
BEAMORA_OS_EXPORT bool RemoveLeftoverRoomAudioDevices();

}  // namespace beamora::os
