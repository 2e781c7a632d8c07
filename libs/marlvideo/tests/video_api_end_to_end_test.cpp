// The client API end to end: the exported functions and VideoApi against the
// real video module of libmarlvideo.so, sharing a pattern window of a private
// X server.

#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "beamora/testing/fixture.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/xvfb_server.h"
#include "cast_stream_info.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"
#include "marl/video/video_api.h"
#include "marl/video/video_sync_api.h"

namespace marl::video {
namespace {

using namespace std::chrono_literals;
using base::threading::Fiber;

constexpr int kTalk = 11;

// Keeps the latest handle notification and a count of all of them. The fields are written on
// whichever thread delivers the callback and read by the test's thread, so both sides hold the
// mutex.
struct HandleObserver : VideoObserver {
  std::mutex mutex;
  int calls = 0;
  int talkId = 0;
  long long handle = 0;
  std::thread::id thread;
  void onVideoHandleInfo(int talk, long long windowHandle, bool) override {
    std::lock_guard lock(mutex);
    ++calls;
    talkId = talk;
    handle = windowHandle;
    thread = std::this_thread::get_id();
  }
};

// Answers the code VideoApi's callback gave, waiting at most `limit`.
template <typename Start>
int AnswerOf(Start start, std::chrono::milliseconds limit = 5s) {
  // The promise is shared with the callback, so an answer that comes after the wait has given up
  // still writes to a living object. A timeout yields -1 instead of a result code. The callback
  // may run only once, as a second set_value throws.
  auto answered = std::make_shared<std::promise<int>>();
  start([answered](int code, const std::string&) { answered->set_value(code); });
  auto future = answered->get_future();
  return future.wait_for(limit) == std::future_status::ready ? future.get() : -1;
}

TEST(VideoApiEndToEnd, ShareCaptureOfAPatternWindowThroughTheExportedFunctions) {
  std::string error;
  auto server = beamora::testing::XvfbServer::Start(&error);
  if (!server) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb cannot start: " + error);
  // Set before the library is loaded and the module started, so that code opening the default
  // display from here on reaches the private server.
  setenv("DISPLAY", server->display_name().c_str(), 1);
  beamora::testing::WindowOptions pattern;
  pattern.width = 320;
  pattern.height = 240;
  auto window = beamora::testing::CreateTestWindow(server->display_name(), pattern);
  ASSERT_TRUE(window);

  ASSERT_NE(dlopen(MARLVIDEO_LIBRARY, RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
  entry2::Entry2::Create();
  // Zero means "no answer yet", which works only because kSuccess is not zero: the wait ends on
  // any other code, and the assertion after it tells success from failure.
  std::atomic<int> started{0};
  entry2::Entry2::Start("", [&](int code, const std::string&) { started = code; });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return started != 0; }));
  ASSERT_EQ(started, base::result::kSuccess);

  // Registration takes a weak pointer, so this shared one keeps the observer alive until it is
  // removed.
  auto observer = std::make_shared<HandleObserver>();
  AddObserver(std::weak_ptr<VideoObserver>(observer));
  EXPECT_EQ(SetStreamIdEnable(false).code, base::result::kSuccess);
  const auto streamIds = GetStreamIdEnable();
  EXPECT_EQ(streamIds.code, base::result::kSuccess);
  EXPECT_FALSE(streamIds.value);

  const auto info = marlvideo_test::CastInfo('e');
  EXPECT_EQ(AnswerOf([&](auto callback) { VideoApi::CreateAvcSession(kTalk, VideoType::Share, info, callback); }),
            base::result::kSuccess);
  const ShareConfig config{MediaDirection::Send, ShareMode::Document};
  EXPECT_EQ(AnswerOf([&](auto callback) { VideoApi::StartShareSession(kTalk, config, callback); }),
            base::result::kSuccess);

  ShareWindow share;
  share.handle = static_cast<long long>(window->id());
  share.screenWidth = 1920;
  share.screenHeight = 1080;
  share.maxSampleRate = 15;
  share.singleWindowShare = true;
  EXPECT_EQ(StartShareCapture(kTalk, share).code, base::result::kSuccess);
  // Runs a task on the callback executor just to learn its thread id, for comparison with the one
  // the observer recorded.
  const auto callbackThread =
      Fiber::Sync([] { return std::this_thread::get_id(); }, Fiber::GetCallbackExecutor(), "test.thread");
  // The notification may come after StartShareCapture has returned, so it is polled for, and the
  // lock is released between polls to let the callback in.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    std::lock_guard lock(observer->mutex);
    return observer->calls == 1;
  }));
  {
    std::lock_guard lock(observer->mutex);
    EXPECT_EQ(observer->talkId, kTalk);
    EXPECT_EQ(observer->handle, share.handle);
    EXPECT_EQ(observer->thread, callbackThread);
  }
  const auto capturing = IsShareCaptureStart(kTalk);
  EXPECT_EQ(capturing.code, base::result::kSuccess);
  EXPECT_TRUE(capturing.value);
  EXPECT_EQ(StopShareCapture(kTalk).code, base::result::kSuccess);

  // Teardown goes from the observer through the session to the framework. The window goes last,
  // while the server declared before it still runs.
  RemoveObserver(std::weak_ptr<VideoObserver>(observer));
  EXPECT_EQ(AnswerOf([&](auto callback) { VideoApi::ReleaseSession(kTalk, VideoType::Share, callback); }),
            base::result::kSuccess);
  entry2::Entry2::Stop();
  entry2::Entry2::Destroy();
  window.reset();
}

}  // namespace
}  // namespace marl::video
