// The SVC session over a recording engine: its life (join, timers, stop with
// subscriptions), the share-mode rules, statistics, the network check on the
// fake clock, switch receivers and senders, and the module's SVC rows.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/fake_capture_source.h"
#include "beamora/testing/fake_video_modules.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/zrtc_video_fake.h"
#include "fake_engine_frame.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/entry2/entry2.h"
#include "marl/video/capture/video_input.h"
#include "marl/video/frame/frame_block.h"
#include "marl/video/stream/face_focus.h"
#include "marl/video/module/video_impl.h"
#include "marl/video/session/session_manager.h"
#include "marl/video/session/subscribe_helper.h"
#include "marl/video/session/subscribe_mgr.h"
#include "marl/video/session/svc_session.h"
#include "marl/video/session/svc_switch.h"
#include "marl/video/session/video_sink.h"
#include "marl/video_profile/video_profile_impl.h"
#include "marl/video_setting/video_setting_impl.h"

namespace marl::business::talk::media::video {
namespace {

using beamora::testing::Drain;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::base::exception::MarlException;
using marl::base::module::ModuleManager;
using marl::base::threading::Fiber;
using marl::video::MediaDirection;
using marl::video::ShareMode;
using marl::video::SubscribeItem;
using marl::video::VideoType;

// Records every engine call in order; answers are scripted.
class RecordingEngine final : public ISvcEngine {
 public:
  // The parameters are kept even when the scripted answer is a failure, so joins counts attempts
  // and not successes.
  int Join(const SvcJoinParam& param) override {
    Record("Join");
    joins.push_back(param);
    return joinResult;
  }
  int Leave() override { return Record("Leave"), 0; }
  void SetVideoSink(std::shared_ptr<zrtc::IVideoFrameSink>) override { Record("SetVideoSink"); }
  std::shared_ptr<zrtc::IVideoEngine> GetVideoEngine() override { return rtc; }
  // The statistics getters leave no entry in calls, so the last entry still names the last command
  // the session gave. They take the lock because a test may change the figures while a check is
  // running.
  marl::video::VideoChannelStats GetSendStats() override {
    std::lock_guard lock(mutex);
    return send;
  }
  // A user without scripted statistics gets default ones, not an error.
  marl::video::VideoChannelStats GetRecvStats(int userId) override {
    std::lock_guard lock(mutex);
    auto it = std::find_if(recv.begin(), recv.end(), [&](const auto& s) { return s.userId == userId; });
    return it == recv.end() ? marl::video::VideoChannelStats{} : *it;
  }
  // The figures are derived from the user id, so a test can work out the averages over its
  // subscribed users by hand.
  marl::video::VideoRecvMetrics GetRecvVideoReport(int userId) override {
    marl::video::VideoRecvMetrics m;
    m.recvNetInfo.ssrc = userId;
    marl::video::VideoDecodeInfo d;
    d.ccid = userId;
    d.evaGrade = static_cast<float>(userId);
    d.frozenRate = userId;
    m.recvStreamInfo.videoDecodeInfos.push_back(d);
    return m;
  }
  marl::video::VideoSendMetrics GetSendVideoReport() override { return {}; }
  std::string GetMssAddr() override { return "mss"; }
  int UpdateSubscribe(const std::vector<SubscribeItem>& items, const std::vector<int>& removed) override {
    std::lock_guard lock(mutex);
    calls.push_back("UpdateSubscribe");
    subscribes.push_back({items, removed});
    return 0;
  }
  int UpdateDirection(MediaDirection) override { return Record("UpdateDirection"), 0; }
  int UpdateMaxEncodeSize(int w, int h) override { return Record(fmt::format("UpdateMaxEncodeSize {}x{}", w, h)), 0; }
  void UpdateShareMode(ShareMode mode, int) override { Record(fmt::format("UpdateShareMode {}", static_cast<int>(mode))); }
  int StartDeliveryStream() override { return 5; }
  int UpdateLocalStream(int, int, int) override { return 6; }
  int StopDeliveryStream() override { return 7; }
  void SetSignalLevel(int level) override { Record(fmt::format("SetSignalLevel {}", level)); }
  std::map<int, uint8_t> GetRemoteSignalLevel() override { return {{3, 2}}; }
  int ReservedQuery() override { return -1; }
  int StartDump(const std::string& folder) override { return Record("StartDump " + folder), -1; }
  int StopDump() override { return Record("StopDump"), -1; }
  // Each request overwrites the one before, unlike UpdateSubscribe, which appends. After several
  // requests switchAdds and switchRemoves describe the latest alone.
  int UpdateSwitchSubscribe(const std::vector<SwitchSubscription>& items,
                            const std::vector<std::shared_ptr<SvcSwitchReceiver>>& removed) override {
    std::lock_guard lock(mutex);
    calls.push_back("UpdateSwitchSubscribe");
    switchAdds = items;
    switchRemoves = removed;
    return 0;
  }
  int BindSwtichSender(std::shared_ptr<SvcSwitchSender> sender) override {
    std::lock_guard lock(mutex);
    calls.push_back("Bind");
    senders.push_back(sender);
    return 0;
  }
  // Removes by pointer identity and keeps the sender in unbound, so a test can tell exactly which
  // object was taken away and not just that the list became shorter.
  int UnBindSwtichSender(std::shared_ptr<SvcSwitchSender> sender) override {
    std::lock_guard lock(mutex);
    calls.push_back("UnBind");
    unbound.push_back(sender);
    senders.erase(std::remove(senders.begin(), senders.end(), sender), senders.end());
    return 0;
  }
  // A null receiver is stored like a real one. That lets a test see that data of an unknown source
  // reached the engine without a receiver, since it replaces the one left by an earlier call.
  int OnRecvSwitchCmdData(const std::shared_ptr<SvcSwitchReceiver>& receiver, const marl::video::DataBuffer&) override {
    cmdReceiver = receiver;
    return 0;
  }
  int OnRecvSwitchMediaData(const marl::video::MediaDataFrame&) override { return switchFrameResult; }
  void OnJoin(marl::video::SfuErrorCode, const marl::video::DataBuffer&) override { Record("OnJoin"); }

  // Takes the mutex itself, so a method that already holds it must push onto calls directly, as
  // UpdateSubscribe and the binding methods do. Calling this under the lock would lock a
  // non-recursive mutex twice.
  int Record(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
    return 0;
  }
  // Hands out a copy, so a test can search it without holding the lock while the session goes on
  // recording.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }

