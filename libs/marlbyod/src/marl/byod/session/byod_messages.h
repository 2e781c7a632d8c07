#pragma once

// The soft BYOD message set under "/byod/v1/": the bodies the computer
// writes (compact JSON, members in ascending key order) and the readers of
// the room's bodies. Pure functions; the session decides when each goes out.

#include <optional>
#include <string>
#include <vector>

#include "marl/byod/byod_types.h"
#include "marl/byod/records/byod_records.h"

namespace marl::byod::messages {

inline constexpr const char* kStatusNotify = "/byod/v1/status/notify";
inline constexpr const char* kStatusControl = "/byod/v1/status/control";
inline constexpr const char* kStatusQuery = "/byod/v1/status/query";
inline constexpr const char* kStart = "/byod/v1/start";
inline constexpr const char* kStop = "/byod/v1/stop";
inline constexpr const char* kCapability = "/byod/v1/capability";
inline constexpr const char* kCapabilityReport = "/byod/v1/capability_report";
inline constexpr const char* kCapabilityNotify = "/byod/v1/capability_notify";

// The video the computer offers in "video_format".
struct VideoOffer {
  int width = 0;   // the camera's; 0 is written as 1920
  int height = 0;  // 0 is written as 1080
  int port = 0;
  std::string key;  // the key line
  std::string transport = "stp";
};

// The session's values the bodies are built from.
struct SessionValues {
  ByodState byodState = ByodStateOff;
  bool micMute = false;
  bool spkMute = false;
  bool cameraMute = false;
  int spkVol = 50;  // the driver's; 50 without a driver
  int micVol = 50;
  std::string cameraState;
  bool videoOffered = false;  // the camera is in use and not muted
  VideoOffer video;
  int audioPort = 0;
};

// W1: {"byod_button": "on"|"off"}.
std::string ButtonNotify(bool on);
// W2: BYOD starts.
std::string StartControl(const SessionValues& values);
// W3: BYOD stops (the camera state is cleared before it is built).
std::string StopControl();
// W4: video on with its format.
std::string VideoOnControl(const VideoOffer& video);
// W5.
std::string VideoOffControl();
// W6: video on while the virtual camera is closed.
std::string VideoOnWithoutCameraControl();
// W7: the audio control; the optional members only when they changed.
struct AudioChange {
  std::optional<bool> spkMute;
  std::optional<bool> micMute;
  std::optional<int> spkVol;
  int micVol = 50;
};
std::string AudioControl(const AudioChange& change);
// W8.
std::string MicMuteControl(bool mute);
// W9: the speaker volume as a decimal text.
std::string SpeakerVolumeControl(int volume);
// W10.
std::string SpeakerMuteControl(bool mute);
// W11: the keys of `reqlist` this computer knows, each once; the text null
// when none is known.
std::string StatusAnswer(const std::vector<std::string>& reqlist, const SessionValues& values);
// W12: the computer's capability.
ByodClientCapability ClientCapability();
std::string ClientCapabilityText();

// R1: the effect of a room's device status on the session; empty when it
// changes nothing.
struct StateChange {
  ByodState state = ByodStateOff;
  std::optional<ByodErrorState> error;  // kept when empty
};
std::optional<StateChange> ReadDeviceStatus(const std::string& body, ByodState current);
std::optional<StateChange> ReadDeviceStatus(const ByodDeviceStatus& status, ByodState current);
// "busy_status" words, compared exactly; unknown words give 0.
ByodErrorState BusyWord(const std::string& word);
// R2.
ByodControlInfo ReadControl(const std::string& body);
// R5: the texts of "reqlist"; empty for a missing or malformed list.
std::vector<std::string> ReadRequestList(const std::string& body);
// R6: the host capability and the two flags read from the body itself.
struct CapabilityRequest {
  ByodHostCapability capability;
  std::optional<bool> display;
  std::optional<bool> enable;
  bool readable = false;  // the body was a JSON object
};
CapabilityRequest ReadCapabilityRequest(const std::string& body);

// What a room's message is, in the order the paths are compared.
enum class RoomMessage { kCapability, kStart, kDeviceStatus, kStop, kControl, kStatusQuery, kOther };
RoomMessage Classify(const std::string& path);

// `body` for a log line: every "enc_key" value replaced by "***". Bodies
// that do not parse are left out whole.
std::string ForLog(const std::string& body);

}  // namespace marl::byod::messages
