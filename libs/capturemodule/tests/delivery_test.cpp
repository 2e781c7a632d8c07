#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "rtckit/api/video/i420_buffer.h"
#include "capture_test_support.h"
#include "zxcapture/video/capture_log_sink.h"
#include "zxcapture/video/frame_pool.h"
#include "zxcapture/video/video_delivery_frame_impl.h"
#include "zxcapture/video/video_delivery_wrapper.h"

namespace zrtc::zxcapture {
namespace {

// Keeps clones of every frame it receives until told to let go.
class CloningSink : public IVideoFrameDeliverySink {
 public:
  ~CloningSink() override { ReleaseAll(); }
  void OnFrameIncoming(const VideoDeliveryFrame& frame) override {
    ++frames;
    if (keep) {
      clones.push_back(frame.Clone());
    }
  }
  void OnCursorInfoIncoming(const CursorDeliveryInfo&) override { ++cursors; }
  void ReleaseOne() {
    clones.back()->Release();
    clones.pop_back();
  }
  void ReleaseAll() {
    while (!clones.empty()) {
      ReleaseOne();
    }
  }
  bool keep = false;
  int frames = 0;
  int cursors = 0;
  std::vector<VideoDeliveryFrame*> clones;
};

std::shared_ptr<FrameWrapper> I420Wrapper(int w, int h) {
  auto wrapper = std::make_shared<FrameWrapper>();
  wrapper->i420 = webrtc::I420Buffer::Create(w, h);
  return wrapper;
}

TEST(DeliveryWrapperTest, ConnectIsIdempotentAndNullIsRefused) {
  VideoDeliveryWrapper delivery("CameraCapturer");
  CloningSink sink;
  EXPECT_EQ(delivery.ConnectSink(&sink), 0);
  EXPECT_EQ(delivery.ConnectSink(&sink), 0);
  EXPECT_EQ(delivery.SinkCount(), 1u);
  EXPECT_EQ(delivery.ConnectSink(nullptr), -1);
  EXPECT_EQ(delivery.DisconnectSink(nullptr), -1);
  CloningSink other;
  EXPECT_EQ(delivery.DisconnectSink(&other), 0);
  EXPECT_EQ(delivery.DisconnectSink(&sink), 0);
  EXPECT_EQ(delivery.SinkCount(), 0u);
}

TEST(DeliveryWrapperTest, LogsFirstOfEveryThirtyFramesTwice) {
  VideoDeliveryWrapper delivery("CameraCapturer");
  CloningSink sink;
  delivery.ConnectSink(&sink);
  VideoDeliveryFrameI420Impl frame(I420Wrapper(64, 48), DirtyRegion());
  testing::LogCollector log;
  for (int i = 0; i < 61; ++i) {
    delivery.DeliverFrame(frame);
  }
  EXPECT_EQ(sink.frames, 61);
  EXPECT_EQ(log.Count("Delivery Frame, Width=64 Height=48 Count=1"), 2);
  EXPECT_EQ(log.Count("Count=31"), 2);
  EXPECT_EQ(log.Count("Count=61"), 2);
  EXPECT_EQ(log.Count("Count=30"), 0);
  EXPECT_EQ(log.Count("Count=61 Sink Count=1"), 1);
}

// Some reasons are deliberately not "major": they are logged with their
// callback reason and never reach OnCaptureFailed.
TEST(DeliveryWrapperTest, OnlyMajorFailuresReachTheEventSink) {
  struct Case {
    int32_t reason;
    int32_t callbackReason;
    int failedCalls;
  };
  const Case cases[] = {{-101, -899101, 0},     {-3020001, -899101, 0}, {-3030001, -899201, 0},
                        {-3030003, -899201, 0}, {-1030003, -899201, 0}, {-5, -1, 1},
                        {-1, -1, 1},            {-2, -1, 1},            {-3, -1, 1}};
  for (const Case& c : cases) {
    VideoDeliveryWrapper delivery("DataCapturer");
    testing::RecordingEventSink events;
    delivery.SetEventSink(&events);
    testing::LogCollector log;
    delivery.ReportCaptureFailed(c.reason);
    EXPECT_EQ(events.failed, c.failedCalls) << c.reason;
    EXPECT_EQ(log.Count(", Callback Reason=" + std::to_string(c.callbackReason)), 1) << c.reason;
    EXPECT_EQ(log.Count("Not Major Error"), c.failedCalls == 0 ? 1 : 0) << c.reason;
  }
  VideoDeliveryWrapper delivery("DataCapturer");
  testing::LogCollector log;
  delivery.ReportCaptureFailed(-5);  // no event sink: logged only
  EXPECT_EQ(log.Count("Callback Reason"), 0);
}

TEST(FramePoolTest, FiveHeldClonesDropTheSixthUntilOneIsReleased) {
  FramePool pool(0);
  EXPECT_EQ(pool.capacity(), 5u);
  VideoDeliveryWrapper delivery("CameraCapturer");
  CloningSink sink;
  sink.keep = true;
  delivery.ConnectSink(&sink);
  auto deliver = [&]() {
    rtc::scoped_refptr<webrtc::I420BufferInterface> buffer(webrtc::I420Buffer::Create(32, 16));
    std::shared_ptr<FrameWrapper> w = pool.Acquire(buffer);
    if (!w) {
      return false;
    }
    EXPECT_EQ(w->inUse.load(), 1u);
    VideoDeliveryFrameI420Impl frame(std::move(w), DirtyRegion());
    delivery.DeliverFrame(frame);
    return true;
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(deliver()) << i;
  }
  EXPECT_FALSE(deliver());
  sink.ReleaseOne();
  EXPECT_TRUE(deliver());
  EXPECT_EQ(sink.frames, 6);
}

TEST(DeliveryFrameTest, I420CloneOutlivesDeliveryAndReleaseClearsInUse) {
  auto wrapper = I420Wrapper(33, 17);
  wrapper->inUse = 1;
  DirtyRegion region;
  region.AddRect(DirtyRect{0, 4, 0, 4});
  VideoDeliveryFrame* clone = nullptr;
  {
    VideoDeliveryFrameI420Impl frame(wrapper, region);
    clone = frame.Clone();
  }
  wrapper->i420 = nullptr;  // the clone keeps the record, the record its buffer
  EXPECT_EQ(clone->GetWidth(), 0);
  EXPECT_EQ(clone->GetDirtyRegion().count, 1);
  clone->Release();
  EXPECT_EQ(wrapper->inUse.load(), 0u);

  auto kept = I420Wrapper(33, 17);
  VideoDeliveryFrameI420Impl frame(kept, DirtyRegion());
  VideoDeliveryFrame* c2 = frame.Clone();
  kept.reset();
  EXPECT_EQ(c2->GetWidth(), 33);
  EXPECT_EQ(c2->GetPlaneCount(), 3);
  EXPECT_EQ(c2->GetPlaneSize(kPlaneY), c2->GetPlaneStride(kPlaneY) * 17);
  EXPECT_EQ(c2->GetPlaneSize(kPlaneU), c2->GetPlaneStride(kPlaneU) * 9);
  EXPECT_EQ(c2->GetPlaneData(7), c2->GetPlaneData(kPlaneV));  // any other id selects V
  c2->Release();
}

TEST(DeliveryFrameTest, ArgbFrameHasOnlyThePackedPlane) {
  auto wrapper = std::make_shared<FrameWrapper>();
  wrapper->desktop = std::make_shared<DataBasicFrame>(webrtc::DesktopSize(10, 4));
  VideoDeliveryFrameARGBImpl frame(wrapper, DirtyRegion());
  EXPECT_EQ(frame.GetFormat(), kVideoARGB);
  EXPECT_EQ(frame.GetPlaneCount(), 1);
  EXPECT_EQ(frame.GetPlaneStride(kPlanePacked), 40);
  EXPECT_EQ(frame.GetPlaneSize(kPlanePacked), 160);
  EXPECT_EQ(frame.GetPlaneSize(kPlaneUV), 0);
  EXPECT_EQ(frame.GetPlaneData(kPlaneY), nullptr);
  EXPECT_EQ(frame.GetPlaneData(kPlanePacked)[159], 0);
  uint64_t a = 1;
  uint64_t b = 1;
  frame.GetNativeExtra(a, b);
  EXPECT_EQ(a + b, 0u);
  VideoDeliveryFrameARGBImpl empty(nullptr, DirtyRegion());
  EXPECT_EQ(empty.GetWidth(), 0);
  EXPECT_EQ(empty.GetPlaneData(kPlanePacked), nullptr);
}

class RecordingLogSink : public ILogSink {
 public:
  void OnLogMessage(const char* message, LogSeverity severity) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(message);
    severities.push_back(severity);
  }
  void OnLogMessage(const char* message) override { OnLogMessage(message, kLogInfo); }
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<LogSeverity> severities;
};

TEST(CaptureLogTest, OnlyTheLatestTargetReceivesLinesAndTheSinkIsAddedOnce) {
  RecordingLogSink first;
  RecordingLogSink second;
  const int before = rtc::LogMessage::GetLogToStreamCount();
  SetLogCallback(&first);
  const int afterFirst = rtc::LogMessage::GetLogToStreamCount();
  SetLogCallback(&second);
  EXPECT_LE(afterFirst - before, 1);
  EXPECT_EQ(rtc::LogMessage::GetLogToStreamCount(), afterFirst);
  EXPECT_GE(rtc::LogMessage::GetLogToDebug(), rtc::LS_NONE);
  zxCapture_Init("unused");
  RTC_LOG(LS_WARNING) << "a warning line";
  SetLogCallback(nullptr);
  RTC_LOG(LS_INFO) << "not forwarded";
  EXPECT_TRUE(first.lines.empty());
  ASSERT_EQ(second.lines.size(), 4u);
  EXPECT_NE(second.lines[0].find("Mod Video Capture, Init Begin."), std::string::npos);
  EXPECT_NE(second.lines[1].find("Mod Video Capture Version: \"release-1.2.32\""), std::string::npos);
  EXPECT_NE(second.lines[0].find(".cpp:"), std::string::npos);  // file and line first
  EXPECT_EQ(second.severities[3], kLogWarning);
}

}  // namespace
}  // namespace zrtc::zxcapture
