// The soft BYOD message bodies as the room reads them: each body the computer
// writes, parsed, against the room's expected document; the compact sorted
// form byte for byte; the readers of the room's bodies and the path order.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "marl/byod/session/byod_messages.h"

namespace marl::byod::test {
namespace {

using namespace messages;
using Json = nlohmann::json;

// The logging test searches for the "inline:" part of this text, so a replacement value has to
// keep it or that search proves nothing.
constexpr const char* kKey = "1 AES_256_CM_HMAC_SHA1_80 inline:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdA==";

// Gives each test its own copy of one baseline: 1280 by 720 video on port 65321 and audio on port
// 65342. Mutes, camera state and BYOD state stay at the defaults of SessionValues, which the
// expected documents show as "unmute", button "off" and not started.
SessionValues Values() {
  SessionValues values;
  values.spkVol = 50;
  values.micVol = 50;
  values.videoOffered = true;
  values.video = VideoOffer{1280, 720, 65321, kKey, "stp"};
  values.audioPort = 65342;
  return values;
}

// One writer's output beside the document it must equal. The expected side is a std::string
// because some rows splice kKey into the middle of the JSON.
struct Written {
  const char* name;
  std::string text;
  std::string expected;
};

// Both sides are parsed before comparison, so the expected documents may be wrapped and list their
// members in any order; exact bytes are left to the next test.
TEST(ByodMessages, WrittenBodiesAreTheRoomsDocuments) {
  SessionValues unknownCamera = Values();
  // A size of 0 by 0 stands for a camera whose size is not known. The writer must then offer 1920
  // by 1080, as the "W2 unknown camera size" row expects, instead of sending zeros.
  unknownCamera.video.width = 0;
  unknownCamera.video.height = 0;
  unknownCamera.micMute = true;
  unknownCamera.spkVol = 7;
  // The video values stay filled in; only the flag changes. The start body must then leave out
  // both video_format and video_switch, not send the switch as "off".
  SessionValues noVideo = Values();
  noVideo.videoOffered = false;
  const std::vector<Written> rows{
      {"W1 on", ButtonNotify(true), R"({"byod_button":"on"})"},
      {"W1 off", ButtonNotify(false), R"({"byod_button":"off"})"},
      {"W2 unknown camera size", StartControl(unknownCamera),
       R"({"audio_format":{"id":0,"mic":{"ab":16,"ac":1,"ar":32000},"name":"Corvane Room Audio","port":65342,
           "spk":{"ab":16,"ac":1,"ar":32000}},"audio_switch":"on","mic_alt":"enable","mic_mute":"mute",
           "mic_sample":32000,"mic_vol":50,"spk_alt":"enable","spk_mute":"unmute","spk_sample":32000,"spk_vol":7,
           "video_format":{"codec":"H264","conv":0,"enc_key":")" +
           std::string(kKey) + R"(","fps":30,"height":1080,"port":65321,"transport":"stp","width":1920},
           "video_switch":"on"})"},
      {"W2 without video", StartControl(noVideo),
       R"({"audio_format":{"id":0,"mic":{"ab":16,"ac":1,"ar":32000},"name":"Corvane Room Audio","port":65342,
           "spk":{"ab":16,"ac":1,"ar":32000}},"audio_switch":"on","mic_alt":"enable","mic_mute":"unmute",
           "mic_sample":32000,"mic_vol":50,"spk_alt":"enable","spk_mute":"unmute","spk_sample":32000,"spk_vol":50})"},
      {"W3", StopControl(),
       R"({"audio_switch":"off","camera_state":"","mic_alt":"disable","spk_alt":"disable","video_switch":"off"})"},
      {"W4 trpt", VideoOnControl(VideoOffer{640, 360, 65322, "", "trpt"}),
       R"({"video_switch":"on","video_format":{"codec":"H264","width":640,"height":360,"fps":30,"port":65322,
           "enc_key":"","conv":0,"transport":"trpt"}})"},
      {"W5", VideoOffControl(), R"({"video_switch":"off"})"},
      {"W6", VideoOnWithoutCameraControl(), R"({"video_switch":"on"})"},
      {"W7 volume only", AudioControl(AudioChange{std::nullopt, std::nullopt, 30, 60}),
       R"({"audio_switch":"on","mic_alt":"enable","spk_alt":"enable","mic_vol":60,"spk_sample":32000,
           "mic_sample":32000,"spk_vol":30})"},
      {"W7 nothing changed", AudioControl(AudioChange{std::nullopt, std::nullopt, std::nullopt, 60}),
       R"({"audio_switch":"on","mic_alt":"enable","spk_alt":"enable","mic_vol":60,"spk_sample":32000,
           "mic_sample":32000})"},
      {"W7 both mutes", AudioControl(AudioChange{true, false, std::nullopt, 0}),
       R"({"audio_switch":"on","mic_alt":"enable","spk_alt":"enable","mic_vol":0,"spk_sample":32000,
           "mic_sample":32000,"spk_mute":"mute","mic_mute":"unmute"})"},
      {"W8", MicMuteControl(true), R"({"mic_mute":"mute"})"},
      {"W9 volume as text", SpeakerVolumeControl(40), R"({"spk_vol":"40"})"},
      {"W10", SpeakerMuteControl(false), R"({"spk_mute":"unmute"})"},
      {"W12", ClientCapabilityText(),
       R"({"code":0,"uac":true,"uvc":true,"enable":false,"reason":"",
           "video":{"resolution":[],"codec":[],"transports":[]},
           "audio":{"codec":[],"supportEncrypt":true,"devices":[
             {"id":0,"name":"Corvane Room SPK","type":"SPK","cap":[{"ar":32000,"ac":1,"ab":16}]},
             {"id":1,"name":"Corvane Room MIC","type":"MIC","cap":[{"ar":32000,"ac":1,"ab":16}]}]}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Json::parse throws on malformed text, so a writer that produces broken JSON also fails here.
    // Member order is ignored by the comparison, but the order of array elements still counts, as
    // with the two devices in W12.
    EXPECT_EQ(Json::parse(row.text), Json::parse(row.expected));
  }
}

