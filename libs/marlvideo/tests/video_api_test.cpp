// VideoApi, its observer registrations and the synchronous video functions
// against a recording video module filed with the module manager.

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/client_api/client_api_call.h"
#include "marl/video/video_api.h"
#include "marl/video/video_sync_api.h"

namespace marl::video::test {
namespace {

using namespace std::chrono_literals;
using base::threading::Fiber;
using beamora::testing::LogCapture;
using client_api::test::Drain;
using client_api::test::RegisteredModule;

constexpr int kFailureCode = 4242;

enum class Thread { kLogic, kCallback, kCaller };

std::thread::id ThreadOf(const std::shared_ptr<base::threading::Executor>& executor) {
  return Fiber::Sync([] { return std::this_thread::get_id(); }, executor, "test.thread");
}

ShareWindow SomeWindow() {
  ShareWindow window;
  window.handle = 0x1234567;
  window.screenWidth = 1920;
  window.screenHeight = 1080;
  window.maxSampleRate = 15;
  window.coverImgFile = "/tmp/cover.png";
  window.clipRect = {1, 2, 3, 4};
  window.excludeAppWindow = true;
  window.cursorSplit = true;
  return window;
}

// One synchronous function: its name as the module sees it, the thread the
// module runs it on, and a check of its answers against the fake.
struct Row {
  std::string name;
  client_api::Wait wait;
  std::function<void(FakeVideo&)> check;
};

template <typename Value, typename Sync, typename... A>
Row Case(const char* name, client_api::Wait wait, Sync sync, Value value, A... args) {
  const std::string op = name;
  return {op, wait, [=](FakeVideo& fake) {
            SCOPED_TRACE(op);
            const auto caller = std::this_thread::get_id();
            fake.Answer(value);
            Response<Value> ok = sync(args...);
            EXPECT_EQ(ok.code, base::result::kSuccess);
            EXPECT_EQ(ok.message, "");
            if constexpr (!std::is_same_v<Value, EmptyData>) {
              EXPECT_EQ(ok.value, value);
            }
            auto calls = fake.Calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].name, op);
            EXPECT_TRUE(std::any_cast<std::tuple<A...>>(calls[0].arguments) == std::make_tuple(args...));
            EXPECT_NE(calls[0].thread, caller);
            EXPECT_EQ(calls[0].thread, ThreadOf(Fiber::GetLogicExecutor()));

            fake.Throw(kFailureCode, "failed " + op);
            Response<Value> failed = sync(args...);
            EXPECT_EQ(failed.code, kFailureCode);
            EXPECT_EQ(failed.message, "failed " + op);
            if constexpr (!std::is_same_v<Value, EmptyData>) {
              EXPECT_EQ(failed.value, Value{});
            }
          }};
}

