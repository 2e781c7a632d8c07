#pragma once

// What the pod UCP session tests share, over the fake cast-transfer module
// and over the real one with a pod peer: the session's signals as events,
// every sender with the bodies it must send, the state reports as rows.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "marl/base/threading/fiber.h"
#include "marl/cast/sessions/pod_ucp_session.h"

namespace marl::cast::test {

using Sends = std::vector<std::pair<std::string, std::string>>;

inline const std::pair<std::string, std::string> kPodStatusQuery{
    "/dpxctl/v1/status/query", R"({"screen_state": "start","share_ucp": "connect","wifi_state": "connect"})"};
inline const std::pair<std::string, std::string> kPodMuteQuery{"/dpxctl/v1/status/query", R"({"screen_mute": "on"})"};

// The session's signals, each as an event text, on the logic executor.
inline void RecordPodSessionEvents(PodUcpSession& session, const std::function<void(std::string)>& add) {
  auto logic = marl::base::threading::Fiber::GetLogicExecutor();
  session.onCastButtonModeAction.Connect([add] { add("button"); }, logic, "t");
  session.onCastStateChanged.Connect([add](CastState s) { add("state:" + ToString(s)); }, logic, "t");
  session.onUpdateCastId.Connect([add](int id) { add("castId:" + std::to_string(id)); }, logic, "t");
  session.onCastAudioShareStateChanged.Connect([add](bool on) { add("voice:" + std::to_string(on)); }, logic, "t");
  session.onConnectionStateChanged2.Connect([add](ConnectionState s, ProtocolType, bool) { add("conn:" + ToString(s)); },
                                            logic, "t");
}

// Every sender once, the pod's audio supported; on the logic executor.
inline void RunEverySender(PodUcpSession& session) {
  session.StartCast();
  session.StopCast(true);
  session.SetEnableCastVoice(false);
  session.SetEnableCastVoice(true);
  session.SetSoftCastState(true);
  session.SetSoftCastState(false);
  session.DealReqPodAudioStateChanged(true, "10.0.0.9", 6002, 6003, "1 AES_CM_128_HMAC_SHA1_80 inline:PODAUDIOKEY");
  session.DealReqPodAudioStateChanged(false, "10.0.0.9", 6002, 6003, "");
}
inline constexpr char kPodAudioKey[] = "PODAUDIOKEY";
// What RunEverySender sends, in order, but the touch notice.
inline Sends EverySenderBodies() {
  return {{"/dpxctl/v1/status/set", R"({"button_mode":"screen"})"},
          {"/dpxctl/v1/status/set", R"({"button_mode":"screen"})"},
          {"/dpxctl/v1/status/set", R"({"screen_mute":"on"})"},
          {"/dpxctl/v1/status/set", R"({"screen_mute":"off"})"},
          {"/dpxctl/v1/status/set", R"({"soft_screen":"on"})"},
          {"/dpxctl/v1/status/set", R"({"soft_screen":"off"})"},
          {"/dpxctl/v1/audio/stop", "{}"},
          {"/dpxctl/v1/audio/start",
           R"({"hostip":"10.0.0.9","port":6002,"key":"1 AES_CM_128_HMAC_SHA1_80 inline:PODAUDIOKEY"})"},
          {"/dpxctl/v1/audio/stop", "{}"}};
}

// The pod's screen-state reports in order from Idle, and the state after
// each: an update matches by containment, a query report exactly.
struct PodStateRow {
  const char* url;
  const char* body;
  bool started;
};
inline constexpr PodStateRow kPodStateRows[] = {
    {"/dpxctl/v1/status/query-report", R"({"screen_state":"started"})", false},
    {"/dpxctl/v1/status/query-report", R"({"screen_state":"Start"})", false},
    {"/dpxctl/v1/status/update", R"({"screen_state":"restarted"})", true},
    {"/dpxctl/v1/status/update", R"({"screen_state":"stop"})", false},
    {"/dpxctl/v1/status/query-report", R"({"screen_state":"start"})", true},
    {"/dpxctl/v1/status/query-report", R"({"screen_state":"stop"})", false},
    {"/DPXCTL/V1/STATUS/UPDATE", R"({"screen_state":"start"})", true}};
inline constexpr int kPodStateRowCastIds = 3;  // one per start from Idle

// The mute reports, each signalled, the same state again too.
inline constexpr const char* kPodMuteReports[] = {R"({"screen_mute":"on"})", R"({"screen_mute":"on"})",
                                                  R"({"screen_mute":"off"})"};
inline const std::vector<std::string> kPodMuteEvents{"voice:0", "voice:0", "voice:1"};
inline constexpr char kPodToggleWarning[] =
    "SetHardScreenShareStatus bStart:true while the pod last reported screen_state:start";

}  // namespace marl::cast::test
