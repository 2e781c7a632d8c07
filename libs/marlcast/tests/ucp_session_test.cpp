/*
 * These tests drive a UcpSession against fake transfer, video, audio, relay and touch modules,
 * playing the room's part by raising the fakes' signals and then reading what the session sent or
 * called. Most start with RoomAnswersQueries, then Make, then StartShare, and this order matters
 * because Init already queries the room. The session is driven mainly on the logic executor, so
 * the tests enter it with OnLogic and use Drain or WaitUntil before they check results. Tests of
 * time-outs drive a FakeClock instead of sleeping. The two UcpSessionPure tests need no fixture
 * and check static calculations from tables.
 */
#include "marl/cast/sessions/ucp_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_audio_relay.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_touch_control.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "test_profile.h"

namespace marl::cast {
namespace {

using beamora::testing::Drain;
using beamora::testing::FakeAudio;
using beamora::testing::FakeAudioRelay;
using beamora::testing::FakeCastTransfer;
using beamora::testing::FakeTouchControl;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using marl::video::test::FakeVideo;

// The signals narrow this to int, so it has to fit one. Messages sent under kHandle + 1 are
// expected to go unanswered.
constexpr long long kHandle = 7;
// The tests read the name and netfield back from the session after the exchange, so a change here
// has to be made in those expectations too.
constexpr const char* kReport = R"({"uuid":"room-uuid","name":"Room 1","mac":"aabbccddeeff","netfield":1})";
// Many expectations trace back to this body. The second word of enc_key is expected as the
// encryption type and the third as the key parameters; ports 5000, 7000 and 8000 tell the video,
// touch and cursor connections apart. Width, height and fps equal what StartShare gives the
// session.
constexpr const char* kStartBody =
    R"({"uuid":"S-1","ip":"127.0.0.1","video":{"codec_name":"H264","enc_key":"1 AES_CM_128_HMAC_SHA1_80 inline:SECRETKEYTEXT",)"
    R"("width":1920,"height":1080,"fps":30,"bitrate":4000000,"port":5000,"colorspace":"bt709_limit","formats":["YUV444"]},)"
    R"("iocontrol":{"port":7000,"key":"IOKEYTEXT","transform_mode":"Stretch"},)"
    R"("cursor":{"separate":true,"port":8000,"version":1}})";

// The video calls of the share (Init's capability query left out).
std::vector<FakeVideo::Call> ShareCalls(const FakeVideo& video) {
  std::vector<FakeVideo::Call> calls;
  for (const auto& call : video.Calls()) {
    // With this entry dropped, index 0 of the result is CreateAvcSession after a start, which the
    // argument checks rely on.
    if (call.name != "GetAvcEncodeList") calls.push_back(call);
  }
  return calls;
}

// The order of the calls is kept, so comparing the result with a list checks the sequence as well
// as the set of calls.
std::vector<std::string> Names(const std::vector<FakeVideo::Call>& calls) {
  std::vector<std::string> names;
  for (const auto& call : calls) names.push_back(call.name);
  return names;
}

// Takes any fake whose Calls() yields entries with a name, so no overload is needed for each
// module.
template <typename Module>
std::vector<std::string> CallNames(const Module& module) {
  std::vector<std::string> names;
  for (const auto& call : module.Calls()) names.push_back(call.name);
  return names;
}

// Each test gets new fakes and a new temporary profile. No session exists until the test calls
// Make or builds one itself, which leaves room to install hooks and clocks before Init runs.
class UcpSessionTest : public ::testing::Test {
 protected:
  // The manager is a process-wide singleton, so it is emptied before this test's fakes go in under
  // the type ids of the module interfaces. A fake left from an earlier test could otherwise answer
  // in their place.
  void SetUp() override {
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    manager->Clear();
    manager->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    manager->Add(typeid(marl::video::Video), video);
    manager->Add(typeid(marl::audio::Audio), audio);
    manager->Add(typeid(marl::audio_relay::AudioRelay), relay);
    manager->Add(typeid(marl::touch_control::TouchControl), touch);
    touch->Answer(true);
  }
  void TearDown() override {
    // A test may have ended and reset its session already, as the silent room test does, hence the
    // null check. UnInit runs on the logic executor like the rest of the session's work.
    if (session) OnLogic([&] { session->UnInit(); });
    session.reset();
    // Tasks still queued on the logic executor run here, while the fakes are still registered;
    // clearing the manager first would take the modules away from them.
    Drain(Fiber::GetLogicExecutor());
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }

  // Runs the task on the logic executor and returns once it has finished. The callers depend on
  // that: their lambdas capture locals by reference and the results are read on the next line.
  template <typename F>
  void OnLogic(F task) {
    Fiber::Sync(task, Fiber::GetLogicExecutor(), "test.OnLogic");
  }
  // The session's state read on the logic executor, which changes it.
  CastState State() {
    CastState state{};
    OnLogic([&] { state = session->GetCastState(); });
    return state;
  }

  // The room answers each info query with `report` from the logic executor,
  // within the session's wait.
  void RoomAnswersQueries(std::string report = kReport) {
    // The report is raised from inside the send call itself, so it is there before the session's
    // wait can run out. The lambda owns its copy of the text because the hook outlives this call.
    // Setting the hook replaces an earlier one.
    transfer->onUcpSend = [this, report](const FakeCastTransfer::UcpSend& send) {
      // Other sends, such as updates and releases, pass without an answer; only the info query
      // gets a report.
      if (send.url != "/share/v1/info/query") return;
      transfer->ucpSignals.onRecvDataFromServer(static_cast<int>(send.handle),
                                                marl::cast_transfer::UcpMessageInfo{report, "/share/v1/info/query_report", ""});
    };
  }

  // The name, the mac and the switches are set before Init, because Init sends the info query that
  // carries the name and mac. The room's answer has to be arranged before this call, or the query
  // goes unanswered.
  void Make(ProtocolType type = ProtocolTypeUcp2) {
    session = std::make_shared<UcpSession>(kHandle, type, false);
    session->SetLocalDevInfo("LOGINMARKER", "0a1b2c3d4e5f");
    session->SetEnableCastVoice(true);
    session->SetBsdType(true);
    OnLogic([&] { session->Init(); });
  }

  // Raises the message as the room would and lets the logic executor work it off. The second drain
  // covers tasks that the first batch queued behind itself. Work on other threads is not awaited,
  // so callers still use WaitUntil for media and channels.
  void RoomSends(const std::string& url, const std::string& body) {
    transfer->ucpSignals.onRecvDataFromServer(static_cast<int>(kHandle), marl::cast_transfer::UcpMessageInfo{body, url, "req-1"});
    Drain(Fiber::GetLogicExecutor());
    Drain(Fiber::GetLogicExecutor());
  }

  // Ends once the session has applied the start and sent its update.
  void StartShare(const std::string& body = kStartBody) {
    // A test may start several shares, so the wait below looks for one update more than there
    // were, not for a total of one.
    const auto updates = transfer->UcpSendsTo("/share/v1/update").size();
    OnLogic([&] {
      session->UpdateCastVideoInfo({1920, 1080, 30, "bt709_limit"});
      // A fresh cast id for each share keeps the calls of one share distinguishable from those of
      // an earlier one in the same test.
      session->SetCastId(CastSession::NextCastId());
      ASSERT_TRUE(session->StartCast());
    });
    // The start is sent only after StartCast has put the session into its waiting state.
    RoomSends("/share/v1/start", body);
    ASSERT_TRUE(WaitUntil([&] { return transfer->UcpSendsTo("/share/v1/update").size() == updates + 1; }));
    ASSERT_EQ(State(), CastStateStart);
  }

