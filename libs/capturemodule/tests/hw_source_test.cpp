/*
 * Drives a DataHWCapturerSource through real capture sessions whose backend is replaced by a fake.
 * The factory given to the source builds a session, the session's own factory builds a
 * FakeScreenDup, and the fake posts its reports to the session's work handler. What the source
 * makes of them arrives at two sinks, Recorder for frames and cursors and the event sink for
 * failures and area changes. Deliveries come from another thread, so the tests wait for a count
 * and then read the Recorder under its mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "capture_test_support.h"
#include "zxcapture/hwcapture/capture_session.h"
#include "zxcapture/hwcapture/data_hw_capturer_source.h"

namespace zrtc::zxcapture {
namespace {

namespace os = beamora::os;
using hwcapture::Frame;

// A backend that produces frames and cursor images when the test says so.
class FakeScreenDup final : public hwcapture::ScreenDupPixelbuffer {
 public:
  // The base class gets a copy of h before the member takes it by move; both need the handler.
  FakeScreenDup(const hwcapture::CaptureConfig& c, hwcapture::CaptureCallback* cb,
                std::shared_ptr<hwcapture::WorkHandler> h)
      : ScreenDupPixelbuffer(c, cb, h), callback(cb), handler(std::move(h)) {}
  bool Init() override { return true; }
  // A refused start may still have produced a frame.
  bool StartCapture() override {
    if (!startResult) Produce(1);
    return startResult;
  }
  bool StopCapture() override { return true; }
  bool SetFrameRate(int) override { return true; }
  bool CanPassThrough() override { return true; }
  Frame GetCursorImage() override { return cursorImage; }
  hwcapture::CursorInfo GetCursorInfo() override { return cursorInfo; }

  void Produce(uint8_t blue) {
    auto b = os::PixelBuffer::Create(64, 32, os::kPixelBGRA);
    b->base()[0] = blue;
    {
      // The frame must be in pending_ before the notice is posted, because the notice carries no
      // frame. The lock covers only the store and is released before the post.
      std::lock_guard<std::mutex> lock(mutex_);
      pending_ = hwcapture::WrapPixelbuffer(b, 0, 0);
    }
    handler->Post([cb = callback] { cb->OnFrameAvailable(nullptr); });
  }

  hwcapture::CaptureCallback* callback;
  std::shared_ptr<hwcapture::WorkHandler> handler;
  // These members have no lock. A test fills them before it posts the report that makes them
  // matter, and startResult is set while the backend is being built.
  Frame cursorImage;
  hwcapture::CursorInfo cursorInfo;
  bool startResult = true;
};

// Keeps the formats of the frames in order, but the plane facts of the latest frame only.
struct Recorder final : public IVideoFrameDeliverySink {
  void OnFrameIncoming(const VideoDeliveryFrame& f) override {
    std::lock_guard<std::mutex> lock(m);
    formats.push_back(f.GetFormat());
    memoryType = f.GetMemoryType();
    planes = f.GetPlaneCount();
    y = f.GetPlaneData(kPlaneY) != nullptr;
    uv = f.GetPlaneData(kPlaneUV) != nullptr;
    packed = f.GetPlaneData(kPlanePacked) != nullptr;
  }
  void OnCursorInfoIncoming(const CursorDeliveryInfo& c) override {
    std::lock_guard<std::mutex> lock(m);
    cursorShape.push_back(c.IsShapeChanged());
    // A report without image data leaves the last byte seen in place; -1 means that no image has
    // come yet.
    if (c.GetData()) cursorFirstByte = c.GetData()[0];
  }
  // Takes m itself, so a caller that already holds m would lock it twice.
  size_t FrameCount() {
    std::lock_guard<std::mutex> lock(m);
    return formats.size();
  }
  std::mutex m;
  std::vector<VideoRawDataType> formats;
  int memoryType = 0, planes = 0;
  bool y = false, uv = false, packed = false;
  std::vector<bool> cursorShape;
  int cursorFirstByte = -1;
};

class HwSourceTest : public ::testing::Test {
 protected:
  // The lambdas run only when a session is started, by which time the members declared before
  // source_ exist. backend_ is overwritten by each new session and so names the newest one.
  HwSourceTest()
      : source_([this] {
          auto session = std::make_unique<hwcapture::CaptureSession>(
              [this](const hwcapture::CaptureConfig& c, hwcapture::CaptureCallback* cb,
                     std::shared_ptr<hwcapture::WorkHandler> h) {
                auto b = std::make_shared<FakeScreenDup>(c, cb, std::move(h));
                backend_ = b;
                return b;
              });
          // A bare pointer: the session itself goes to the source, which may destroy it on a
          // restart or stop.
          sessions_.push_back(session.get());
          return session;
        }) {
    source_.ConnectToDeliverySink(&sink_);
  }

  static VideoCaptureSourceInfo Info(int32_t rawType, bool cursorSplit = true) {
    VideoCaptureSourceInfo info;
    info.sourceType = kCaptureSourceData;
    info.format.hardware = true;
    info.format.rawType = static_cast<VideoRawDataType>(rawType);
    info.format.frameRate = 30;
    info.screen.target = 5;
    info.screen.cursorSplit = cursorSplit;
    return info;
  }

  std::shared_ptr<FakeScreenDup> backend_;
  // Every session made, in order (compared only once destroyed).
  std::vector<hwcapture::CaptureSession*> sessions_;
  // The sinks outlive the source, whose end joins the session thread that
  // reports to them.
  Recorder sink_;
  testing::RecordingEventSink events_;
  DataHWCapturerSource source_;
};

TEST(HwSourceConfigTest, RawTypesMapToFormats) {
  struct Case {
    int raw;
    uint32_t code;
  };
  // Raw types 0 and 4 share a code, while 10 and 20 get code 0. The other settings do not depend
  // on the raw type: even with code 0 the config has type 3 and a pool of 5.
  for (const Case c : {Case{0, 0x59553132}, Case{4, 0x59553132}, Case{5, 0x42413234}, Case{10, 0}, Case{11, 0x4E563132},
                       Case{13, 0x41523234}, Case{20, 0}}) {
    VideoCaptureSourceInfo info;
    info.format.rawType = static_cast<VideoRawDataType>(c.raw);
    info.format.hardware = true;
    info.screen.cursorSplit = true;
    const hwcapture::CaptureConfig config = DataHWCapturerSource::ConfigFor(info);
    EXPECT_EQ(config.format, c.code) << c.raw;
    EXPECT_EQ(config.type, 3u);
    EXPECT_EQ(config.poolSize, 5);
    EXPECT_EQ(config.repeatIntervalMs, 300);
    // cursorSplit was set above, and the config then leaves the cursor out of the picture.
    EXPECT_FALSE(config.showsCursor);
  }
}

TEST_F(HwSourceTest, ConvertedFramesExposeTheirPlanes) {
  ASSERT_EQ(source_.Start(Info(11), &events_), 0);
  // The fake produces BGRA buffers, so a delivered format of 11 with two planes shows that the
  // frame was converted on its way.
  backend_->Produce(1);
  ASSERT_TRUE(testing::WaitFor([&] { return sink_.FrameCount() >= 1; }));
  std::lock_guard<std::mutex> lock(sink_.m);
  EXPECT_EQ(sink_.formats.front(), 11);
  EXPECT_EQ(sink_.memoryType, 2004);
  EXPECT_EQ(sink_.planes, 2);
  EXPECT_TRUE(sink_.y);
  EXPECT_TRUE(sink_.uv);
}

TEST_F(HwSourceTest, TheNewestFrameIsOfferedAgainWhileTheScreenIsStill) {
  ASSERT_EQ(source_.Start(Info(5), &events_), 0);
  // The only frame produced. A second delivery must be a repeat of it, and the wait of 1500 ms
  // leaves room for five periods of 300 ms.
  backend_->Produce(1);
  // Repeated every 300 ms.
  ASSERT_TRUE(testing::WaitFor([&] { return sink_.FrameCount() >= 2; }, std::chrono::milliseconds(1500)));
  std::lock_guard<std::mutex> lock(sink_.m);
  EXPECT_EQ(sink_.formats.front(), kVideoARGB);
  EXPECT_TRUE(sink_.packed);
}

TEST_F(HwSourceTest, CursorImageIsConvertedInACopy) {
  ASSERT_EQ(source_.Start(Info(5), &events_), 0);
  auto pixels = std::make_shared<std::vector<uint8_t>>(4 * 4 * 4, 0);
  (*pixels)[0] = 0x11;  // blue
  (*pixels)[2] = 0x33;  // red
  auto* mb = new hwcapture::MemoryBuffer();
  mb->size = 152;
  mb->type = 1;
  mb->format = hwcapture::kFormatBA24;
  mb->width = mb->height = 4;
  mb->planeCount = 1;
  // The sizes match 4 x 4 pixels of 4 bytes: 64 bytes in all, 16 in a row.
  mb->planes[0] = {pixels->data(), 64, 16, 0};
  // The deleter holds pixels, so the bytes that the plane points to live as long as the frame. mb
  // stays readable to the end of the test because backend_ keeps this frame.
  backend_->cursorImage = Frame(mb, [pixels](hwcapture::GraphicBuffer* g) {
    delete static_cast<hwcapture::MemoryBuffer*>(g);
  });
  backend_->cursorInfo.valid = 1;
  auto* callback = backend_->callback;
  // Both reports go through the handler, so they run in this order. Their last argument says
  // whether the image changed, which gives the shape flags true, then false.
  backend_->handler->Post([callback] { callback->OnCursorChanged(nullptr, true, true); });
  backend_->handler->Post([callback] { callback->OnCursorChanged(nullptr, true, false); });
  ASSERT_TRUE(testing::WaitFor([&] {
    std::lock_guard<std::mutex> lock(sink_.m);
    return sink_.cursorShape.size() >= 2;
  }));
  std::lock_guard<std::mutex> lock(sink_.m);
  EXPECT_EQ(sink_.cursorShape, (std::vector<bool>{true, false}));
  // Byte 0 went in as 0x11 and byte 2 as 0x33; seeing 0x33 first means that red and blue were
  // swapped in the delivered data.
  EXPECT_EQ(sink_.cursorFirstByte, 0x33);  // red first
  EXPECT_EQ((*pixels)[0], 0x11);           // the session's image is untouched
  EXPECT_EQ(mb->format, hwcapture::kFormatBA24);
}

TEST_F(HwSourceTest, RestartIgnoresTheOldSessionAndFailuresAreReported) {
  ASSERT_EQ(source_.Start(Info(5), &events_), 0);
  // Holding the first backend keeps its address in use, so the comparison below cannot be fooled
  // by a new object at the same place.
  std::shared_ptr<FakeScreenDup> first = backend_;
  ASSERT_EQ(source_.Start(Info(5), &events_), 0);
  EXPECT_NE(backend_, first);
  backend_->callback->OnCaptureStatusChanged(nullptr, 1);
  EXPECT_TRUE(testing::WaitFor([&] { return events_.failed.load() == 1; }));
  EXPECT_EQ(source_.SetFilterHandles(nullptr, 0), -1);
  EXPECT_EQ(source_.Stop(), 0);
  // With the session gone, a second Stop and a change of frame rate both answer -1.
  EXPECT_EQ(source_.Stop(), -1);
  EXPECT_EQ(source_.UpdateCaptureFrameRate(10), -1);
}

TEST_F(HwSourceTest, AreaReportsReachTheSinkFromEverySession) {
  ASSERT_EQ(source_.Start(Info(5), &events_), 0);
  ASSERT_EQ(source_.Start(Info(5), &events_), 0);
  ASSERT_EQ(sessions_.size(), 2u);
  // A report of the replaced session still describes the captured display.
  source_.OnCaptureAreaChanged(sessions_[0], 0, 0, 64, 32);
  // The source was called on this thread, so the count is read without waiting.
  EXPECT_EQ(events_.rectChanges.load(), 1);
  // A session made after a stop reports its area whatever address it got.
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(source_.Stop(), 0);
    ASSERT_EQ(source_.Start(Info(5), &events_), 0);
    // Taken after Start and before the post, so the wait below counts the new report alone.
    const int before = events_.rectChanges.load();
    // The round number is the x of the area. Round 0 repeats the rectangle already reported above,
    // and it must still be counted.
    backend_->handler->Post([cb = backend_->callback, round] { cb->OnCaptureAreaChanged(nullptr, round, 0, 64, 32); });
    EXPECT_TRUE(testing::WaitFor([&] { return events_.rectChanges.load() == before + 1; })) << round;
  }
}

TEST(HwSourceStartTest, ARefusedStartEndsItsSessionOutsideTheLock) {
  // The refused session's frame reaches the source on the session's thread,
  // which the session's end joins.
  auto* source = new DataHWCapturerSource([] {
    return std::make_unique<hwcapture::CaptureSession>(
        [](const hwcapture::CaptureConfig& c, hwcapture::CaptureCallback* cb, std::shared_ptr<hwcapture::WorkHandler> h) {
          auto b = std::make_shared<FakeScreenDup>(c, cb, std::move(h));
          // StartCapture now posts a frame before it answers false, so a callback may be under way
          // while Start gives the session up.
          b->startResult = false;
          return b;
        });
  });
  testing::RecordingEventSink events;
  VideoCaptureSourceInfo info;
  info.sourceType = kCaptureSourceData;
  info.format.hardware = true;
  info.format.rawType = kVideoARGB;
  info.screen.target = 5;
  for (int round = 0; round < 5; ++round) {
    // Shared with the detached thread, so the promise survives this function if Start never
    // returns.
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> result = done->get_future();
    // Start runs on a thread of its own because a deadlock between its lock and the session's join
    // would otherwise hang the test; the wait below gives it 5 seconds.
    std::thread([source, &events, info, done] { done->set_value(source->Start(info, &events)); }).detach();
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "Start did not return, round " << round;
      return;  // the source stays stuck; it is left behind
    }
    EXPECT_EQ(result.get(), -1);
  }
  // Reached only when all five calls of Start have returned, so no thread is still using the
  // source.
  delete source;
}

TEST(HwSourceEnvTest, OnlyZeroDisablesTheStreamBackend) {
  setenv("HWCAPTURE_ENABLE_SCK", "0", 1);
  EXPECT_FALSE(hwcapture::StreamBackendEnabled());
  // The value is compared as text: "00" is also zero as a number, yet it leaves the backend
  // enabled. The answer follows the environment within one process, so it is not kept from the
  // first call.
  setenv("HWCAPTURE_ENABLE_SCK", "00", 1);
  EXPECT_TRUE(hwcapture::StreamBackendEnabled());
  setenv("HWCAPTURE_ENABLE_SCK", "", 1);
  EXPECT_TRUE(hwcapture::StreamBackendEnabled());
  unsetenv("HWCAPTURE_ENABLE_SCK");
  EXPECT_TRUE(hwcapture::StreamBackendEnabled());
}

}  // namespace
}  // namespace zrtc::zxcapture
