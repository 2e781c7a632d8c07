#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/os/fake_camera.h"
#include "capture_test_support.h"
#include "zxcapture/video/camera/camera_capturer_source.h"
#include "zxcapture/video/camera/camera_capturer_wrapper_manager.h"
#include "zxcapture/video/camera/camera_capturer_wrapper_proxy.h"
#include "zxcapture/video/camera/camera_capturer_wrapper_with_thread.h"
#include "zxcapture/video_capture_interface.h"

namespace zrtc::zxcapture {
namespace {

namespace os = beamora::os;

// Records the corners of every frame and the arrival times.
class CornerSink : public IVideoFrameDeliverySink {
 public:
  struct Yuv {
    int y, u, v;
  };
  void OnFrameIncoming(const VideoDeliveryFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++frames;
    width = frame.GetWidth();
    height = frame.GetHeight();
    format = frame.GetFormat();
    const int w = width;
    const int h = height;
    auto at = [&](int x, int yPos) {
      const uint8_t* yp = frame.GetPlaneData(kPlaneY) + yPos * frame.GetPlaneStride(kPlaneY) + x;
      const uint8_t* up = frame.GetPlaneData(kPlaneU) + (yPos / 2) * frame.GetPlaneStride(kPlaneU) + x / 2;
      const uint8_t* vp = frame.GetPlaneData(kPlaneV) + (yPos / 2) * frame.GetPlaneStride(kPlaneV) + x / 2;
      return Yuv{*yp, *up, *vp};
    };
    topLeft = at(4, 4);
    topRight = at(w - 5, 4);
    bottomLeft = at(4, h - 5);
    bottomRight = at(w - 5, h - 5);
    times.push_back(std::chrono::steady_clock::now());
  }
  void OnCursorInfoIncoming(const CursorDeliveryInfo&) override {}
  int Frames() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }

  std::mutex mutex;
  int frames = 0;
  int width = 0;
  int height = 0;
  VideoRawDataType format = kVideoUnknown;
  Yuv topLeft{}, topRight{}, bottomLeft{}, bottomRight{};
  std::vector<std::chrono::steady_clock::time_point> times;
};

void ExpectColor(const CornerSink::Yuv& got, const os::FakePatternColor& want, const char* where) {
  constexpr int kTolerance = 8;
  EXPECT_NEAR(got.y, want.y, kTolerance) << where;
  EXPECT_NEAR(got.u, want.u, kTolerance) << where;
  EXPECT_NEAR(got.v, want.v, kTolerance) << where;
}

VideoCaptureSourceInfo CameraInfo(const std::string& id, int w, int h, int fps, VideoRawDataType type) {
  VideoCaptureSourceInfo info;
  info.sourceType = kCaptureSourceCamera;
  info.camera.deviceId.Set(id.data(), static_cast<int32_t>(id.size()));
  info.camera.orientation = 90;
  info.format.Set(w, h, fps, type);
  return info;
}

class CameraSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& registry = os::FakeCameraRegistry::Instance();
    registry.Clear();
    registry.SetEnabled(true);
    registry.SetHideRealDevices(true);
    os::FakeCameraConfig spec;
    spec.unique_id = "cam-a";
    spec.name = "Camera A";
    registry.AddCamera(spec);
    spec.unique_id = "cam-b";
    spec.name = "Camera B";
    registry.AddCamera(spec);
  }
  void TearDown() override {
    for (IVideoCaptureSource* s : sources_) {
      s->Stop();
      IVideoCaptureSource::DestroyInstance(s);
    }
    testing::ShutdownCameraThreads();
    os::FakeCameraRegistry::Instance().Clear();
    os::FakeCameraRegistry::Instance().SetEnabled(false);
  }
  IVideoCaptureSource* NewSource() {
    IVideoCaptureSource* s = nullptr;
    EXPECT_EQ(IVideoCaptureSource::CreateCameraCapturerInstance(s), 0);
    sources_.push_back(s);
    return s;
  }
  // Sinks a source delivers to until TearDown stops it: they outlive the
  // test body, whose end finds cameras still running.
  CornerSink& NewSink() { return sinks_.emplace_back(); }
  testing::RecordingEventSink& NewEvents() { return events_.emplace_back(); }
  std::deque<CornerSink> sinks_;
  std::deque<testing::RecordingEventSink> events_;
  std::vector<IVideoCaptureSource*> sources_;
};