  // Members are destroyed in reverse order, so the session goes before the fakes, and the profile
  // goes last.
  test::TemporaryProfile profile;
  std::shared_ptr<FakeCastTransfer> transfer = std::make_shared<FakeCastTransfer>();
  std::shared_ptr<FakeVideo> video = std::make_shared<FakeVideo>();
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<FakeAudioRelay> relay = std::make_shared<FakeAudioRelay>();
  std::shared_ptr<FakeTouchControl> touch = std::make_shared<FakeTouchControl>();
  // Null until a test makes a session, and null again after TearDown or a reset in the test.
  std::shared_ptr<UcpSession> session;
};

// The rows sit on both sides of each step: 4 and 5, 29 and 30, 49 and 50. From 50 on the delay
// grows by 5000 ms a try, as 5000 * (n - 49): 51 gives 10000, 62 gives 65000. The last row, 5000 *
// 999951 = 4999755000, does not fit 32 bits and so guards against a narrower type.
TEST(UcpSessionPure, RetryDelays) {
  struct Row {
    long long n;
    long long ms;
  } rows[] = {{0, 200},    {4, 200},    {5, 800},    {29, 800},   {30, 1200},      {49, 1200},
              {50, 5000},  {51, 10000}, {61, 60000}, {62, 65000}, {1000000, 4999755000}};
  for (const auto& row : rows) EXPECT_EQ(UcpSession::InitBaseInfoRetryDelay(row.n).count(), row.ms) << row.n;
}

// The expected sizes are 16:9 with a width that is a multiple of 32, just large enough to cover
// the input unless the capability caps them. For 1280x1024 the height needs a width of about
// 1820.4, which goes up to 57 * 32 = 1824, and 1824 * 9 / 16 = 1026. For 1366x768 the width
// decides: 43 * 32 = 1376, height 774.
TEST(UcpSessionPure, VideoFitting) {
  LocalVideoCapability hd;
  LocalVideoCapability uhd;
  // Only the size is raised here. The other capability keeps its defaults, which the rows with
  // 3840x2160 and 60 fps show as limits of 1920x1080 and 30 fps. The 1000x1089 row needs the
  // larger limit, since its result is 1952 wide.
  uhd.maxWidth = 3840;
  uhd.maxHeight = 2160;
  struct Row {
    const LocalVideoCapability* capability;
    int w, h, fps;
    int ew, eh, efps;
  } rows[] = {
      {&hd, 1920, 1080, 30, 1920, 1080, 30}, {&hd, 1366, 768, 30, 1376, 774, 30},
      {&hd, 1280, 1024, 30, 1824, 1026, 30}, {&hd, 3840, 2160, 30, 1920, 1080, 30},
      {&hd, 1920, 1080, 60, 1920, 1080, 30}, {&uhd, 1000, 1089, 30, 1952, 1098, 30},
  };
  for (const auto& r : rows) {
    const auto fitted = UcpSession::FitVideoInfo({r.w, r.h, r.fps, "bt709_limit"}, *r.capability);
    EXPECT_EQ(fitted.width, r.ew) << r.w << "x" << r.h;
    EXPECT_EQ(fitted.height, r.eh) << r.w << "x" << r.h;
    EXPECT_EQ(fitted.framesPerSecond, r.efps);
    // The colour space has to come through the fitting unchanged.
    EXPECT_EQ(fitted.colorSpace, "bt709_limit");
  }
}

// The report is handed to the waiting query by the dispatcher running on the
// same executor while the query waits.
TEST_F(UcpSessionTest, ReportWithinTheWaitOnTheSameExecutor) {
  // The hook must be in place before Make, because Init sends the query and waits for the answer
  // there and then.
  RoomAnswersQueries();
  Make();
  EXPECT_TRUE(session->GetActiveStatus());
  EXPECT_EQ(session->GetHostBaseInfo().name, "Room 1");
  EXPECT_EQ(session->GetHostBaseInfo().netField, 1);
  EXPECT_EQ(session->GetConnectState(), ConStateConnecting);
  auto queries = transfer->UcpSendsTo("/share/v1/info/query");
  // Exactly one query shows that the first wait got its answer and no retry was made.
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].side, "client");
  auto query = nlohmann::json::parse(queries[0].data);
  EXPECT_EQ(query["name"], "LOGINMARKER");
  EXPECT_EQ(query["mac"], "0a1b2c3d4e5f");
  // This looks at the raw text, including the space after the colon, which the parsed JSON above
  // would hide.
  EXPECT_EQ(queries[0].data.find("{\"uuid\": \""), 0u);
  // Type 4 pushes its capability after the exchange.
  EXPECT_EQ(transfer->UcpSendsTo("/share/v1/capability_notify").size(), 1u);
  EXPECT_EQ(session->GetInitBaseInfoRetryCount(), 0);
}

// The room answers 400 ms after the query: past the 300 ms wait, but before the first retry, which
// is due 200 ms after the failure. The report then completes the exchange through the normal
// message path and has to stop the pending retry.
TEST_F(UcpSessionTest, LateReportCompletesTheExchangeThroughTheDispatcher) {
  marl::base::threading::FakeClock clock;
  LogCapture log;
  session = std::make_shared<UcpSession>(kHandle, ProtocolTypeUcp2, false);
  // Init waits on the fake clock, and only this thread advances it. Running Init with OnLogic
  // would block here and the clock would stand still.
  Fiber::Async([this] { session->Init(); }, Fiber::GetLogicExecutor(), "test.Init");
  // The clock may move only once the query is waiting on it; an earlier advance would be spent
  // before the wait began.
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() > 0; }));
  clock.Advance(std::chrono::milliseconds(300));
  ASSERT_TRUE(log.WaitFor("QueryHostBaseInfo fail"));
  // Lets the work after the failed query finish, so that the retry count read next is settled.
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(session->GetInitBaseInfoRetryCount(), 1);
  clock.Advance(std::chrono::milliseconds(100));  // 400 ms after the query
  RoomSends("/share/v1/info/query_report", kReport);
  EXPECT_TRUE(session->GetActiveStatus());
  EXPECT_EQ(session->GetInitBaseInfoRetryCount(), 0);
  EXPECT_EQ(transfer->UcpSendsTo("/share/v1/capability_notify").size(), 1u);
  // The stopped timer asks no more.
  clock.Advance(std::chrono::seconds(5));
  Drain(Fiber::GetLogicExecutor());
  // Still the one query from Init: with the retry left running, five seconds would have been far
  // more than its 200 ms delay.
  EXPECT_EQ(transfer->UcpSendsTo("/share/v1/info/query").size(), 1u);
  // A report while connected is ignored.
  const auto before = log.Count("query_report success");
  OnLogic([&] { session->UpdateConnectstate(ConStateConnected); });
  RoomSends("/share/v1/info/query_report", kReport);
  // An ignored report leaves no state to look at, so the unchanged count of success lines serves
  // as the evidence.
  EXPECT_EQ(log.Count("query_report success"), before);
}

