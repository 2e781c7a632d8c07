// The soft BYOD session's exchange with the room against recording modules:
// for each room message or user action, the messages the session sends in
// order (path, body parsed), its answer and the states it reports.

#include <algorithm>
#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "beamora/testing/drain.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_audio_relay.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_driver.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/video_fake.h"
#include "marl/audio/audio.h"
#include "marl/audio_relay/audio_relay.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/byod/session/ucp_session.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "session_modules.h"

namespace marl::byod::test {
namespace {

using base::module::ModuleManager;
using base::threading::Fiber;
using beamora::testing::FakeAudio;
using beamora::testing::FakeCastTransfer;
using beamora::testing::FakeDriver;
using beamora::testing::OnLogic;
using Json = nlohmann::json;

// What left the session: "request <path>" or "reply <path>", with its body.
struct Out {
  // A reply's line also carries the request id after the path, as in "reply /byod/v1/start st-1",
  // so a comparison of lines shows which request was answered as well as where.
  std::string line;
  std::string body;
  // Set only for replies; a request has no code and keeps the 0.
  int code = 0;
};

// Make connects recorders to a session's signals, Room or a direct call through OnLogic drives the
// session, and Take hands over what it sent. Messages, states and availabilities go to three
// separate lists under one mutex, so a test can check the order within a list but not between two
// of them.
class ByodUcpSession : public ::testing::Test, protected SessionModules {
 protected:
  void SetUp() override {
    // The script reads the camera member at each call, so a test changes what the session sees by
    // setting camera.state before the start it wants to influence. The two volumes come back in
    // the start message as spk_vol 40 and mic_vol 60. Calls not named here, SetSpkVol among them,
    // are still recorded but return an empty value.
    driver->SetScript([this](const FakeDriver::Call& call) -> std::any {
      if (call.name == "GetCameraInfo") return camera;
      if (call.name == "GetSpkVol") return 40;
      if (call.name == "GetMicVol") return 60;
      return {};
    });
  }
  // UnInit comes first because it makes a running session send its closing messages, and the
  // recorders are disconnected only after that. The pointer is null when a test has already
  // dropped its session.
  void TearDown() override {
    if (session) OnLogic([&] { session->UnInit(); });
    connections.clear();
    session.reset();
    // A disconnected slot may still be running a delivery taken before; the
    // fixture it writes to must outlive it.
    Settle();
  }
  // Every job posted so far on the logic and callback executors has run.
  void Settle() {
    // The logic executor is drained first because its jobs emit the signals whose slots are queued
    // on the callback executor. In the opposite order, a message sent by the last logic job could
    // still be waiting when Settle returns.
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    beamora::testing::Drain(Fiber::GetCallbackExecutor());
  }
  // The recorders are connected before Init runs, so messages sent during Init are caught too; a
  // client channel's session announces its capability there. Calling Make again replaces the
  // session but keeps the recorded lists, which is why tests empty them with Take before they go
  // on.
  void Make(ByodChannelType type) {
    session = std::make_shared<UcpSession>(44, "10.0.0.4", type);
    auto cb = Fiber::GetCallbackExecutor();
    connections.emplace_back(session->onRequest.Connect(
        [this](long long, const RequestData& r, ByodChannelType) { Add({"request " + r.url, r.data}); }, cb, "t"));
    connections.emplace_back(session->onReply.Connect(
        [this](long long, const ReplyData& r) { Add({"reply " + r.url + " " + r.reqId, r.data, r.code}); }, cb, "t"));
    // States are kept as "state,error" text so that a whole sequence fits in one comparison. A
    // user's start gives "2,1" and then "1,1", passing first through the pair that a stop reports.
    connections.emplace_back(session->onByodState.Connect([this](long long, ByodState s, ByodErrorState e) {
      std::lock_guard lock(mutex);
      states.push_back(std::to_string(s) + "," + std::to_string(e));
    }));
    connections.emplace_back(session->onByodAvailableState.Connect(
        [this](long long, ByodAvailableState s) {
          std::lock_guard lock(mutex);
          available.push_back(s);
        },
        cb, "t"));
    OnLogic([&] { session->Init(); });
  }
  // Everything sent since the last call.
  std::vector<Out> Take() {
    // Settle must run before the lock is taken: the slots it waits for lock the same mutex in Add,
    // so draining with the mutex held would never finish.
    Settle();
    std::lock_guard lock(mutex);
    return std::exchange(outs, {});
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const auto& out : Take()) lines.push_back(out.line);
    return lines;
  }
  // Unlike Take, this does not wait for the executors; tests call it after a Take or an OnLogic
  // call has let the session do its work.
  std::vector<std::string> TakeStates() {
    std::lock_guard lock(mutex);
    return std::exchange(states, {});
  }
  // The message goes straight into the session, with no channel between. The answer comes back
  // through onReply on the callback executor, so it is seen only after a Take. Tests that check
  // the answer's id pass their own reqid.
  void Room(const std::string& url, const std::string& body, const std::string& reqid = "r1") {
    OnLogic([&] { session->OnRequest(ByodMessage{url, body, reqid}); });
  }
  // Pictures asked of the video module for the virtual camera (the waiting
  // or mute picture).
  long Pictures() {
    // The count covers the whole life of the fake module, so a test notes it before an action and
    // expects that number plus one afterwards.
    const auto calls = videoModule->Calls();
    return std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.name == "AllocVideoFrame"; });
  }
  void Add(Out out) {
    std::lock_guard lock(mutex);
    outs.push_back(std::move(out));
  }

  beamora::testing::TempProfile profile;
  // The third value is the state of the virtual camera: with 2 a start offers audio only, with 1
  // the camera is in use and the start offers video as well.
  CameraInfo camera{1280, 720, 2, 3};
  std::shared_ptr<UcpSession> session;
  std::vector<base::threading::ScopedSignalConnection> connections;
  std::mutex mutex;
  std::vector<Out> outs;
  std::vector<std::string> states;
  std::vector<ByodAvailableState> available;
};