// Compares plain strings, so a stray space or a member out of alphabetical order fails, at the top
// level and inside the nested audio and video objects alike.
TEST(ByodMessages, BodiesAreCompactWithKeysAscending) {
  const std::string w2 =
      R"({"audio_format":{"id":0,"mic":{"ab":16,"ac":1,"ar":32000},"name":"Corvane Room Audio","port":65342,)"
      R"("spk":{"ab":16,"ac":1,"ar":32000}},"audio_switch":"on","mic_alt":"enable","mic_mute":"unmute",)"
      R"("mic_sample":32000,"mic_vol":50,"spk_alt":"enable","spk_mute":"unmute","spk_sample":32000,"spk_vol":50,)"
      R"("video_format":{"codec":"H264","conv":0,"enc_key":")" +
      std::string(kKey) + R"(","fps":30,"height":720,"port":65321,"transport":"stp","width":1280},"video_switch":"on"})";
  EXPECT_EQ(StartControl(Values()), w2);
  EXPECT_EQ(StopControl(),
            R"({"audio_switch":"off","camera_state":"","mic_alt":"disable","spk_alt":"disable","video_switch":"off"})");
}

// The answer is built from the requested names: unknown names are dropped, and a repeated name
// adds nothing. Four names with one repeat and one unknown leave two members.
TEST(ByodMessages, StatusAnswerHoldsEachKnownRequestedKeyOnce) {
  SessionValues on = Values();
  on.byodState = ByodStateOn;
  on.spkVol = 33;
  EXPECT_EQ(Json::parse(StatusAnswer({"byod_started", "byod_started", "spk_vol", "bogus"}, on)),
            Json::parse(R"({"byod_started":true,"spk_vol":33})"));
  // When no known name remains the text is "null", not "{}". That holds for an empty request and
  // for one that has only unknown names.
  EXPECT_EQ(StatusAnswer({}, on), "null");
  EXPECT_EQ(StatusAnswer({"bogus"}, on), "null");

  SessionValues off = Values();
  off.cameraMute = true;
  off.cameraState = "open";
  off.spkMute = true;
  // Requests twelve different names, so the size check below shows that none of them was taken for
  // unknown.
  const Json all = Json::parse(StatusAnswer({"camera_state", "byod_button", "pc_connected", "dpsignal",
                                             "byod_started", "mic_mute", "spk_mute", "spk_vol", "mic_vol",
                                             "video_switch", "video_format", "audio_format"},
                                            off));
  EXPECT_EQ(all.size(), 12u);
  EXPECT_EQ(all["camera_state"], "open");
  EXPECT_EQ(all["byod_button"], "off");
  // Values() sets nothing for pc_connected or dpsignal, yet both are answered true even while BYOD
  // is off.
  EXPECT_EQ(all["pc_connected"], true);
  EXPECT_EQ(all["dpsignal"], true);
  // The same off state has two forms: byod_started is a JSON boolean, while byod_button carries
  // the word "on" or "off".
  EXPECT_EQ(all["byod_started"], false);
  EXPECT_EQ(all["spk_mute"], "mute");
  EXPECT_EQ(all["mic_mute"], "unmute");
  // videoOffered is true in these values and the format is still answered with its port, but the
  // switch reads "off" while BYOD is off.
  EXPECT_EQ(all["video_switch"], "off");
  EXPECT_EQ(all["video_format"]["port"], 65321);
  EXPECT_EQ(all["audio_format"]["port"], 65342);
}

