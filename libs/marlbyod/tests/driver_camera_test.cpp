// The driver's camera side: the room's I420 pictures as the virtual camera
// takes them, the version rules, and the virtual camera with the extension
// program and a real reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "beamora/testing/command.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "camext_client.h"
#include "camext_reader.h"
#include "marl/byod/driver/driver_install.h"
#include "marl/byod/driver/frame_convert.h"
#include "marl/byod/driver/virtual_camera.h"

namespace {

using marl::byod::ConvertForCamera;
using marl::byod::kCameraFrameBytes;

// An I420 picture with a pattern in each plane, rows `strideExtra` bytes
// longer than the picture.
struct I420 {
  // Chroma sides round up, so a 1279 x 719 picture gets 640 chroma columns and 360 chroma rows.
  // The extra stride bytes stay zero from the resize and the pattern loops skip them, so a
  // converter that takes the rows as tightly packed would read padding as picture.
  I420(int width, int height, int strideExtra = 0) : w(width), h(height) {
    ys = w + strideExtra;
    cs = (w + 1) / 2 + strideExtra;
    y.resize(std::size_t(ys) * h);
    u.resize(std::size_t(cs) * ((h + 1) / 2));
    v.resize(u.size());
    // Luma stays within 16 to 235 and changes along both rows and columns, so a wrong row or
    // column offset shows up as a different value.
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) y[std::size_t(r) * ys + c] = static_cast<std::uint8_t>(16 + (r * 3 + c * 5) % 220);
    for (int r = 0; r < (h + 1) / 2; ++r)
      for (int c = 0; c < (w + 1) / 2; ++c) {
        u[std::size_t(r) * cs + c] = static_cast<std::uint8_t>(16 + (r * 7 + c) % 224);
        // V counts down from 240 while U counts up from 16, with different steps along rows and
        // columns, so swapped chroma planes do not compare equal.
        v[std::size_t(r) * cs + c] = static_cast<std::uint8_t>(240 - (r + c * 11) % 224);
      }
  }
  // The planes hold raw addresses into y, u and v rather than copies, so this object must outlive
  // the frame and whatever still reads it.
  marl::video::VideoFrame Frame() const {
    marl::video::VideoFrame f;
    f.width = w;
    f.height = h;
    for (const auto* plane : {&y, &u, &v}) {
      marl::video::VideoPlane p;
      p.data = static_cast<long long>(reinterpret_cast<std::uintptr_t>(plane->data()));
      p.len = static_cast<int>(plane->size());
      p.stride = plane == &y ? ys : cs;
      f.planes.push_back(p);
    }
    return f;
  }
  int w, h, ys, cs;
  std::vector<std::uint8_t> y, u, v;
};

// The packed pixel pair at row r, column c (even), by the rule: each chroma
// row serves two output rows.
std::array<std::uint8_t, 4> Expected(const I420& in, int format, int r, int c) {
  const std::uint8_t y0 = in.y[std::size_t(r) * in.ys + c], y1 = in.y[std::size_t(r) * in.ys + c + 1];
  // Chroma is halved both ways: row 7, column 10 takes chroma row 3, column 5, the same sample
  // that row 6 uses. The column must be even, since the pair also reads the luma at c + 1.
  const std::size_t k = std::size_t(r / 2) * in.cs + c / 2;
  if (format == 2) return {y0, in.u[k], y1, in.v[k]};
  return {in.u[k], y0, in.v[k], y1};
}