// Compared as text and not parsed, so the order of the members counts. It is alphabetical because
// nlohmann::json keeps an object's keys sorted by default.
const char* const kW3 =
    R"({"audio_switch":"off","camera_state":"","mic_alt":"disable","spk_alt":"disable","video_switch":"off"})";

TEST_F(ByodUcpSession, CapabilityRequests) {
  struct Row {
    const char* name;
    const char* body;
    bool notified;  // W12 as a notify before the answer
    // True expects "uac" true and two audio devices in the answer, false expects "uac" false and
    // an empty device list.
    bool fullAnswer;
    std::vector<ByodAvailableState> available;
  };
  // "display" decides when it is present, and "enable" only tells the two refusals apart: absent
  // counts as true, so the host is unable and not unsupported. Without a readable "display" the
  // room still gets the full answer, but no availability is reported, hence the empty lists.
  const std::vector<Row> rows{
      {"display true", R"({"display":true})", true, true, {Available}},
      {"display false, enable true", R"({"display":false,"enable":true})", false, false, {AvailableHostUnable}},
      {"display false, enable false", R"({"display":false,"enable":false})", false, false, {AvailableHostUnsupport}},
      {"display false, enable absent", R"({"display":false})", false, false, {AvailableHostUnable}},
      {"display absent", R"({"video":{}})", true, true, {}},
      {"unreadable", "{no", true, true, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Make(ChannelUcpServer);
    Take();
    // Whatever creating the session reported is dropped here, since the comparison below takes the
    // whole list and would fail on an extra entry.
    available.clear();
    Room("/byod/v1/capability", row.body, "cap-7");
    const auto sent = Take();
    ASSERT_EQ(sent.size(), row.notified ? 2u : 1u);
    if (row.notified) {
      EXPECT_EQ(sent[0].line, "request /byod/v1/capability_notify");
    }
    EXPECT_EQ(sent.back().line, "reply /byod/v1/capability cap-7");
    EXPECT_EQ(sent.back().code, 200);
    const Json answer = Json::parse(sent.back().body);
    EXPECT_EQ(answer["uac"], row.fullAnswer);
    EXPECT_EQ(answer["audio"]["devices"].size(), row.fullAnswer ? 2u : 0u);
    if (row.notified) {
      EXPECT_EQ(Json::parse(sent[0].body), answer);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(available, row.available);
  }
}

TEST_F(ByodUcpSession, TrptIsChosenOnlyWhenEnabledAndOffered) {
  base::profile::ProfileSet("media.trpt_enable", true);
  // Only a start with the camera in use carries video_format, the member that holds the transport
  // checked below.
  camera.state = 1;
  Make(ChannelUcpServer);
  Room("/byod/v1/capability", R"({"video":{"transports":["stp","trpt"]}})");
  OnLogic([&] { session->StartByod(); });
  auto sent = Take();
  const Json start = Json::parse(sent.back().body);
  EXPECT_EQ(start["video_format"]["transport"], "trpt");
  // The later report replaces the first offer. Its list is empty, so the next start falls back to
  // "stp" although the setting is still enabled and "stp" is not listed either.
  Room("/byod/v1/capability_report", R"({"video":{"transports":[]}})");
  OnLogic([&] { session->StartByod(); });
  sent = Take();
  EXPECT_EQ(Json::parse(sent.back().body)["video_format"]["transport"], "stp");
}

TEST_F(ByodUcpSession, UserStartOffersAudioAndTheOpenCamera) {
  Make(ChannelUcpServer);
  Take();
  TakeStates();
  OnLogic([&] { session->StartByod(); });
  auto sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].line, "request /byod/v1/status/notify");
  EXPECT_EQ(sent[0].body, R"({"byod_button":"on"})");
  EXPECT_EQ(sent[1].line, "request /byod/v1/status/control");
  Json start = Json::parse(sent[1].body);
  EXPECT_FALSE(start.contains("video_format"));  // the virtual camera is closed
  EXPECT_FALSE(start.contains("video_switch"));
  EXPECT_EQ(start["audio_format"]["port"], 65342);
  EXPECT_EQ(start["spk_vol"], 40);
  EXPECT_EQ(start["mic_vol"], 60);
  EXPECT_EQ(TakeStates(), (std::vector<std::string>{"2,1", "1,1"}));
  // The port offered to the room must be the one the newest channel is bound to locally, otherwise
  // the room would send its audio to a port where nothing listens.
  EXPECT_EQ(transfer->Channels().back().localPort, 65342);

  // With the camera in use: a fresh key line, a video session, the ports on;
  // the logged bodies hide the key.
  OnLogic([&] { session->UnInit(); });
  Take();
  camera.state = 1;
  Make(ChannelUcpServer);
  Take();
  beamora::testing::LogCapture log;
  OnLogic([&] { session->StartByod(); });
  sent = Take();
  start = Json::parse(sent.back().body);
  EXPECT_EQ(start["video_switch"], "on");
  EXPECT_EQ(start["video_format"]["port"], 65321);
  EXPECT_EQ(start["video_format"]["width"], 1280);
  const std::string key = start["video_format"]["enc_key"];
  EXPECT_EQ(key.rfind("1 AES_256_CM_HMAC_SHA1_80 inline:", 0), 0u);
  EXPECT_GT(session->GetVideoTalkId(), 0);
  EXPECT_TRUE(log.Contains("StartByod data"));
  // Only the part from "inline:" on is secret, so that part is searched for in the log; the suite
  // name before it may appear there.
  EXPECT_FALSE(log.Contains(key.substr(key.find("inline:"))));
  const auto firstChannels = transfer->LiveChannels();
  ASSERT_EQ(firstChannels.size(), 2u);

  // A second start releases the first one's channels and moves on a port.
  OnLogic([&] { session->StartByod(); });
  start = Json::parse(Take().back().body);
  EXPECT_EQ(start["video_format"]["port"], 65322);
  // Port counting begins again with each session: the earlier session already offered 65342, and
  // this session's second start is at 65343, not 65344.
  EXPECT_EQ(start["audio_format"]["port"], 65343);
  EXPECT_NE(start["video_format"]["enc_key"], key);
  const auto released = transfer->Released();
  for (int id : firstChannels) EXPECT_NE(std::find(released.begin(), released.end(), id), released.end());
}