// Checks the retry delays as they act in a running session: five rounds of 200 ms, then 800 ms.
// Each round approaches the retry in two steps, one millisecond short and then the last one, so a
// retry that comes early fails as surely as one that comes late.
TEST_F(UcpSessionTest, SilentRoomIsAskedAgainAtTheBackOffTimes) {
  marl::base::threading::FakeClock clock;
  LogCapture log;
  session = std::make_shared<UcpSession>(kHandle, ProtocolTypeUcp2, false);
  session->SetLocalDevInfo("LOGINMARKER", "0a1b2c3d4e5f");
  Fiber::Async([this] { session->Init(); }, Fiber::GetLogicExecutor(), "test.Init");
  // Each round: the query's 300 ms wait, then the retry delay.
  const int delays[] = {200, 200, 200, 200, 200, 800, 800};
  for (int round = 0; round < 7; ++round) {
    ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() > 0; })) << round;
    clock.Advance(std::chrono::milliseconds(300));
    // The exact count ties the log line to this round; a mere search would be satisfied by the
    // line of an earlier round.
    ASSERT_TRUE(WaitUntil([&] { return log.Count("QueryHostBaseInfo fail") == round + 1; })) << round;
    Drain(Fiber::GetLogicExecutor());
    // In round 5 this moves the clock 799 ms, and the room must still have seen only 6 queries.
    // The one further millisecond below brings the seventh.
    clock.Advance(std::chrono::milliseconds(delays[round] - 1));
    Drain(Fiber::GetLogicExecutor());
    EXPECT_EQ(transfer->UcpSendsTo("/share/v1/info/query").size(), static_cast<std::size_t>(round + 1)) << round;
    clock.Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(WaitUntil([&] {
      return transfer->UcpSendsTo("/share/v1/info/query").size() == static_cast<std::size_t>(round + 2);
    })) << round;
  }
  // No report ever arrived, so the session must not count as active however often it asked.
  EXPECT_FALSE(session->GetActiveStatus());
  // The login name never reaches the log.
  EXPECT_FALSE(log.Contains("LOGINMARKER"));
  // End the session while its query waits on this clock.
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() > 0; }));
  // Posted without waiting, because this thread still has to advance the clock to end the query's
  // wait.
  Fiber::Async([this] { session->UnInit(); }, Fiber::GetLogicExecutor(), "test.UnInit");
  clock.Advance(std::chrono::milliseconds(300));
  ASSERT_TRUE(log.WaitFor("UnInit castId"));
  Drain(Fiber::GetLogicExecutor());
  // The session goes while the clock of this test still exists. TearDown then finds a null pointer
  // and skips its own UnInit.
  session.reset();
}

// Follows one share from the incoming message to the running media, then repeats the start. The
// values checked in the video, channel and touch calls come from kStartBody, so each block shows
// how a part of that message is handed on.
TEST_F(UcpSessionTest, IncomingThenStartBuildsTheMediaInOrder) {
  LogCapture log;
  RoomAnswersQueries();
  Make();
  std::vector<std::string> states;
  std::mutex mutex;
  // Connected after Make and before StartShare, so the list holds just the two state changes of
  // the share. The slot runs on the logic executor while the test thread reads the list, hence the
  // mutex on both sides.
  auto connection = session->onCastStateChanged.Connect(
      [&](CastState s) {
        std::lock_guard lock(mutex);
        states.push_back(ToString(s));
      },
      Fiber::GetLogicExecutor(), "test.state");
  StartShare();
  const int castId = session->GetCastId();
  auto incoming = transfer->UcpSendsTo("/share/v1/incoming");
  ASSERT_EQ(incoming.size(), 1u);
  auto body = nlohmann::json::parse(incoming[0].data);
  EXPECT_EQ(body["uuid"], session->GetShareUuid());
  EXPECT_EQ(body["audio"]["mute"], false);
  EXPECT_EQ(body["audio"]["netfield"], 1);

  // Four calls, because the capability query counts here although ShareCalls drops it: one query
  // and three calls for the share.
  ASSERT_TRUE(video->WaitFinished(4));
  EXPECT_EQ(Names(ShareCalls(*video)), (std::vector<std::string>{"CreateAvcSession", "StartShareSession",
                                                                 "SetCaptureFrameRate"}));
  // The cast has to name exactly the tuple type the fake stored; any other type throws
  // std::bad_any_cast.
  auto create = std::any_cast<std::tuple<int, marl::video::VideoType, marl::video::VideoStreamInfo>>(
      ShareCalls(*video)[0].arguments);
  EXPECT_EQ(std::get<0>(create), castId);
  const auto& info = std::get<2>(create);
  EXPECT_EQ(info.stream.channelSend.rtpPort, 5000);
  EXPECT_EQ(info.stream.channelSend.ipAddr, "127.0.0.1");
  // The enc_key line arrives split: its second word becomes the encryption type, and the third,
  // with the inline: prefix, the key parameters.
  EXPECT_EQ(info.stream.channelSend.encryptType, "AES_CM_128_HMAC_SHA1_80");
  EXPECT_EQ(info.stream.channelSend.rtpKeyParams, "inline:SECRETKEYTEXT");
  // SRTCP under the same line, so the engine takes the channel as keyed.
  EXPECT_EQ(info.stream.channelSend.rtcpKeyParams, "inline:SECRETKEYTEXT");
  EXPECT_EQ(info.stream.channelSend.rtcpKey, info.stream.channelSend.rtpKey);
  EXPECT_FALSE(info.stream.channelSend.rtpKey.empty());
  EXPECT_EQ(info.transport, 0);
  EXPECT_EQ(info.transportMode, 2);
  // The body lists only YUV444 in formats, and the expected result is the yuv420r44 parameter
  // switched on with the plain yuv444 one off.
  EXPECT_EQ(info.remoteCodec.param.params.at("format-yuv420r44"), "1");
  EXPECT_EQ(info.remoteCodec.param.params.at("format-yuv444"), "0");
  EXPECT_TRUE(info.enableCursorSplit);
  EXPECT_TRUE(info.enableDpxEncode);

  auto channels = transfer->Channels();
  ASSERT_GE(channels.size(), 1u);
  EXPECT_TRUE(channels[0].enableStp);
  // Unlike the video module, the transport channel gets the enc_key line whole and unsplit.
  EXPECT_EQ(channels[0].key, "1 AES_CM_128_HMAC_SHA1_80 inline:SECRETKEYTEXT");
  EXPECT_EQ(channels[0].remotePort, 5000);
  EXPECT_EQ(channels[0].transport, 0);
  EXPECT_EQ(channels[0].socketType, marl::cast_transfer::SocketType::Bsd);
  EXPECT_GT(session->GetVideoChannelId(), 0);

  // The cursor channel follows on its strand.
  ASSERT_TRUE(WaitUntil([&] { return session->GetCursorChannelId() > 0; }));
  // The cursor channel is created after the video channel, so it is the last in the list. Its
  // protocol type 1 is also how the cursor test recognises such a channel.
  EXPECT_EQ(transfer->Channels().back().remotePort, 8000);
  EXPECT_EQ(transfer->Channels().back().socketProtocolType, 1);

  ASSERT_TRUE(touch->WaitFinished(3));
  auto touchCalls = touch->Calls();
  auto task = *std::find_if(touchCalls.begin(), touchCalls.end(),
                            [](const auto& call) { return call.name == "CreateTouchControlTask"; });
  auto input = std::get<1>(std::any_cast<std::tuple<int, marl::touch_control::RemoteInputInfo>>(task.arguments));
  EXPECT_EQ(input.key, "IOKEYTEXT");
  EXPECT_EQ(input.port, 7000);
  EXPECT_EQ(input.eProtocolVer, marl::touch_control::PcClientV3);
  // The text Stretch in the start body has to arrive as this enumerator.
  EXPECT_EQ(input.eTransformMode, marl::touch_control::StretchFull);
  EXPECT_TRUE(input.enableTls);

  auto updates = transfer->UcpSendsTo("/share/v1/update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(updates[0].data)["audio"]["mute"], false);
  // The type-4 acknowledgement goes through the server-side reply.
  auto replies = transfer->UcpSendsTo("/share/v1/start");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].side, "reply");
  // Compared as raw text, so the spacing of the reply is fixed as well as its content.
  EXPECT_EQ(replies[0].data, "{ \"code\": 0,\"uuid\": \"S-1\"}");
  EXPECT_EQ(session->GetCastUuid(), "S-1");

  // Both changes are delivered on the logic executor, so the test waits for them instead of
  // assuming that they came before StartShare returned.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return states.size() == 2;
  }));
  EXPECT_EQ(states, (std::vector<std::string>{"marl::cast::CastState::CastStateWaitResStart2",
                                              "marl::cast::CastState::CastStateStart"}));
  EXPECT_TRUE(log.WaitFor("cursor channel leaves unencrypted"));
  // Key material, the touch key and the login name reach no log line.
  EXPECT_FALSE(log.Contains("SECRETKEYTEXT"));
  EXPECT_FALSE(log.Contains("IOKEYTEXT"));
  EXPECT_FALSE(log.Contains("LOGINMARKER"));

  // The same start again while casting changes no media but takes the uuid.
  const auto videoCalls = video->Calls().size();
  auto again = nlohmann::json::parse(kStartBody);
  // Only the uuid differs from the running share, so any new video call would come from needless
  // rebuilding.
  again["uuid"] = "S-2";
  RoomSends("/share/v1/start", again.dump());
  EXPECT_TRUE(log.Contains("DealCastStartInfo, not need recapture."));
  EXPECT_EQ(video->Calls().size(), videoCalls);
  EXPECT_EQ(session->GetCastUuid(), "S-2");
}