  std::mutex mutex;
  int joinResult = 0;
  int switchFrameResult = 0;
  std::vector<std::string> calls;
  std::vector<SvcJoinParam> joins;
  std::vector<std::pair<std::vector<SubscribeItem>, std::vector<int>>> subscribes;
  std::vector<SwitchSubscription> switchAdds;
  std::vector<std::shared_ptr<SvcSwitchReceiver>> switchRemoves;
  std::vector<std::shared_ptr<SvcSwitchSender>> senders;
  std::vector<std::shared_ptr<SvcSwitchSender>> unbound;
  std::shared_ptr<SvcSwitchReceiver> cmdReceiver;
  marl::video::VideoChannelStats send;
  std::vector<marl::video::VideoChannelStats> recv;
  // The engine the session's video input feeds. Its count of sent frames shows whether a picture
  // went to the engine or was diverted to the switch.
  std::shared_ptr<beamora::testing::FakeVideoEngine> rtc =
      std::make_shared<beamora::testing::FakeVideoEngine>(zrtc::VideoEngineConfig{});
};

class SvcSessionTest : public ::testing::Test {
 protected:
  // The setting is registered under the type of its interface, which is the key for the look-up
  // that Start makes. Without this entry a session can be built but not started.
  void SetUp() override {
    marl::entry2::Entry2::Create();
    setting = std::make_shared<marl::business::talk::media::video_setting::VideoSettingImpl>();
    ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::video_setting::VideoSetting)), setting);
  }
  // The sessions are dropped on the logic executor while the modules and Entry2 still exist. A
  // test may already have emptied the vector or the module manager, and both steps accept that.
  void TearDown() override {
    Fiber::Sync([this] { sessions.clear(); }, Fiber::GetLogicExecutor(), "test.drop");
    ModuleManager::GetInstance()->Clear();
    marl::entry2::Entry2::Destroy();
  }

  // Runs the job on the logic executor, waits for it and returns its result. An exception thrown
  // by the job comes out at the caller, which the MarlException checks below depend on.
  template <typename F>
  auto OnLogic(F&& job) {
    return Fiber::Sync(std::forward<F>(job), Fiber::GetLogicExecutor(), "test.op");
  }

  std::shared_ptr<SvcSession> Make(VideoType type = VideoType::Video, marl::video::VideoSessionInfo info = {}) {
    // A zero user id counts as not given and becomes 11, so a test that sets other fields of info
    // need not name a user.
    if (info.userId == 0) info.userId = 11;
    return OnLogic([&] {
      auto session = std::make_shared<SvcSession>(
          7, type, info, executor, pool, frames, false,
          [this](int, VideoType, std::shared_ptr<EventSink> sink, std::shared_ptr<marl::base::threading::Executor>) {
            // The sink is kept here beyond the life of its session, so a test can fire an engine
            // event after the session is gone.
            eventSinks.push_back(sink);
            // The member is read when the session asks for its engine. A test can therefore put a
            // new RecordingEngine in place before Make and have that session use it.
            return engine;
          });
      // The subscribe manager is set before Init, on the same executor.
      session->SetSubscribeMgr(std::make_shared<SubscribeMgr>(7, marl::video::SubscribeConfig{}));
      session->Init();
      // The fixture holds a reference as well. A test that wants a session destroyed has to clear
      // this vector in addition to its own pointer.
      sessions.push_back(session);
      return session;
    });
  }

  static SessionStartParam Param(MediaDirection direction, int shareMode = -1) {
    SessionStartParam param;
    param.direction = direction;
    param.shareMode = shareMode;
    return param;
  }

  // Seeds the helper's subscriptions through the switch path (synchronous).
  static void Seed(const std::shared_ptr<SvcSession>& session, std::vector<int> ids) {
    std::vector<SubscribeItem> items;
    for (int id : ids) items.push_back({id, 640, 360, 30});
    std::vector<int> none;
    session->GetSubscribeHelper()->UpdateSwitchSubInfos(items, none);
  }

  beamora::testing::TempProfile profile;
  std::shared_ptr<marl::video_setting::VideoSetting> setting;
  std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
  std::vector<std::shared_ptr<EventSink>> eventSinks;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> executor =
      std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.video", 1);
  std::shared_ptr<VideoFrameMemoryPool> pool = std::make_shared<VideoFrameMemoryPool>();
  // Must stay below pool: members are initialised in the order of their declaration, and this
  // initialiser reads pool.
  std::shared_ptr<FrameManager> frames = std::make_shared<FrameManager>(pool);
  std::vector<std::shared_ptr<SvcSession>> sessions;
};

TEST_F(SvcSessionTest, StartJoinsOnceAndAFailedJoinLeavesEverythingIdle) {
  struct Case {
    std::string name;
    int joinResult;
    bool started;
  };
  for (const auto& c : std::vector<Case>{{"joined", 0, true}, {"join failed", -1, false}}) {
    SCOPED_TRACE(c.name);
    engine = std::make_shared<RecordingEngine>();
    engine->joinResult = c.joinResult;
    LogCapture log;
    auto s = Make();
    OnLogic([&] { s->Start(Param(MediaDirection::SendRecv)); });
    EXPECT_EQ(s->IsStarted(), c.started);
    EXPECT_EQ(log.Count("on session start, talkId=7 type=0"), c.started ? 1 : 0);
    EXPECT_EQ(s->GetVideoInput()->IsForwarding(), c.started) << "the input forwards only into a joined engine";
    for (const char* timer : {"video.AbnormalEventTask", "Video.GetBindWidthTimer", "Video.SendBadNetWorkTimeOutTimer",
                              "Video.RecvBadNetWorkTimeOutTimer"}) {
      EXPECT_EQ(s->TimerStarted(timer), c.started) << timer;
    }
    // A second Start on a running session is logged and skipped, which leaves one join. After a
    // failed join nothing is running, so the same call tries again and makes it two.
    OnLogic([&] { s->Start(Param(MediaDirection::SendRecv)); });
    EXPECT_EQ(engine->joins.size(), c.started ? 1u : 2u);
    EXPECT_EQ(log.Count("svc session is started already"), c.started ? 1 : 0);
    OnLogic([&] { s->Stop(); });
    EXPECT_EQ(std::count(engine->calls.begin(), engine->calls.end(), "Leave"), 1) << "Stop leaves either way";
    for (const char* timer : {"video.AbnormalEventTask", "Video.GetBindWidthTimer"}) {
      EXPECT_FALSE(s->TimerStarted(timer)) << timer << " runs after Stop";
    }
  }
  // The engine is replaced for each case, so this is the one of the failed join, with both of its
  // attempts.
  ASSERT_EQ(engine->joins.size(), 2u);
  EXPECT_EQ(engine->joins[0].userId, 11);
  EXPECT_EQ(engine->joins[0].direction, MediaDirection::SendRecv);
  EXPECT_EQ(engine->joins[0].shareMode, -1);
  EXPECT_TRUE(engine->joins[0].psnrFeature) << "the PSNR switch defaults on";
}

TEST_F(SvcSessionTest, ShareStartTakesIntelligentShareUnlessReceiveOnly) {
  setting->SetShareModeConfig(ShareMode::Intelligent);
  struct Case {
    MediaDirection direction;
    int joinedMode;
  };
  // Both starts ask for mode 1 while the setting says Intelligent. Sending replaces the request
  // with mode 2, and receiving alone keeps 1.
  for (const auto& c : std::vector<Case>{{MediaDirection::Send, 2}, {MediaDirection::Recv, 1}}) {
    engine = std::make_shared<RecordingEngine>();
    auto s = Make(VideoType::Share);
    std::vector<std::pair<int, int>> modes;
    auto connection = s->onShareModeChanged.Connect([&](int, VideoType, ShareMode now, ShareMode before) {
      modes.push_back({static_cast<int>(now), static_cast<int>(before)});
    });
    OnLogic([&] { s->Start(Param(c.direction, 1)); });
    ASSERT_EQ(engine->joins.size(), 1u);
    EXPECT_EQ(engine->joins[0].shareMode, c.joinedMode);
    // Before the first start the mode is -1. Even the receive-only start, which keeps the
    // requested mode, therefore signals one change, from -1 to 1.
    EXPECT_EQ(modes, (std::vector<std::pair<int, int>>{{c.joinedMode, -1}}));
    EXPECT_TRUE(s->TimerStarted("video.AbnormalEventTask"));
    EXPECT_FALSE(s->TimerStarted("Video.GetBindWidthTimer")) << "the bandwidth check is the camera's only";
    // The same mode again: no engine call, no signal.
    OnLogic([&] { s->SetShareMode(static_cast<ShareMode>(c.joinedMode)); });
    EXPECT_EQ(modes.size(), 1u);
  }
}