#define MARL_ROW(WaitKind, Name, Value, ...) \
  Case(#Name, client_api::Wait::WaitKind, &video::Name, Value __VA_OPT__(, ) __VA_ARGS__)

std::vector<Row> ProductRows() {
  const std::vector<long long> windows{0x10, 0x20, 0x30};
  return {
      MARL_ROW(kUnlimited, StartShareCapture, EmptyData{}, 7, SomeWindow()),
      MARL_ROW(kUnlimited, SetIncludeWindows, EmptyData{}, 8, windows),
      MARL_ROW(kUnlimited, StopShareCapture, EmptyData{}, 9),
      MARL_ROW(kLimited, IsShareCaptureStart, true, 10),
      MARL_ROW(kLimited, SetNotNecessaryWindows, EmptyData{}, 11, std::vector<long long>{0x40, 0x50}),
      MARL_ROW(kLimited, SetStreamIdEnable, EmptyData{}, false),
      MARL_ROW(kLimited, SetStreamIdEnable, EmptyData{}, true),
      MARL_ROW(kLimited, GetStreamIdEnable, true),
  };
}

class VideoApiTest : public ::testing::Test {
 protected:
  void TearDown() override {
    detail::SetSyncCallLimit(std::chrono::nanoseconds(0));
    Drain(Fiber::GetLogicExecutor());
    Drain(Fiber::GetCallbackExecutor());
  }

  std::shared_ptr<FakeVideo> m_fake = std::make_shared<FakeVideo>();
  RegisteredModule<Video> m_registered{m_fake};
};

TEST(VideoSyncFunctions, EveryFunctionAnswersTheModulesValueAndOnFailureItsCodeTextAndDefault) {
  for (const auto& row : ProductRows()) {
    auto fake = std::make_shared<FakeVideo>();
    RegisteredModule<Video> registered(fake);
    row.check(*fake);
  }
}

TEST_F(VideoApiTest, WaitingFunctionsReportUnderTheirProfilesMonitorThreshold) {
  struct Case {
    std::function<void()> call;
    const char* name;
    const char* threshold;
  };
  const std::vector<Case> cases{
      {[] { StopShareCapture(3); }, "StopShareCapture", "threshold:[50.000]ms"},
      {[] { SetStreamIdEnable(false); }, "SetStreamIdEnable", "threshold:[10.000]ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_fake->Answer(EmptyData{}, 60ms);  // past both thresholds
    LogCapture log;
    c.call();
    EXPECT_EQ(log.Count({"[marl.video]", std::string("api:[") + c.name + "]", c.threshold}), 1);
  }
}

TEST_F(VideoApiTest, AsynchronousOperationKeepsCopiesOfArgumentsTheCallerDestroys) {
  std::promise<int> answered;
  {
    auto windows = std::make_unique<std::vector<long long>>(std::vector<long long>{5, 6, 7});
    auto window = std::make_unique<ShareWindow>(SomeWindow());
    VideoApi::SetIncludeWindows(4, *windows, [&](int code, const std::string&) { answered.set_value(code); });
    VideoApi::StartShareCapture(4, *window, {});
    windows.reset();
    window.reset();
  }
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), base::result::kSuccess);
  ASSERT_TRUE(m_fake->WaitFinished(2));
  auto calls = m_fake->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "SetIncludeWindows");
  EXPECT_TRUE((std::any_cast<std::tuple<int, std::vector<long long>>>(calls[0].arguments) ==
               std::make_tuple(4, std::vector<long long>{5, 6, 7})));
  EXPECT_EQ(calls[1].name, "StartShareCapture");  // a callback without a target is not called
  EXPECT_TRUE((std::any_cast<std::tuple<int, ShareWindow>>(calls[1].arguments) == std::make_tuple(4, SomeWindow())));
}

TEST_F(VideoApiTest, FastPathRunsOnTheCallersThreadAndTurnsAFailureIntoItsRecord) {
  m_fake->Answer(77LL);
  auto id = VideoApi::GetFrameId();
  EXPECT_EQ(id.code, base::result::kSuccess);
  EXPECT_EQ(id.value, 77);
  EXPECT_EQ(m_fake->LastCall().thread, std::this_thread::get_id());

  m_fake->Throw(kFailureCode, "no frame");
  LogCapture log;
  id = VideoApi::GetFrameId();
  EXPECT_EQ(id.code, kFailureCode);
  EXPECT_EQ(id.message, "no frame");
  EXPECT_EQ(id.value, 0);
  auto posted = VideoApi::PostVideoFrame(1, 2, VideoFrameProperties{}, VideoFrame{});
  EXPECT_EQ(posted.code, kFailureCode);
  EXPECT_EQ(posted.message, "no frame");
  EXPECT_TRUE(log.Contains("VideoApi::PostVideoFrame"));

  // Two threads at once, each with its own record.
  std::atomic<long long> next{100};
  m_fake->SetScript([&](const FakeVideo::Call&) -> std::any { return next.fetch_add(1); });
  Response<long long> a, b;
  std::thread first([&] { a = VideoApi::GetFrameId(); });
  std::thread second([&] { b = VideoApi::GetFrameId(); });
  first.join();
  second.join();
  EXPECT_EQ(a.code, base::result::kSuccess);
  EXPECT_EQ(b.code, base::result::kSuccess);
  EXPECT_NE(a.value, b.value);
}

TEST(VideoApiWithoutModule, EveryPathAnswersModuleNotInit) {
  auto answer = SetStreamIdEnable(false);
  EXPECT_EQ(answer.code, base::result::kModuleNotInit);
  auto id = VideoApi::GetFrameId();
  EXPECT_EQ(id.code, base::result::kModuleNotInit);
  EXPECT_EQ(id.value, 0);
  LogCapture log;
  struct Quiet : VideoObserver {};
  auto observer = std::make_shared<Quiet>();
  AddObserver(std::weak_ptr<VideoObserver>(observer));  // connects nothing, throws nothing
  EXPECT_TRUE(log.Contains("VideoApi::AddObserver"));
  RemoveObserver(std::weak_ptr<VideoObserver>(observer));
}

