// The effects framework's worker threads, effect groups and frame-buffer
// delegate, on real message-loop threads.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "beamora/testing/wait.h"
#include "efx_test_support.h"
#include "rtckit/rtc_base/event.h"
#include "videoefx/video_effect_group_manager.h"
#include "videoefx/work_thread.h"

namespace marlvideo_efx_test {
namespace {

using videoefx::EffectGroupInfo;
using videoefx::EffectGroupItem;
using videoefx::VideoEffectGroupManager;
using videoefx::WorkThread;

class RecordingHandler : public rtc::MessageHandler {
 public:
  void OnMessage(rtc::Message* message) override {
    runs++;
    threadId = std::this_thread::get_id();
    lastId = message->message_id;
    if (nested && again) {
      again = false;
      nested->SendTask(this, nullptr);  // to its own thread: runs inline
    }
  }
  std::atomic<int> runs{0};
  std::thread::id threadId;
  uint32_t lastId = 0;
  WorkThread* nested = nullptr;
  bool again = false;
};

TEST(EfxWorkThread, SendRunsOnTheThreadInlineFromItselfAndNotAfterStop) {
  WorkThread thread;
  ASSERT_EQ(thread.Init("efx_send"), 0);
  RecordingHandler handler;
  handler.nested = &thread;
  handler.again = true;
  thread.SendTask(&handler, nullptr);
  EXPECT_EQ(handler.runs, 2) << "the nested send ran inline, not deadlocked";
  EXPECT_NE(handler.threadId, std::this_thread::get_id());
  EXPECT_EQ(handler.lastId, 2U) << "the message id is the send count, the inline send counted too";

  thread.Uninit();
  thread.SendTask(&handler, nullptr);
  EXPECT_EQ(handler.runs, 2) << "a stopped thread runs nothing and does not block";
}

TEST(EfxWorkThread, SubmissionLinesComeEveryCadence) {
  EfxLogLines log;
  WorkThread thread;
  ASSERT_EQ(thread.Init("efx_cadence"), 0);
  RecordingHandler handler;
  for (int i = 0; i < 61; ++i) thread.SendTask(&handler, nullptr);
  EXPECT_EQ(log.Count("Work Thread Name(efx_cadence) Real Send Event Times(1)"), 1);
  EXPECT_EQ(log.Count("Real Send Event Times(60)"), 0);
  EXPECT_EQ(log.Count("Work Thread Name(efx_cadence) Real Send Event Times(61)"), 1);

  std::atomic<int> ran{0};
  for (int i = 0; i < 301; ++i) thread.PostDelayedTask(webrtc::ToQueuedTask([&ran] { ran++; }), 0);
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return ran == 301; }, std::chrono::seconds(10)));
  EXPECT_EQ(log.Count("Post Delayed Event Times(1), Delayed MS(0)"), 1);
  EXPECT_EQ(log.Count("Post Delayed Event Times(61)"), 0);
  EXPECT_EQ(log.Count("Post Delayed Event Times(301), Delayed MS(0)"), 1);
  thread.Uninit();

  EXPECT_EQ(WorkThread::NextCount(16777213), 16777214);
  EXPECT_EQ(WorkThread::NextCount(16777214), 1);
}

TEST(EfxWorkThread, WithoutLoopSubmissionsAreLoggedAndDropped) {
  EfxLogLines log;
  WorkThread never;
  RecordingHandler handler;
  never.SendTask(&handler, nullptr);
  never.PostTask(webrtc::ToQueuedTask([] {}));
  never.PostDelayedTask(webrtc::ToQueuedTask([] {}), 7);
  EXPECT_EQ(handler.runs, 0);
  EXPECT_TRUE(log.Contains("Real Send Task Task Queue Null"));
  EXPECT_TRUE(log.Contains("Post Task Task Queue Null"));
  EXPECT_TRUE(log.Contains("Post Delayed Task MS(7) Task Queue Null"));
}

TEST(EfxWorkThreadManager, EveryRequestIsANewThread) {
  auto& manager = videoefx::WorkThreadManager::Instance();
  WorkThread* a = manager.GetWorkThread("efx_same");
  WorkThread* b = manager.GetWorkThread("efx_same");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  RecordingHandler onA;
  RecordingHandler onB;
  a->SendTask(&onA, nullptr);
  b->SendTask(&onB, nullptr);
  EXPECT_NE(onA.threadId, onB.threadId);
  manager.ReleaseWorkThread(a);
  manager.ReleaseWorkThread(b);
  manager.ReleaseWorkThread(nullptr);
}