TEST_F(SvcSessionTest, WithoutTheSettingModuleStartFails) {
  // Takes back the registration made in SetUp, so the look-up in Start finds nothing.
  ModuleManager::GetInstance()->Clear();
  auto s = Make();
  try {
    OnLogic([&] { s->Start(Param(MediaDirection::SendRecv)); });
    ADD_FAILURE() << "started";
  } catch (const MarlException& error) {
    EXPECT_EQ(error.Code(), 902802);
    EXPECT_STREQ(error.what(), "VideoSetting is null");
  }
  // The failure comes before the engine is asked to join, so no channel is left half open.
  EXPECT_TRUE(engine->joins.empty());
  EXPECT_EQ(s->Direction(), MediaDirection::SendRecv) << "the direction is stored before the setting is asked";
}

TEST_F(SvcSessionTest, StopRemovesSubscriptionsBeforeLeavingAndForgetsThem) {
  auto s = Make();
  OnLogic([&] { s->Start(Param(MediaDirection::SendRecv)); });
  Seed(s, {21, 22});
  std::vector<std::vector<int>> removed;
  auto connection = s->onSubscribeRequest.Connect(
      [&](int, VideoType, const std::vector<int>&, const std::vector<int>& r) { removed.push_back(r); });
  // Drops what creation and the first start recorded, so the positions found below belong to Stop.
  engine->calls.clear();
  OnLogic([&] { s->Stop(); });
  auto calls = engine->Calls();
  // Gives the position of the first call of that name, or the number of calls if the name is
  // missing.
  auto at = [&](const std::string& name) { return std::find(calls.begin(), calls.end(), name) - calls.begin(); };
  // This has to hold first. A missing Leave would be placed behind the whole list, and the two
  // order checks below would then pass for calls that had no Leave after them.
  ASSERT_LT(at("Leave"), static_cast<long>(calls.size()));
  EXPECT_LT(at("UpdateSubscribe"), at("Leave")) << "the engine unsubscribes before it leaves";
  EXPECT_LT(at("UpdateSwitchSubscribe"), at("Leave")) << "the switch receivers go before it leaves";
  ASSERT_EQ(removed.size(), 1u);
  auto ids = removed[0];
  // The order of the ids in the request is not part of the rule, so they are sorted before the
  // comparison.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{21, 22}));
  engine->calls.clear();
  // The same session starts again. If Stop had kept users 21 and 22, they would be sent to the
  // engine once more.
  OnLogic([&] { s->Start(Param(MediaDirection::SendRecv)); });
  EXPECT_EQ(std::count(engine->calls.begin(), engine->calls.end(), "UpdateSubscribe"), 0) << "nothing cached";
}

TEST_F(SvcSessionTest, ReleaseDropsTheEngineAndEventsAfterDestructionAreDropped) {
  auto s = Make();
  OnLogic([&] { s->Start(Param(MediaDirection::SendRecv)); });
  auto sink = eventSinks.back();
  int events = 0;
  auto connection = s->onVideoEvent.Connect([&](int, VideoType, MediaDirection, marl::video::VideoEvent) { ++events; });
  // Release on a running session also stops it, which the single event below shows. Afterwards the
  // engine and the input are gone, although the session object still exists.
  OnLogic([&] { s->Release(); });
  EXPECT_FALSE(s->IsStarted());
  EXPECT_FALSE(s->GetSvcEngine());
  EXPECT_FALSE(s->GetVideoInput());
  EXPECT_EQ(events, 1) << "the stop event";
  // Notifications to an engine-less session are dropped, the controls fail.
  OnLogic([&] { s->NotifyChannelJoin(marl::video::SfuErrorCode::Success, {}); });
  EXPECT_THROW(OnLogic([&] { s->StartDeliveryStream(); }), MarlException);
  std::weak_ptr<SvcSession> weak = s;
  connection = {};
  OnLogic([&] { sessions.clear(); });
  s.reset();
  // With the vector cleared and s reset no owner is left. A timer, signal or sink holding a strong
  // reference to the session would keep it alive and fail here.
  EXPECT_TRUE(weak.expired());
  int32_t code = 0;
  sink->OnEvent(0, sizeof(code), &code);  // a late engine event finds no session
  // Lets work that the late event may have posted run before the test ends, so a use of the
  // destroyed session would happen here and not in a later test.
  Drain(Fiber::GetCallbackExecutor());
}

TEST_F(SvcSessionTest, StatisticsAggregateTheSubscribedStreams) {
  auto s = Make();
  OnLogic([&] { s->Start(Param(MediaDirection::SendRecv)); });
  Seed(s, {1, 2, 3, 4});
  auto stat = [](int user, int w, int h, int bitRate, int strength) {
    marl::video::VideoChannelStats c;
    c.userId = user;
    c.width = w;
    c.height = h;
    c.bitRate = bitRate;
    c.signalStrength = strength;
    return c;
  };
  // User 3 has no size and is skipped, so three streams remain. Users 1 and 2 tie at 1280x720, and
  // 1200 beats 900. The bandwidth is 900 + 1200 = 2100: user 3's 50 goes with the skipped stream,
  // and user 4's -1 is left out although that stream is listed.
  engine->recv = {stat(1, 1280, 720, 900, 3), stat(2, 1280, 720, 1200, 3), stat(3, 0, 0, 50, 1),
                  stat(4, 640, 360, -1, 2)};
  engine->send = stat(0, 640, 360, 700, 1);  // not enabled: its strength is not used
  auto stats = OnLogic([&] { return s->GetVideoStats(); });
  EXPECT_EQ(stats.recvList.size(), 3u) << "the zero-sized stream is skipped";
  EXPECT_EQ(stats.recv.userId, 2) << "largest, then the higher bit rate";
  EXPECT_EQ(stats.recvBandwidth, 2100) << "a negative bit rate is not added";
  EXPECT_EQ(stats.sendBandwidth, 700);
  EXPECT_EQ(stats.signalStrength, 2);
  // The strength is not just returned but handed to the engine as the last step of gathering the
  // statistics.
  EXPECT_EQ(engine->Calls().back(), "SetSignalLevel 2");

  auto report = OnLogic([&] { return s->GetVideoRecvReport(); });
  // The report does not filter by size as the statistics do, so user 3 is in it.
  EXPECT_EQ(report.recvStreamInfo.videoDecodeInfos.size(), 4u);
  EXPECT_FLOAT_EQ(report.avgEvaGrade, 2.5f);
  // Users 1 to 4 give (1 + 2 + 3 + 4) / 4 = 2.5. The grade keeps the fraction, while the frozen
  // rate is cut to 2.
  EXPECT_EQ(report.avgFrozenRate, 2);

  OnLogic([&] { EXPECT_TRUE(s->SetSubscribeEnable(false)); });
  // Disabling empties the statistics but does not forget the subscriptions: the report on the next
  // line still covers the four users.
  EXPECT_TRUE(OnLogic([&] { return s->GetVideoStats(); }).recvList.empty());
  EXPECT_EQ(OnLogic([&] { return s->GetVideoRecvReport(); }).recvStreamInfo.videoDecodeInfos.size(), 4u);
  // The answer tells whether the setting changed, so repeating the same value gives false.
  EXPECT_FALSE(OnLogic([&] { return s->SetSubscribeEnable(false); }));
}

TEST_F(SvcSessionTest, FirstFrameCostsAreBoundedAndHandedOutOnce) {
  auto s = Make();
  auto sink = eventSinks.back();
  // The list holds 64 entries. Of 70 events for users 0 to 69 the first 70 - 64 = 6 fall out,
  // which leaves users 6 to 69.
  for (int i = 0; i < 70; ++i) sink->onSfuFirstFrameCost(marl::video::SfuFirstFrameCost{i, 0, i});
  // The events are handled on the logic executor, so they have to be worked off before the list is
  // read.
  Drain(Fiber::GetLogicExecutor());
  auto costs = OnLogic([&] { return s->GetFirstFrameTimeInfo(); });
  ASSERT_EQ(costs.size(), 64u);
  EXPECT_EQ(costs.front().userId, 6) << "the oldest go first";
  EXPECT_EQ(costs.back().userId, 69);
  // Reading hands the entries over and empties the list, so a cost is not delivered twice.
  EXPECT_TRUE(OnLogic([&] { return s->GetFirstFrameTimeInfo(); }).empty());
}