TEST_F(VideoApiTest, BoundedWaitEndsAtItsLimitAndTheLateAnswerIsDiscarded) {
  detail::SetSyncCallLimit(50ms);
  std::promise<void> release;
  auto released = release.get_future().share();
  m_fake->SetScript([released](const FakeVideo::Call&) -> std::any {
    released.wait();
    return true;
  });
  auto answer = GetStreamIdEnable();
  EXPECT_EQ(answer.code, 902007);
  EXPECT_EQ(answer.message, "Sync call timeout");
  EXPECT_FALSE(answer.value);
  release.set_value();
  ASSERT_TRUE(m_fake->WaitFinished(1));
}

TEST_F(VideoApiTest, UnboundedWaitOutlivesTheLimitAndReturnsTheAnswer) {
  detail::SetSyncCallLimit(20ms);
  std::promise<void> release;
  auto released = release.get_future().share();
  m_fake->SetScript([released](const FakeVideo::Call&) -> std::any {
    released.wait();
    return {};
  });
  auto waiting = std::async(std::launch::async, [] { return StartShareCapture(1, SomeWindow()); });
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] { return waiting.wait_for(0s) == std::future_status::ready; }, 150ms));
  release.set_value();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().code, base::result::kSuccess);
}

TEST_F(VideoApiTest, WaitingFunctionOnAnExecutorThreadAnswersAtOnce) {
  auto answer = Fiber::Sync([] { return StopShareCapture(2); }, Fiber::GetCallbackExecutor(), "test.sync");
  EXPECT_EQ(answer.code, base::result::kBadRequest);
  EXPECT_EQ(answer.message, "Sync call on framework executor thread");
  EXPECT_TRUE(m_fake->Calls().empty());
}

// Observers.

struct RecordingObserver : VideoObserver, RenderObserver, DataObserver {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
  bool answer = true;
  std::function<void()> onStats;

  void Note(const char* event) {
    std::lock_guard lock(mutex);
    events.emplace_back(event);
    threads.push_back(std::this_thread::get_id());
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  void onLocalVideoFrame(int, VideoType, const VideoFrame&) override { Note("onLocalVideoFrame"); }
  void onVideoHandleInfo(int talkId, long long handle, bool isDesktop) override {
    Note("onVideoHandleInfo");
    EXPECT_EQ(talkId, 3);
    EXPECT_EQ(handle, 0x77);
    EXPECT_TRUE(isDesktop);
  }
  void onVideoEvent(int, VideoType, MediaDirection, VideoEvent) override { Note("onVideoEvent"); }
  bool onGetVideoFrameData2(const std::string& streamId, PixelFormat, long long, int, int) override {
    Note("onGetVideoFrameData2");
    EXPECT_EQ(streamId, "s1");
    return answer;
  }
  bool onGetVideoFrameData(int, VideoType, int, PixelFormat, long long, int, int) override {
    Note("render.onGetVideoFrameData");
    return answer;
  }
  VideoStreamStats getVideoStatsFromOb(int, VideoType type) override {
    Note("getVideoStatsFromOb");
    if (onStats) onStats();
    VideoStreamStats stats;
    stats.type = type;
    stats.signalStrength = 9;
    return stats;
  }
};

TEST_F(VideoApiTest, EachEventArrivesInItsKindAndRemoveStopsThem) {
  auto observer = std::make_shared<RecordingObserver>();
  const auto callbackThread = ThreadOf(Fiber::GetCallbackExecutor());
  AddObserver(std::weak_ptr<VideoObserver>(observer));
  AddRenderObserver(std::weak_ptr<RenderObserver>(observer));
  AddDataObserver(std::weak_ptr<DataObserver>(observer));

  m_fake->signals.onLocalVideoFrame(1, VideoType::Video, VideoFrame{});  // direct
  ASSERT_EQ(observer->Count(), 1u);
  EXPECT_EQ(observer->threads[0], std::this_thread::get_id());

  m_fake->signals.onVideoHandleInfo(3, 0x77, true);  // asynchronous
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->Count() == 2; }));
  EXPECT_EQ(observer->threads[1], callbackThread);

  auto answers = m_fake->signals.onGetVideoFrameData2("s1", PixelFormat{}, 1, 2, 3);  // synchronous
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0]);
  EXPECT_EQ(observer->threads[2], callbackThread);

  auto rendered = m_fake->renderSignals.onGetVideoFrameData(1, VideoType::Video, 2, PixelFormat{}, 3, 4, 5);
  ASSERT_EQ(rendered.size(), 1u);
  EXPECT_TRUE(rendered[0]);
  EXPECT_EQ(observer->threads[3], std::this_thread::get_id());

  auto stats = m_fake->dataSignals.getVideoStatsFromOb(1, VideoType::Share);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].type, VideoType::Share);
  EXPECT_EQ(stats[0].signalStrength, 9);

  // The registries are separate: removing the video observer keeps the others.
  RemoveObserver(std::weak_ptr<VideoObserver>(observer));
  const auto before = observer->Count();
  m_fake->signals.onLocalVideoFrame(1, VideoType::Video, VideoFrame{});
  EXPECT_TRUE(m_fake->signals.onGetVideoFrameData2("s1", PixelFormat{}, 1, 2, 3).empty());
  EXPECT_EQ(m_fake->renderSignals.onGetVideoFrameData(1, VideoType::Video, 2, PixelFormat{}, 3, 4, 5).size(), 1u);
  EXPECT_EQ(observer->Count(), before + 1);
  RemoveRenderObserver(std::weak_ptr<RenderObserver>(observer));
  RemoveDataObserver(std::weak_ptr<DataObserver>(observer));
  EXPECT_TRUE(m_fake->dataSignals.getVideoStatsFromOb(1, VideoType::Share).empty());
}