// A reform with changed parameters has to end the old stream completely before the new one starts,
// and listeners must learn of the new id between the stop and the restart. Reforms for another
// uuid or without a change must leave the id alone.
TEST_F(UcpSessionTest, ReformReplacesTheStreamUnderANewId) {
  RoomAnswersQueries();
  Make();
  StartShare();
  const int oldId = session->GetCastId();
  std::mutex mutex;
  std::vector<std::string> events;
  auto add = [&](std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  };
  auto logic = Fiber::GetLogicExecutor();
  // The three slots share one executor and one list, so the list shows the order across the
  // different signals.
  auto c1 = session->onCastStopVideoCapture.Connect([&](int id) { add("stop:" + std::to_string(id)); }, logic, "t1");
  auto c2 = session->onUpdateCastId.Connect([&](int id) { add("id:" + std::to_string(id)); }, logic, "t2");
  auto c3 =
      session->onCastRestartVideoCapture.Connect([&](int id) { add("restart:" + std::to_string(id)); }, logic, "t3");
  const std::string reform =
      R"({"uuid":"S-1","ip":"127.0.0.1","video":{"codec_name":"H264","width":1920,"height":1080,"fps":30,)"
      R"("bitrate":2000000,"colorspace":"bt709_limit"}})";
  // Another uuid, or the same parameters: nothing.
  auto other = nlohmann::json::parse(reform);
  other["uuid"] = "S-9";
  RoomSends("/share/v1/reform", other.dump());
  auto same = nlohmann::json::parse(reform);
  // 4000000 is the bitrate of the start, so nothing differs in effect. The reform also leaves out
  // enc_key and port, and that alone must not count as a change.
  same["video"]["bitrate"] = 4000000;
  RoomSends("/share/v1/reform", same.dump());
  EXPECT_EQ(session->GetCastId(), oldId);
  RoomSends("/share/v1/reform", reform);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return events.size() == 3;
  }));
  const int newId = session->GetCastId();
  EXPECT_NE(newId, oldId);
  EXPECT_EQ(events, (std::vector<std::string>{"stop:" + std::to_string(oldId), "id:" + std::to_string(newId),
                                              "restart:" + std::to_string(newId)}));
  auto names = Names(video->Calls());
  // The first calls belong to Make and StartShare, so only the last five are compared: the old
  // session is stopped and released before the new one is created.
  EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
            (std::vector<std::string>{"StopShareSession", "ReleaseSession", "CreateAvcSession", "StartShareSession",
                                      "SetCaptureFrameRate"}));
}

// The room's reforms take effect in the order the room sent them, also when
// the first waits for the session (held meanwhile by the cursor channel's
// connect on another thread) and the next is handled on the logic executor
// before that wait ends.
TEST_F(UcpSessionTest, ReformsTakeEffectInTheRoomsOrderWhileTheSessionIsBusy) {
  using namespace std::chrono_literals;
  RoomAnswersQueries();
  Make();
  StartShare();
  // The hook outlives the test body (the session's threads may still call it).
  struct Hold {
    // Set only for the one connect that is to be held. Connects before and after it pass straight
    // through.
    std::atomic<bool> armed{false};
    // Tells the test thread that the connect is now inside the hook and so holds the session.
    std::promise<void> entered;
    std::promise<void> release;
    // A promise hands out its future only once, so it is taken here and shared; the hook waits on
    // it and the test opens it through release.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> nextChannel{100};
  };
  // The hook captures this shared pointer by value, which keeps the promises alive for as long as
  // the hook itself exists.
  auto hold = std::make_shared<Hold>();
  transfer->SetCreateChannel([hold](const marl::cast_transfer::ChannelInfo& info) {
    // Port 8000 picks the cursor channel; the video channel on 5000 is not held. The exchange
    // clears the flag in one step, so entered is set only once, as a second set_value would throw.
    if (info.remotePort == 8000 && hold->armed.exchange(false)) {
      hold->entered.set_value();
      // The limit of ten seconds keeps a failed test from hanging forever on a gate that nobody
      // opens.
      hold->released.wait_for(10s);
    }
    return ++hold->nextChannel;
  });
  // The texts differ only in the bitrate, which serves as the mark that identifies each reform in
  // the log later.
  auto reform = [](int bitrate) {
    return R"({"uuid":"S-1","ip":"127.0.0.1","video":{"codec_name":"H264","width":1920,"height":1080,"fps":30,)"
           R"("bitrate":)" +
           std::to_string(bitrate) + R"(,"colorspace":"bt709_limit"}})";
  };
  auto emit = [&](int bitrate) {
    // Unlike RoomSends this does not drain, so the test decides what lies on the logic executor
    // before and after the message.
    transfer->ucpSignals.onRecvDataFromServer(static_cast<int>(kHandle),
                                              marl::cast_transfer::UcpMessageInfo{reform(bitrate), "/share/v1/reform", "r"});
  };
  // Blocks the logic executor's thread until `gate` opens.
  auto block = [](std::shared_future<void> gate, std::shared_ptr<std::atomic<bool>> started) {
    Fiber::Async(
        [gate, started] {
          *started = true;
          gate.wait_for(10s);
        },
        Fiber::GetLogicExecutor(), "test.block");
  };
  LogCapture log;
  // A reform restarts the cursor channel, whose connect now holds the session.
  auto entered = hold->entered.get_future();
  // Armed only after StartShare, whose own cursor connect would otherwise be the one caught.
  hold->armed = true;
  RoomSends("/share/v1/reform", reform(2000000));
  ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
  emit(3000000);  // waits for the session
  // The drains let the second reform reach the point where it waits for the session, before the
  // blocks and the third reform are queued.
  Drain(Fiber::GetLogicExecutor());
  Drain(Fiber::GetLogicExecutor());
  std::promise<void> open0, open1;
  auto started1 = std::make_shared<std::atomic<bool>>(false);
  // From here the executor's queue holds the first block, the 1000000 reform and the second block,
  // in that order, and the first block keeps the other two back.
  block(open0.get_future().share(), std::make_shared<std::atomic<bool>>(false));
  emit(1000000);
  block(open1.get_future().share(), started1);
  open0.set_value();
  // The second block lies behind the third reform, so its start shows that the executor has got
  // past that message while the session was still held.
  ASSERT_TRUE(WaitUntil([&] { return started1->load(); }));
  // The last reform is queued on the logic executor when the session comes free.
  hold->release.set_value();
  // This line comes from the held connect, so it shows that the hook has returned before the
  // executor is let go.
  ASSERT_TRUE(log.WaitFor("DealCursorChannelConnect channelId:"));
  open1.set_value();
  // The capture began after StartShare, so the three lines belong to the three reforms and the
  // first share is not among them.
  ASSERT_TRUE(WaitUntil([&] { return log.Count("CreateCastShareSession castId:") == 3; }));
  Drain(Fiber::GetLogicExecutor());
  const auto lines = log.Lines();
  std::vector<std::string> bandwidths;
  for (const auto& line : lines) {
    const auto at = line.find("bandwidth:");
    if (line.find("CreateCastShareSession castId:") != std::string::npos && at != std::string::npos) {
      // The 10 is the length of "bandwidth:". With the word at 40 and the next space at 57, the
      // text starts at 50 and has 57 - 40 - 10 = 7 characters, as in 2000000.
      bandwidths.push_back(line.substr(at + 10, line.find(' ', at) - at - 10));
    }
  }
  EXPECT_EQ(bandwidths, (std::vector<std::string>{"2000000", "3000000", "1000000"}));
}