TEST_F(ByodUcpSession, StopsFromEitherSideAndTheEnd) {
  Make(ChannelUcpServer);
  OnLogic([&] { session->StartByod(); });
  Take();
  TakeStates();
  OnLogic([&] { session->StopByod(1); });
  auto sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"byod_button":"off"})");
  EXPECT_EQ(sent[1].body, kW3);
  EXPECT_EQ(TakeStates(), (std::vector<std::string>{"2,1"}));
  EXPECT_TRUE(transfer->LiveChannels().empty());

  // The room's stop, also with text after its path.
  OnLogic([&] { session->StartByod(); });
  Take();
  Room("/byod/v1/stop/now", "", "s-1");
  // The stop's own messages leave before the answer, and the answer repeats the path just as the
  // room sent it, with the extra text.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"request /byod/v1/status/notify", "request /byod/v1/status/control",
                                               "reply /byod/v1/stop/now s-1"}));

  // The end of a running session: W1 "off" twice, then W3; two states.
  OnLogic([&] { session->StartByod(); });
  Take();
  TakeStates();
  OnLogic([&] { session->UnInit(); });
  sent = Take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].body, R"({"byod_button":"off"})");
  EXPECT_EQ(sent[1].body, R"({"byod_button":"off"})");
  EXPECT_EQ(sent[2].body, kW3);
  EXPECT_EQ(TakeStates(), (std::vector<std::string>{"2,1", "2,1"}));
  // With the pointer null, TearDown skips its UnInit, which this test has already run.
  session.reset();
}

