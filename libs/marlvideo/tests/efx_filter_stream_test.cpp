// The camera's effects node with the real effects framework and the test
// plug-ins: frames of the frame pool go through the "direct_out" group
// [invert, mask] and reach the next node processed. Its own program: the
// framework starts once per process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/video/efx/efx_public_frame.h"
#include "marl/video/efx/video_efx_frame_handle.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/stream/filter_streams.h"
#include "videoefx/video_efx_api.h"

namespace marl::business::talk::media::video {
namespace {

namespace fs = std::filesystem;
using marl::video::VideoFrame;

struct Delivered {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> i420;
  bool maskValid = false;
  int maskWidth = 0;
  bool maskFilled = false;
};

// The next node: keeps what each frame carried.
class RecordingSink final : public VideoStream {
 public:
  explicit RecordingSink(std::shared_ptr<FrameManager> frames) : VideoStream(900, std::move(frames), VideoStreamType::Sink) {}
  void VideoFrameProcess(int, const VideoFrame& frame) override {
    Delivered seen;
    seen.width = frame.width;
    seen.height = frame.height;
    for (size_t p = 0; p < frame.planes.size() && p < 3; ++p) {
      const int w = p == 0 ? frame.width : (frame.width + 1) / 2;
      const int h = p == 0 ? frame.height : (frame.height + 1) / 2;
      const auto* data = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(frame.planes[p].data));
      for (int row = 0; row < h; ++row) {
        seen.i420.insert(seen.i420.end(), data + static_cast<size_t>(row) * frame.planes[p].stride,
                         data + static_cast<size_t>(row) * frame.planes[p].stride + w);
      }
    }
    seen.maskValid = frame.mask.hasValidInfo;
    seen.maskWidth = frame.mask.width;
    const auto* mask = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(frame.mask.data));
    seen.maskFilled = mask != nullptr && frame.mask.dataLen > 0 && mask[0] == 0xA5 && mask[frame.mask.dataLen - 1] == 0xA5;
    std::lock_guard lock(m_mutex);
    m_delivered.push_back(std::move(seen));
  }
  size_t Count() {
    std::lock_guard lock(m_mutex);
    return m_delivered.size();
  }
  Delivered Last() {
    std::lock_guard lock(m_mutex);
    return m_delivered.back();
  }

 private:
  std::mutex m_mutex;
  std::vector<Delivered> m_delivered;
};

std::shared_ptr<VideoFrame> PatternFrame(FrameManager& frames, int width, int height, int seed) {
  auto frame = frames.AllocVideoFrame(width, height, marl::video::PixelFormat::I420);
  if (!frame) return nullptr;
  for (size_t p = 0; p < frame->planes.size(); ++p) {
    auto* data = reinterpret_cast<uint8_t*>(static_cast<intptr_t>(frame->planes[p].data));
    for (int i = 0; i < frame->planes[p].len; ++i) data[i] = static_cast<uint8_t>((i * 7 + seed + static_cast<int>(p) * 50) & 0xFF);
  }
  return frame;
}

std::vector<uint8_t> PackedI420(const VideoFrame& frame) {
  RecordingSink packer(nullptr);
  packer.VideoFrameProcess(0, frame);
  return packer.Last().i420;
}

TEST(EfxFilterStream, DirectOutGroupInvertsAndMasksCameraFrames) {
  auto pool = std::make_shared<VideoFrameMemoryPool>();
  auto frames = std::make_shared<FrameManager>(pool);
  auto efxFrames = std::make_shared<EfxVideoFrameManager>(frames);
  efx::SetEfxFrameBufManager(efxFrames.get());
  efx::SetEfxLogCallback();
  ASSERT_EQ(efx::InitEfxModule(R"([{"name": "direct_out", "max_frame_rate": 30, "modules": [
      {"name": "invert", "lib_name": "efx_invert", "enable": true},
      {"name": "mask", "lib_name": "efx_mask", "enable": true}]}])"),
            0);
  EXPECT_EQ(efx::InitEfxModule("[]"), 0) << "started once";

  auto node = std::make_shared<EfxFilterStream>(1, frames, efxFrames, "direct_out");
  auto sink = std::make_shared<RecordingSink>(frames);
  node->AddNextStream(sink);
  sink->StartVideoStream();
  node->StartVideoStream();
  node->StartVideoStream();
  EXPECT_EQ(node->IsEffectStart("invert"), 0);

  beamora::testing::TempDir dir("efx_filter_stream");
  for (const auto& [w, h] : {std::pair{640, 360}, std::pair{641, 361}, std::pair{1280, 720}, std::pair{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto input = PatternFrame(*frames, w, h, w);
    ASSERT_TRUE(input);
    const auto before = sink->Count();
    node->VideoFrameProcess(0, *input);
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return sink->Count() > before; }, std::chrono::seconds(10)));
    const Delivered out = sink->Last();
    const auto in = PackedI420(*input);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.i420.size(), in.size());
    const size_t ySize = static_cast<size_t>(w) * h;
    for (size_t i = 0; i < ySize; ++i) ASSERT_EQ(out.i420[i], 255 - in[i]) << i;
    for (size_t i = ySize; i < in.size(); ++i) ASSERT_EQ(out.i420[i], in[i]) << "chroma unchanged at " << i;
    EXPECT_TRUE(out.maskValid);
    EXPECT_EQ(out.maskWidth, w);
    EXPECT_TRUE(out.maskFilled);
    if (w == 641) {
      std::ofstream(dir.path / "in.yuv", std::ios::binary).write(reinterpret_cast<const char*>(in.data()),
                                                                  static_cast<std::streamsize>(in.size()));
      std::ofstream(dir.path / "ours.yuv", std::ios::binary)
          .write(reinterpret_cast<const char*>(out.i420.data()), static_cast<std::streamsize>(out.i420.size()));
    }
  }

  // Hardware-buffer frames pass by the effects untouched.
  auto hardware = PatternFrame(*frames, 64, 32, 3);
  hardware->frameType = marl::video::FrameType::HardwareBuffer;
  const auto before = sink->Count();
  node->VideoFrameProcess(0, *hardware);
  ASSERT_EQ(sink->Count(), before + 1);
  EXPECT_EQ(sink->Last().i420, PackedI420(*hardware));

  node->StopVideoStream();
  node->VideoFrameProcess(0, *hardware);  // stopped: dropped by the handle
  efx::UninitEfxModule();
  efx::SetEfxFrameBufManager(nullptr);
  efx::ResetEfxLogCallback();
  hardware.reset();
  EXPECT_EQ(frames->FrameCount(), 0U) << "no frame held after the framework stopped";
  EXPECT_EQ(pool->AllocCalls(), pool->FreeCalls());

  if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is not installed");
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt yuvj420p -s 641x361 -i '" +
                              (dir.path / "in.yuv").string() + "' -vf lutyuv=y=negval -f rawvideo -pix_fmt yuvj420p '" +
                              (dir.path / "ref.yuv").string() + "' && cmp '" + (dir.path / "ref.yuv").string() + "' '" +
                              (dir.path / "ours.yuv").string() + "' && echo same";
  int status = 0;
  EXPECT_EQ(beamora::testing::ShellOutput(command, &status), "same\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace marl::business::talk::media::video