TEST(ByodMessages, RequestListReader) {
  // Every malformed body reads as an empty list instead of an error. One wrong element spoils the
  // whole list: ["spk_vol",5] gives nothing, not just "spk_vol".
  const std::vector<std::pair<const char*, std::vector<std::string>>> rows{
      {R"({"reqlist":["spk_vol","byod_started"]})", {"spk_vol", "byod_started"}},
      {R"({"reqlist":[]})", {}},
      {R"({})", {}},
      {R"({"reqlist":"spk_vol"})", {}},
      {R"({"reqlist":["spk_vol",5]})", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const auto& [body, expected] : rows) {
    SCOPED_TRACE(body);
    EXPECT_EQ(ReadRequestList(body), expected);
  }
}

TEST(ByodMessages, DeviceStatusChangesTheStateUnlessBusyOrIdleWhileOn) {
  // An empty state means the reader must report no change at all. An empty error beside a filled
  // state means the state changes and no error comes with it.
  struct Row {
    const char* body;
    ByodState current;
    std::optional<ByodState> state;
    std::optional<ByodErrorState> error;
  };
  // The current state decides some rows: "idle" and "busy" are ignored while BYOD is on, but "on"
  // and "off" are followed. A busy word that is not recognised, such as "Calling" with a capital,
  // still makes the state busy, with ByodErrorNone.
  const std::vector<Row> rows{
      {R"({"dev_status":"idle"})", ByodStateOff, ByodStateOff, ByodErrorIdle},
      {R"({"dev_status":"idle"})", ByodStateOn, std::nullopt, std::nullopt},
      {R"({"dev_status":"busy","busy_status":"hdmi_in"})", ByodStateOff, ByodStateBusy, ByodErrorHdmiIn},
      {R"({"dev_status":"busy","busy_status":"hdmi_in"})", ByodStateOn, std::nullopt, std::nullopt},
      {R"({"dev_status":"busy","busy_status":"Calling"})", ByodStateOff, ByodStateBusy, ByodErrorNone},
      {R"({"dev_status":"on"})", ByodStateOff, ByodStateOn, std::nullopt},
      {R"({"dev_status":"off"})", ByodStateOn, ByodStateOff, std::nullopt},
      {R"({"dev_status":"sleeping"})", ByodStateOff, std::nullopt, std::nullopt},
      {R"({"dev_status":5})", ByodStateOff, std::nullopt, std::nullopt},
      {"[1,2", ByodStateOff, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    const auto change = ReadDeviceStatus(row.body, row.current);
    // Must be an ASSERT: once both sides agree on whether there is a change, the code below can
    // dereference the change and row.state without checking either again.
    ASSERT_EQ(change.has_value(), row.state.has_value());
    if (!change) continue;
    EXPECT_EQ(change->state, *row.state);
    EXPECT_EQ(change->error, row.error);
  }
}

TEST(ByodMessages, BusyWordsAreExact) {
  // Matching is case-sensitive: "windows" has its own error, "WINDOWS" does not. Unknown words and
  // the empty word fall back to ByodErrorNone.
  const std::vector<std::pair<const char*, ByodErrorState>> rows{
      {"Invalid", ByodErrorNone},        {"calling", ByodErrorCalling},  {"winops_calling", ByodErrorWinopsCalling},
      {"booting", ByodErrorBooting},     {"zoom_unlogin", ByodErrorZoomUnlogin},
      {"hdmi_in", ByodErrorHdmiIn},      {"windows", ByodErrorWindows}, {"WINDOWS", ByodErrorNone},
      {"", ByodErrorNone},
  };
  for (const auto& [word, state] : rows) EXPECT_EQ(BusyWord(word), state) << word;
}

TEST(ByodMessages, CapabilityRequestReadsTheHostAndItsTwoFlags) {
  auto full = ReadCapabilityRequest(
      R"({"display":false,"enable":true,"ip":"10.1.1.5","video":{"transports":["trpt","stp"]}})");
  EXPECT_TRUE(full.readable);
  // The flags are optionals, so a sent false is told apart from a missing member, which the next
  // body checks with has_value().
  EXPECT_EQ(full.display, false);
  EXPECT_EQ(full.enable, true);
  EXPECT_EQ(full.capability.ip, "10.1.1.5");
  EXPECT_EQ(full.capability.video.transports, (std::vector<std::string>{"trpt", "stp"}));

  auto absent = ReadCapabilityRequest(R"({"video":{}})");
  EXPECT_TRUE(absent.readable);
  EXPECT_FALSE(absent.display.has_value());
  EXPECT_FALSE(absent.enable.has_value());

  // A member of the wrong JSON type counts as absent; the string "no" is not turned into false.
  auto wrongKind = ReadCapabilityRequest(R"({"display":"no"})");
  EXPECT_FALSE(wrongKind.display.has_value());

  // "[true]" and "null" are valid JSON but not objects, and they are refused just like an empty
  // body or text that does not parse.
  for (const char* body : {"", "not json", "[true]", "null"}) EXPECT_FALSE(ReadCapabilityRequest(body).readable) << body;
}

TEST(ByodMessages, ControlReaderKeepsFreshValuesForAbsentMembers) {
  const auto control = ReadControl(R"({"camera_state":"close","spk_vol":101,"platform":"win",)"
                                   R"("video_format":{"codec":"H265"}})");
  EXPECT_EQ(control.camera_state, "close");
  EXPECT_EQ(control.spk_vol, 101);  // the session decides what counts
  // The body has no mic_vol, so the field keeps -1, a value no real volume uses. This lets the
  // caller tell "not sent" from a volume of 0, and an unreadable body gives the same -1.
  EXPECT_EQ(control.mic_vol, -1);
  EXPECT_EQ(control.platform, "win");
  EXPECT_EQ(control.video_format.codec, "H265");
  EXPECT_EQ(ReadControl("garbage").spk_vol, -1);
}

TEST(ByodMessages, PathsAreComparedInOrder) {
  // The kinds follow different matching rules. "capability_report" counts as a capability but
  // "capability_notify" does not; stop is found even with text before and after it; control with
  // "/more" appended is no longer control. Reordering or unifying the checks can therefore change
  // the results.
  const std::vector<std::pair<const char*, RoomMessage>> rows{
      {"/byod/v1/capability", RoomMessage::kCapability},
      {"/byod/v1/capability_report", RoomMessage::kCapability},
      {"/byod/v1/capability_notify", RoomMessage::kOther},
      {"/byod/v1/start", RoomMessage::kStart},
      {"/byod/v1/status/notify", RoomMessage::kDeviceStatus},
      {"/byod/v1/stop", RoomMessage::kStop},
      {"x/byod/v1/stop/now", RoomMessage::kStop},
      {"/byod/v1/status/control", RoomMessage::kControl},
      {"/byod/v1/status/control/more", RoomMessage::kOther},
      {"/byod/v1/status/query", RoomMessage::kStatusQuery},
      {"/share/v1/start", RoomMessage::kOther},
      {"", RoomMessage::kOther},
  };
  for (const auto& [path, kind] : rows) EXPECT_EQ(Classify(path), kind) << path;
}

TEST(ByodMessages, LoggedBodiesHideEveryKey) {
  const std::string logged = ForLog(StartControl(Values()));
  EXPECT_EQ(logged.find("inline:"), std::string::npos);
  EXPECT_EQ(Json::parse(logged)["video_format"]["enc_key"], "***");
  // Masking also has to reach objects inside an array, not only the video_format of a start body.
  EXPECT_EQ(ForLog(R"([{"enc_key":"inline:abc"}])"), R"([{"enc_key":"***"}])");
  // A body cut off in mid-string cannot be parsed, so its key cannot be found and masked; the
  // whole text is replaced instead. An empty body is not treated this way and stays empty.
  EXPECT_EQ(ForLog(R"({"enc_key":"inline:abc)"), "<unreadable body>");
  EXPECT_EQ(ForLog("null"), "null");
  EXPECT_EQ(ForLog(""), "");
}

}  // namespace
}  // namespace marl::byod::test
