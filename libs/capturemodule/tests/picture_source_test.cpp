#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_test_support.h"
#include "zxcapture/video/capture_thread_cache.h"
#include "zxcapture/video/picture/jpeg_file_reader.h"
#include "zxcapture/video/picture/picture_capturer_source.h"
#include "zxcapture/video/picture/picture_capturer_wrapper.h"
#include "zxcapture/video_capture_interface.h"

namespace zrtc::zxcapture {
namespace {

class PixelSink : public IVideoFrameDeliverySink {
 public:
  void OnFrameIncoming(const VideoDeliveryFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++frames;
    format = frame.GetFormat();
    width = frame.GetWidth();
    height = frame.GetHeight();
    if (format == kVideoARGB) {
      const uint8_t* p = frame.GetPlaneData(kPlanePacked);
      const int stride = frame.GetPlaneStride(kPlanePacked);
      topLeft = {p[4 * 4 + 2], p[4 * 4 + 1], p[4 * 4]};  // B, G, R in memory
      const uint8_t* br = p + (height - 5) * stride + (width - 5) * 4;
      bottomRight = {br[2], br[1], br[0]};
    } else {
      topLeft = {frame.GetPlaneData(kPlaneY)[4 * frame.GetPlaneStride(kPlaneY) + 4], 0, 0};
      bottomRight = {frame.GetPlaneData(kPlaneY)[(height - 5) * frame.GetPlaneStride(kPlaneY) + width - 5], 0, 0};
    }
  }
  void OnCursorInfoIncoming(const CursorDeliveryInfo&) override {}
  int Frames() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }
  struct Rgb {
    int r, g, b;
  };
  std::mutex mutex;
  int frames = 0;
  VideoRawDataType format = kVideoUnknown;
  int width = 0;
  int height = 0;
  Rgb topLeft{}, bottomRight{};
};

VideoCaptureSourceInfo PictureInfo(const std::string& path, int fps, VideoRawDataType type) {
  VideoCaptureSourceInfo info;
  info.sourceType = kCaptureSourcePicture;
  info.picture.path.Set(path.data(), static_cast<int32_t>(path.size()));
  info.format.Set(0, 0, fps, type);
  return info;
}

class PictureSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jpegPath = testing::WriteTempFile("picture.jpg", testing::EncodeQuadrantJpeg(96, 64));
    ASSERT_EQ(IVideoCaptureSource::CreatePictureCapturerInstance(source), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->ConnectToDeliverySink(&sink), 0);
  }
  void TearDown() override {
    if (source != nullptr) {
      source->Stop();
      EXPECT_EQ(IVideoCaptureSource::DestroyInstance(source), 0);
    }
    std::remove(jpegPath.c_str());
  }
  std::string jpegPath;
  IVideoCaptureSource* source = nullptr;
  PixelSink sink;
};

TEST_F(PictureSourceTest, ArgbDeliveryShowsThePictureFromTheFirstFrame) {
  ASSERT_EQ(source->Start(PictureInfo(jpegPath, 25, kVideoARGB), nullptr), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return sink.Frames() >= 1; }));
  std::lock_guard<std::mutex> lock(sink.mutex);
  EXPECT_EQ(sink.format, kVideoARGB);
  EXPECT_EQ(sink.width, 96);
  EXPECT_EQ(sink.height, 64);
  EXPECT_NEAR(sink.topLeft.r, 255, 24);
  EXPECT_NEAR(sink.topLeft.g, 0, 24);
  EXPECT_NEAR(sink.topLeft.b, 0, 24);
  EXPECT_NEAR(sink.bottomRight.r, 255, 24);
  EXPECT_NEAR(sink.bottomRight.g, 255, 24);
  EXPECT_NEAR(sink.bottomRight.b, 255, 24);
}

TEST_F(PictureSourceTest, I420DeliveryRepeatsAtTheFrameRate) {
  ASSERT_EQ(source->Start(PictureInfo(jpegPath, 25, kVideoI420), nullptr), 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::WaitFor([&] { return sink.Frames() >= 10; }, std::chrono::seconds(10)));
  const double seconds = std::chrono::duration<double>(beamora::testing::Measured("10 pictures at 25 fps", start)).count();
  // The capture thread repeats on real time: never sooner than the rate, and
  // the upper bound only tells 25 fps from the one picture a second of an
  // unread rate (9 s), however loaded the machine.
  EXPECT_GT(seconds, 0.3);
  EXPECT_LT(seconds, 6.0);
  std::lock_guard<std::mutex> lock(sink.mutex);
  EXPECT_EQ(sink.format, kVideoI420);
  EXPECT_NEAR(sink.topLeft.r, 76, 16);       // Y of red, full range as decoded
  EXPECT_NEAR(sink.bottomRight.r, 255, 16);  // Y of white
}