TEST(EfxGroups, AddReadEnableAndStop) {
  EfxLogLines log;
  auto& groups = VideoEffectGroupManager::Instance();
  groups.AddEffectGroupInfo("", 30, {{"x", true}});
  EXPECT_TRUE(log.Contains("Add Effect Group Info Name Empty"));
  groups.AddEffectGroupInfo("grp_table", 30, {{"invert", true}, {"", true}, {"mask", false}});
  EXPECT_TRUE(log.Contains("Name(grp_table) Add New Group Info , Group Item Effect Size(2)"));
  groups.AddEffectGroupInfo("grp_table", 60, {{"mask", false}, {"mask", true}, {"invert", false}});
  EXPECT_TRUE(log.Contains("Name(grp_table) Change Old Group Info , New Group Item Effect Size(3)"));

  EffectGroupInfo untouched;
  untouched.max_frame_rate = 77;
  EXPECT_EQ(groups.GetEffectGroupInfo("grp_never", untouched), -2);
  EXPECT_EQ(groups.GetEffectGroupInfo("", untouched), -1);
  EXPECT_EQ(untouched.max_frame_rate, 77);

  EffectGroupInfo first;
  ASSERT_EQ(groups.GetEffectGroupInfo("grp_table", first), 0);
  EXPECT_EQ(first.max_frame_rate, 30) << "a second add keeps the first rate";
  ASSERT_EQ(first.effects.size(), 3U);
  ASSERT_TRUE(first.work_thread);
  EffectGroupInfo second;
  ASSERT_EQ(groups.GetEffectGroupInfo("grp_table", second), 0);
  EXPECT_EQ(first.work_thread, second.work_thread) << "one thread per group";

  struct EnableCase {
    const char* group;
    const char* effect;
    uint32_t enable;
    int result;
  };
  for (const auto& c : {EnableCase{"grp_table", "mask", 1, 0}, EnableCase{"grp_table", "none", 1, -1},
                        EnableCase{"", "mask", 1, -1}, EnableCase{"grp_never", "mask", 1, -2}}) {
    EXPECT_EQ(groups.SetEffectEnable(c.group, c.effect, c.enable), c.result) << c.group << "/" << c.effect;
  }
  EffectGroupInfo after;
  ASSERT_EQ(groups.GetEffectGroupInfo("grp_table", after), 0);
  EXPECT_TRUE(after.effects[0].enable) << "the first item of the name changes";
  EXPECT_TRUE(after.effects[1].enable);
  EXPECT_FALSE(after.effects[2].enable);

  groups.StopAllWorkThread();
  RecordingHandler handler;
  EffectGroupInfo stopped;
  ASSERT_EQ(groups.GetEffectGroupInfo("grp_table", stopped), 0);
  EXPECT_EQ(stopped.work_thread, first.work_thread) << "the stopped thread is handed out again";
  stopped.work_thread->SendTask(&handler, nullptr);
  EXPECT_EQ(handler.runs, 0);
}

TEST(EfxFrameBufManager, FramesGoBackThroughTheDelegate) {
  EfxLogLines log;
  auto& buffers = videoefx::VideoFrameBufManagerImpl::Instance();
  EXPECT_EQ(buffers.CreateFrameBuf(64, 32), nullptr);
  EXPECT_TRUE(log.Contains("Create Frame Buf(width=64, height=32) Failed, Real Manager Null"));
  CountingBufManager delegate;
  buffers.SetManager(&delegate);
  {
    videoefx::VideoFrameFromBufManager owned(buffers.CreateFrameBuf(64, 32));
    EXPECT_EQ(owned.GetWidth(), 64);
    EXPECT_EQ(owned.RequestExBuf(0, 0, 64, 32), 0);
    EXPECT_NE(owned.GetExBufData(0), nullptr);
    videoefx::VideoFrameFromBufManager taken(buffers.CreateFrameBuf(8, 8));
    std::unique_ptr<videoefx::IVideoFrameBase> away(taken.Take());
    EXPECT_EQ(taken.GetWidth(), -1);
    EXPECT_EQ(taken.GetDataY(), nullptr);
    EXPECT_EQ(videoefx::CopyUserDataResultFrom(owned, nullptr), -1);
    EXPECT_EQ(videoefx::CopyUserDataResultFrom(owned, &taken), 0);
  }
  EXPECT_EQ(delegate.Created(), 2);
  EXPECT_EQ(delegate.Released(), 1) << "the taken frame is not given back by its wrapper";
  buffers.SetManager(nullptr);
  I420TestFrame orphan(10, 6);
  buffers.ReleaseFrameBuf(&orphan);
  EXPECT_TRUE(log.Contains("Release Frame Buf(width=10, height=6) Failed, Real Manager Null"));
}

}  // namespace
}  // namespace marlvideo_efx_test
