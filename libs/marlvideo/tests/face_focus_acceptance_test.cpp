// Face focus end to end over the real capture module: a synthetic camera
// delivers a packaged portrait, the stream graph of a talk's camera stream for
// user 5 runs it through face detection and face focus, and what its sink
// hands out carries the face and the focus rectangle over pixels ffmpeg finds
// unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "beamora/os/fake_camera.h"
#include "beamora/testing/command.h"
#include "beamora/testing/face_pictures.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "capture_harness.h"
#include "marl/video/stream/stream_ids.h"
#include "marl/video/stream/video_stream_manager.h"

namespace marlvideo_test {
namespace {

using namespace std::chrono_literals;
using marl::video::VideoFrame;

constexpr const char* kCamera = "synthetic-face";
constexpr int kTalk = 7;
constexpr int kUser = 5;

// Joins the planes in the order the frame lists them. The bytes are copied, so the result stays
// valid after the frame's own memory is gone. Only plane.len bytes are taken from each plane, so
// two pictures compare byte for byte only if their strides match as well.
std::vector<uint8_t> Planes(const VideoFrame& frame) {
  std::vector<uint8_t> bytes;
  for (const auto& plane : frame.planes) {
    // The frame carries plane addresses as integers, so the value goes through intptr_t before it
    // becomes a pointer.
    const auto* data = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(plane.data));
    bytes.insert(bytes.end(), data, data + plane.len);
  }
  return bytes;
}

void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// ffmpeg's psnr over two raw 1280x720 I420 pictures: the average in dB,
// infinity for equal pictures, -1 when ffmpeg printed none.
double RawPsnr(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Raw video has no header, so size and pixel format stand before each -i. An option placed after
  // an input would apply to the next file instead.
  const auto run = beamora::testing::RunCommand(
      {"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1280x720", "-i",
       a.string(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1280x720", "-i", b.string(), "-lavfi", "psnr", "-f",
       "null", "-"},
      {}, 60s);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  return beamora::testing::PsnrAverage(run.output);
}

class marlvideo_acceptance_face_focus : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_FFMPEG();
    // The face detection needs this cascade from the system's OpenCV data, so its presence is
    // checked before any camera or stream is set up.
    if (!std::filesystem::exists("/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml")) {
      BEAMORA_FIXTURE_UNAVAILABLE("no frontal-face cascade (opencv-data)");
    }
    const auto portrait = beamora::testing::LoadPackagedPicture("astronaut.png");
    if (portrait.Empty()) BEAMORA_FIXTURE_UNAVAILABLE("no packaged portrait (python3-skimage)");
    const auto pasted = beamora::testing::PastedPortrait(portrait);
    // I420 is one block of Y, then U, then V. At 1280x720 that is 921600 + 230400 + 230400 =
    // 1382400 bytes, and Planes() has to give back the same order for the comparison at the end.
    auto still = std::make_shared<std::vector<uint8_t>>(pasted.y);
    still->insert(still->end(), pasted.u.begin(), pasted.u.end());
    still->insert(still->end(), pasted.v.begin(), pasted.v.end());
    m_still = still;
    beamora::os::FakeCameraConfig camera;
    camera.unique_id = kCamera;
    camera.name = "Synthetic Face Camera";
    for (const auto& format : beamora::os::DefaultFakeCameraFormats()) {
      // Offering nothing but 1280-wide I420 keeps a size or colour conversion from changing the
      // pixels that the test later compares.
      if (format.pixel_format == beamora::os::CameraPixelFormat::kI420 && format.width == 1280) {
        camera.formats.push_back(format);
      }
    }
    ASSERT_FALSE(camera.formats.empty());
    camera.still_i420 = m_still;
    camera.still_width = 1280;
    camera.still_height = 720;
    ASSERT_TRUE(UseOnlySyntheticCamera(camera));
    m_manager = std::make_shared<video::VideoStreamManager>(m_harness.frames, m_harness.captureExecutor);
    m_harness.OnLogic([&] { m_manager->Init(); });
  }

  // gtest calls this even when SetUp stopped early, and m_manager is then still null. The order
  // matters: Uninit stops the manager on the logic executor, draining lets queued work finish, and
  // only after the manager is gone can the harness be asked whether anything is still held.
  void TearDown() override {
    if (m_manager) {
      m_harness.OnLogic([&] { m_manager->Uninit(); });
      m_harness.DrainExecutors();
      m_manager.reset();
      EXPECT_TRUE(m_harness.NothingHeld());
    }
    ClearSyntheticCameras();
  }

  CaptureHarness m_harness;
  std::shared_ptr<video::VideoStreamManager> m_manager;
  std::shared_ptr<const std::vector<uint8_t>> m_still;
};