struct FormatCase {
  const char* name;
  VideoRawDataType rawType;
};

class CameraFormatTest : public CameraSourceTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(CameraFormatTest, PatternCornersArriveThroughTheExportedInterface) {
  IVideoCaptureSource* source = NewSource();
  CornerSink& sink = NewSink();
  testing::RecordingEventSink& events = NewEvents();
  ASSERT_EQ(source->ConnectToDeliverySink(&sink), 0);
  ASSERT_EQ(source->Start(CameraInfo("cam-a", 640, 480, 30, GetParam().rawType), &events), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return sink.Frames() >= 3; }));
  std::lock_guard<std::mutex> lock(sink.mutex);
  EXPECT_EQ(sink.width, 640);
  EXPECT_EQ(sink.height, 480);
  EXPECT_EQ(sink.format, kVideoI420);
  ExpectColor(sink.topLeft, os::kFakePatternTopLeft, "top left");
  ExpectColor(sink.topRight, os::kFakePatternTopRight, "top right");
  ExpectColor(sink.bottomLeft, os::kFakePatternBottomLeft, "bottom left");
  ExpectColor(sink.bottomRight, os::kFakePatternBottomRight, "bottom right");
  EXPECT_EQ(events.failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, CameraFormatTest,
                         ::testing::Values(FormatCase{"YUY2", kVideoYUY2}, FormatCase{"NV12", kVideoNV12},
                                           FormatCase{"I420", kVideoI420}, FormatCase{"MJPEG", kVideoMJPEG}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST_F(CameraSourceTest, FrameRateIsNearTheConfiguredOne) {
  IVideoCaptureSource* source = NewSource();
  CornerSink& sink = NewSink();
  ASSERT_EQ(source->ConnectToDeliverySink(&sink), 0);
  ASSERT_EQ(source->Start(CameraInfo("cam-a", 640, 480, 15, kVideoYUY2), nullptr), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return sink.Frames() >= 12; }));
  std::lock_guard<std::mutex> lock(sink.mutex);
  const auto span = sink.times.back() - sink.times[1];
  const double fps = (sink.times.size() - 2) / std::chrono::duration<double>(span).count();
  EXPECT_NEAR(fps, 15.0, 3.0);
}

TEST_F(CameraSourceTest, MirrorSwapsLeftAndRight) {
  IVideoCaptureSource* source = NewSource();
  CornerSink& sink = NewSink();
  ASSERT_EQ(source->ConnectToDeliverySink(&sink), 0);
  ASSERT_EQ(source->UpdateCapturedMirrorStatus(kMirrorHorizontal), 0);
  ASSERT_EQ(source->Start(CameraInfo("cam-a", 640, 480, 30, kVideoI420), nullptr), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return sink.Frames() >= 2; }));
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    ExpectColor(sink.topLeft, os::kFakePatternTopRight, "mirrored top left");
  }
  // Any value other than 1 leaves the pictures as captured, from the next frame on.
  ASSERT_EQ(source->UpdateCapturedMirrorStatus(static_cast<VideoCaptureMirrorType>(2)), 0);
  const int seen = sink.Frames();
  ASSERT_TRUE(testing::WaitFor([&] { return sink.Frames() >= seen + 3; }));
  std::lock_guard<std::mutex> lock(sink.mutex);
  ExpectColor(sink.topLeft, os::kFakePatternTopLeft, "unmirrored top left");
}