TEST_F(VideoApiTest, AddedTwiceDeliversTwiceAndOneRemoveClearsBoth) {
  auto observer = std::make_shared<RecordingObserver>();
  AddObserver(std::weak_ptr<VideoObserver>(observer));
  AddObserver(std::weak_ptr<VideoObserver>(observer));
  m_fake->signals.onLocalVideoFrame(1, VideoType::Video, VideoFrame{});
  EXPECT_EQ(observer->Count(), 2u);
  RemoveObserver(std::weak_ptr<VideoObserver>(observer));
  m_fake->signals.onLocalVideoFrame(1, VideoType::Video, VideoFrame{});
  EXPECT_EQ(observer->Count(), 2u);
}

TEST_F(VideoApiTest, DeadObserverIsSkippedInEveryKind) {
  auto observer = std::make_shared<RecordingObserver>();
  AddObserver(std::weak_ptr<VideoObserver>(observer));
  AddDataObserver(std::weak_ptr<DataObserver>(observer));
  observer.reset();
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  LogCapture log;
  m_fake->signals.onLocalVideoFrame(1, VideoType::Video, VideoFrame{});
  auto answers = m_fake->signals.onGetVideoFrameData2("s1", PixelFormat{}, 1, 2, 3);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0]);
  m_fake->signals.onVideoEvent(1, VideoType::Video, MediaDirection{}, VideoEvent{});
  EXPECT_TRUE(log.WaitFor("Async observer nullptr:[VideoObserver.onVideoEvent]"));
  m_fake->dataSignals.onRecvSignal(1, VideoType::Video, std::vector<unsigned char>{1, 2});
  EXPECT_TRUE(log.Contains("Sync observer nullptr:[DataObserver.onRecvSignal]"));
  base::log::LogManager::SetLevel(base::log::Level::kInfo);

  LogCapture added;
  AddObserver(std::weak_ptr<VideoObserver>());
  EXPECT_TRUE(added.Contains("addObserver, observer=[0x0]"));
}

TEST_F(VideoApiTest, ObserversExceptionReachesTheRaiser) {
  auto observer = std::make_shared<RecordingObserver>();
  observer->onStats = [] { throw base::exception::MarlException("stats failed", kFailureCode); };
  AddDataObserver(std::weak_ptr<DataObserver>(observer));
  LogCapture log;
  try {
    m_fake->dataSignals.getVideoStatsFromOb(1, VideoType::Video);
    ADD_FAILURE() << "no exception";
  } catch (const base::exception::MarlException& e) {
    EXPECT_EQ(e.Code(), kFailureCode);
  }
  EXPECT_TRUE(log.Contains("Fiber::Await task raise"));
  RemoveDataObserver(std::weak_ptr<DataObserver>(observer));
}

}  // namespace
}  // namespace marl::video::test