TEST_F(marlvideo_acceptance_face_focus, TheCameraStreamCarriesTheFaceAndItsFocusOverUntouchedPixels) {
  const std::string streamId = video::CameraStreamId(kTalk, kCamera);
  // The mutex and the vectors are declared before the connection, so an ASSERT that leaves the
  // test early destroys the connection first, while what its callback refers to still exists.
  std::mutex mutex;
  std::vector<VideoFrame> records;
  std::vector<uint8_t> lastPixels;
  marl::base::threading::ScopedSignalConnection connection = m_manager->onVideoFrameDelivery->Connect([&](const std::string& id, const VideoFrame& frame) {
    if (id != streamId) return;
    std::lock_guard<std::mutex> lock(mutex);
    records.push_back(frame);
    // The pixels are copied inside the callback because a stored VideoFrame has only the
    // addresses. Keeping just the last picture avoids holding about 1.4 MB for each frame.
    lastPixels = Planes(frame);
  });
  m_harness.OnLogic([&] {
    m_manager->SetFaceDetectEnable(true);
    m_manager->StartCameraCapture(kCamera, {1280, 720, 30});
  });
  ASSERT_EQ(m_harness.OnLogic([&] { return m_manager->StartCameraStream(kTalk, kUser, kCamera); }), streamId);
  marl::video::SubscribeItem item;
  // The subscription goes by the user the stream was started for, not by the stream id. Its
  // 640x360 display has the camera's 16:9 shape, which the aspect check below relies on.
  item.videoId = kUser;
  item.displayWidth = 640;
  item.displayHeight = 360;
  m_harness.OnLogic([&] {
    m_manager->SetFocusSubscribeItem(kTalk, item);
    m_manager->SetCurrentLayout(kTalk, 2);
  });
  // Frames recorded up to here may predate the subscription and the layout. Their count becomes
  // the index of the first frame that is judged, and the wait asks for 20 more beyond it.
  size_t settled = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    settled = records.size();
  }
  ASSERT_TRUE(beamora::testing::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return records.size() >= settled + 20;
      },
      30s));
  m_harness.OnLogic([&] {
    m_manager->StopCameraStream(kTalk, kCamera);
    m_manager->StopCameraCapture(kCamera);
  });
  // Replacing the connection with an empty one ends the delivery to the lambda before the results
  // are read.
  connection = marl::base::threading::ScopedSignalConnection();

  std::vector<VideoFrame> frames;
  std::vector<uint8_t> pixels;
  {
    std::lock_guard<std::mutex> lock(mutex);
    frames.assign(records.begin() + static_cast<std::ptrdiff_t>(settled), records.end());
    pixels = lastPixels;
  }
  ASSERT_GE(frames.size(), 20u);
  for (const auto& frame : frames) {
    EXPECT_EQ(frame.width, 1280);
    EXPECT_EQ(frame.height, 720);
    // An ASSERT, because the next line indexes the first face.
    ASSERT_EQ(frame.faceInfos.size(), 1u);
    const auto face = frame.faceInfos[0].faceRoi;
    // The portrait's face in the pasted picture, as the detector tests find it.
    EXPECT_GT(face.left, 500);
    EXPECT_LT(face.right, 900);
    EXPECT_GT(face.top, 150);
    EXPECT_LT(face.bottom, 500);
    EXPECT_EQ(frame.focusMode, marl::video::FocusMode::FaceFocus);
    const auto rect = frame.renderRect;
    EXPECT_LE(rect.left, face.left);
    EXPECT_LE(rect.top, face.top);
    EXPECT_GE(rect.right, face.right);
    EXPECT_GE(rect.bottom, face.bottom);
    // Cross-multiplied 16:9 without division: 1280 x 9 equals 720 x 16. One pixel of width changes
    // the difference by 9 and one of height by 16, so the tolerance covers a single pixel of
    // rounding.
    EXPECT_NEAR((rect.right - rect.left) * 9, (rect.bottom - rect.top) * 16, 16);
  }

  // The pixels reach the sink as the camera delivered them.
  beamora::testing::TempDir dir("marlvideo_face_focus");
  // Equal sizes come first, since ffmpeg would cut raw files of other lengths into pictures at the
  // wrong places.
  ASSERT_EQ(pixels.size(), m_still->size());
  Write(dir.path / "delivered.yuv", pixels);
  Write(dir.path / "camera.yuv", *m_still);
  // Equal pictures give infinity and pass, while the -1 for a missing result fails.
  EXPECT_GE(RawPsnr(dir.path / "delivered.yuv", dir.path / "camera.yuv"), 60.0);
}

}  // namespace
}  // namespace marlvideo_test