TEST_F(CameraSourceTest, StartIdsAreSharedAndACameraServesOneSource) {
  IVideoCaptureSource* first = NewSource();
  IVideoCaptureSource* second = NewSource();
  CornerSink& sinkA = NewSink();
  ASSERT_EQ(first->ConnectToDeliverySink(&sinkA), 0);
  ASSERT_EQ(first->Start(CameraInfo("cam-a", 640, 480, 30, kVideoYUY2), nullptr), 0);
  auto* a = static_cast<VideoCapturerSourceProxy*>(first)->source();
  auto* b = static_cast<VideoCapturerSourceProxy*>(second)->source();
  EXPECT_EQ(second->Start(CameraInfo("cam-a", 640, 480, 30, kVideoYUY2), nullptr), -1);
  EXPECT_EQ(second->Start(CameraInfo("cam-b", 640, 480, 30, kVideoYUY2), nullptr), 0);
  EXPECT_GT(b->startId(), a->startId());
  const int seen = sinkA.Frames();
  ASSERT_TRUE(testing::WaitFor([&] { return sinkA.Frames() >= seen + 3; }));  // first one undisturbed

  // Without a camera id the start fails at once and the orientation stays.
  IVideoCaptureSource* third = NewSource();
  EXPECT_EQ(third->Start(CameraInfo("", 640, 480, 30, kVideoYUY2), nullptr), -1);
  EXPECT_EQ(static_cast<VideoCapturerSourceProxy*>(third)->source()->orientation(), 0);
  EXPECT_EQ(a->orientation(), 90);
}

// Results of a camera wrapper, with the start id each one carries.
class RequestRecorder : public CameraCapturerResultCallback {
 public:
  void OnCameraCaptureResult(std::unique_ptr<CameraCapturerResult>& result) override {
    lastStartId = result->request->startId;
    ++results;
  }
  void OnCameraCaptureFailed(int32_t, int32_t) override { ++failures; }
  std::atomic<int32_t> lastStartId{0};
  std::atomic<int> results{0};
  std::atomic<int> failures{0};
};

TEST_F(CameraSourceTest, SameParametersOnlyReplaceTheRequest) {
  CameraCapturerWrapperWithThread wrapper;
  ASSERT_EQ(wrapper.Init(), 0);
  RequestRecorder recorder;
  ASSERT_TRUE(wrapper.Start(1, CameraInfo("cam-a", 640, 480, 30, kVideoYUY2), 0, &recorder));
  ASSERT_TRUE(testing::WaitFor([&] { return recorder.results.load() >= 2; }));
  testing::LogCollector log;
  ASSERT_TRUE(wrapper.Start(2, CameraInfo("cam-a", 640, 480, 30, kVideoYUY2), 0, &recorder));
  ASSERT_TRUE(testing::WaitFor([&] { return recorder.lastStartId.load() == 2; }));
  EXPECT_EQ(log.Count("Update Capture Info"), 1);
  EXPECT_EQ(log.Count("Capture Device, Real Start Capture"), 0);

  // A new frame rate restarts the camera.
  ASSERT_TRUE(wrapper.Start(3, CameraInfo("cam-a", 640, 480, 15, kVideoYUY2), 0, &recorder));
  ASSERT_TRUE(testing::WaitFor([&] { return recorder.lastStartId.load() == 3; }));
  EXPECT_EQ(log.Count("Capture Device, Real Start Capture"), 1);
  EXPECT_EQ(log.Count("Need Stop Capturer Wrapper"), 1);
  wrapper.Stop(-1);
}

// When the manager refuses a wrapper back, the proxy keeps it; its next start
// must really start that wrapper instead of answering success for nothing.
TEST_F(CameraSourceTest, KeptWrapperIsStartedAgain) {
  RequestRecorder recorder;
  CameraCapturerWrapperProxy proxy(&recorder);
  ASSERT_EQ(proxy.Start(1, CameraInfo("cam-a", 640, 480, 30, kVideoYUY2), 0), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return recorder.results.load() >= 1; }));
  auto intruder = std::make_unique<CameraCapturerWrapperWithThread>();
  ASSERT_TRUE(CameraCapturerWrapperManager::Instance().PutWrapperByName("cam-a", intruder));
  proxy.Stop(1);
  ASSERT_TRUE(proxy.HasWrapper());  // refused: " , Failed, Exist Wrapper "
  // The kept wrapper has stopped: its results end.
  ASSERT_TRUE(testing::WaitFor([&] {
    const int seen = recorder.results.load();
    return testing::StaysFalse([&] { return recorder.results.load() != seen; }, std::chrono::milliseconds(50));
  }));
  ASSERT_EQ(proxy.Start(2, CameraInfo("cam-a", 640, 480, 30, kVideoYUY2), 0), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return recorder.lastStartId.load() == 2; }));
  proxy.Uninit();
}