TEST_F(SvcSessionTest, HdCapClosesAndRestoresOnlyFullHd) {
  struct Case {
    int width, height;
    std::vector<std::string> calls;
  };
  // In the 1080p session the first false lowers the encoder to 1280x720, the second changes
  // nothing and true restores 1920x1080: two engine calls for three requests. The 720p session is
  // already within the cap and makes none.
  for (const auto& c : std::vector<Case>{{1920, 1080, {"UpdateMaxEncodeSize 1280x720", "UpdateMaxEncodeSize 1920x1080"}},
                                         {1280, 720, {}}}) {
    engine = std::make_shared<RecordingEngine>();
    marl::video::VideoSessionInfo info;
    info.maxWidth = c.width;
    info.maxHeight = c.height;
    auto s = Make(VideoType::Video, info);
    engine->calls.clear();
    OnLogic([&] {
      s->EnableHdResolution(false);
      s->EnableHdResolution(false);
      s->EnableHdResolution(true);
    });
    EXPECT_EQ(engine->Calls(), c.calls) << c.width;
    // The cap goes to the engine alone. The session's own maximum stays as created, and that is
    // the size to restore later.
    EXPECT_EQ(s->GetVideoInfo().maxWidth, c.width);
  }
}

TEST_F(SvcSessionTest, DumpFolderNamesKeepToSafeCharacters) {
  struct Case {
    std::string number, prefix;
  };
  // Letters, digits, '-' and '_' pass, while '/', '.' and the space each become '_'. The prefix
  // ends with one more '_': the five characters of "../.." give five underscores plus that one,
  // six in all. An empty number leaves just the separator.
  for (const auto& c : std::vector<Case>{{"8812-34_a", "8812-34_a_"}, {"../..", "______"}, {"", "_"},
                                         {"a/b c", "a_b_c_"}}) {
    marl::video::VideoSessionInfo info;
    info.meetingNumber = c.number;
    info.joinTime = 1700000000123;
    auto s = Make(VideoType::Video, info);
    const auto name = s->AutoDumpFolderName();
    EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
    // Fourteen characters follow the prefix in each row. Their count is checked here, not their
    // content.
    EXPECT_EQ(name.size(), c.prefix.size() + 14) << name;
    EXPECT_EQ(name.find('/'), std::string::npos);
  }
}

// The bandwidth check on the fake clock: the send side arms once its timer
// ran out with the bandwidth bad at every run, then reports once.
TEST_F(SvcSessionTest, BadSendNetworkIsReportedOnceAfterItsTimeRanOut) {
  marl::base::profile::ProfileSet("video.send_threshold_enable", true);
  // Must exist before the session starts its timers, so that they run on this clock and the test
  // need not wait in real time.
  marl::base::threading::FakeClock clock;
  auto s = Make();
  std::vector<int> events;
  auto connection = s->onVideoEvent.Connect(
      [&](int, VideoType, MediaDirection, marl::video::VideoEvent e) { events.push_back(static_cast<int>(e)); });
  engine->send.bandwidthEstimation = 150000;
  // The loss rate stays at 30 throughout. The run at 300000 still counts as good, so the bandwidth
  // decides here and not the loss.
  engine->send.lossRate = 30;
  OnLogic([&] { s->Start(Param(MediaDirection::SendRecv)); });
  // Moves one second at a time and drains after each step, so a check that has become due has run
  // before the clock goes on. One large jump would not judge the bandwidth at the runs in between.
  auto advance = [&](int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock.Advance(std::chrono::seconds(1));
      Drain(Fiber::GetLogicExecutor());
    }
  };
  advance(60);
  {
    // The periodic check reads these figures on the logic executor through GetSendStats, which
    // takes the same lock.
    std::lock_guard lock(engine->mutex);
    engine->send.bandwidthEstimation = 300000;  // one good run restarts the wait
  }
  advance(10);
  {
    std::lock_guard lock(engine->mutex);
    engine->send.bandwidthEstimation = 150000;
  }
  // By now 60 + 10 + 115 = 185 s have passed since the start, well over 120. No event yet proves
  // that the good runs restarted the wait: the last was at about 70 s, so the report is due after
  // about 190 s. The next 25 s, up to 210, bring it.
  advance(115);
  EXPECT_EQ(std::count(events.begin(), events.end(), 14), 0) << "armed only 120 s after the good run";
  advance(25);
  EXPECT_EQ(std::count(events.begin(), events.end(), 14), 1);
  advance(30);
  EXPECT_EQ(std::count(events.begin(), events.end(), 14), 1) << "reported once per session";
  EXPECT_EQ(std::count(events.begin(), events.end(), 15), 0) << "nothing subscribed";
  OnLogic([&] { s->Stop(); });
}

TEST_F(SvcSessionTest, AbnormalCheckSurvivesAMissingEngine) {
  auto s = Make();
  // Release leaves the session object in place without an engine, which is the state that both
  // checks and Stop have to cope with here.
  OnLogic([&] { s->Release(); });
  LogCapture log;
  OnLogic([&] {
    s->CheckAbnormalEvents();
    s->CheckBandWidth();
  });
  EXPECT_EQ(log.Count("CheckAbnormalEvents failed: SvcEngine is null"), 1);
  EXPECT_EQ(log.Count("CheckBandWidth: SvcEngine is null"), 1);
  // Stop without an engine only warns and still reports the stop.
  int stops = 0;
  auto connection = s->onVideoEvent.Connect([&](int, VideoType, MediaDirection, marl::video::VideoEvent e) {
    // Event value 1 is the stop event, which observers get even though there was no engine to
    // leave.
    if (static_cast<int>(e) == 1) ++stops;
  });
  EXPECT_NO_THROW(OnLogic([&] { s->Stop(); }));
  EXPECT_EQ(stops, 1);
  // The text is also part of the two messages checked above, which make two. The third has to come
  // from Stop.
  EXPECT_GE(log.Count("SvcEngine is null"), 3);
}

TEST_F(SvcSessionTest, ForbidHardwareCodecWritesTheIntTheStartReads) {
  // Written as 1 first, so the 0 read back below must come from the call and not from a default.
  marl::base::profile::ProfileSet("video.use_hardware_codec", 1);
  auto s = Make();
  OnLogic([&] { s->OnForbidHardwareCodec(); });
  int value = -1;
  ASSERT_TRUE(marl::base::profile::ProfileGet("video.use_hardware_codec", value));
  EXPECT_EQ(value, 0);
  // Start reads the key again, so the ban reaches the engine with this join.
  OnLogic([&] { s->Start(Param(MediaDirection::SendRecv)); });
  EXPECT_FALSE(engine->joins.back().hardwareCodec);
}

