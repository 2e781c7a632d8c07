/*
 * Checks camera enumeration, opening and streaming against synthetic cameras held in a
 * process-wide registry, so no real device is needed. A typical test adds a camera, opens it by
 * id, configures a format, starts it with a callback and waits for samples to arrive. The callback
 * runs apart from the test body, so what they share is atomic or guarded by a mutex until Stop has
 * returned. As the registry outlives a test, the fixture clears it before and after. The last test
 * needs a fresh process, because it checks what an environment variable does to the registry at
 * startup.
 */
#include <fcntl.h>
#include <linux/videodev2.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "beamora/os/camera_device.h"
#include "beamora/os/fake_camera.h"
#include "beamora/testing/wait.h"
#include "libyuv/convert.h"
#include "libyuv/video_common.h"

// POSIX leaves the declaration of this variable to the program; the last test copies it for its
// child process.
extern char** environ;

namespace {

using beamora::os::CameraPixelFormat;
using beamora::os::CameraSample;
using beamora::os::FakeCameraRegistry;
using beamora::os::FakeCameraConfig;
using beamora::os::FakePatternColor;
using namespace std::chrono_literals;

// V4L2 and this enum name the same bytes differently. V4L2_PIX_FMT_BGR24 lies in memory as B, G, R
// and maps to kRGB24, and V4L2_PIX_FMT_XBGR32 lies as B, G, R, X and maps to kARGB. Pairing the
// formats by similar names would swap colours.
TEST(CameraPixelFormatTest, FourccsMapByTheirByteOrder) {
  const struct {
    uint32_t fourcc;
    CameraPixelFormat expected;
  } cases[] = {
      {V4L2_PIX_FMT_YUYV, CameraPixelFormat::kYUY2},   {V4L2_PIX_FMT_UYVY, CameraPixelFormat::kUYVY},
      {V4L2_PIX_FMT_NV12, CameraPixelFormat::kNV12},   {V4L2_PIX_FMT_NV21, CameraPixelFormat::kNV21},
      {V4L2_PIX_FMT_YUV420, CameraPixelFormat::kI420}, {V4L2_PIX_FMT_YVU420, CameraPixelFormat::kYV12},
      {V4L2_PIX_FMT_MJPEG, CameraPixelFormat::kMJPEG}, {V4L2_PIX_FMT_JPEG, CameraPixelFormat::kMJPEG},
      {V4L2_PIX_FMT_BGR24, CameraPixelFormat::kRGB24}, {V4L2_PIX_FMT_XRGB32, CameraPixelFormat::kBGRA},
      {V4L2_PIX_FMT_ARGB32, CameraPixelFormat::kBGRA}, {V4L2_PIX_FMT_XBGR32, CameraPixelFormat::kARGB},
      {V4L2_PIX_FMT_RGB565, CameraPixelFormat::kRGB565},
      // A, B, G, R and R, G, B have no converter format: not offered at all.
      {V4L2_PIX_FMT_BGRA32, CameraPixelFormat::kUnknown}, {V4L2_PIX_FMT_RGB24, CameraPixelFormat::kUnknown},
      {V4L2_PIX_FMT_H264, CameraPixelFormat::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(beamora::os::CameraPixelFormatFromFourcc(c.fourcc), c.expected) << std::hex << c.fourcc;
  }
}

// Gives a test an empty, enabled registry with the real devices hidden, so that camera counts and
// indexes do not depend on the machine.
class FakeCameraTest : public testing::Test {
 protected:
  void SetUp() override {
    registry().Clear();
    registry().SetEnabled(true);
    registry().SetHideRealDevices(true);
  }
  void TearDown() override {
    registry().Clear();
    // Tests outside this fixture share the registry, so it is left empty and switched off.
    registry().SetEnabled(false);
  }
  static FakeCameraRegistry& registry() { return FakeCameraRegistry::Instance(); }

  // Sets the id and name and leaves the formats unset, which makes the camera offer
  // DefaultFakeCameraFormats().
  static FakeCameraConfig CameraConfig(const std::string& id) {
    FakeCameraConfig spec;
    spec.unique_id = id;
    spec.name = "Camera " + id;
    return spec;
  }
};

// Collects samples converted to I420, as a camera consumer would.
struct Collector {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> frames;  // I420, tight
  std::vector<uint32_t> sequences;
  std::vector<CameraSample> samples;  // data pointers are not valid after the call
  // The bytes themselves are copied here, since the data pointers kept in samples are dead once
  // the callback returns.
  std::vector<std::vector<uint8_t>> raw;
  // Raised last, after the vectors have their new entry: whoever reads 3 here can count on three
  // entries in each vector. Being atomic, it can be polled without the mutex.
  std::atomic<int> count{0};
  int convert_failures = 0;

  void operator()(const CameraSample& s) {
    const int w = s.width, h = s.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Chroma planes are halved in both directions, rounding up for odd sizes. 640x480 needs 307200
    // bytes of Y and twice 320 * 240 = 76800 for U and V, 460800 in all.
    std::vector<uint8_t> i420(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    uint32_t fourcc = 0;
    switch (s.pixel_format) {
      case CameraPixelFormat::kYUY2: fourcc = libyuv::FOURCC_YUY2; break;
      case CameraPixelFormat::kNV12: fourcc = libyuv::FOURCC_NV12; break;
      case CameraPixelFormat::kI420: fourcc = libyuv::FOURCC_I420; break;
      case CameraPixelFormat::kMJPEG: fourcc = libyuv::FOURCC_MJPG; break;
      // Other formats keep the code 0, which libyuv refuses, so such a sample is counted as a
      // conversion failure.
      default: break;
    }
    // Converts before taking the mutex, to hold it briefly. The length passed is bytes_used
    // because an MJPEG picture is shorter than its buffer.
    const int r = libyuv::ConvertToI420(s.data, s.bytes_used, i420.data(), w, i420.data() + w * h, cw,
                                        i420.data() + w * h + cw * ch, cw, 0, 0, w, h, w, h, libyuv::kRotate0, fourcc);
    std::lock_guard<std::mutex> lock(mutex);
    if (r != 0) ++convert_failures;
    // Stored even when the conversion failed, so that one index means the same sample in frames,
    // sequences, samples and raw.
    frames.push_back(std::move(i420));
    sequences.push_back(s.sequence);
    samples.push_back(s);
    raw.emplace_back(s.data, s.data + s.bytes_used);
    ++count;
  }
};

// Compares one pixel of a tight I420 picture with a colour. For 640x480 and the point (635, 475),
// Y is at 475 * 640 + 635 = 304635, U at 307200 + 237 * 320 + 317 = 383357, and V 76800 bytes
// after U.
bool Near(const uint8_t* i420, int w, int h, int x, int y, FakePatternColor c, int tolerance) {
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint8_t yv = i420[y * w + x];
  const uint8_t uv = i420[w * h + (y / 2) * cw + x / 2];
  const uint8_t vv = i420[w * h + cw * ch + (y / 2) * cw + x / 2];
  return std::abs(yv - c.y) <= tolerance && std::abs(uv - c.u) <= tolerance && std::abs(vv - c.v) <= tolerance;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return beamora::testing::WaitUntil(condition, timeout);
}
using beamora::testing::StaysFalse;

TEST_F(FakeCameraTest, NoHookMeansNoSyntheticCameras) {
  ASSERT_TRUE(registry().AddCamera(CameraConfig("a")));
  registry().SetEnabled(false);
  for (const auto& camera : beamora::os::EnumerateCameras()) {
    // A position other than 0 means that the node does not start with "fake:", the prefix of
    // synthetic cameras.
    EXPECT_NE(camera.node.rfind("fake:", 0), 0u);
  }
  int error = 0;
  EXPECT_FALSE(beamora::os::OpenCamera("a", &error));
  EXPECT_LT(error, 0);
  // The machine running this may have a real camera, so an empty list can be demanded just where
  // /dev has no name starting with "video".
  bool kernel_nodes = false;
  for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
    kernel_nodes |= entry.path().filename().string().rfind("video", 0) == 0;
  }
  if (!kernel_nodes) {
    EXPECT_TRUE(beamora::os::EnumerateCameras().empty()) << "no device, no camera";
  }
}

TEST_F(FakeCameraTest, EnumerationReadsFormatsThroughTheIoctls) {
  FakeCameraConfig spec = CameraConfig("front");
  beamora::os::CameraFormat yuyv;
  yuyv.fourcc = V4L2_PIX_FMT_YUYV;
  yuyv.width = 320;
  yuyv.height = 240;
  // A rate is a {min, max} pair in frames per second: {30, 30} is one fixed rate, while the {1,
  // 60} below is a range, checked later through min_fps and MaxFrameRate().
  yuyv.frame_rates = {{30, 30}, {10, 10}};
  beamora::os::CameraFormat nv12 = yuyv;
  nv12.fourcc = V4L2_PIX_FMT_NV12;
  nv12.width = 1920;
  nv12.height = 1080;
  nv12.frame_rates = {{1, 60}};
  spec.formats = {yuyv, nv12};
  ASSERT_TRUE(registry().AddCamera(spec));
  ASSERT_TRUE(registry().AddCamera(CameraConfig("back")));

  const auto cameras = beamora::os::EnumerateCameras();
  // Exact, because real devices are hidden. The indexes used below follow the order in which the
  // cameras were added.
  ASSERT_EQ(cameras.size(), 2u);
  const auto& front = cameras[0];
  EXPECT_EQ(front.unique_id, "front");
  EXPECT_EQ(front.name, "Camera front");
  EXPECT_EQ(front.node, "fake:front");
  ASSERT_EQ(front.formats.size(), 2u);
  EXPECT_EQ(front.formats[0].pixel_format, CameraPixelFormat::kYUY2);
  EXPECT_EQ(front.formats[0].width, 320);
  ASSERT_EQ(front.formats[0].frame_rates.size(), 2u);
  EXPECT_DOUBLE_EQ(front.formats[0].frame_rates[1].max_fps, 10);
  EXPECT_EQ(front.formats[1].pixel_format, CameraPixelFormat::kNV12);
  EXPECT_DOUBLE_EQ(front.formats[1].MaxFrameRate(), 60);
  EXPECT_DOUBLE_EQ(front.formats[1].frame_rates[0].min_fps, 1);
  EXPECT_EQ(cameras[1].formats.size(), beamora::os::DefaultFakeCameraFormats().size());
  EXPECT_NE(front.identity, cameras[1].identity);
  EXPECT_EQ(beamora::os::FindCamera("back")->name, "Camera back");
  EXPECT_FALSE(beamora::os::FindCamera("missing"));
}

// One pixel format and how far a decoded value may lie from the pattern colour. I420 arrives
// without a change of layout and must match exactly, whereas lossy MJPEG gets the widest margin,
// 12.
struct FormatCase {
  uint32_t fourcc;
  int tolerance;
};

class FakeCameraFormatTest : public FakeCameraTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(FakeCameraFormatTest, DeliversTheMovingPatternInEachFormat) {
  ASSERT_TRUE(registry().AddCamera(CameraConfig("cam")));
  int error = 0;
  auto stream = beamora::os::OpenCamera("cam", &error);
  ASSERT_TRUE(stream) << error;
  ASSERT_EQ(stream->Configure(GetParam().fourcc, 640, 480, 30), 0);
  EXPECT_EQ(stream->width(), 640);
  EXPECT_DOUBLE_EQ(stream->frame_rate(), 30);
  Collector collector;
  // The lambda refers to the collector instead of handing it over, since a std::function needs a
  // copyable target and the mutex makes Collector uncopyable.
  ASSERT_EQ(stream->Start([&collector](const CameraSample& s) { collector(s); }), 0);
  ASSERT_TRUE(WaitFor([&] { return collector.count >= 3; }, 3s));
  stream->Stop();
  const int after_stop = collector.count;
  // 80 ms is more than two frame periods at 30 per second, time enough for a late sample to show
  // itself.
  EXPECT_TRUE(StaysFalse([&] { return collector.count.load() != after_stop; }, 80ms)) << "no sample after Stop returned";

  std::lock_guard<std::mutex> lock(collector.mutex);
  EXPECT_EQ(collector.convert_failures, 0);
  const int w = 640, h = 480, t = GetParam().tolerance;
  for (const auto& f : collector.frames) {
    EXPECT_TRUE(Near(f.data(), w, h, 4, 4, beamora::os::kFakePatternTopLeft, t));
    // The sample points lie a few pixels inside the corners; w - 5 is 635 and h - 5 is 475.
    EXPECT_TRUE(Near(f.data(), w, h, w - 5, 4, beamora::os::kFakePatternTopRight, t));
    EXPECT_TRUE(Near(f.data(), w, h, 4, h - 5, beamora::os::kFakePatternBottomLeft, t));
    EXPECT_TRUE(Near(f.data(), w, h, w - 5, h - 5, beamora::os::kFakePatternBottomRight, t));
  }
  // The bar sits where the sequence number puts it, so it moves.
  for (size_t i = 0; i < collector.frames.size(); ++i) {
    // Four pixels to the right of the bar's left edge, so inside the bar, and on the middle row,
    // away from the corner patches. Only luma is compared.
    const int x = beamora::os::FakePatternBarLeft(w, collector.sequences[i]) + 4;
    EXPECT_NEAR(collector.frames[i][(h / 2) * w + x], beamora::os::kFakePatternBar.y, t) << i;
  }
  EXPECT_LT(collector.sequences.front(), collector.sequences.back());
  if (GetParam().fourcc == V4L2_PIX_FMT_MJPEG) {
    const auto& s = collector.samples.front();
    EXPECT_LT(s.bytes_used, s.capacity) << "the picture's own length, not the buffer's";
    const auto& bytes = collector.raw.front();
    // A JPEG picture starts with the marker FF D8 and ends with FF D9. Finding the end marker in
    // the last two bytes shows that bytes_used covers exactly the picture.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
  } else {
    // Uncompressed frames have a fixed size and fill the buffer.
    EXPECT_EQ(collector.samples.front().bytes_used, collector.samples.front().capacity);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FakeCameraFormatTest,
                         testing::Values(FormatCase{V4L2_PIX_FMT_YUYV, 2}, FormatCase{V4L2_PIX_FMT_NV12, 2},
                                         FormatCase{V4L2_PIX_FMT_YUV420, 0}, FormatCase{V4L2_PIX_FMT_MJPEG, 12}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                           // The returned text becomes part of the test's name, so it must be
                           // unique among the cases and made of letters, digits or underscores.
                           // MJPEG is the one case left for the default branch.
                           switch (info.param.fourcc) {
                             case V4L2_PIX_FMT_YUYV: return std::string("YUYV");
                             case V4L2_PIX_FMT_NV12: return std::string("NV12");
                             case V4L2_PIX_FMT_YUV420: return std::string("I420");
                             default: return std::string("MJPEG");
                           }
                         });

TEST_F(FakeCameraTest, RunsNearTheConfiguredRateAndTakesTheNearestOffered) {
  ASSERT_TRUE(registry().AddCamera(CameraConfig("cam")));
  auto stream = beamora::os::OpenCamera("cam");
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->Configure(V4L2_PIX_FMT_YUYV, 640, 480, 20), 0);
  // From the requested 20, the offered 30, 15 and 5 lie 10, 5 and 15 away, so 15 is taken.
  EXPECT_DOUBLE_EQ(stream->frame_rate(), 15) << "30, 15 and 5 are offered";
  std::atomic<int> count{0};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(stream->Start([&count](const CameraSample&) { ++count; }), 0);
  // 15 per second: eleven samples within a second, and not sooner than ten periods allow.
  EXPECT_TRUE(WaitFor([&] { return count.load() >= 11; }, 1000ms));
  // Eleven samples span ten periods of 66.7 ms, about 667 ms; the bound of 600 ms leaves some room
  // for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
  stream->Stop();
}

TEST_F(FakeCameraTest, InjectedFailuresAreReportedNotHidden) {
  FakeCameraConfig spec = CameraConfig("broken");
  spec.open_error = -EBUSY;
  ASSERT_TRUE(registry().AddCamera(spec));
  int error = 0;
  EXPECT_FALSE(beamora::os::OpenCamera("broken", &error));
  EXPECT_EQ(error, -EBUSY);

  // The same camera now opens, as its open error is set to 0, and fails at the start instead.
  ASSERT_TRUE(registry().SetFailures("broken", 0, -EIO));
  auto stream = beamora::os::OpenCamera("broken", &error);
  ASSERT_TRUE(stream);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(stream->Configure(V4L2_PIX_FMT_NV12, 640, 480, 30), 0);
  EXPECT_EQ(stream->Start([](const CameraSample&) {}), -EIO);
  // A failed start leaves the stream stopped, not half running, so it can be configured again.
  EXPECT_FALSE(stream->IsStarted());
  EXPECT_EQ(stream->Configure(0x12345678, 640, 480, 30), -EINVAL) << "a format the camera lacks";
  // The missing callback gives -EINVAL, not the injected -EIO.
  EXPECT_EQ(stream->Start(nullptr), -EINVAL);
}

TEST_F(FakeCameraTest, ReplugGivesANewIdentityAndEndsTheOldStream) {
  ASSERT_TRUE(registry().AddCamera(CameraConfig("cam")));
  auto stream = beamora::os::OpenCamera("cam");
  ASSERT_TRUE(stream);
  const auto before = stream->identity();
  EXPECT_EQ(beamora::os::CurrentCameraIdentity("cam"), before);
  ASSERT_EQ(stream->Configure(V4L2_PIX_FMT_YUYV, 640, 480, 30), 0);
  std::atomic<int> count{0};
  ASSERT_EQ(stream->Start([&count](const CameraSample&) { ++count; }), 0);
  ASSERT_TRUE(WaitFor([&] { return count > 0; }, 2s));
  // The id stays the same while the identity changes, which is how a holder of the old stream can
  // tell that its device is gone.
  ASSERT_TRUE(registry().Replug("cam"));
  ASSERT_TRUE(WaitFor([&] { return stream->DeviceLost(); }, 2s));
  // Read after the loss was seen, so the count must stand still from here on; 100 ms would bring
  // about three more samples at 30 per second.
  const int frozen = count;
  EXPECT_TRUE(StaysFalse([&] { return count.load() != frozen; }, 100ms));
  const auto after = beamora::os::CurrentCameraIdentity("cam");
  // Must hold before the optional is dereferenced in the next check.
  ASSERT_TRUE(after);
  EXPECT_NE(*after, before);
  stream->Stop();

  ASSERT_TRUE(registry().RemoveCamera("cam"));
  EXPECT_FALSE(beamora::os::CurrentCameraIdentity("cam"));
}

TEST_F(FakeCameraTest, SlowQueriesDelayEnumeration) {
  ASSERT_TRUE(registry().AddCamera(CameraConfig("slow")));
  registry().SetQueryDelayMs(250);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(beamora::os::EnumerateCameras().size(), 1u);
  // A lower bound only: the injected delay has to be waited out in full, and the rest of the
  // enumeration comes on top.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST_F(FakeCameraTest, StopFromInsideTheCallbackEndsDelivery) {
  ASSERT_TRUE(registry().AddCamera(CameraConfig("cam")));
  auto stream = beamora::os::OpenCamera("cam");
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->Configure(V4L2_PIX_FMT_YUV420, 640, 480, 30), 0);
  std::atomic<int> count{0};
  ASSERT_EQ(stream->Start([&](const CameraSample&) {
    ++count;
    // Called from within a delivery, so Stop must not wait for the running callback to end: it
    // would be waiting for itself.
    stream->Stop();
  }), 0);
  ASSERT_TRUE(WaitFor([&] { return count > 0; }, 2s));
  EXPECT_TRUE(StaysFalse([&] { return count.load() != 1; }, 100ms));
  EXPECT_FALSE(stream->IsStarted());
  // It can start again afterwards.
  ASSERT_EQ(stream->Start([&](const CameraSample&) { ++count; }), 0);
  // The count is still 1 from the first run, so a value above 1 proves a delivery after the
  // restart.
  ASSERT_TRUE(WaitFor([&] { return count > 1; }, 2s));
  stream->Stop();
}

TEST_F(FakeCameraTest, MjpegWithoutEndMarkerCanBeInjected) {
  FakeCameraConfig spec = CameraConfig("cam");
  spec.mjpeg_without_end_marker = true;
  ASSERT_TRUE(registry().AddCamera(spec));
  auto stream = beamora::os::OpenCamera("cam");
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->Configure(V4L2_PIX_FMT_MJPEG, 640, 480, 30), 0);
  std::mutex mutex;
  std::vector<uint8_t> tail;
  ASSERT_EQ(stream->Start([&](const CameraSample& s) {
    std::lock_guard<std::mutex> lock(mutex);
    // Keeps the last two bytes of the first sample. They must be copied during the call, as the
    // data is not valid afterwards.
    if (tail.empty()) tail.assign(s.data + s.bytes_used - 2, s.data + s.bytes_used);
  }), 0);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !tail.empty();
  }, 2s));
  stream->Stop();
  // Read without the mutex, which is fine once Stop has returned and no callback can write to
  // tail.
  EXPECT_FALSE(tail[0] == 0xFF && tail[1] == 0xD9);
}