TEST_F(ByodUcpSession, RoomStartAndTheBusyRoom) {
  Make(ChannelUcpServer);
  Take();
  Room("/byod/v1/start", "{}", "st-1");
  auto sent = Take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].body, R"({"byod_button":"on"})");
  EXPECT_EQ(sent[1].line, "request /byod/v1/status/control");
  EXPECT_EQ(sent[2].line, "reply /byod/v1/start st-1");
  EXPECT_EQ(Json::parse(sent[2].body), Json::parse(R"({"code":0,"reason":""})"));
  Room("/byod/v1/start", "{}", "st-2");  // already on: the answer only
  EXPECT_EQ(Lines(), (std::vector<std::string>{"reply /byod/v1/start st-2"}));
  // A busy notify while on changes nothing.
  Room("/byod/v1/status/notify", R"({"dev_status":"busy","busy_status":"calling"})");
  EXPECT_EQ(session->GetByodState(), ByodStateOn);

  // The session has to be off first, because a busy notify is ignored while it is on.
  OnLogic([&] { session->StopByod(1); });
  Room("/byod/v1/status/notify", R"({"dev_status":"busy","busy_status":"calling"})", "n-1");
  sent = Take();
  EXPECT_EQ(sent.back().line, "reply /byod/v1/status/notify n-1");
  EXPECT_EQ(Json::parse(sent.back().body), Json::parse(R"({"code":0,"reason":""})"));
  TakeStates();
  // A start against a busy room sends nothing; the user learns of it from the reported state and
  // its error alone.
  OnLogic([&] { session->StartByod(); });
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(TakeStates(), (std::vector<std::string>{"5,2"}));
  Room("/byod/v1/start", "{}", "st-3");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"reply /byod/v1/start st-3"}));
  OnLogic([&] { session->StopByod(1); });
  EXPECT_EQ(session->GetByodState(), ByodStateBusy);  // a stop keeps the busy room
  TakeStates();
  // The room's own "on" ends the busy state without any start on this side, and no state is
  // reported for it.
  Room("/byod/v1/status/notify", R"({"dev_status":"on"})");
  EXPECT_EQ(session->GetByodState(), ByodStateOn);
  EXPECT_TRUE(TakeStates().empty());

  // A member of the wrong kind is reported once per notify, and changes nothing.
  beamora::testing::LogCapture log;
  Room("/byod/v1/status/notify", R"({"dev_status":5})");
  EXPECT_EQ(log.Count({"GetJsonValue raise exception", "dev_status"}), 1);
  EXPECT_EQ(session->GetByodState(), ByodStateOn);
}