TEST_F(SvcSessionTest, SwitchReceiversRelayOnlyWithLocalMss) {
  for (int mss : {0, 1}) {
    SCOPED_TRACE(mss);
    // The key is set before the session and its receiver are made, and each pass uses a new
    // session, so both settings are tried from the start.
    marl::base::profile::ProfileSet("general.local_mss.enable", mss);
    engine = std::make_shared<RecordingEngine>();
    auto s = Make();
    OnLogic([&] {
      s->SwitchSubscribe({{7, {{1280, 720, 30}, {640, 360, 15}}}}, {});
      // The same source with other resolutions. The existing receiver must be kept, since whoever
      // holds it would otherwise go on feeding an object the session no longer knows.
      s->SwitchSubscribe({{7, {{320, 180, 15}}}}, {});
    });
    // RecordingEngine keeps the latest request, so the one entry is that of the second call.
    ASSERT_EQ(engine->switchAdds.size(), 1u);
    auto receiver = s->FindReceiver(7);
    ASSERT_TRUE(receiver);
    EXPECT_EQ(receiver->LocalMssEnabled(), mss == 1);
    EXPECT_EQ(engine->switchAdds[0].receiver, receiver) << "the second request reuses the receiver";
    std::vector<int> users;
    auto connection = s->onSwitchVideoFrame.Connect(
        [&](int, int user, VideoType, const marl::video::MediaDataFrame& frame) {
          users.push_back(user);
          EXPECT_EQ(frame.keyFlag, 1);
          EXPECT_EQ(frame.datas.at(0).size, 3);
        });
    const uint8_t bytes[3] = {1, 2, 3};
    receiver->OnSwitchMediaData(bytes, 3, {2, 9000, true, false});
    // Without local switching the receiver accepts the data but passes nothing on to the session's
    // observers.
    EXPECT_EQ(users.size(), mss ? 1u : 0u);
    OnLogic([&] { s->SwitchSubscribe({}, {7}); });
    EXPECT_FALSE(s->FindReceiver(7));
    ASSERT_EQ(engine->switchRemoves.size(), 1u);
    EXPECT_EQ(engine->switchRemoves[0], receiver);
    // The local pointer keeps the receiver alive, so the call itself is valid. What has ended is
    // its link to the session.
    receiver->OnSwitchMediaData(bytes, 3, {2, 9000, true, false});
    EXPECT_EQ(users.size(), mss ? 1u : 0u) << "the relay went with the receiver";
  }
}

TEST_F(SvcSessionTest, LastSwitchSenderGoneGivesTheInputBackToTheEngine) {
  marl::base::profile::ProfileSet("general.local_mss.enable", 1);
  auto s = Make();
  OnLogic([&] { s->Start(Param(MediaDirection::SendRecv)); });
  marl::video::VideoFrame frame;
  frame.width = 16;
  frame.height = 16;
  // Sends one frame and returns the engine's running total. An unchanged total therefore means
  // that the frame did not go to the engine.
  auto sent = [&] {
    s->GetVideoInput()->SendFrameToEngine(frame);
    return engine->rtc->SentVideoFrames();
  };
  ASSERT_EQ(sent(), 1u);
  OnLogic([&] { s->SwitchCmdSubscribe({5, 6, 5}, {}); });
  EXPECT_EQ(engine->senders.size(), 2u) << "an id bound once";
  EXPECT_EQ(sent(), 1u) << "frames go to the switch while a sender is bound";
  // Fetched before the removal, because the session can no longer find this sender afterwards.
  auto five = s->FindSender(5);
  OnLogic([&] { s->SwitchCmdSubscribe({}, {5}); });
  ASSERT_EQ(engine->unbound.size(), 1u);
  EXPECT_EQ(engine->unbound[0], five) << "the sender named is the one removed";
  EXPECT_EQ(sent(), 1u);
  // Sender 6 alone kept the input diverted after sender 5 had gone. With no sender left the next
  // frame reaches the engine, and its total goes from 1 to 2.
  OnLogic([&] { s->SwitchCmdSubscribe({}, {6}); });
  EXPECT_EQ(sent(), 2u) << "the input feeds the engine again";
}

TEST_F(SvcSessionTest, SwitchSenderRelaysCommandsAndThinsItsLines) {
  marl::base::profile::ProfileSet("general.local_mss.enable", 1);
  auto s = Make();
  OnLogic([&] { s->SwitchCmdSubscribe({5}, {}); });
  auto sender = s->FindSender(5);
  ASSERT_TRUE(sender);
  int commands = 0;
  auto connection = s->onSwitchCmdData.Connect([&](int, int user, VideoType, const marl::video::DataBuffer& data) {
    EXPECT_EQ(user, 5);
    EXPECT_EQ(data.size, 2);
    ++commands;
  });
  std::vector<marl::video::SwitchSubscribeItem> requests;
  auto selfSub = s->onSwitchSubscribe.Connect(
      [&](int, VideoType, const std::vector<marl::video::SwitchSubscribeItem>& items, const std::vector<int>&) {
        requests.insert(requests.end(), items.begin(), items.end());
      });
  LogCapture log;
  const uint8_t bytes[2] = {1, 2};
  // Just the log is thinned: each of the 201 commands must reach the observers, since a dropped
  // one would be lost for good.
  for (int i = 0; i < 201; ++i) sender->OnSwitchCmdData(bytes, 2);
  EXPECT_EQ(commands, 201);
  EXPECT_EQ(log.Count("OnSwitchCmdData, local_mss_enable= true"), 3) << "the 1st, 101st and 201st";
  zrtc::SwitchSubscribeRequest request;
  // The three values reach the subscription in this order, as the resolution {640, 360, 15}
  // checked below.
  request.values[0] = 640;
  request.values[1] = 360;
  request.values[2] = 15;
  sender->OnSwitchSelfSubscribe({request});
  // An empty request is logged and dropped. It raises no signal, so requests holds one entry at
  // the end.
  sender->OnSwitchSelfSubscribe({});
  // The subscription is passed on by way of the logic executor, so it has to be drained. The
  // commands above were already counted without that.
  Drain(Fiber::GetLogicExecutor());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].userId, 5);
  EXPECT_EQ(requests[0].resolutions, (std::vector<marl::video::SwitchResolution>{{640, 360, 15}}));
  EXPECT_EQ(log.Count("info arr is empty, userId=5"), 1);
}

TEST_F(SvcSessionTest, CommandDataFindsTheReceiverOfTheSourceAndFrameAnswersMapToCodes) {
  auto s = Make();
  OnLogic([&] { s->SwitchSubscribe({{7, {{640, 360, 15}}}}, {}); });
  EXPECT_EQ(OnLogic([&] { return s->SwitchVideoCmdArrive(7, VideoType::Video, {}); }), 900200);
  EXPECT_EQ(engine->cmdReceiver, s->FindReceiver(7));
  OnLogic([&] { return s->SwitchVideoCmdArrive(99, VideoType::Video, {}); });
  EXPECT_FALSE(engine->cmdReceiver) << "an unknown source reaches the engine without a receiver";
  EXPECT_EQ(OnLogic([&] { return s->SwitchVideoFrameArrive(7, VideoType::Video, {}); }), 900200);
  // An engine answer of 0 becomes 900200 and -1 becomes 900599, so callers see the module's own
  // codes and not the engine's.
  engine->switchFrameResult = -1;
  EXPECT_EQ(OnLogic([&] { return s->SwitchVideoFrameArrive(7, VideoType::Video, {}); }), 900599);
}