// Three ways to end a share, told apart by what remains: a room's Stop keeps the uuid and waits
// for a new start, a room's release clears the uuid and goes idle, and the user's stop also goes
// idle but tells the room.
TEST_F(UcpSessionTest, StopsFromTheRoomAndFromTheUser) {
  RoomAnswersQueries();
  Make();
  StartShare();
  // A plain stop for another uuid is ignored; for the cast's uuid it waits again.
  RoomSends("/share/v1/stop", R"({"uuid":"S-9","reason":"Stop"})");
  EXPECT_EQ(State(), CastStateStart);
  RoomSends("/share/v1/stop", R"({"uuid":"S-1","reason":"Stop"})");
  ASSERT_TRUE(WaitUntil([&] { return State() == CastStateWaitResStart; }));
  EXPECT_EQ(session->GetVideoChannelId(), 0);
  // The uuid survives a plain stop, whereas the release below empties it.
  EXPECT_EQ(session->GetCastUuid(), "S-1");
  // A release with any uuid ends the share.
  StartShare();
  RoomSends("/share/v1/stop", R"({"uuid":"whatever","reason":"release"})");
  ASSERT_TRUE(WaitUntil([&] { return State() == CastStateIdle; }));
  EXPECT_EQ(session->GetCastUuid(), "");
  // The user's stop releases the share uuid once.
  StartShare();
  const std::string uuid = session->GetShareUuid();
  bool first = false, second = false;
  // Both stops run in one task, so no other logic task comes between them. The second still
  // answers true but must not send a second release.
  OnLogic([&] {
    first = session->StopCast(true);
    second = session->StopCast(true);
  });
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  auto releases = transfer->UcpSendsTo("/share/v1/release");
  // One release in the whole test also shows that the two stops sent by the room were not answered
  // with one.
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].data, "{\"uuid\": \"" + uuid + "\"}");
  EXPECT_EQ(State(), CastStateIdle);
}

TEST_F(UcpSessionTest, UnreadableStartsAreNotAnswered) {
  RoomAnswersQueries();
  Make();
  // StartShare cannot be used here, since it waits for the update that follows a readable start.
  OnLogic([&] { session->StartCast(); });
  auto noKey = nlohmann::json::parse(kStartBody);
  noKey["video"].erase("enc_key");
  auto videoText = nlohmann::json::parse(kStartBody);
  videoText["video"] = "video";
  auto badFormats = nlohmann::json::parse(kStartBody);
  badFormats["video"]["formats"] = nlohmann::json::array({1});
  // The four bodies fail in different places: a missing enc_key, a string where an object belongs,
  // a number among the formats, and text that is not JSON at all.
  for (const auto& body : {noKey.dump(), videoText.dump(), badFormats.dump(), std::string("{")}) {
    RoomSends("/share/v1/start", body);
  }
  EXPECT_TRUE(transfer->UcpSendsTo("/share/v1/start").empty());
  // The session must still be waiting after all four, so that the good start below is accepted
  // without another StartCast.
  EXPECT_EQ(State(), CastStateWaitResStart2);
  EXPECT_TRUE(ShareCalls(*video).empty());
  // The path is matched ignoring case.
  RoomSends("/SHARE/V1/START", kStartBody);
  EXPECT_TRUE(WaitUntil([&] { return State() == CastStateStart; }));
}

// The port stays in the body and only the separate flag is turned off, so the flag alone has to
// prevent the channel.
TEST_F(UcpSessionTest, CursorChannelOnlyForASeparateCursorWithAPort) {
  RoomAnswersQueries();
  Make();
  // Created before the share starts, because the line awaited below may be written before
  // StartShare returns.
  LogCapture log;
  auto body = nlohmann::json::parse(kStartBody);
  body["cursor"]["separate"] = false;
  StartShare(body.dump());
  // The timer's first tick sees no separate cursor and stops.
  ASSERT_TRUE(log.WaitFor("DealCursorChannelConnect channelId:0"));
  // Checked only after the log line, so the zero is the result of the tick and not merely the
  // value before it.
  EXPECT_EQ(session->GetCursorChannelId(), 0);
  for (const auto& channel : transfer->Channels()) EXPECT_NE(channel.socketProtocolType, 1);
}

// The same change from connected to reconnecting is made twice, first with an active session and
// then with an inactive one; only the first may tear down the share and change the id.
TEST_F(UcpSessionTest, ReconnectWhileActiveTearsDownAndTakesANewId) {
  RoomAnswersQueries();
  Make();
  StartShare();
  const int oldId = session->GetCastId();
  OnLogic([&] { session->UpdateConnectstate(ConStateConnected); });
  OnLogic([&] { session->UpdateConnectstate(ConStateReconnecting); });
  EXPECT_NE(session->GetCastId(), oldId);
  EXPECT_EQ(State(), CastStateWaitResStart);
  EXPECT_EQ(session->GetVideoChannelId(), 0);
  // Inactive (after ReConnect): nothing is torn down and the id stays.
  const int id = session->GetCastId();
  // With the hook removed, an info query sent from here on gets no report from the fake room.
  transfer->onUcpSend = nullptr;
  OnLogic([&] { session->UpdateConnectstate(ConStateConnected); });
  session->SetActiveStatus(false, false);
  OnLogic([&] { session->UpdateConnectstate(ConStateReconnecting); });
  EXPECT_EQ(session->GetCastId(), id);
}

