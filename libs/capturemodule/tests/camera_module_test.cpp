#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "capture_test_support.h"
#include "modules/video_capture/video_capture_linux.h"
#include "modules/video_capture/video_capture_impl.h"
#include "rtckit/rtc_base/ref_counted_object.h"

namespace webrtc::videocapturemodule {
namespace {

class TestModule : public VideoCaptureImpl {};

class FrameCounter : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame& frame) override {
    ++frames;
    width = frame.width();
    height = frame.height();
    const I420BufferInterface* b = frame.video_frame_buffer()->GetI420();
    topLeftY = b->DataY()[0];
    bottomRightY = b->DataY()[(b->height() - 1) * b->StrideY() + b->width() - 1];
  }
  int frames = 0;
  int width = 0;
  int height = 0;
  int topLeftY = 0;
  int bottomRightY = 0;
};

class CameraModuleTest : public ::testing::Test {
 protected:
  CameraModuleTest() : module(rtc::make_ref_counted<TestModule>()) { module->RegisterCallback(&sink); }
  rtc::scoped_refptr<rtc::RefCountedObject<TestModule>> module;
  FrameCounter sink;
};

TEST_F(CameraModuleTest, OddSizedPictureIsCroppedToEven) {
  std::vector<uint8_t> i420(CalcBufferSize(VideoType::kI420, 641, 481), 100);
  EXPECT_EQ(module->IncomingFrame(i420.data(), i420.size(), 641, 481, VideoType::kI420, false, 0), 0);
  EXPECT_EQ(sink.width, 640);
  EXPECT_EQ(sink.height, 480);
}

TEST_F(CameraModuleTest, WrongLengthAndUnknownTypeAreDropped) {
  std::vector<uint8_t> yuy2(640 * 480 * 2 - 1, 0);
  EXPECT_EQ(module->IncomingFrame(yuy2.data(), yuy2.size(), 640, 480, VideoType::kYUY2, false, 0), -1);
  EXPECT_EQ(module->IncomingFrame(yuy2.data(), yuy2.size(), 640, 480, VideoType::kUnknown, false, 0), -1);
  EXPECT_EQ(sink.frames, 0);
}

TEST_F(CameraModuleTest, JpegWithoutEndMarkerIsRepairedInACopy) {
  std::vector<uint8_t> jpeg = zrtc::zxcapture::testing::EncodeQuadrantJpeg(64, 32);
  ASSERT_TRUE(HasJpegEndMarker(jpeg.data(), jpeg.size()));
  jpeg[jpeg.size() - 2] = 0x00;
  jpeg[jpeg.size() - 1] = 0x00;
  ASSERT_FALSE(HasJpegEndMarker(jpeg.data(), jpeg.size()));
  const std::vector<uint8_t> original = jpeg;
  EXPECT_EQ(module->IncomingFrame(jpeg.data(), jpeg.size(), 64, 32, VideoType::kMJPEG, true, 0), 0);
  EXPECT_EQ(jpeg, original);  // the camera's buffer is never written
  EXPECT_EQ(sink.frames, 1);
  EXPECT_NEAR(sink.topLeftY, 76, 12);        // red, full range
  EXPECT_NEAR(sink.bottomRightY, 255, 12);   // white

  const uint8_t notJpeg[4] = {0x12, 0x34, 0xFF, 0xD9};
  EXPECT_EQ(module->IncomingFrame(notJpeg, sizeof(notJpeg), 64, 32, VideoType::kMJPEG, true, 0), -1);
}

TEST_F(CameraModuleTest, NoSinkAfterDeregistration) {
  std::vector<uint8_t> i420(CalcBufferSize(VideoType::kI420, 64, 48), 0);
  module->DeregisterCallback();
  module->IncomingFrame(i420.data(), i420.size(), 64, 48, VideoType::kI420, false, 0);
  EXPECT_EQ(sink.frames, 0);
}

TEST_F(CameraModuleTest, IncomingFrameLineEveryThirtyFrames) {
  std::vector<uint8_t> i420(CalcBufferSize(VideoType::kI420, 64, 48), 0);
  zrtc::zxcapture::testing::LogCollector log;
  for (int i = 0; i < 60; ++i) {
    module->IncomingFrame(i420.data(), i420.size(), 64, 48, VideoType::kI420, false, 0);
  }
  EXPECT_EQ(log.Count("Video Capture Incoming Frame, VideoType=1"), 2);
}

TEST(CameraFrameRateTest, NearestRangeMaximumFirstOfEqualWins) {
  beamora::os::CameraFormat format;
  format.frame_rates = {{1, 30}, {1, 60}};
  EXPECT_EQ(ChooseCameraFrameRate(format, 45), 30);
  EXPECT_EQ(ChooseCameraFrameRate(format, 50), 60);
  EXPECT_EQ(ChooseCameraFrameRate(format, 5), 30);
}

}  // namespace
}  // namespace webrtc::videocapturemodule