TEST_F(ByodUcpSession, StatusQueryAndTheReconnectedResend) {
  Make(ChannelUcpServer);
  OnLogic([&] { session->StartByod(); });
  Take();
  Room("/byod/v1/status/query", R"({"reqlist":["byod_started","byod_started","spk_vol","bogus"]})", "q-1");
  auto sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].line, "request /byod/v1/status/notify");
  // Four names give two members: the repeated byod_started collapses into one and the unknown name
  // is left out.
  EXPECT_EQ(Json::parse(sent[0].body), Json::parse(R"({"byod_started":true,"spk_vol":40})"));
  EXPECT_EQ(sent[1].line, "reply /byod/v1/status/query q-1");
  EXPECT_EQ(sent[1].body, sent[0].body);
  Room("/byod/v1/status/query", "{}", "q-2");
  sent = Take();
  // Without a reqlist nothing is ever added to the status, and a nlohmann::json value left
  // untouched prints as null, not as an empty object.
  EXPECT_EQ(sent[0].body, "null");
  EXPECT_EQ(sent[1].body, "null");

  OnLogic([&] { session->Reconnected(); });
  Room("/byod/v1/status/query", R"({"reqlist":["byod_button"]})", "q-3");
  sent = Take();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].body, R"({"byod_button":"on"})");  // the status
  EXPECT_EQ(sent[1].body, R"({"byod_button":"on"})");  // W1
  EXPECT_EQ(sent[2].line, "request /byod/v1/status/control");
  // The resend is a real new start and not a copy of the old message: the first start took 65342,
  // so this one offers 65343. It falls between the query's status and its reply.
  EXPECT_EQ(Json::parse(sent[2].body)["audio_format"]["port"], 65343);
  EXPECT_EQ(sent[3].line, "reply /byod/v1/status/query q-3");
  Room("/byod/v1/status/query", R"({"reqlist":["byod_button"]})", "q-4");
  EXPECT_EQ(Take().size(), 2u);  // once only
}

TEST_F(ByodUcpSession, PathsOnTheServerAndOnASharedClientChannel) {
  Make(ChannelUcpClient);
  // The client channel's session announces its capability at once.
  auto sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].line, "request /byod/v1/capability_notify");
  EXPECT_EQ(Json::parse(sent[0].body)["audio"]["devices"][1]["name"], "Corvane Room MIC");
  Room("/share/v1/start", "{}");
  Room("/castproxy/v1/auth/report", "{}");
  // On the client channel, which is shared with the cast, even an empty reply would answer a
  // request that belongs to someone else.
  EXPECT_TRUE(Take().empty());  // the cast's messages are the cast's to answer
  Room("/byod/v1/status/control/more", "{}", "c-1");
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].line, "reply /byod/v1/status/control/more c-1");
  EXPECT_EQ(sent[0].body, "");
  // Ending the first session and taking its closing messages here keeps them out of the check that
  // a server session starts silently.
  OnLogic([&] { session->UnInit(); });
  Take();

  Make(ChannelUcpServer);
  EXPECT_TRUE(Take().empty());
  // On the server channel an unknown path still gets an empty reply with code 200, the opposite of
  // the silence kept on the client channel.
  Room("/devctl/v1/other", "{}", "o-1");
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].line, "reply /devctl/v1/other o-1");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[0].code, 200);
}