// Each way a share ends takes its media down in its own order.
TEST_F(UcpSessionTest, TeardownOrders) {
  // The hook serves each of the sessions made in the loop below, because the fakes live as long as
  // the test.
  RoomAnswersQueries();
  const std::string reform =
      R"({"uuid":"S-1","ip":"127.0.0.1","video":{"codec_name":"H264","width":1920,"height":1080,"fps":30,)"
      R"("bitrate":2000000,"colorspace":"bt709_limit"}})";
  // A row holds the action that ends the share and the parts in the order their teardown lines
  // must appear in the log. Parts missing from a row must not appear at all, since the lists are
  // compared whole.
  struct Row {
    const char* name;
    std::function<void()> end;
    std::vector<std::string> order;
  };
  const std::vector<Row> rows = {
      {"user stop", [&] { OnLogic([&] { session->StopCast(true); }); },
       {"AudioChannel", "AudioSession", "ShareSession", "ShareChannel"}},
      {"room release", [&] { RoomSends("/share/v1/stop", R"({"uuid":"S-1","reason":"Release"})"); },
       {"ShareChannel", "ShareSession"}},
      {"room stop", [&] { RoomSends("/share/v1/stop", R"({"uuid":"S-1","reason":"Stop"})"); },
       {"ShareSession", "ShareChannel"}},
      {"reform", [&] { RoomSends("/share/v1/reform", reform); }, {"ShareSession", "ShareChannel"}},
      {"reconnect while active",
       [&] {
         // The session is brought to connected first, so that the next line is a change from
         // connected to reconnecting.
         OnLogic([&] { session->UpdateConnectstate(ConStateConnected); });
         OnLogic([&] { session->UpdateConnectstate(ConStateReconnecting); });
       },
       {"AudioChannel", "AudioSession", "ShareChannel", "ShareSession"}},
  };
  for (const auto& row : rows) {
    // Make replaces the pointer, so the session of the previous row is ended properly before that.
    if (session) OnLogic([&] { session->UnInit(); });
    Make();
    StartShare();
    // Created after StartShare, so teardown lines from the previous row or from starting the share
    // do not count.
    LogCapture log(4096, "DestroyCast");
    row.end();
    Drain(Fiber::GetLogicExecutor());
    // Rebuilds the teardown order from the log at each call, because lines may still arrive while
    // the test waits.
    auto order = [&] {
      std::vector<std::string> parts;
      for (const auto& line : log.Lines()) {
        for (const char* part : {"AudioChannel", "AudioSession", "ShareSession", "ShareChannel"}) {
          for (const char* id : {" iAudioId:", " iCastId:"}) {
            // A line counts only when the part is directly followed by one of the two id labels,
            // as in "DestroyCastShareSession iCastId:". Other lines that merely mention a part are
            // passed over.
            if (line.find(std::string("DestroyCast") + part + id) != std::string::npos) parts.push_back(part);
          }
        }
      }
      return parts;
    };
    // Waiting for at least the expected number lets the comparison below report an additional line
    // as a wrong order instead of timing out.
    EXPECT_TRUE(WaitUntil([&] { return order().size() >= row.order.size(); })) << row.name;
    EXPECT_EQ(order(), row.order) << row.name;
  }
}

// Only dev=2 with a socket= target of the form address:port is served; the names are matched
// ignoring case and the quotes are optional. The refused rows each break one of these conditions:
// another device, a dash for the colon, file= for socket=, or no value after dev.
TEST_F(UcpSessionTest, AudioRelayRequests) {
  RoomAnswersQueries();
  Make();
  StartShare();
  struct Row {
    const char* input;
    const char* output;
    bool served;
  } rows[] = {
      {"dev=2", "socket=\"127.0.0.1:6000\"", true}, {"DEV=2", "SOCKET=127.0.0.1:6001", true},
      {"dev=1", "socket=\"127.0.0.1:6002\"", false}, {"dev=2", "socket=\"127.0.0.1-6003\"", false},
      {"dev=2", "file=\"127.0.0.1:6004\"", false},   {"dev", "socket=\"127.0.0.1:6005\"", false},
  };
  for (const auto& row : rows) {
    // A served request takes a new talk id, so comparing with the id before it tells served from
    // refused, even while the audio of an earlier row is running.
    const int before = session->GetAudioTalkId();
    marl::audio_relay::AudioRelayInfo request;
    // The output text makes each uuid unique, and the stop at the end has to repeat the uuid of
    // the second row exactly.
    request.uuid = std::string("relay-") + row.output;
    request.input.channel = row.input;
    request.output.channel = row.output;
    request.output.enc_key = "1 AES_CM_128_HMAC_SHA1_80 inline:AUDIOKEY";
    request.output.ptype = 109;
    // Comparing addresses finds the first row without a counter, which works because row is a
    // reference into the array.
    if (&row == &rows[0]) {
      // The first through the relay's signal, the others straight to the handler.
      relay->signals.onRequestStart(request);
      ASSERT_TRUE(WaitUntil([&] { return session->GetAudioChannelId() > 0; }));
    } else {
      OnLogic([&] { session->DealAudioRelayRequestStart(request); });
    }
    if (row.served) {
      EXPECT_NE(session->GetAudioTalkId(), before) << row.input << " " << row.output;
      EXPECT_GT(session->GetAudioChannelId(), 0);
    } else {
      EXPECT_EQ(session->GetAudioTalkId(), before) << row.input << " " << row.output;
    }
  }
  auto names = CallNames(*audio);
  // The first five calls belong to the first request; the replacement by the second row follows
  // later in the list.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
            (std::vector<std::string>{"CreateSession", "UpdateSessionAudioStreamInfo", "StartSession",
                                      "SetShareAudioDevice", "StartSoundShare"}));
  auto info = std::get<1>(std::any_cast<std::tuple<int, marl::audio::AudioStreamInfo>>(audio->Calls()[1].arguments));
  EXPECT_EQ(info.remoteCodec.name, "L16");
  EXPECT_EQ(info.remoteCodec.payload, 109);
  EXPECT_EQ(info.stream.channelSend.encryptType, "AES_CM_128_HMAC_SHA1_80");
  // The second served request replaced the first: its channel and session went first.
  EXPECT_EQ(std::count(names.begin(), names.end(), "ReleaseSession"), 1);
  // The relay's stop for the current request ends the computer's audio.
  relay->signals.onRequestStop(std::string("relay-SOCKET=127.0.0.1:6001"));
  // The refused rows came after the second one, so its uuid is still the current one and the stop
  // takes effect.
  EXPECT_TRUE(WaitUntil([&] { return session->GetAudioChannelId() == 0; }));
}

// The audio module calls that concern the talk's session and its sound share,
// with the talk id each names ("SetShareAudioDevice" names none: -1).
// Calls before `from` are left out.
std::vector<std::pair<std::string, int>> ShareCalls(const FakeAudio& audio, std::size_t from = 0) {
  std::vector<std::pair<std::string, int>> calls;
  const auto all = audio.Calls();
  // Starting at an index lets a test look at one step alone: it notes the number of calls before
  // the step and passes it in.
  for (std::size_t i = from; i < all.size(); ++i) {
    const auto& call = all[i];
    if (call.name == "SetShareAudioDevice") {
      EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<std::string>>(call.arguments)), "");
      calls.emplace_back(call.name, -1);
    } else if (call.name == "StartSoundShare" || call.name == "StopSoundShare" || call.name == "StartSession" ||
               call.name == "StopSession") {
      // The fake stores a single int for these four calls. Another name may be added only if its
      // arguments have the same tuple type, or the cast throws.
      calls.emplace_back(call.name, std::get<0>(std::any_cast<std::tuple<int>>(call.arguments)));
    }
  }
  return calls;
}

