#pragma once
// Lookups of the computer's audio objects by id and by unique identifier,
// over the sound server's listed sinks and sources. An object id is the
// decimal device id of the operating-system layer; the unique identifier
// (selector kUidSelector) is the server's device name. Logged on
// "marl.audio.loopback_frame".

#include <cstdint>
#include <string>

namespace marl::business::talk::media::audio_state {

// 'uid ' as a four-character code.
inline constexpr uint32_t kUidSelector = 0x75696420;

// Statuses of a lookup: 0 success.
inline constexpr int kLookupNoServer = 1;
inline constexpr int kLookupUnknownObject = 2;
inline constexpr int kLookupUnknownSelector = 3;

// The text property `selector` of object `objectId`; "" when it cannot be read.
std::string GetStringProperty(uint32_t objectId, uint32_t selector);
// The id of the first device whose unique identifier is `uid`, byte for byte;
// 0 when none matches or the devices cannot be listed.
uint32_t GetDeviceIDByUID(const std::string& uid);

}  // namespace marl::business::talk::media::audio_state