TEST_F(PictureSourceTest, UnloadableFilesFailWithMinusTwo) {
  testing::LogCollector log;
  EXPECT_EQ(source->Start(PictureInfo("/nonexistent/picture.jpg", 25, kVideoI420), nullptr), -2);
  EXPECT_EQ(log.Count("Jpeg File Reader Could not open input file for reading: /nonexistent/picture.jpg"), 1);
  EXPECT_EQ(log.Count("Picture Capturer Raw Start Failed For Load JPEG File Failed, Path len(24): "
                      "/nonexistent/picture.jpg"),
            1);
  EXPECT_EQ(log.Count("Picture Capturer Wrapper Start Capture Failed For Capturer Raw Start Failed"), 1);

  const std::string text = testing::WriteTempFile("not_a.jpg", std::vector<uint8_t>(100, 'x'));
  EXPECT_EQ(source->Start(PictureInfo(text, 25, kVideoI420), nullptr), -2);
  std::remove(text.c_str());

  EXPECT_EQ(source->Start(PictureInfo("", 25, kVideoI420), nullptr), -2);
  EXPECT_EQ(log.Count("Picture Capturer Raw Start Failed For JPEG File Len <= 0"), 1);

  // A file above the size bound is refused before it is read.
  const std::string huge = testing::WriteTempFile("huge.jpg", testing::EncodeQuadrantJpeg(16, 16));
  ASSERT_EQ(::truncate(huge.c_str(), JpegFileReader::kMaxFileBytes + 1), 0);
  EXPECT_EQ(source->Start(PictureInfo(huge, 25, kVideoI420), nullptr), -2);
  std::remove(huge.c_str());
  EXPECT_EQ(sink.Frames(), 0);
}

TEST_F(PictureSourceTest, NewPathWhileRunningDecodesTheNewFile) {
  ASSERT_EQ(source->Start(PictureInfo(jpegPath, 30, kVideoI420), nullptr), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return sink.Frames() >= 1; }));
  const std::string other = testing::WriteTempFile("other.jpg", testing::EncodeQuadrantJpeg(48, 32));
  ASSERT_EQ(source->Start(PictureInfo(other, 30, kVideoI420), nullptr), 0);
  ASSERT_TRUE(testing::WaitFor([&] {
    std::lock_guard<std::mutex> lock(sink.mutex);
    return sink.width == 48;
  }));
  std::remove(other.c_str());
}

TEST_F(PictureSourceTest, QualityReportCountsFramesWithoutSize) {
  zxCapture_SetTimeInterval(200);
  ASSERT_EQ(source->Start(PictureInfo(jpegPath, 30, kVideoI420), nullptr), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return sink.Frames() >= 20; }));
  char buffer[512];
  int length = 0;
  zxCapture_GetQuality(buffer, sizeof(buffer), length);
  zxCapture_SetTimeInterval(0);
  const std::string report(buffer);
  EXPECT_NE(report.find("\"height\":0,\"id\":0,\"name\":\"picture_collect\",\"width\":0"), std::string::npos)
      << report;
}

TEST(PictureTimerTest, IntervalFollowsTheFrameRate) {
  const std::string path = testing::WriteTempFile("timer.jpg", testing::EncodeQuadrantJpeg(16, 16));
  struct NullCallback : PictureCapturerResultCallback {
    void OnPictureCaptureResult(std::unique_ptr<PictureCapturerResult>&) override {}
    void OnPictureCaptureFailed(int32_t, int32_t) override {}
  } callback;
  PictureCapturerWrapper timer(&callback);
  for (auto [fps, interval] : {std::pair{0, 1000}, {1, 1000}, {25, 40}, {2000, 1000}}) {
    ASSERT_EQ(timer.Start(1, PictureInfo(path, fps, kVideoI420)), 0);
    EXPECT_EQ(timer.interval(), interval) << fps;
    EXPECT_TRUE(timer.registered());
  }
  timer.Stop();
  EXPECT_FALSE(timer.registered());
  timer.Uninit();
  std::remove(path.c_str());
}

TEST(PictureFactoryTest, PostKindIsNotOfferedAndNullIsRefused) {
  IVideoCaptureSource* s = reinterpret_cast<IVideoCaptureSource*>(0x1);
  EXPECT_EQ(IVideoCaptureSource::CreatePostCapturerInstance(s), -1);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(IVideoCaptureSource::DestroyInstance(s), -1);
  s = nullptr;
  EXPECT_EQ(IVideoCaptureSource::CreateDataCapturerInstance(s), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(IVideoCaptureSource::DestroyInstance(s), 0);

  IVideoCaptureSource* camera = nullptr;
  ASSERT_EQ(IVideoCaptureSource::CreateCameraCapturerInstance(camera), 0);
  IVideoCaptureSource* kept = camera;
  EXPECT_EQ(IVideoCaptureSource::DestroyInstance(camera), 0);
  EXPECT_EQ(camera, kept);  // the caller clears its variable
}

TEST(PictureFactoryTest, KindsReuseOnlyTheirOwnThreads) {
  zxCaptureSourceThreadCache::Instance().ShutdownForTesting();  // empty idle lists
  IVideoCaptureSource* camera = nullptr;
  ASSERT_EQ(IVideoCaptureSource::CreateCameraCapturerInstance(camera), 0);
  rtc::Thread* cameraThread = static_cast<VideoCapturerSourceProxy*>(camera)->source()->thread();
  ASSERT_EQ(IVideoCaptureSource::DestroyInstance(camera), 0);

  IVideoCaptureSource* picture = nullptr;
  ASSERT_EQ(IVideoCaptureSource::CreatePictureCapturerInstance(picture), 0);
  EXPECT_NE(static_cast<VideoCapturerSourceProxy*>(picture)->source()->thread(), cameraThread);
  IVideoCaptureSource* again = nullptr;
  ASSERT_EQ(IVideoCaptureSource::CreateCameraCapturerInstance(again), 0);
  EXPECT_EQ(static_cast<VideoCapturerSourceProxy*>(again)->source()->thread(), cameraThread);
  EXPECT_EQ(IVideoCaptureSource::DestroyInstance(again), 0);
  EXPECT_EQ(IVideoCaptureSource::DestroyInstance(picture), 0);
}

}  // namespace
}  // namespace zrtc::zxcapture
