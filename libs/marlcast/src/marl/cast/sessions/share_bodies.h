#pragma once

// The JSON bodies of the "/share/v1" messages: the writers of the computer's
// incoming, update and capability bodies, the readers of the room's start,
// reform and stop bodies, and the acknowledgement. Writers serialise compactly
// with object keys in ascending byte order; readers never throw. Thread-safe.

#include <string>

#include "marl/cast/cast_types.h"
#include "marl/cast/sessions/cast_session.h"
#include "marl/cast/sessions/local_video_capability.h"
#include "marl/cast/sessions/share_media_info.h"

namespace marl::cast {

// What the writers read from the session.
struct ShareBodySource {
  VideoCastInfo video;
  AudioInfo audio;          // the pod's audio device or the computer's own
  bool voiceOn = false;     // the session's voice switch
  int hostNetField = 0;     // the room's base information
};

std::string MakeShareIncomingJson(const std::string& uuid, const ShareBodySource& source);
// "format" is "YUV444" while the profile switch "video.enable_yuv444_send" is
// on (default on), else "YCBCR_420_888".
std::string MakeShareUpdateJson(const std::string& uuid, const ShareBodySource& source, bool mute);
// Reads "media.trpt_enable" (default off).
std::string MakeShareCapabilityJson(const LocalVideoCapability& capability, bool hasTouchControl, NetType netType,
                                    int hostNetField);

// The acknowledgement { "code": C,"uuid": "U"}; U is the uuid as read, written
// as the content of a JSON string.
std::string MakeShareAck(int code, const std::string& uuid);

// True when every required key was read. `ack` is built (code 0 or -1) once the
// body is an object (with a "video" object for start and reform); an
// unreadable body leaves it empty.
bool ParseShareStartInfo(const std::string& body, std::string& uuid, ShareMediaInfo& info, std::string& ack);
bool ParseShareReformInfo(const std::string& body, std::string& uuid, ShareReformInfo& info, std::string& ack);
bool ParseShareStopInfo(const std::string& body, std::string& uuid, ShareStopReason& reason, std::string& ack);

}  // namespace marl::cast