TEST_F(ByodUcpSession, UserSwitchesAndTheVirtualDevices) {
  camera.state = 1;
  Make(ChannelUcpServer);
  OnLogic([&] { session->StartByod(); });
  const std::string firstKey = Json::parse(Take().back().body)["video_format"]["enc_key"];
  ByodStatusInfo status = session->GetByodStatusInfo();

  status.spkVol = 25;  // only the volume
  OnLogic([&] { session->ControlByod(status); });
  auto sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  // One changed volume sends the whole audio group again with the new value in it, while nothing
  // about video is sent because the video side did not change.
  EXPECT_EQ(Json::parse(sent[0].body), Json::parse(R"({"audio_switch":"on","mic_alt":"enable","spk_alt":"enable",
      "mic_vol":60,"spk_sample":32000,"mic_sample":32000,"spk_vol":25})"));
  OnLogic([&] { session->ControlByod(status); });  // nothing changed
  EXPECT_TRUE(Take().empty());

  // Muting the camera also shows the mute picture in the virtual camera.
  status.cameraMute = true;
  const long pictures = Pictures();
  OnLogic([&] { session->ControlByod(status); });
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"video_switch":"off"})");
  EXPECT_EQ(Pictures(), pictures + 1);
  status.cameraMute = false;
  OnLogic([&] { session->ControlByod(status); });
  const Json on = Json::parse(Take().back().body);
  EXPECT_EQ(on["video_switch"], "on");
  // Opening the camera again makes a new video offer: the port moves from 65321 to 65322 and the
  // key is a fresh one.
  EXPECT_EQ(on["video_format"]["port"], 65322);
  EXPECT_NE(on["video_format"]["enc_key"], firstKey);

  // Volumes are not sent while muted; the unmute sends the stored one.
  OnLogic([&] { session->OnSpkMute(true); });
  EXPECT_EQ(Take().back().body, R"({"spk_mute":"mute"})");
  OnLogic([&] { session->OnSpkVol(40); });
  EXPECT_TRUE(Take().empty());
  OnLogic([&] { session->OnSpkMute(false); });
  sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"spk_mute":"unmute"})");
  // The body carries the 40 that came in while muted, not the 25 set earlier. The volume is text
  // in this message, whereas the control message above has it as a number.
  EXPECT_EQ(sent[1].body, R"({"spk_vol":"40"})");

  // A microphone mute while off waits for the next start.
  OnLogic([&] { session->StopByod(1); });
  Take();
  OnLogic([&] { session->OnTelStateChanged(TelMicMute, 1); });
  EXPECT_TRUE(Take().empty());
  OnLogic([&] { session->StartByod(); });
  EXPECT_EQ(Json::parse(Take().back().body)["mic_mute"], "mute");
}

TEST_F(ByodUcpSession, RoomControlIsAppliedAndNeverEchoed) {
  camera.state = 1;
  Make(ChannelUcpServer);
  OnLogic([&] { session->StartByod(); });
  Take();
  const long pictures = Pictures();
  Room("/byod/v1/status/control", R"({"camera_state":"close"})", "c-1");
  auto sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"video_switch":"off"})");
  EXPECT_EQ(Pictures(), pictures + 1);  // the room's closed camera shows as the mute picture
  EXPECT_EQ(sent[1].line, "reply /byod/v1/status/control c-1");
  EXPECT_EQ(Json::parse(sent[1].body), Json::parse(R"({"code":0,"reason":""})"));
  Room("/byod/v1/status/control", R"({"camera_state":"close"})");
  EXPECT_EQ(Take().size(), 1u);  // the answer only

  // The driver's list also holds calls made before this point, so the earlier SetSpkVol calls are
  // counted first and subtracted in effect below.
  const auto before = driver->Calls();
  const auto volumes = std::count_if(before.begin(), before.end(), [](const auto& c) { return c.name == "SetSpkVol"; });
  // 101 and -1 lie just outside 0 to 100: both are answered, but neither reaches the driver. Only
  // the 30 does, which gives exactly one more SetSpkVol call.
  Room("/byod/v1/status/control", R"({"spk_vol":101})");
  Room("/byod/v1/status/control", R"({"spk_vol":-1})");
  Room("/byod/v1/status/control", R"({"spk_vol":30,"mic_mute":"mute"})");
  EXPECT_EQ(Take().size(), 3u);  // three answers, nothing sent back
  const auto calls = driver->Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.name == "SetSpkVol"; }),
            volumes + 1);
  EXPECT_EQ(session->GetByodStatusInfo().spkVol, 30);
  EXPECT_TRUE(session->GetByodStatusInfo().micMute);
}