TEST_F(SvcSessionTest, MaskToGrayShrinksToTheLocalDisplayAndKeepsItsOwnConverterUse) {
  using marl::video::test::FakeVideoAi;
  auto ai = std::make_shared<FakeVideoAi>();
  // Registered before Make, because a session and its sink take their use of the converter when
  // they are created.
  ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::video_ai::VideoAi)), ai);
  std::vector<marl::video::MaskInfo> grays;
  ai->SetScript([&](const FakeVideoAi::Call& call) -> std::any {
    // The script sees the other calls to this module too. They get an empty answer, and just the
    // conversions are recorded.
    if (call.name != "MaskToGray") return {};
    // The second argument is the gray target in the size the session chose, which is what the rows
    // below check.
    grays.push_back(std::get<1>(std::any_cast<std::tuple<marl::video::MaskInfo, marl::video::MaskInfo>>(call.arguments)));
    return 0;
  });
  auto count = [&](const std::string& name) {
    const auto calls = ai->Calls();
    return std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.name == name; });
  };
  std::vector<uint8_t> bytes(16, 200);
  auto frameOf = [&] {
    marl::video::VideoFrame frame;
    // The mask travels as a bare address in an integer, so nothing keeps the buffer alive: bytes
    // must outlive the frames that point to it.
    frame.mask = {true, static_cast<long long>(reinterpret_cast<uintptr_t>(bytes.data())), 16, 4, 4, 4};
    frame.gray = {false, 1, 1280 * 720, 1280, 720, 1280};
    return frame;
  };
  struct Case {
    int displayWidth, displayHeight;
    int grayWidth, grayLength;
  };
  {
    auto s = Make();
    EXPECT_EQ(count("InitEfxPublic"), 2) << "the session's use and its sink's";
    s->SetStreamIdEnable(false);
    // The gray length is width times height: a 640x360 display gives 230400. A display as large as
    // the gray picture keeps 1280 x 720 = 921600, and so does 0x0, where no display size limits
    // it.
    for (const auto& c : std::vector<Case>{{640, 360, 640, 230400}, {1280, 720, 1280, 1280 * 720}, {0, 0, 1280, 921600}}) {
      marl::video::SubscribeItem local;
      local.displayWidth = c.displayWidth;
      local.displayHeight = c.displayHeight;
      OnLogic([&] { s->SubscribeLocal(local); });
      auto frame = frameOf();
      s->MaskToGray(frame);
      ASSERT_FALSE(grays.empty());
      EXPECT_EQ(grays.back().width, c.grayWidth) << c.displayWidth;
      EXPECT_EQ(grays.back().dataLen, c.grayLength) << c.displayWidth;
      EXPECT_TRUE(frame.gray.hasValidInfo);
    }
    // The face-focus crop of a local frame lands in its render rectangle: a
    // face at the right of a 1280x720 frame shown in a square in layout 2.
    {
      OnLogic([&] { s->SetCurrentLayout(2); });
      marl::video::SubscribeItem local;
      local.videoId = FaceFocus::kLocalId;
      local.displayWidth = 360;
      local.displayHeight = 360;
      OnLogic([&] { s->SubscribeLocal(local); });
      // A square display takes a 720x720 part of the 1280x720 frame. The face begins at x = 1000,
      // far to the right, so the part is pushed against the right edge: 1280 - 720 = 560 gives the
      // rectangle from 560 to 1280.
      RoiEntry entries[kRoiCapacity] = {{1000, 200, 200, 250, 1}};
      RoiResult result{entries, kRoiCapacity, 1};
      RoiHolder holder{0, &result};
      auto frame = frameOf();
      frame.width = 1280;
      frame.height = 720;
      // The frame carries the address of holder as an integer. The entries, the result and the
      // holder are locals and have to live until MaskToGray has returned.
      frame.userDatas.roiDatas = reinterpret_cast<long long>(&holder);
      s->MaskToGray(frame);
      EXPECT_EQ(frame.renderRect, (marl::video::ScreenRect{560, 0, 1280, 720}));
      EXPECT_EQ(frame.focusMode, marl::video::FocusMode::FaceFocus);
    }
    s->SetStreamIdEnable(true);
    auto frame = frameOf();
    // Set to odd values beforehand, so the check below shows that the call left the rectangle
    // alone and did not compute the same one again.
    frame.renderRect = {1, 2, 3, 4};
    s->MaskToGray(frame);
    // Three display sizes and the face-focus frame make four conversions. This last call adds
    // none.
    EXPECT_EQ(grays.size(), 4u) << "nothing with the stream-id switch on";
    EXPECT_EQ(frame.renderRect, (marl::video::ScreenRect{1, 2, 3, 4}));
    // This drops the fixture's reference, and s gives up the last one at the end of the block. The
    // session is thus gone before the releases are counted.
    OnLogic([&] { sessions.clear(); });
  }
  EXPECT_EQ(count("ReleaseMaskToGray"), 2) << "each released its own use once";
}

// The module's SVC rows over the session manager.
class SvcModuleTest : public SvcSessionTest {
 protected:
  void SetUp() override {
    SvcSessionTest::SetUp();
    videoProfile = std::make_shared<marl::business::talk::media::video_profile::VideoProfileImpl>();
    ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::video_profile::VideoProfile)), videoProfile);
    // Called before OnStart, because the module looks up the modules it works with at its start.
    // One added later would not be found.
    AddModules();
    module = std::make_shared<VideoImpl>();
    OnLogic([this] { module->OnStart(); });
    // Put in place before a session is created, so sessions made through the module use the
    // RecordingEngine. They share the one in engine, so its record mixes their calls.
    module->GetSessionManager()->SetSvcEngineFactoryForTesting(
        [this](int, VideoType, std::shared_ptr<EventSink>, std::shared_ptr<marl::base::threading::Executor>) {
          return engine;
        });
  }
  // Undoes SetUp in reverse: the module stops on the logic executor and is destroyed before the
  // base class clears the module manager and Entry2.
  void TearDown() override {
    OnLogic([this] { module->OnStop(); });
    module.reset();
    videoProfile.reset();
    SvcSessionTest::TearDown();
  }
  // Modules the module finds at its start.
  virtual void AddModules() {}
  std::shared_ptr<marl::video_profile::VideoProfile> videoProfile;
  std::shared_ptr<VideoImpl> module;
};

TEST_F(SvcModuleTest, CreateRelaysSubscribeAndRelease) {
  marl::video::VideoSessionInfo info;
  info.userId = 11;
  info.maxWidth = 1280;
  info.maxHeight = 720;
  OnLogic([&] {
    module->CreateSvcSession(3, VideoType::Video, info);
    module->CreateSvcSession(3, VideoType::Share, info);
  });
  // Counts the connections from a session's signals to the module's own. Relaying another signal
  // changes this number.
  EXPECT_EQ(module->SessionRelayCount(3, VideoType::Video), 30u);
  auto manager = module->GetSessionManager();
  auto mgr = manager->GetSubscribeMgr(3);
  ASSERT_TRUE(mgr) << "one manager per talk";
  // The camera and share sessions of a talk share one manager, so it must not go with the first
  // session released.
  EXPECT_EQ(manager->GetSvcSession(3, VideoType::Share)->GetSubscribeHelper()->subscribeMgr(), mgr);
  EXPECT_EQ(OnLogic([&] { return module->GetEncodeResolution(3, VideoType::Video); }).width, 1280);
  EXPECT_EQ(OnLogic([&] { return module->GetShareMode(3); }), ShareMode::Document);
  OnLogic([&] { module->StartVideoSession(3, MediaDirection::SendRecv); });
  OnLogic([&] { module->NotifyChannelJoin(3, VideoType::Video, marl::video::SfuErrorCode::Success, {}); });
  EXPECT_EQ(engine->Calls().back(), "OnJoin");
  OnLogic([&] { module->ReleaseSession(3, VideoType::Video); });
  EXPECT_EQ(manager->GetSubscribeMgr(3), mgr) << "the share session still holds it";
  // The share session was the last user of the talk's manager, so the manager goes with it.
  OnLogic([&] { module->ReleaseSession(3, VideoType::Share); });
  EXPECT_FALSE(manager->GetSubscribeMgr(3));
}