// Walks one session through switching, replacing, failing and stopping, and after each step
// compares only the calls made since the last mark. The rule throughout is that a running share
// stops before its session does, and that nothing is stopped that is not running.
TEST_F(UcpSessionTest, SoundShareFollowsTheVoiceSwitchAndEndsBeforeItsSession) {
  RoomAnswersQueries();
  Make();
  StartShare();
  bool throwShare = false;
  // The script holds throwShare by reference, so the flag can turn the failure on and off later
  // without a new script. SetShareAudioDevice needs a real bool as its answer.
  audio->SetScript([&](const FakeAudio::Call& call) -> std::any {
    if (call.name == "StartSoundShare" && throwShare) throw marl::base::exception::MarlException("no share", 900599);
    if (call.name == "SetShareAudioDevice") return true;
    return {};
  });
  // Returns the talk id after the request has been handled, so the expected calls can name the
  // talk of each request.
  auto request = [&](const std::string& uuid) {
    marl::audio_relay::AudioRelayInfo info;
    info.uuid = uuid;
    info.input.channel = "dev=2";
    info.output.channel = "socket=\"127.0.0.1:6100\"";
    info.output.enc_key = "1 AES_CM_128_HMAC_SHA1_80 inline:AUDIOKEY";
    OnLogic([&] { session->DealAudioRelayRequestStart(info); });
    return session->GetAudioTalkId();
  };
  using Calls = std::vector<std::pair<std::string, int>>;
  // Index of the first call not yet checked; moved on after each comparison.
  std::size_t mark = 0;
  const int first = request("relay-1");
  EXPECT_EQ(ShareCalls(*audio, mark), (Calls{{"StartSession", first}, {"SetShareAudioDevice", -1}, {"StartSoundShare", first}}));
  mark = audio->Calls().size();
  // Off stops the share of the audio session's talk, a repeated off does nothing, on shares again.
  bool answer = false;
  OnLogic([&] { session->SetEnableCastVoice(false); });
  OnLogic([&] { session->SetEnableCastVoice(false); });
  OnLogic([&] { answer = session->SetEnableCastVoice(true); });
  // Two switches to off give one StopSoundShare, so the second found no share to stop.
  EXPECT_EQ(ShareCalls(*audio, mark), (Calls{{"StopSoundShare", first}, {"SetShareAudioDevice", -1}, {"StartSoundShare", first}}));
  mark = audio->Calls().size();
  // A replacing request stops the old share before the old session, then shares on the new talk.
  const int second = request("relay-2");
  ASSERT_NE(second, first);
  EXPECT_EQ(ShareCalls(*audio, mark), (Calls{{"StopSoundShare", first}, {"StopSession", first}, {"StartSession", second},
                                       {"SetShareAudioDevice", -1}, {"StartSoundShare", second}}));
  mark = audio->Calls().size();
  // A share that throws is logged; the switch still answers as before and no stop follows.
  OnLogic([&] { session->SetEnableCastVoice(false); });
  // Set while the voice is off, so that the next switch to on is the call that throws.
  throwShare = true;
  {
    LogCapture log;
    bool on = false;
    OnLogic([&] { on = session->SetEnableCastVoice(true); });
    // The failed share must not change the answer: it has to equal the one from the earlier switch
    // to on that succeeded.
    EXPECT_EQ(on, answer);
    EXPECT_TRUE(log.Contains("SetEnableCastVoice sound share exception occur:no share"));
  }
  throwShare = false;
  OnLogic([&] { session->StopCast(true); });
  // The second StartSoundShare is the one that threw; the fake lists it all the same. As no share
  // came of it, StopCast goes straight to StopSession with no StopSoundShare before it.
  EXPECT_EQ(ShareCalls(*audio, mark), (Calls{{"StopSoundShare", second}, {"SetShareAudioDevice", -1}, {"StartSoundShare", second}, {"StopSession", second}}));
  mark = audio->Calls().size();
  // With the voice off at the request, the session starts without a share;
  // a session that fails to start is never shared.
  StartShare();
  OnLogic([&] { session->SetEnableCastVoice(false); });
  const int third = request("relay-3");
  // The old talk is stopped again by the new request; it had no share left.
  EXPECT_EQ(ShareCalls(*audio, mark), (Calls{{"StopSession", second}, {"StartSession", third}}));
  // Replaces the earlier script, so from here StartSession fails and the sound share no longer
  // throws.
  audio->SetScript([](const FakeAudio::Call& call) -> std::any {
    if (call.name == "StartSession") throw marl::base::exception::MarlException("start failed", 900599);
    return {};
  });
  // This shares the third talk, whose session is running. The mark is taken after it, which is why
  // the comparison below begins with the stop of that share.
  OnLogic([&] { session->SetEnableCastVoice(true); });
  mark = audio->Calls().size();
  const int fourth = request("relay-4");
  // Off and on again must add no call, because the fourth session never started and so has nothing
  // to share.
  OnLogic([&] { session->SetEnableCastVoice(false); });
  OnLogic([&] { session->SetEnableCastVoice(true); });
  EXPECT_EQ(ShareCalls(*audio, mark), (Calls{{"StopSoundShare", third}, {"StopSession", third}, {"StartSession", fourth}}));
}

// Sends packets through the data signals of the video and audio fakes and counts what reaches the
// transport channels. Both filters check the talk id and the kind of packet; audio also needs
// relay channel 1 and loses its first matching packet.
TEST_F(UcpSessionTest, ForwardingFilters) {
  RoomAnswersQueries();
  Make();
  StartShare();
  marl::audio_relay::AudioRelayInfo request;
  request.uuid = "r";
  request.input.channel = "dev=2";
  request.output.channel = "socket=\"127.0.0.1:6000\"";
  relay->signals.onRequestStart(request);
  // The request is handled after the signal returns, so the audio ids below may be read only once
  // the channel exists.
  ASSERT_TRUE(WaitUntil([&] { return session->GetAudioChannelId() > 0; }));
  const int castId = session->GetCastId();
  const int talk = session->GetAudioTalkId();
  const int videoChannel = session->GetVideoChannelId();
  const int audioChannel = session->GetAudioChannelId();
  const std::vector<unsigned char> packet{0x80, 0x60, 1, 2};
  using VNet = marl::video::NetStreamType;
  using ANet = marl::audio::NetStreamType;
  auto& data = video->dataSignals;
  data.onSendAvcNetData(castId + 1, marl::video::VideoType::Share, packet, VNet::Data);  // other talk
  data.onSendAvcNetData(castId, marl::video::VideoType::Share, packet, VNet::Signal);    // RTCP
  EXPECT_EQ(transfer->SentPackets(videoChannel), 0u);
  data.onSendAvcNetData(castId, marl::video::VideoType::Share, packet, VNet::Data);
  data.onSendAvcNetData(castId, marl::video::VideoType::Share, packet, VNet::EncodedFrame);
  // Plain data and encoded frames both pass, while the two packets before them, with a wrong talk
  // id and with RTCP, left the count at 0.
  EXPECT_EQ(transfer->SentPackets(videoChannel), 2u);
  marl::audio::AudioRtpExtendInfo one;
  // Only packets marked with channel 1 may be forwarded; those of channel 2 are dropped even for
  // the right talk.
  one.channelId = 1;
  marl::audio::AudioRtpExtendInfo two;
  two.channelId = 2;
  auto& audioData = audio->dataSignals;
  audioData.onSendAudioNetData(talk, packet, ANet::Rtp, two);       // channel 2
  audioData.onSendAudioNetData(talk, packet, ANet::Rtcp, one);      // RTCP
  audioData.onSendAudioNetData(talk + 1, packet, ANet::Rtp, one);   // other talk
  EXPECT_EQ(transfer->SentPackets(audioChannel), 0u);
  audioData.onSendAudioNetData(talk, packet, ANet::Rtp, one);       // the first: dropped
  EXPECT_EQ(transfer->SentPackets(audioChannel), 0u);
  audioData.onSendAudioNetData(talk, packet, ANet::Rtp, one);
  // The three filtered packets did not use up the drop of the first packet: it took the first
  // matching one, and the next goes through.
  EXPECT_EQ(transfer->SentPackets(audioChannel), 1u);
  // A send on a channel released under the packet thread is caught and counted.
  transfer->ReleaseChannel(videoChannel);
  data.onSendAvcNetData(castId, marl::video::VideoType::Share, packet, VNet::Data);
  // The exception stays inside the session, so the signal call above returns normally and the
  // counter is the visible trace.
  EXPECT_EQ(session->GetSendFailures(), 1u);
}

