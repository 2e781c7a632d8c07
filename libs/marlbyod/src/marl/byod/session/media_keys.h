#pragma once

// SRTP key lines of the BYOD media path: "<tag> <suite> inline:<base64>".
// The UCP kinds generate the camera's line and announce it to the room; RPC
// and pod links use a fixed key parameter the room side shares. Key material
// is never logged.

#include <string>

#include "marl/audio/audio_types.h"
#include "marl/byod/byod_types.h"
#include "marl/video/video_session_types.h"

namespace marl::byod {

// A fresh "1 AES_256_CM_HMAC_SHA1_80 inline:<base64>" line: 46 random bytes
// (32 key, 14 salt) from the system's cryptographic source, 64 base64
// characters. Empty when the random source fails.
std::string GenerateAes256Key();

// The fixed key parameter of RPC and pod links: the profile key
// "byod.video.fixed_key_param", "inline:Qk9yZg==" when unset.
std::string FixedKeyParam();

// The suite of the receive channel when the video has no key line.
inline constexpr const char* kDefaultVideoSuite = "AES_CM_128_HMAC_SHA1_80";

// The receive keys of the room camera's video session from the session's
// key line: an empty line names the default suite (with the fixed parameter
// on RPC and pod links); a line of three or more parts gives the whole line,
// its suite and its key parameter (the fixed one on RPC and pod links); one
// or two parts set nothing.
void SetVideoReceiveKeys(video::ChannelSettings& channel, const std::string& videoKey, ByodChannelType type,
                         const std::string& fixedParam);

// Both directions of the audio session from its key line of three or more
// parts (SRTP and SRTCP under the same line); nothing for any other line.
void SetAudioKeys(audio::TransportChannel& send, audio::TransportChannel& receive, const std::string& audioKey);

}  // namespace marl::byod