TEST_F(ByodUcpSession, AudioRelaysOpenTheChannelsAndTheSessionWithBoth) {
  auto relay = std::make_shared<beamora::testing::FakeAudioRelay>();
  // Registered before Make, so the relay module is already there when the session is created and
  // initialised.
  ModuleManager::GetInstance()->Add(typeid(audio_relay::AudioRelay), relay);
  Make(ChannelUcpServer);
  // The side that names a socket gives the direction: a device as input and a socket as output
  // carries sound to the room, and the reverse brings the room's microphone in.
  auto relayOf = [](std::string uuid, std::string ip, std::string in, std::string out) {
    audio_relay::AudioRelayInfo info;
    info.uuid = std::move(uuid);
    info.ip = std::move(ip);
    info.input.channel = std::move(in);
    info.output.channel = std::move(out);
    info.output.enc_key = "1 AES_CM_128_HMAC_SHA1_80 inline:YWJjZGVm";
    return info;
  };
  auto start = [&](const audio_relay::AudioRelayInfo& info) {
    relay->signals.onRequestStart(info);
    // The session handles the relay's signal on the logic executor, so draining it lets the checks
    // that follow see the finished result.
    beamora::testing::Drain(Fiber::GetLogicExecutor());
  };
  auto sessions = [&] {
    const auto calls = audioModule->Calls();
    return std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.name == "StartSession"; });
  };
  const std::size_t channels = transfer->Channels().size();
  // Each of these has no usable port: not a number, above 65535, negative, and missing. None may
  // open a channel.
  for (const char* bad : {"socket=10.0.0.4:x", "socket=10.0.0.4:70000", "socket=10.0.0.4:-5", "socket=10.0.0.4"}) {
    start(relayOf("s", "10.0.0.4", "DEV=0", bad));
  }
  start(relayOf("c", "10.0.0.4", "dev=2", "socket=10.0.0.4:7100"));  // the cast's
  start(relayOf("o", "10.0.0.99", "dev=0", "socket=10.0.0.99:7200"));  // another room's
  EXPECT_EQ(transfer->Channels().size(), channels);

  // The device name is accepted in upper case and the quotes around the socket are dropped,
  // leaving remote port 7000.
  start(relayOf("spk", "10.0.0.4", "DEV=0", R"(socket="10.0.0.4:7000")"));
  EXPECT_EQ(transfer->Channels().back().remotePort, 7000);
  EXPECT_EQ(sessions(), 0);
  // With the socket on the input side its port is the one to listen on, so 65350 becomes the local
  // port. This second direction completes the pair, and only now does the audio session start.
  start(relayOf("mic", "10.0.0.4", "socket=10.0.0.4:65350", "dev=0"));
  EXPECT_EQ(transfer->Channels().back().localPort, 65350);
  EXPECT_EQ(sessions(), 1);
  const auto audioCalls = audioModule->Calls();
  const auto update = std::find_if(audioCalls.begin(), audioCalls.end(),
                                   [](const auto& c) { return c.name == "UpdateSessionAudioStreamInfo"; });
  ASSERT_NE(update, audioCalls.end());
  const auto info = std::get<1>(std::any_cast<std::tuple<int, audio::AudioStreamInfo>>(update->arguments));
  // The leading tag and suite name of enc_key are cut off; the stream gets only the part from
  // "inline:" on.
  EXPECT_EQ(info.stream.channelReceive.rtpKeyParams, "inline:YWJjZGVm");

  // Relays are stopped by the uuid they were started with, so each direction closes on its own.
  relay->signals.onRequestStop(std::string("spk"));
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  EXPECT_GT(session->GetAudioTalkId(), 0);  // the microphone keeps it
  relay->signals.onRequestStop(std::string("mic"));
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(session->GetAudioTalkId(), 0);
  EXPECT_TRUE(transfer->LiveChannels().empty());
}

}  // namespace
}  // namespace marl::byod::test