TEST_F(CameraSourceTest, QuickStartStopStartOpensTheCameraOnce) {
  CameraCapturerWrapperWithThread wrapper;
  ASSERT_EQ(wrapper.Init(), 0);
  RequestRecorder recorder;
  testing::LogCollector log;
  // Queue all three before the camera thread runs the first.
  struct Gate : rtc::MessageHandler {
    void OnMessage(rtc::Message*) override {
      std::unique_lock<std::mutex> lock(mutex);
      opened.wait_for(lock, std::chrono::seconds(5), [this] { return open; });
    }
    void Open() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
      }
      opened.notify_all();
    }
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  } gate;
  wrapper.thread()->Post(RTC_FROM_HERE, &gate);
  ASSERT_TRUE(wrapper.Start(1, CameraInfo("cam-a", 640, 480, 30, kVideoYUY2), 0, &recorder));
  wrapper.Stop(1);
  ASSERT_TRUE(wrapper.Start(2, CameraInfo("cam-a", 640, 480, 30, kVideoYUY2), 0, &recorder));
  gate.Open();
  ASSERT_TRUE(testing::WaitFor([&] { return recorder.lastStartId.load() == 2; }));
  EXPECT_EQ(log.Count("Capture Device, Real Start Capture"), 1);
  EXPECT_EQ(log.Count("Camera Capturer Wrapper Start Capture Success, Device id: cam-a"), 1);
  wrapper.Stop(-1);
}

TEST_F(CameraSourceTest, StoppedCameraIsParkedAndReused) {
  IVideoCaptureSource* source = NewSource();
  CornerSink& sink = NewSink();
  ASSERT_EQ(source->ConnectToDeliverySink(&sink), 0);
  ASSERT_EQ(source->Start(CameraInfo("cam-a", 640, 480, 30, kVideoYUY2), nullptr), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return sink.Frames() >= 1; }));
  testing::LogCollector log;
  ASSERT_EQ(source->Stop(), 0);
  // The stop runs on the camera's thread; a start right behind it would
  // find the camera still running and only replace the request.
  ASSERT_TRUE(testing::WaitFor([&] { return log.Count("Camera Capturer Wrapper Stop Succeeded") == 1; }));
  IVideoCaptureSource* other = NewSource();
  ASSERT_EQ(other->ConnectToDeliverySink(&sink), 0);
  ASSERT_EQ(other->Start(CameraInfo("cam-a", 640, 480, 30, kVideoYUY2), nullptr), 0);
  const int seen = sink.Frames();
  ASSERT_TRUE(testing::WaitFor([&] { return sink.Frames() >= seen + 2; }));
  EXPECT_EQ(log.Count("Succeeded, Get Exist Wrapper"), 1);
  EXPECT_EQ(log.Count("Return Video Capture Module From Cache"), 1);

  // A replugged camera is a new device: its parked module is not reused.
  ASSERT_EQ(other->Stop(), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return log.Count("Camera Capturer Wrapper Stop Succeeded") == 2; }));
  os::FakeCameraRegistry::Instance().Replug("cam-a");
  ASSERT_EQ(other->Start(CameraInfo("cam-a", 640, 480, 30, kVideoYUY2), nullptr), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return log.Count("Device Not Equal") == 1; }));
}

struct FailureCase {
  const char* name;
  int openError;
  int startError;
  int fps;
  int32_t reason;
};

class CameraFailureTest : public CameraSourceTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CameraFailureTest, AsynchronousStartFailureReachesOnCaptureFailed) {
  const FailureCase& c = GetParam();
  os::FakeCameraRegistry::Instance().SetFailures("cam-a", c.openError, c.startError);
  IVideoCaptureSource* source = NewSource();
  testing::RecordingEventSink& events = NewEvents();
  testing::LogCollector log;
  ASSERT_EQ(source->Start(CameraInfo("cam-a", 640, 480, c.fps, kVideoYUY2), &events), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return events.failed.load() == 1; }));
  EXPECT_EQ(log.Count("Failed Reason = " + std::to_string(c.reason)), 2);
  EXPECT_FALSE(static_cast<VideoCapturerSourceProxy*>(source)->source()->started());
}