// Runs itself again in a child process started with BEAMORA_FAKE_CAMERAS set,
// where the registry must come up enabled with the default cameras.
TEST(FakeCameraEnvironmentTest, EnvironmentVariableEnablesTheRegistry) {
  // This is the child's branch. It must return before the spawning below, or the child would start
  // a child of its own.
  if (std::getenv("BEAMORA_FAKE_CAMERAS")) {
    EXPECT_TRUE(FakeCameraRegistry::Instance().IsEnabled());
    const auto cameras = FakeCameraRegistry::Instance().Cameras();
    ASSERT_EQ(cameras.size(), 2u);
    // Ids count from 0, so the second of the two cameras carries the number 1.
    EXPECT_EQ(cameras[1].unique_id, "beamora-fake-camera-1");
    EXPECT_EQ(cameras[1].name, "Beamora Fake Camera 1");
    return;
  }
  std::vector<std::string> env_strings = {"BEAMORA_FAKE_CAMERAS=2"};
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  std::vector<char*> envp;
  // These pointers refer to the strings' own storage. They are taken in a second loop because
  // adding to env_strings could move the strings and leave earlier pointers dangling.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // Limits the child to this one test.
  std::string filter = "--gtest_filter=FakeCameraEnvironmentTest.EnvironmentVariableEnablesTheRegistry";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keeps the child's test report out of the parent's output; its stderr is left alone.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit code has a meaning only after a normal exit, not after a signal. GoogleTest's result
  // is the exit code, so a failed expectation in the child reaches the parent as a value other
  // than 0.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