// Raises five transport events, of which two may lead to a video call. The event on another
// channel and the update with a bandwidth of 0 must be ignored.
TEST_F(UcpSessionTest, StpEventsReachTheVideoModule) {
  RoomAnswersQueries();
  Make();
  StartShare();
  const int channel = session->GetVideoChannelId();
  // Make and StartShare have already made video calls, so the expected ones are found by their
  // offset from this count.
  const auto before = video->Calls().size();
  auto& stp = transfer->transportSignals.onVideoStpEvent;
  stp(channel + 5, marl::cast_transfer::StpEvent::STP_EVNT_UPDATE_BPS, marl::cast_transfer::StpEventInfo{100000, 1});
  stp(channel, marl::cast_transfer::StpEvent::STP_EVNT_UPDATE_BPS, marl::cast_transfer::StpEventInfo{0, 1});
  stp(channel, marl::cast_transfer::StpEvent::STP_EVNT_CACHE_OVERFLOW, marl::cast_transfer::StpEventInfo{0, 0});
  stp(channel, marl::cast_transfer::StpEvent::STP_EVENT_CONNECT, marl::cast_transfer::StpEventInfo{0, 0});
  stp(channel, marl::cast_transfer::StpEvent::STP_EVNT_UPDATE_BPS, marl::cast_transfer::StpEventInfo{300000, 2});
  // The wait accepts more than two calls, and the drain lets late ones arrive, so that the exact
  // count below can catch a third.
  ASSERT_TRUE(WaitUntil([&] { return video->Calls().size() >= before + 2; }));
  Drain(Fiber::GetLogicExecutor());
  auto calls = video->Calls();
  ASSERT_EQ(calls.size(), before + 2);
  EXPECT_EQ(calls[before].name, "RequestKeyFrame");
  EXPECT_EQ(calls[before + 1].name, "SetAvcNetworkInfo");
  auto info = std::get<2>(std::any_cast<std::tuple<int, marl::video::VideoType, marl::video::AvcNetworkInfo>>(
      calls[before + 1].arguments));
  // 300000 comes from the last event; the value 100000, sent for the other channel, must not
  // appear.
  EXPECT_EQ(info.bandwidth, 300000);
}

// The older protocol type uses the server side in both directions: queries go out there, and
// messages arrive through onRecvData in place of onRecvDataFromServer.
TEST_F(UcpSessionTest, TypeOneSendsThroughTheServerSide) {
  RoomAnswersQueries();
  // Replaces the hook just installed, because the report has to come back through the other signal
  // for this type.
  transfer->onUcpSend = [this](const FakeCastTransfer::UcpSend& send) {
    if (send.url != "/share/v1/info/query") return;
    transfer->ucpSignals.onRecvData(send.handle, marl::cast_transfer::UcpMessageInfo{kReport, "/share/v1/info/query_report", ""});
  };
  Make(ProtocolTypeUcp);
  EXPECT_TRUE(session->GetActiveStatus());
  EXPECT_EQ(transfer->UcpSendsTo("/share/v1/info/query")[0].side, "server");
  // For this type the capability is not pushed after the exchange; it is given only when the room
  // asks, as below.
  EXPECT_TRUE(transfer->UcpSendsTo("/share/v1/capability_notify").empty());
  transfer->ucpSignals.onRecvData(kHandle, marl::cast_transfer::UcpMessageInfo{"{}", "/share/v1/capability", "cap-1"});
  Drain(Fiber::GetLogicExecutor());
  auto replies = transfer->UcpSendsTo("/share/v1/capability");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].code, 200);
  // The reply carries the id of the request, so the room can match the two.
  EXPECT_EQ(replies[0].reqid, "cap-1");
  EXPECT_TRUE(nlohmann::json::parse(replies[0].data).contains("support_iocontrol"));
  // Messages of another handle are not handled.
  transfer->ucpSignals.onRecvData(kHandle + 1, marl::cast_transfer::UcpMessageInfo{"{}", "/share/v1/capability", "cap-2"});
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(transfer->UcpSendsTo("/share/v1/capability").size(), 1u);
}

// Packets arrive from a thread while the logic executor tears the share down
// and builds it again (run under ThreadSanitizer as well).
TEST_F(UcpSessionTest, PacketsDuringTeardownAndRestart) {
  // The room is set up completely before the packet thread starts. Between its start and the join
  // there is no ASSERT, since an early return would destroy a joinable thread and end the process.
  RoomAnswersQueries();
  Make();
  StartShare();
  // A burst of packets per room message, sent while the logic executor
  // handles it; bounded, so what the fake transfer keeps stays small.
  std::atomic<int> phase{0};
  // The phases run from 0 to 40, so -1 cannot be mistaken for one of them.
  constexpr int kStop = -1;
  // Read once and copied into the thread, which therefore never touches the session itself, only
  // the signal.
  const int castId = session->GetCastId();
  std::thread packets([&, castId] {
    const std::vector<unsigned char> packet(200, 1);
    // One pass is one burst for one phase. The value is loaded again after each wait, and kStop
    // ends the loop.
    for (int seen = 0; seen != kStop; seen = phase.load()) {
      // A burst ends after 2000 packets, or earlier when the test has moved on to the next phase.
      for (int n = 0; n < 2000 && phase.load() == seen; ++n) {
        video->dataSignals.onSendAvcNetData(castId, marl::video::VideoType::Share, packet,
                                            marl::video::NetStreamType::Data);
      }
      // Returns at once if the phase has changed since it was read, so a change made during the
      // burst is not missed and the thread cannot sleep through it.
      phase.wait(seen);
    }
  });
  const auto next = [&phase](int value) {
    // The value is stored before the notification, so the thread sees the new phase when it wakes.
    phase.store(value);
    phase.notify_one();
  };
  for (int i = 0; i < 20; ++i) {
    // The phase changes before the message goes out, so that the burst can overlap its handling.
    // Round 0 uses phases 1 and 2, round 19 uses 39 and 40.
    next(2 * i + 1);
    RoomSends("/share/v1/stop", R"({"uuid":"x","reason":"Release"})");
    auto body = nlohmann::json::parse(kStartBody);
    // Each round asks for another bitrate, 1000000 up to 1000019, so no start repeats the one
    // before it.
    body["video"]["bitrate"] = 1000000 + i;
    next(2 * i + 2);
    RoomSends("/share/v1/start", body.dump());
  }
  next(kStop);
  // The thread uses locals of this test by reference, so it has to end before they go out of
  // scope.
  packets.join();
  EXPECT_TRUE(WaitUntil([&] { return State() == CastStateStart; }));
  // Only shows that some packets got through; how many depends on the timing of the two threads.
  EXPECT_GT(transfer->Sent().size(), 0u);
}

}  // namespace
}  // namespace marl::cast