INSTANTIATE_TEST_SUITE_P(Failures, CameraFailureTest,
                         ::testing::Values(FailureCase{"OpenFails", -5, 0, 30, -2}, FailureCase{"StartFails", 0, -16, 30, -3},
                                           FailureCase{"RateAbove60", 0, 0, 61, -3}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(CameraSourceTest, StopBeforeTheFailureIsReportedSilencesIt) {
  os::FakeCameraRegistry::Instance().SetFailures("cam-a", 0, -16);
  IVideoCaptureSource* source = NewSource();
  testing::RecordingEventSink& events = NewEvents();
  ASSERT_EQ(source->Start(CameraInfo("cam-a", 640, 480, 30, kVideoYUY2), &events), 0);
  ASSERT_EQ(source->Stop(), 0);
  EXPECT_TRUE(testing::StaysFalse([&] { return events.failed != 0; }, std::chrono::milliseconds(250)));
}

// A source without a thread: results wait in the mailbox until the test runs
// the delivery task itself.
class CameraMailboxTest : public CameraSourceTest {
 protected:
  void SetUp() override {
    CameraSourceTest::SetUp();
    // The camera accepts the start but never streams.
    os::FakeCameraRegistry::Instance().SetFailures("cam-a", 0, -16);
    source_.SourceInit();
    source_.ConnectToDeliverySink(&sink_);
    ASSERT_EQ(source_.Start(CameraInfo("cam-a", 64, 48, 30, kVideoI420), nullptr), 0);
  }
  void TearDown() override {
    source_.Stop();
    source_.SourceUninit();
    CameraSourceTest::TearDown();
  }
  std::unique_ptr<CameraCapturerResult> Result(int32_t startId, int marker) {
    auto r = std::make_unique<CameraCapturerResult>();
    r->request = std::make_shared<CameraCapturerRequest>(startId, VideoCaptureSourceInfo());
    r->buffer = webrtc::I420Buffer::Create(64, 48);
    r->buffer->MutableDataY()[0] = static_cast<uint8_t>(marker);
    return r;
  }
  class MarkerSink : public IVideoFrameDeliverySink {
   public:
    void OnFrameIncoming(const VideoDeliveryFrame& f) override {
      markers.push_back(f.GetPlaneData(kPlaneY)[0]);
      if (keep) {
        clones.push_back(f.Clone());
      }
    }
    void OnCursorInfoIncoming(const CursorDeliveryInfo&) override {}
    std::vector<int> markers;
    std::vector<VideoDeliveryFrame*> clones;
    bool keep = false;
  };
  CameraCapturerSource source_;
  MarkerSink sink_;
};

TEST_F(CameraMailboxTest, NewestResultWinsAndOlderOnesGoBackToTheCamera) {
  const int32_t id = static_cast<int32_t>(source_.startId());
  for (int marker = 1; marker <= 3; ++marker) {
    auto r = Result(id, marker);
    source_.OnCameraCaptureResult(r);
    EXPECT_EQ(r != nullptr, marker > 1) << marker;  // the waiting record comes back
  }
  source_.RunResultTask();
  source_.RunResultTask();
  EXPECT_EQ(sink_.markers, std::vector<int>({3}));

  auto stale = Result(id - 1, 9);
  source_.OnCameraCaptureResult(stale);
  source_.RunResultTask();
  EXPECT_EQ(sink_.markers.size(), 1u);
}

TEST_F(CameraMailboxTest, FiveHeldFramesBlockTheSixth) {
  sink_.keep = true;
  const int32_t id = static_cast<int32_t>(source_.startId());
  for (int marker = 1; marker <= 6; ++marker) {
    auto r = Result(id, marker);
    source_.OnCameraCaptureResult(r);
    source_.RunResultTask();
  }
  EXPECT_EQ(sink_.markers.size(), 5u);
  sink_.clones.back()->Release();
  sink_.clones.pop_back();
  auto r = Result(id, 7);
  source_.OnCameraCaptureResult(r);
  source_.RunResultTask();
  EXPECT_EQ(sink_.markers.back(), 7);
  for (VideoDeliveryFrame* f : sink_.clones) {
    f->Release();
  }
}

}  // namespace
}  // namespace zrtc::zxcapture