TEST_F(SvcModuleTest, SvcOperationsWithoutAnSvcSessionFail) {
  using namespace marl::video;
  // Talk 1 is not created, so the look-up of the session fails before the empty arguments matter.
  // An operation that needs an SVC session belongs in this table.
  const std::vector<std::pair<std::string, std::function<void(VideoImpl&)>>> rows = {
      {"Subscribe", [](VideoImpl& v) { v.Subscribe(1, VideoType{}, {}, {}); }},
      {"GetSubscribeList", [](VideoImpl& v) { v.GetSubscribeList(1, VideoType{}); }},
      {"SetSubscribeEnable", [](VideoImpl& v) { v.SetSubscribeEnable(1, true); }},
      {"IsSubscribeEnable", [](VideoImpl& v) { v.IsSubscribeEnable(1); }},
      {"SubscribeLocal", [](VideoImpl& v) { v.SubscribeLocal(1, VideoType{}, {}); }},
      {"GetResolutionLevelScore", [](VideoImpl& v) { v.GetResolutionLevelScore(1, ResolutionLevel{}); }},
      {"GetRealSubscribeScore", [](VideoImpl& v) { v.GetRealSubscribeScore(1); }},
      {"GetDownBandwidthInfo", [](VideoImpl& v) { v.GetDownBandwidthInfo(1); }},
      {"SwitchSubscribe", [](VideoImpl& v) { v.SwitchSubscribe(1, VideoType{}, {}, {}); }},
      {"SwitchVideoFrameArrive", [](VideoImpl& v) { v.SwitchVideoFrameArrive(1, 1, VideoType{}, {}); }},
      {"SwitchCmdSubscribe", [](VideoImpl& v) { v.SwitchCmdSubscribe(1, VideoType{}, {}, {}); }},
      {"SwitchVideoCmdArrive", [](VideoImpl& v) { v.SwitchVideoCmdArrive(1, 1, VideoType{}, {}); }},
      {"UpdateSfuReconnectStatus", [](VideoImpl& v) { v.UpdateSfuReconnectStatus(1, VideoType{}, {}); }},
      {"NotifyChannelJoin", [](VideoImpl& v) { v.NotifyChannelJoin(1, VideoType{}, {}, {}); }},
      {"NotifyChannelStatus", [](VideoImpl& v) { v.NotifyChannelStatus(1, VideoType{}, {}, {}); }},
      {"NotifyChannelLeft", [](VideoImpl& v) { v.NotifyChannelLeft(1, VideoType{}, 0); }},
      {"NotifySubscribeResponse", [](VideoImpl& v) { v.NotifySubscribeResponse(1, VideoType{}, {}, 0, {}); }},
      {"NotifySelfSubscribe", [](VideoImpl& v) { v.NotifySelfSubscribe(1, VideoType{}, {}); }},
      {"NotifyBitrateSuggest", [](VideoImpl& v) { v.NotifyBitrateSuggest(1, VideoType{}, {}); }},
      {"NotifyRecvNetStatistics", [](VideoImpl& v) { v.NotifyRecvNetStatistics(1, VideoType{}, {}); }},
      {"NotifySendNetStatistics", [](VideoImpl& v) { v.NotifySendNetStatistics(1, VideoType{}, {}); }},
      {"NotifySendReport", [](VideoImpl& v) { v.NotifySendReport(1, VideoType{}, {}); }},
      {"NotifyMediaCache", [](VideoImpl& v) { v.NotifyMediaCache(1, VideoType{}, 0); }},
      {"PushVideoNetData", [](VideoImpl& v) { v.PushVideoNetData(1, VideoType{}, MediaData{}, 0, 0LL); }},
      {"PushVideoNetSignal", [](VideoImpl& v) { v.PushVideoNetSignal(1, VideoType{}, {}); }},
      {"NotifyMssAddrReport", [](VideoImpl& v) { v.NotifyMssAddrReport(1, VideoType{}, {}, {}); }},
      {"NotifyMediaSync", [](VideoImpl& v) { v.NotifyMediaSync(1, VideoType{}, {}); }},
      {"GetMediaSync", [](VideoImpl& v) { v.GetMediaSync(1, VideoType{}, {}, 0, {}, 0); }},
      {"GetShareMode", [](VideoImpl& v) { v.GetShareMode(1); }},
  };
  for (const auto& [name, call] : rows) {
    // Written as a try block because both the code and the text of the exception are checked, with
    // the row's name in the message.
    try {
      OnLogic([&] { call(*module); });
      ADD_FAILURE() << name << " answered";
    } catch (const MarlException& error) {
      EXPECT_EQ(error.Code(), 902802) << name;
      EXPECT_STREQ(error.what(), "mediaSessionNotExist") << name;
    }
  }
}

// A camera stream of a conference talk is started for the talk's own user
// (face focus needs it); a talk without an SVC video session uses user 0.
TEST_F(SvcModuleTest, CameraStreamCarriesTheTalksUser) {
  marl::video::VideoSessionInfo info;
  info.userId = 11;
  OnLogic([&] {
    module->CreateSvcSession(3, VideoType::Video, info);
    module->CreateSvcSession(4, VideoType::Share, info);
  });
  struct Case {
    int talkId;
    int userId;
    bool found;
  };
  // Talk 4 has a share session alone and is treated like talk 5, which has no session: the user is
  // taken from the camera session. In both cases the stream still starts, for user 0 and with a
  // line in the log.
  for (const Case& c : {Case{3, 11, true}, Case{4, 0, false}, Case{5, 0, false}}) {
    SCOPED_TRACE(c.talkId);
    LogCapture log;
    OnLogic([&] { module->StartCameraStream(c.talkId, "cam"); });
    EXPECT_EQ(log.Count(fmt::format("talkId = {}, userId = {}, deviceId = cam", c.talkId, c.userId)), 1);
    EXPECT_EQ(log.Count("start camera stream can't find user"), c.found ? 0 : 1);
  }
}

// A remote user's share pictures reach the observers as share pictures even
// when that user's camera pictures pass through an incoming effect.
TEST_F(SvcModuleTest, DecodedSharePicturesBypassTheEffects) {
  marl::video::VideoSessionInfo info;
  info.userId = 11;
  OnLogic([&] {
    module->SetStreamIdEnable(false);
    module->CreateSvcSession(3, VideoType::Video, info);
    module->CreateSvcSession(3, VideoType::Share, info);
    // User 8 is subscribed on the camera session alone. The picture below comes in for the same
    // user on the share session, so mixing up the two would show.
    SubscribeItem item;
    item.videoId = 8;
    item.width = 640;
    item.height = 360;
    item.fps = 30;
    module->Subscribe(3, VideoType::Video, {item}, {});
  });
  std::vector<std::pair<int, VideoType>> seen;
  marl::base::threading::ScopedSignalConnection connection = module->GetSignals().onVideoFrame.Connect(
      [&](int, int user, const marl::video::VideoFrameProperties& properties, const marl::video::VideoFrame&) {
        seen.emplace_back(user, properties.type);
      });
  marlvideo_test::EngineFrameCounts counts;
  std::vector<uint8_t> plane(16, 1);
  auto description = std::make_shared<marlvideo_test::EngineFrameDescription>();
  description->planes = {{plane.data(), 16, 4}};
  marlvideo_test::FakeEngineFrame frame(counts, description);
  // Hands the picture straight to the share session's sink. It reaches the observers within this
  // call, so seen can be checked without draining an executor.
  module->GetSessionManager()->GetSession(3, VideoType::Share)->GetVideoSink()->OnFrame(8, &frame);
  EXPECT_EQ(seen, (std::vector<std::pair<int, VideoType>>{{8, VideoType::Share}}));
}

