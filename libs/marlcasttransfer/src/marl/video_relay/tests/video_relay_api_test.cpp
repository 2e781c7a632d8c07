// The video relay client API: without a module (the library registers none)
// every call answers the lookup's failure and nothing hangs; over a stand-in
// module the observers run on the callback executor while the emitter waits.

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "beamora/testing/log_capture.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/video_relay/video_relay_api.h"

namespace marl::video_relay {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LogCapture;
using marl::base::result::kModuleNotInit;
using marl::base::result::kSuccess;

// Gives each path a visible effect: CreateChannel returns a value derived from its argument,
// RequestKeyFrame fails with a known text, and ReleaseFrame records the frame id it was given.
class StandInRelay : public VideoRelay {
 public:
  VideoRelaySignals& GetVideoRelaySignals() override { return signals; }
  int CreateChannel(const VideoRelayInfo& info) override { return info.parameters.port + 1; }
  void ReleaseChannel(int) override {}
  void RequestKeyFrame(int) override { throw std::runtime_error("no key frame"); }
  void ReleaseFrame(int, int frameId) override { released = frameId; }
  void UpdateBitrate(int, int) override {}
  VideoRelaySignals signals;
  std::atomic<int> released{0};
};

// Packs both ids into one number, so channel 3 with frame 4 adds 3004 and swapped arguments would
// show up as 4003. The fields are atomic because callbacks run on an executor thread while the
// test reads them from others.
class Observer : public VideoRelayObserver {
 public:
  void onFrame(int channelId, int frameId, const FrameData&) override {
    onCallbackExecutor = marl::base::threading::detail::OnExecutorThread();
    frames += channelId * 1000 + frameId;
  }
  void onError(int, int, const std::string& text) override { throw std::runtime_error(text); }
  std::atomic<int> frames{0};
  std::atomic<bool> onCallbackExecutor{false};
};

// The module manager is shared by the whole process, so it is cleared first to make the result
// independent of the tests that ran before.
TEST(VideoRelayApiNoModule, EveryCallAnswersTheLookupFailureAndNothingHangs) {
  marl::base::module::ModuleManager::GetInstance()->Clear();
  const Response<int> created = CreateChannel(VideoRelayInfo{});
  EXPECT_EQ(created.code, kModuleNotInit);
  EXPECT_EQ(created.value, 0);
  EXPECT_EQ(ReleaseChannel(1).code, kModuleNotInit);
  EXPECT_EQ(RequestKeyFrame(1).code, kModuleNotInit);
  EXPECT_EQ(ReleaseFrame(1, 2).code, kModuleNotInit);
  EXPECT_EQ(UpdateBitrate(1, 2000).code, kModuleNotInit);
  std::promise<int> answered;
  // The answer may arrive before get_future is called; the promise keeps the value, so that order
  // is harmless.
  VideoRelayApi::UpdateBitrate(1, 1, [&](int code, const std::string&) { answered.set_value(code); });
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), kModuleNotInit);
  // Adding an observer returns nothing, so the log is where the failed lookup can be seen.
  LogCapture log;
  auto observer = std::make_shared<Observer>();
  AddVideoRelayObserver(observer);
  EXPECT_TRUE(log.Contains("VideoRelayApi::AddVideoRelayObserver"));
}

class VideoRelayApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Clear();
    // Registered under the interface type, not StandInRelay, because the API looks the module up
    // as VideoRelay.
    modules->Add(typeid(VideoRelay), relay);
  }
  void TearDown() override { marl::base::module::ModuleManager::GetInstance()->Clear(); }
  // GoogleTest builds a new fixture for each test, so each one starts with a fresh relay whose
  // signals have no observers.
  std::shared_ptr<StandInRelay> relay = std::make_shared<StandInRelay>();
};

TEST_F(VideoRelayApiTest, CallsReachTheModuleAndItsFailuresTheCaller) {
  VideoRelayInfo info;
  info.parameters.port = 41;
  const Response<int> created = CreateChannel(info);
  EXPECT_EQ(created.code, kSuccess);
  EXPECT_EQ(created.message, "");
  EXPECT_EQ(created.value, 42);
  EXPECT_EQ(ReleaseFrame(42, 7).code, kSuccess);
  EXPECT_EQ(relay->released, 7);
  // The exception thrown in the module must arrive as a failure code, with its text as the
  // message.
  const Response<EmptyData> refused = RequestKeyFrame(42);
  EXPECT_NE(refused.code, kSuccess);
  EXPECT_EQ(refused.message, "no key frame");
}

TEST_F(VideoRelayApiTest, TheEmitterWaitsForItsObserversAndGetsTheirExceptions) {
  // The log level is static state that outlives this test, which is why the last statement sets it
  // again.
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kDebug);
  LogCapture log;
  auto observer = std::make_shared<Observer>();
  VideoRelayApi::AddVideoRelayObserver(observer);
  // Emitting from a separate thread keeps the emitter distinct from the callback executor, so the
  // frame count checked right after the emission shows that it waited. The join comes before the
  // remaining checks on the observer.
  std::thread emitter([&] {
    relay->signals.onFrame(3, 4, FrameData{});
    EXPECT_EQ(observer->frames, 3004);  // delivered before the emission returned
    EXPECT_THROW(relay->signals.onError(3, 1, "broken"), std::runtime_error);
  });
  emitter.join();
  EXPECT_TRUE(observer->onCallbackExecutor);
  EXPECT_TRUE(log.Contains("[marl.base.fiber]"));

  // An observer that has gone is skipped at once.
  VideoRelayApi::RemoveVideoRelayObserver(observer);
  auto gone = std::make_shared<Observer>();
  VideoRelayApi::AddVideoRelayObserver(gone);
  // Drops the last strong reference while the connection still exists. The emission below must
  // then log the missing observer and return, rather than wait for an answer.
  gone.reset();
  relay->signals.onFrame(1, 1, FrameData{});
  EXPECT_TRUE(log.Contains("Sync observer nullptr:[VideoRelayObserver.onFrame]"));
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kInfo);
}

}  // namespace
}  // namespace marl::video_relay
