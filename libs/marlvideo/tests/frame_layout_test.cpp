/*
 * Feeds two synthetic cameras into a FrameLayoutFilterStream and checks the composed picture by
 * its luma. The fixture draws the source frames and describes the layout; the test pushes frames
 * under ids 5 and 6, and the filter hands its composed frames to a PixelRecorder, which copies the
 * luma plane. Samples of that copy are compared with the sources as libyuv scales them. The
 * recorder's mutex guards what the composing side and the test share, so the test waits for the
 * frame count to rise before it looks at pixels.
 */
#include <gtest/gtest.h>

#include <libyuv.h>

#include <cstring>
#include <mutex>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/entry2/entry2.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/stream/frame_layout_filter_stream.h"

namespace marl::business::talk::media::video {
namespace {

using marl::video::VideoFrame;
using namespace std::chrono_literals;

// Planes store their address as an integer; going through intptr_t brings it to pointer width
// before the cast.
uint8_t* Bytes(long long address) { return reinterpret_cast<uint8_t*>(static_cast<intptr_t>(address)); }

// Copies the pixels of the newest composed frame (engine memory lives only
// for the call).
class PixelRecorder final : public VideoStream {
 public:
  explicit PixelRecorder(std::shared_ptr<FrameManager> frames)
      : VideoStream(99, std::move(frames), VideoStreamType::Sink) {}
  // Count, size, type and pixels change together under the lock. The getters lock one at a time,
  // so two calls in a row may see different frames.
  void VideoFrameProcess(int, const VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
    m_width = frame.width;
    m_height = frame.height;
    m_frameType = frame.frameType;
    m_y.assign(Bytes(frame.planes[0].data), Bytes(frame.planes[0].data) + frame.planes[0].len);
    m_stride = frame.planes[0].stride;
  }
  int Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
  }
  // The luma at (x, y) of the newest frame.
  int Luma(int x, int y) const {
    // Needs a recorded frame, since m_y is empty before the first one. Rows are a stride apart,
    // which may be more than the width.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_y[static_cast<size_t>(y) * m_stride + x];
  }
  std::pair<int, int> Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_width, m_height};
  }
  marl::video::FrameType Type() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frameType;
  }

 private:
  mutable std::mutex m_mutex;
  int m_count = 0;
  int m_width = 0, m_height = 0, m_stride = 0;
  marl::video::FrameType m_frameType{};
  std::vector<uint8_t> m_y;
};

class FrameLayout : public ::testing::Test {
 protected:
  // The pool and manager are fixture members, so they exist before Create and outlive Destroy.
  void SetUp() override { marl::entry2::Entry2::Create(); }
  void TearDown() override { marl::entry2::Entry2::Destroy(); }

  // A 320x240 source: vertical colour bars (bars) or a horizontal grey ramp.
  std::shared_ptr<VideoFrame> Source(bool bars) {
    auto frame = m_frames->AllocVideoFrame(320, 240, marl::video::PixelFormat::I420);
    uint8_t* y = Bytes(frame->planes[0].data);
    for (int row = 0; row < 240; ++row) {
      for (int col = 0; col < 320; ++col) {
        // Column 100 lies in bar 100 / 40 = 2 and gets 40 + 50 = 90; the bars run from 40 to 215.
        // Row 120 of the ramp gets 16 + 100 = 116.
        y[row * frame->planes[0].stride + col] = static_cast<uint8_t>(bars ? 40 + (col / 40) * 25 : 16 + row * 200 / 240);
      }
    }
    // Chroma of 128 is neutral, so the picture is grey and luma alone describes it.
    std::memset(Bytes(frame->planes[1].data), 128, static_cast<size_t>(frame->planes[1].len));
    std::memset(Bytes(frame->planes[2].data), 128, static_cast<size_t>(frame->planes[2].len));
    return frame;
  }
  // The luma `source` scaled by libyuv to w x h.
  static std::vector<uint8_t> Scaled(const VideoFrame& source, int w, int h) {
    std::vector<uint8_t> y(static_cast<size_t>(w) * h);
    // Halving without rounding up means w and h must be even.
    std::vector<uint8_t> u(static_cast<size_t>(w / 2) * (h / 2)), v(u.size());
    libyuv::I420Scale(Bytes(source.planes[0].data), source.planes[0].stride, Bytes(source.planes[1].data),
                      source.planes[1].stride, Bytes(source.planes[2].data), source.planes[2].stride, source.width,
                      source.height, y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h, libyuv::kFilterBilinear);
    return y;
  }
  static marl::video::FrameLayoutInfo SideBySide(int left, int right) {
    marl::video::FrameLayoutInfo layout;
    // Swapping the two ids exchanges the cameras while both rectangles stay put.
    layout.positionInfoList = {{left, "a", 0, 0, 320, 240}, {right, "b", 320, 0, 320, 240}};
    layout.width = 640;
    layout.height = 240;
    layout.frameRate = 30;
    return layout;
  }
  // Every 16th pixel of the half at `left` against `expected` (320x240).
  static int WorstDifference(const PixelRecorder& out, int left, const std::vector<uint8_t>& expected) {
    int worst = 0;
    // Samples start 8 pixels in, at rows 8 to 216 and columns 8 to 296, away from the seam and the
    // outer edge.
    for (int row = 8; row < 232; row += 16) {
      for (int col = 8; col < 312; col += 16) {
        worst = std::max(worst, std::abs(out.Luma(left + col, row) - expected[static_cast<size_t>(row) * 320 + col]));
      }
    }
    return worst;
  }

