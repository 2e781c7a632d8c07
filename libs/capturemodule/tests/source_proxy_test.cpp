/*
 * Drives a capture source through its proxy and checks which calls arrive, in what order and on
 * which thread. The fake source logs each slot it overrides, and the tests compare that log with
 * an expected list. Initialize has to succeed before the fake can be reached, and the threads come
 * from a process-wide cache, so idle threads carry over from one test to the next. Start ids tie a
 * late failure or a stop to the start it belongs to.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_test_support.h"
#include "zxcapture/video/capture_thread_cache.h"
#include "zxcapture/video/video_capturer_source.h"
#include "zxcapture/video/video_capturer_source_proxy.h"

namespace zrtc::zxcapture {
namespace {

// A kind that records which slot ran, with what, and on which thread.
class FakeSource : public VideoCapturerSource {
 public:
  FakeSource() : VideoCapturerSource("FakeCapturer") {}
  int GetSourceType() override { return kCaptureSourceData; }
  // Acquire and release name the same kind, so a thread goes back to the list it came from.
  // FailedCreationTearsDownAndReturnsTheThread counts the idle threads of exactly this kind.
  std::unique_ptr<rtc::Thread> AcquireSourceThread() override {
    return zxCaptureSourceThreadCache::Instance().Acquire(SourceThreadKind::kScreen);
  }
  void ReleaseSourceThread(std::unique_ptr<rtc::Thread> t) override {
    zxCaptureSourceThreadCache::Instance().Release(SourceThreadKind::kScreen, std::move(t));
  }
  int SourceInit() override {
    Record("SourceInit");
    return initResult;
  }
  int SourceUninit() override {
    Record("SourceUninit");
    return 0;
  }
  int StartCapturerWrapper(uint32_t id, const VideoCaptureSourceInfo&) override {
    Record("StartWrapper:" + std::to_string(id));
    // starting is still true here only if another start has not yet returned from duringStart, so
    // nested reveals a start that was served inside a waiting one.
    if (starting) nested = true;
    starting = true;
    if (duringStart) duringStart();
    starting = false;
    return startResult;
  }
  int StopCapturerWrapper(uint32_t id) override {
    Record("StopWrapper:" + std::to_string(id));
    return 0;
  }
  void OnCaptureStopped() override { Record("Stopped"); }
  int SetFilterHandles(void**, int count) override { return Record("Filter", count); }
  int SetNotFilterHandles(void**, int count) override { return Record("NotFilter", count); }
  int SetNotNecessaryHandles(void**, int count) override { return Record("NotNecessary", count); }
  int SetMonitorFilterProcess(unsigned long*, int count) override { return Record("MonitorFilter", count); }
  int SetAppIncludeProcess(unsigned long*, int count) override { return Record("AppInclude", count); }
  // Sums the four sides into one logged value: 1, 2, 3, 4 becomes "Clip:10" and the answer 110.
  int SetAppWindowClip(int l, int t, int r, int b) override { return Record("Clip", l + t + r + b); }
  int UpdateCaptureFrameRate(int fps) override { return Record("FrameRate", fps); }
  int SetScreenDetectDirtyRegion(bool open) override { return Record("Dirty", open ? 1 : 0); }
  int PostFrame(const VideoDeliveryFrame&) override { return Record("PostFrame", 0); }
  void Fail(uint32_t id, int32_t reason) { HandleCaptureFailed(id, reason); }

  // Adds 100 to the argument, so a test can tell an answer of the source from a plain 0 or -1: a
  // list of two handles is logged as "Filter:2" and answers 102.
  int Record(const std::string& what, int value) {
    Record(what + ":" + std::to_string(value));
    return value + 100;
  }
  void Record(const std::string& what) {
    calls.push_back(what);
    // Turns false at the first call made off the source thread and stays false, so a single check
    // at the end of a test covers all recorded calls.
    onSourceThread = onSourceThread && thread() != nullptr && thread()->IsCurrent();
  }

  int initResult = 0;
  int startResult = 0;
  // Runs inside StartCapturerWrapper, as a camera's start waiting on its own
  // thread does.
  std::function<void()> duringStart;
  bool starting = false;
  // Atomic because the camera thread polls it while the source thread may set it.
  std::atomic<bool> nested{false};  // a start ran inside another
  std::vector<std::string> calls;  // source thread only
  bool onSourceThread = true;
};

class FakeProxy : public VideoCapturerSourceProxy {
 public:
  explicit FakeProxy(std::function<FakeSource*()> make = [] { return new FakeSource(); }) : make_(std::move(make)) {}
  // Tears down while this class is still whole. In the base destructor, virtual calls would no
  // longer reach the overrides here and make_ would already be gone.
  ~FakeProxy() override { Teardown(); }
  VideoCapturerSource* CreateSource() override { return make_(); }
  // The cast holds because make_ can only yield a FakeSource or null.
  FakeSource* fake() const { return static_cast<FakeSource*>(source()); }

 private:
  std::function<FakeSource*()> make_;
};

// The kind has to equal the fake's GetSourceType, as a start with another kind is refused with -1.
VideoCaptureSourceInfo DataInfo() {
  VideoCaptureSourceInfo info;
  info.sourceType = kCaptureSourceData;
  return info;
}

class NullSink : public IVideoFrameDeliverySink {
  void OnFrameIncoming(const VideoDeliveryFrame&) override {}
  void OnCursorInfoIncoming(const CursorDeliveryInfo&) override {}
};

TEST(SourceProxyTest, EveryCallRunsItsSlotOnTheSourceThread) {
  FakeProxy proxy;
  ASSERT_EQ(proxy.Initialize(), 0);
  FakeSource* s = proxy.fake();
  // The fake logs the counts and never looks into the lists, so null entries do no harm and the
  // answers follow from the counts alone.
  void* handles[2] = {nullptr, nullptr};
  unsigned long pids[1] = {42};
  EXPECT_EQ(proxy.SetFilterHandles(handles, 2), 102);
  EXPECT_EQ(proxy.SetNotFilterHandles(handles, 1), 101);
  EXPECT_EQ(proxy.SetNotNecessaryHandles(handles, 3), 103);
  EXPECT_EQ(proxy.SetMonitorFilterProcess(pids, 1), 101);
  EXPECT_EQ(proxy.SetAppIncludeProcess(pids, 4), 104);
  // A null list is answered 0 without reaching the source.
  EXPECT_EQ(proxy.SetFilterHandles(nullptr, 2), 0);
  EXPECT_EQ(proxy.SetAppIncludeProcess(nullptr, 2), 0);
  EXPECT_EQ(proxy.SetAppWindowClip(1, 2, 3, 4), 110);
  EXPECT_EQ(proxy.UpdateCaptureFrameRate(25), 125);
  EXPECT_EQ(proxy.SetScreenDetectDirtyRegion(true), 101);
  EXPECT_EQ(proxy.UpdateCapturedImageOrientation(90), 0);
  EXPECT_EQ(proxy.UpdateCapturedMirrorStatus(kMirrorHorizontal), 0);
  NullSink sink;
  EXPECT_EQ(proxy.ConnectToDeliverySink(&sink), 0);
  // Only a null sink is refused; the connect above and the disconnect below answer 0.
  EXPECT_EQ(proxy.ConnectToDeliverySink(nullptr), -1);
  EXPECT_EQ(proxy.DisconnectToDeliverySink(&sink), 0);
  // The null lists left no entry because they stop before the source. Orientation, mirror and sink
  // calls are absent too, since the fake has no recording override for them; their effect is read
  // from the source's state instead.
  const std::vector<std::string> expected = {"SourceInit",    "Filter:2",      "NotFilter:1", "NotNecessary:3",
                                             "MonitorFilter:1", "AppInclude:4", "Clip:10",     "FrameRate:25",
                                             "Dirty:1"};
  EXPECT_EQ(s->calls, expected);
  EXPECT_TRUE(s->onSourceThread);
  EXPECT_EQ(s->orientation(), 90);
  EXPECT_EQ(s->mirrorType(), kMirrorHorizontal);
}

TEST(SourceProxyTest, RestartStopsTheOldCaptureAndReplacesTheEventSink) {
  FakeProxy proxy;
  ASSERT_EQ(proxy.Initialize(), 0);
  FakeSource* s = proxy.fake();
  testing::RecordingEventSink first;
  testing::RecordingEventSink second;
  EXPECT_EQ(proxy.Start(DataInfo(), &first), 0);
  // Starting while started is a restart: capture 1 is stopped under its own id before id 2 starts,
  // and later failures go to the second event sink.
  EXPECT_EQ(proxy.Start(DataInfo(), &second), 0);
  EXPECT_EQ(s->startId(), 2u);
  const std::vector<std::string> expected = {"SourceInit", "StartWrapper:1", "StopWrapper:1", "StartWrapper:2"};
  EXPECT_EQ(s->calls, expected);

  // A late failure of start 1 is ignored; one of start 2 ends the capture.
  s->thread()->PostTask(RTC_FROM_HERE, [s] { s->Fail(1, -5); });
  // Both tasks run in posting order on one thread. Once the failure of start 2 has arrived, that
  // of start 1 has been handled as well, so first.failed can be checked without another wait.
  s->thread()->PostTask(RTC_FROM_HERE, [s] { s->Fail(2, -5); });
  ASSERT_TRUE(testing::WaitFor([&] { return second.failed.load() == 1; }));
  EXPECT_EQ(first.failed, 0);
  EXPECT_FALSE(s->started());
  // The failure has already ended the capture, yet Stop still answers 0.
  EXPECT_EQ(proxy.Stop(), 0);
}

// Two talks share a camera's proxy and start it from threads of their own.
// The first start waits on another thread (as a camera's does), and a source
// thread waiting in a send serves the sends made to it: the second start
// must not run inside the first; it comes after it as a restart.
TEST(SourceProxyTest, StartsFromTwoThreadsRunOneAfterTheOther) {
  FakeProxy proxy;
  ASSERT_EQ(proxy.Initialize(), 0);
  FakeSource* s = proxy.fake();
  auto camera = rtc::Thread::Create();
  ASSERT_TRUE(camera->Start());
  std::atomic<bool> firstInside{false};
  class Wait : public rtc::MessageHandler {
   public:
    explicit Wait(FakeSource& source) : source_(source) {}
    void OnMessage(rtc::Message*) override {
      // Long enough for the second start's send to reach the source thread.
      testing::WaitFor([&] { return source_.nested.load(); }, std::chrono::milliseconds(300));
    }

   private:
    FakeSource& source_;
  } wait(*s);
  // Only the first start blocks, in a send to the camera thread. The exchange lets later starts
  // return at once; otherwise the restart would wait there as well.
  s->duringStart = [&] {
    if (firstInside.exchange(true)) return;
    camera->Send(RTC_FROM_HERE, &wait);
  };
  testing::RecordingEventSink first;
  testing::RecordingEventSink second;
  std::thread a([&] { EXPECT_EQ(proxy.Start(DataInfo(), &first), 0); });
  // The second thread may begin only when the first start is known to be inside the wrapper.
  // Without this wait the two could simply run in turn and the test would prove nothing.
  ASSERT_TRUE(testing::WaitFor([&] { return firstInside.load(); }));
  std::thread b([&] { EXPECT_EQ(proxy.Start(DataInfo(), &second), 0); });
  a.join();
  b.join();
  EXPECT_FALSE(s->nested.load()) << "the second start ran inside the first";
  // The same sequence as a restart from one thread: the second start finds capture 1 running,
  // stops it and takes id 2.
  const std::vector<std::string> expected = {"SourceInit", "StartWrapper:1", "StopWrapper:1", "StartWrapper:2"};
  EXPECT_EQ(s->calls, expected);
  EXPECT_EQ(s->startId(), 2u);
  EXPECT_TRUE(s->started());
  EXPECT_EQ(proxy.Stop(), 0);
  camera->Stop();
}

TEST(SourceProxyTest, NonMajorFailureEndsTheStartWithoutOnCaptureFailed) {
  FakeProxy proxy;
  ASSERT_EQ(proxy.Initialize(), 0);
  FakeSource* s = proxy.fake();
  testing::RecordingEventSink events;
  ASSERT_EQ(proxy.Start(DataInfo(), &events), 0);
  // The id is read when the task runs on the source thread, so the failure belongs to the current
  // start. Unlike -5 in the restart test, -101 ends the capture without telling the event sink.
  s->thread()->PostTask(RTC_FROM_HERE, [s] { s->Fail(s->startId(), -101); });
  ASSERT_TRUE(testing::WaitFor([&] { return !s->started(); }));
  proxy.Stop();
  EXPECT_EQ(events.failed, 0);
}

TEST(SourceProxyTest, StartFailuresLeaveTheSourceStopped) {
  FakeProxy proxy;
  ASSERT_EQ(proxy.Initialize(), 0);
  FakeSource* s = proxy.fake();
  testing::RecordingEventSink events;
  // Both infos are refused before an id is taken: the first names a camera, and a default info has
  // the source type -1. That is why startId is still 0 afterwards.
  VideoCaptureSourceInfo wrongKind;
  wrongKind.sourceType = kCaptureSourceCamera;
  EXPECT_EQ(proxy.Start(wrongKind, &events), -1);
  EXPECT_EQ(proxy.Start(VideoCaptureSourceInfo(), &events), -1);
  EXPECT_EQ(s->startId(), 0u);

  s->startResult = -7;
  EXPECT_EQ(proxy.Start(DataInfo(), &events), -7);
  EXPECT_FALSE(s->started());
  // A start that fails in the wrapper is still followed by a stop with the same id, so whatever it
  // had set up before failing can be released.
  EXPECT_EQ(s->calls.back(), "StopWrapper:1");
  testing::LogCollector log;
  EXPECT_EQ(proxy.Stop(), 0);
  // Stop on a source that is not started answers 0 and logs its beginning, but does not go on to
  // stop a capture.
  EXPECT_EQ(log.Count("Stop Begin, is Start= 0"), 1);
  EXPECT_EQ(log.Count("Stop Capture"), 0);
}

TEST(SourceProxyTest, StartIdsWrapAfter65534) {
  FakeSource s;
  EXPECT_EQ(s.NextStartId(0), 1u);
  EXPECT_EQ(s.NextStartId(65533), 65534u);
  // The id after 65534 is 1 and not 0, which is the value startId has before the first start.
  EXPECT_EQ(s.NextStartId(65534), 1u);
  EXPECT_EQ(s.NextStartId(0xFFFFFFFFu), 0u);  // signed comparison: -1 < 65534
}

TEST(SourceProxyTest, FailedCreationTearsDownAndReturnsTheThread) {
  // Leaves a known thread idle in the cache, so that the count below and the thread's identity can
  // be compared after the failed creation.
  FakeProxy warm;
  ASSERT_EQ(warm.Initialize(), 0);
  rtc::Thread* thread = warm.fake()->thread();
  warm.Teardown();
  const size_t idle = zxCaptureSourceThreadCache::Instance().IdleCount(SourceThreadKind::kScreen);

  FakeProxy failing([] {
    auto* s = new FakeSource();
    s->initResult = -9;
    return s;
  });
  EXPECT_EQ(failing.Initialize(), -9);
  EXPECT_EQ(failing.source(), nullptr);
  // The failed creation took a thread and gave it back, so the count is what it was before.
  EXPECT_EQ(zxCaptureSourceThreadCache::Instance().IdleCount(SourceThreadKind::kScreen), idle);
  EXPECT_EQ(failing.Stop(), -1);  // no source any more

  FakeProxy noSource([]() -> FakeSource* { return nullptr; });
  EXPECT_EQ(noSource.Initialize(), -1);

  // The next source of the kind is served from the front of the idle list.
  FakeProxy reuse;
  ASSERT_EQ(reuse.Initialize(), 0);
  // Meeting the thread of warm again shows that the failures in between did not lose it.
  EXPECT_EQ(reuse.fake()->thread(), thread);
}

TEST(SourceProxyTest, TeardownDiscardsWorkStillQueuedOnTheThread) {
  // Shared with the task, so the counter remains valid whether the task runs or is dropped after
  // the proxy is gone.
  auto ran = std::make_shared<std::atomic<int>>(0);
  {
    FakeProxy proxy;
    ASSERT_EQ(proxy.Initialize(), 0);
    rtc::Thread* t = proxy.fake()->thread();
    // Due in 50 ms, while the proxy is destroyed at the end of this scope. The thread itself can
    // live on in the cache, so the task would still run if teardown left it queued.
    t->PostDelayedTask(RTC_FROM_HERE, [ran] { ++*ran; }, 50);
  }
  // Watching for 120 ms goes well past the 50 ms delay, so a task that survived would show up.
  EXPECT_TRUE(testing::StaysFalse([&] { return ran->load() != 0; }, std::chrono::milliseconds(120)));
}

}  // namespace
}  // namespace zrtc::zxcapture