TEST(DriverCamera, PicturesOfTheCameraSizeArePackedPixelByPixel) {
  for (const auto& [format, strideExtra] : std::vector<std::pair<int, int>>{{3, 0}, {2, 0}, {3, 64}, {1, 0}}) {
    SCOPED_TRACE(::testing::Message() << "format " << format << " stride +" << strideExtra);
    // With 64 extra bytes the luma stride is 1344 and the chroma stride 704, while the output is
    // still expected without padding.
    const I420 in(1280, 720, strideExtra);
    std::vector<std::uint8_t> out;
    // The comparison below indexes the output as 1280 x 720 pixels of two bytes, so a wrong size
    // has to end the test here.
    ASSERT_EQ(ConvertForCamera(in.Frame(), format, out), kCameraFrameBytes);
    const int packedFormat = format == 2 ? 2 : 3;  // no consumer takes NV12: format 1 is packed as 3
    int wrong = 0;
    // The step of 7 is odd, so both even and odd rows are visited, and with them both output rows
    // that a chroma row serves. Mismatches are counted, as an expectation for each of the 65920
    // pairs would flood the output.
    for (int r = 0; r < 720; r += 7)
      for (int c = 0; c < 1280; c += 2) {
        const auto e = Expected(in, packedFormat, r, c);
        if (!std::equal(e.begin(), e.end(), out.begin() + (std::size_t(r) * 1280 + c) * 2)) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(DriverCamera, FramesThatDoNotHoldTheirRowsAreDropped) {
  const I420 in(1280, 720);
  struct Row {
    const char* what;
    std::function<void(marl::video::VideoFrame&)> spoil;
  };
  // Each entry breaks one property of a frame that is otherwise good. The Y plane needs 1280 x 720
  // = 921600 bytes, so one byte less is already too short. The 1 x 1 entry keeps the big planes,
  // so its refusal comes from the dimensions and not from missing data.
  const std::vector<Row> rows{
      {"two planes", [](auto& f) { f.planes.pop_back(); }},
      {"a short Y plane", [](auto& f) { f.planes[0].len -= 1; }},
      {"a short V plane", [](auto& f) { f.planes[2].len = 100; }},
      {"a stride below the width", [](auto& f) { f.planes[0].stride = 1000; }},
      {"no data", [](auto& f) { f.planes[1].data = 0; }},
      {"a 1 x 1 picture", [](auto& f) { f.width = f.height = 1; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh frame for each entry keeps the damage from adding up; spoiling it changes the
    // description and leaves the shared pixels in the picture alone.
    auto frame = in.Frame();
    row.spoil(frame);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(ConvertForCamera(frame, 3, out), 0u);
  }
}

// Other sizes are scaled to the camera's; ffmpeg's scaler of the same I420
// is the judge.
TEST(DriverCamera, OtherSizesAreScaledAsFfmpegScalesThem) {
  BEAMORA_REQUIRE_FFMPEG();
  beamora::testing::TempDir dir("driver_camera_scale");
  // The sizes cover shrinking, odd sides whose chroma is rounded up, and enlarging by two.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1920, 1080}, {1279, 719}, {640, 360}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    // A smooth picture, so that scaler differences stay small.
    I420 in(w, h);
    // The ramp goes from 30 at the left edge to 209 at the right, and chroma is flat, so
    // differences in chroma placement between the two scalers cannot lower the score.
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) in.y[std::size_t(r) * in.ys + c] = static_cast<std::uint8_t>(30 + 180 * c / w);
    std::fill(in.u.begin(), in.u.end(), 100);
    std::fill(in.v.begin(), in.v.end(), 150);
    std::vector<std::uint8_t> ours;
    ASSERT_EQ(ConvertForCamera(in.Frame(), 3, ours), kCameraFrameBytes);
    const auto source = dir.path / "in.yuv";
    {
      // The planes go out back to back, which matches raw yuv420p because this picture has no
      // stride padding. The block closes the file, so its bytes are written out before ffmpeg
      // reads it.
      std::ofstream file(source, std::ios::binary);
      for (const auto* plane : {&in.y, &in.u, &in.v}) file.write(reinterpret_cast<const char*>(plane->data()), plane->size());
    }
    const auto theirs = dir.path / "ffmpeg.uyvy";
    const auto mine = dir.path / "ours.uyvy";
    std::ofstream(mine, std::ios::binary).write(reinterpret_cast<const char*>(ours.data()), ours.size());
    const auto scaled = beamora::testing::RunCommand(
        {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", std::to_string(w) + "x" + std::to_string(h),
         "-i", source.string(), "-vf", "scale=1280:720:flags=bilinear", "-f", "rawvideo", "-pix_fmt", "uyvy422",
         theirs.string()});
    ASSERT_EQ(scaled.exitCode, 0) << scaled.output;
    // The psnr filter reports its summary at the info level, so the error level used for the
    // scaling run would hide the line parsed below.
    const auto psnr = beamora::testing::RunCommand(
        {"ffmpeg", "-v", "info", "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s", "1280x720", "-i", mine.string(), "-f",
         "rawvideo", "-pix_fmt", "uyvy422", "-s", "1280x720", "-i", theirs.string(), "-lavfi", "psnr", "-f", "null", "-"});
    ASSERT_EQ(psnr.exitCode, 0) << psnr.output;
    const auto at = psnr.output.find("average:");
    ASSERT_NE(at, std::string::npos) << psnr.output;
    // The number starts after the 8 characters of "average:" and ends at the next space: with the
    // label at 40 and the space at 53, five characters from 48 are taken.
    const std::string value = psnr.output.substr(at + 8, psnr.output.find(' ', at + 8) - at - 8);
    const double db = value == "inf" ? 100.0 : std::atof(value.c_str());
    // 40 dB corresponds to a mean squared error of about 6.5 on the 0 to 255 scale, which leaves
    // room for rounding but not for a shifted or miscoloured picture.
    EXPECT_GE(db, 40.0) << psnr.output;
  }
}

TEST(DriverCamera, VersionRules) {
  struct Row {
    const char* a;
    const char* b;
    bool newer;
  };
  // Parts compare as numbers, so 1.10 is above 1.9, and a missing part equals zero, so 2 and 2.0
  // are not newer than each other either way round. Text in a part must neither raise it nor stop
  // the comparison of the parts that follow.
  for (const auto& row : std::vector<Row>{{"1.10", "1.9", true},
                                          {"1.2", "1.10", false},
                                          {"1.2.1", "1.2", true},
                                          {"2.0", "2", false},
                                          {"2", "2.0", false},
                                          {"1.0.4", "1.0.3", true},
                                          {"1.0.3b", "1.0.3", false},
                                          {"", "0.1", false},
                                          {"x.1", "0.0", true}}) {
    EXPECT_EQ(marl::byod::is_newer_version(row.a, row.b), row.newer) << row.a << " against " << row.b;
  }
  EXPECT_FALSE(marl::byod::is_diff_version("1.0.0", "1.0.0"));
  EXPECT_TRUE(marl::byod::is_diff_version("1.0.0", "1.0.1"));
  EXPECT_TRUE(marl::byod::is_diff_version("", "")) << "a missing version counts as different";
  EXPECT_TRUE(marl::byod::supports_camera_extension());
  EXPECT_FALSE(marl::byod::had_install_dal());
  EXPECT_FALSE(marl::byod::has_install_app_file());
  EXPECT_FALSE(marl::byod::install_extension_installer(true, true));
  beamora::testing::LogCapture log;
  EXPECT_TRUE(marl::byod::has_camera_access() && marl::byod::has_microphone_access());
}

// The camera object over the process's extension client: an extension the
// test started, a reader that streams, pictures pushed through.
TEST(DriverCamera, TheVirtualCameraFollowsItsReadersAndCarriesThePictures) {
  beamora::testing::TempDir runtime("driver_camera_runtime");
  ::chmod(runtime.path.c_str(), S_IRWXU);
  ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  // The child inherits the environment, so the runtime directory has to be set before it starts;
  // both ends then meet at the socket below that directory.
  pid_t extension = beamora::testing::SpawnLogged({CAMEXT_EXTENSION}, (runtime.path / "extension.log").string());
  ASSERT_GT(extension, 0);
  beamora::testing::ChildStopper stopper(extension);
  ASSERT_TRUE(beamora::testing::WaitUntil(
      [&] { return beamora::testing::LocalSocketListens(runtime.path / "beamora" / "camera-sink.sock"); }));

  auto& camera = marl::byod::VirtualCamera::Instance();
  auto info = camera.GetCameraInfo();
  EXPECT_EQ(info.state, 2) << "not connected yet";
  ASSERT_TRUE(camera.Init());
  EXPECT_FALSE(camera.NeedsUpgrade()) << "the extension greeted with our own version";
  info = camera.GetCameraInfo();
  EXPECT_EQ((std::array{info.width, info.height, info.state, info.format}), (std::array{1280, 720, 2, 3}));

  CamReader* reader = CamReaderOpen();
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return camera.GetCameraInfo().state == 1; }));
  const I420 in(1280, 720);
  std::vector<std::uint8_t> converted;
  ASSERT_EQ(ConvertForCamera(in.Frame(), 3, converted), kCameraFrameBytes);
  std::vector<std::uint8_t> picture(kCameraFrameBytes);
  beamora::testing::LogCapture log;
  int pushes = 0;
  // Pushing is repeated because a single picture could pass before the reader's stream is ready
  // for it. The buffer is compared only after a read that returned 1, and then in full.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    camera.PushFrame(converted.data(), 1280, 720);
    ++pushes;
    return CamReaderNextFrame(reader, picture.data(), picture.size(), 1000) == 1 && picture == converted;
  }));
  // However many pushes the wait took, the count is brought to at least 202, enough for the line
  // about 100 calls to be logged.
  while (pushes <= 201) {
    camera.PushFrame(converted.data(), 1280, 720);
    ++pushes;
  }
  EXPECT_GE(log.Count("call MacosVirtualCamera 100 times"), 1);
  CamReaderClose(reader);
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return camera.GetCameraInfo().state == 2; }));
  CameraExtensionStop();  // the process-wide connection's thread ends with the row
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