  std::shared_ptr<VideoFrameMemoryPool> m_pool =
      std::make_shared<VideoFrameMemoryPool>(std::vector<MemLevelConfig>{{1 << 21, 8, 8}});
  std::shared_ptr<FrameManager> m_frames = std::make_shared<FrameManager>(m_pool);
};

TEST_F(FrameLayout, TwoCamerasSideBySideMoveWithTheLayoutAndOneKeepsItsPlace) {
  auto filter = std::make_shared<FrameLayoutFilterStream>(10, m_frames, SideBySide(5, 6));
  auto out = std::make_shared<PixelRecorder>(m_frames);
  filter->AddNextStream(out);
  out->StartVideoStream();
  filter->StartVideoStream();
  filter->StartVideoStream();  // a second start changes nothing
  const auto bars = Source(true);
  const auto ramp = Source(false);
  const auto push = [&] {
    filter->VideoFrameProcess(5, *bars);
    filter->VideoFrameProcess(6, *ramp);
  };
  // Three new frames are awaited so that one composed before the latest push or layout change is
  // not the one judged. The predicate pushes again at each poll.
  const auto settle = [&] {
    const int seen = out->Count();
    return beamora::testing::WaitUntil([&] { push(); return out->Count() >= seen + 3; }, 10s);
  };
  ASSERT_TRUE(settle());
  EXPECT_EQ(out->Size(), (std::pair{640, 240}));
  EXPECT_EQ(out->Type(), marl::video::FrameType::HardwareBuffer);
  const auto barsScaled = Scaled(*bars, 320, 240);
  const auto rampScaled = Scaled(*ramp, 320, 240);
  // Neighbouring bars differ by 25, so a limit of 2 still exposes a picture shifted by one bar.
  EXPECT_LE(WorstDifference(*out, 0, barsScaled), 2);
  EXPECT_LE(WorstDifference(*out, 320, rampScaled), 2);

  // The layout changes while the filter runs, with no stop or restart between.
  filter->UpdateFrameLayout(SideBySide(6, 5));
  EXPECT_EQ(filter->GetFrameLayoutInfo(), SideBySide(6, 5));
  ASSERT_TRUE(settle());
  EXPECT_LE(WorstDifference(*out, 0, rampScaled), 2);
  EXPECT_LE(WorstDifference(*out, 320, barsScaled), 2);

  // Camera 5 stops delivering: camera 6 keeps its half.
  const int seen = out->Count();
  ASSERT_TRUE(beamora::testing::WaitUntil(
      [&] {
        filter->VideoFrameProcess(6, *ramp);
        return out->Count() >= seen + 3;
      },
      10s));
  EXPECT_LE(WorstDifference(*out, 0, rampScaled), 2);

  // Must exist before the stop, or the message would go uncaptured.
  beamora::testing::LogCapture logs;
  filter->StopVideoStream();
  EXPECT_TRUE(logs.Contains("StopFrameLayout success."));
  // Read after the stop, so a late frame from before it is not held against the filter.
  const int stopped = out->Count();
  push();
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return out->Count() != stopped; }, 200ms));
  // The second stop must not log success again, hence the count of one.
  filter->StopVideoStream();
  EXPECT_EQ(logs.Count("StopFrameLayout success."), 1);
}

}  // namespace
}  // namespace marl::business::talk::media::video