// Sessions start with the hardware choice of the video profile module.
TEST_F(SvcModuleTest, StartsTakeTheHardwareChoiceOfTheVideoProfile) {
  using marl::video_profile::HardwareType;
  beamora::testing::TempProfile profile;
  marl::video::VideoSessionInfo info;
  info.userId = 11;
  struct Case {
    bool profileEnable;
    bool accelerate;  // a key of the engines, not of this choice
    HardwareType type;
  };
  // The accelerate key is set opposite to the profile's choice in both rows, so a start that took
  // its answer from the key would fail.
  for (const Case& c : {Case{true, false, static_cast<HardwareType>(3)}, Case{false, true, HardwareType::kNone}}) {
    SCOPED_TRACE(c.profileEnable);
    marl::base::profile::ProfileSet("video.hardware_accelerate", c.accelerate);
    videoProfile->SetHardwareEnable(c.profileEnable);
    videoProfile->SetHardwareType(c.type);
    for (VideoType type : {VideoType::Video, VideoType::Share}) {
      // The engine is shared by the sessions of this test and its list of joins goes on growing,
      // so the check below is on the increase.
      const size_t before = engine->joins.size();
      OnLogic([&] {
        // In the second pass talk 3 is created anew, and its start joins again with the new
        // choice.
        module->CreateSvcSession(3, type, info);
        if (type == VideoType::Video) {
          module->StartVideoSession(3, MediaDirection::SendRecv);
        } else {
          module->StartShareSession(3, {MediaDirection::Send, ShareMode::Document});
        }
      });
      ASSERT_EQ(engine->joins.size(), before + 1);
      EXPECT_EQ(engine->joins.back().enableHardware, c.profileEnable);
      EXPECT_EQ(engine->joins.back().hardwareType, static_cast<int>(c.type));
    }
  }
}

// The share stream of a talk tells the stream graph whether it feeds an SVC
// share session.
TEST_F(SvcModuleTest, ShareStreamKnowsItsSessionKind) {
  auto sources = beamora::testing::FakeCaptureSourceFactory::Install();
  marl::video::VideoSessionInfo info;
  info.userId = 11;
  // The share source that the streams below draw from. Its capture is started before the first
  // stream.
  marl::video::ShareInfo screen;
  screen.handle = 1;
  screen.screenWidth = 1280;
  screen.screenHeight = 720;
  screen.maxSampleRate = 30;
  OnLogic([&] {
    module->CreateSvcSession(3, VideoType::Share, info);
    module->CreateAvcSession(4, VideoType::Share, {});
    module->StartShareCapture2(screen);
  });
  // Talk 4 has an AVC share session and talk 5 none. Both count as not SVC, and the stream starts
  // under the talk's name all the same.
  for (const auto& [talkId, svc] : std::vector<std::pair<int, bool>>{{3, true}, {4, false}, {5, false}}) {
    LogCapture log;
    EXPECT_EQ(OnLogic([&] { return module->StartShareStream(talkId); }), fmt::format("Share,TalkId={}", talkId));
    EXPECT_EQ(log.Count(fmt::format("StartShareStream, talkId = {} isSvc = {}", talkId, svc)), 1) << talkId;
  }
  OnLogic([&] {
    // The streams are stopped before the capture that feeds them.
    for (int talkId : {3, 4, 5}) module->StopShareStream(talkId);
    module->StopShareCapture2();
  });
}

class SvcModuleCaptureTest : public SvcModuleTest {
 protected:
  // SetUp calls this after construction is complete, so the call reaches this override and capture
  // is already set.
  void AddModules() override {
    ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::capture::Capture)), capture);
  }
  std::shared_ptr<marl::video::test::FakeCapture> capture = std::make_shared<marl::video::test::FakeCapture>();
};

// A share frame-rate change goes to the one place the share is captured
// from: the capture agent, the stream graph's share source or the share
// session's own input; a talk without an SVC share session hears nothing.
TEST_F(SvcModuleCaptureTest, CaptureFrameRateReachesWhereTheShareIsCaptured) {
  struct Case {
    const char* name;
    bool streamIdEnable;
    bool useAgent;
    int talkId;  // 5 has no SVC share session
    const char* expectedLog;
    bool toAgent;
  };
  // The fourth row settles the precedence: with the stream-id switch on, the graph gets the rate
  // even if the session uses the agent. A null log text means that no such line is looked for.
  const Case cases[] = {
      {"session input", false, false, 3, "UpdateCaptureFrameRate, talkId=3 type=1 frameRate=", false},
      {"capture agent", false, true, 3, nullptr, true},
      {"stream graph", true, false, 3, "UpdateCaptureFrameRate, frameRate = ", false},
      {"stream graph though the session uses the agent", true, true, 3, "UpdateCaptureFrameRate, frameRate = ", false},
      {"no svc share session", false, false, 5, nullptr, false},
  };
  beamora::testing::TempProfile profile;
  marl::video::VideoSessionInfo info;
  info.userId = 11;
  OnLogic([&] { module->CreateAvcSession(5, VideoType::Share, {}); });
  std::vector<std::vector<int>> notified;
  std::mutex notifiedMutex;
  marl::base::threading::ScopedSignalConnection connection = module->GetSignals().onUpdateCaptureFrameRate.Connect(
      [&](int talkId, VideoType type, int frameRate) {
        std::lock_guard lock(notifiedMutex);
        notified.push_back({talkId, static_cast<int>(type), frameRate});
      },
      Fiber::GetCallbackExecutor(), "test.onUpdateCaptureFrameRate");
  int frameRate = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own rate, 11 to 15, so a value left over from an earlier case cannot pass
    // for the present one.
    ++frameRate;
    marl::base::profile::UserProfileSet("general.remote_desktop.use_agent", c.useAgent);
    OnLogic([&] {
      module->SetStreamIdEnable(c.streamIdEnable);
      module->CreateSvcSession(3, VideoType::Share, info);  // reads the agent setting
    });
    // The fake capture records over all cases, so just the calls behind this position belong to
    // the change made below.
    const size_t callsBefore = capture->Calls().size();
    {
      std::lock_guard lock(notifiedMutex);
      // Cleared after the session is created and before the rate is set, so a notification from
      // the preparation does not count.
      notified.clear();
    }
    LogCapture log;
    OnLogic([&] { module->SetCaptureFrameRate(c.talkId, frameRate); });
    // The observer above was connected with the callback executor. Without this wait the
    // notification might not have arrived when it is compared.
    Drain(Fiber::GetCallbackExecutor());
    const bool handled = c.talkId == 3;
    EXPECT_EQ(log.Count(fmt::format("OnCaptureFrameRateChanged, talkId={} type=1 frameRate={}", c.talkId, frameRate)),
              handled ? 1 : 0);
    if (c.expectedLog) {
      EXPECT_EQ(log.Count(fmt::format("{}{}", c.expectedLog, frameRate)), 1);
    }
    std::vector<int> agentRates;
    const auto calls = capture->Calls();
    for (size_t i = callsBefore; i < calls.size(); ++i) {
      if (calls[i].name == "UpdateCaptureFrameRate") {
        // any_cast needs the exact type, so a change to the call's parameter list makes this throw
        // instead of reading a wrong value.
        agentRates.push_back(std::get<0>(std::any_cast<std::tuple<int>>(calls[i].arguments)));
      }
    }
    EXPECT_EQ(agentRates, c.toAgent ? std::vector<int>{frameRate} : std::vector<int>{});
    std::lock_guard lock(notifiedMutex);
    // Talk 5 has an AVC share session alone, so its observers must hear nothing. Talk 3 is
    // notified once, whichever place the rate went to.
    const std::vector<std::vector<int>> expected =
        handled ? std::vector<std::vector<int>>{{3, 1, frameRate}} : std::vector<std::vector<int>>{};
    EXPECT_EQ(notified, expected);
  }
}

}  // namespace
}  // namespace marl::business::talk::media::video
