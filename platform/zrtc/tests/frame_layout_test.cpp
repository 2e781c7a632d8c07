#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "avc_engine.h"
#include "beamora/testing/drain.h"
#include "engine_test_support.h"
#include "marl/base/threading/fake_clock.h"
#include "zrtc/frame_layout.h"

namespace zrtc {
namespace {

using namespace std::chrono_literals;
using beamora::testing::Drain;
using marl::base::threading::FakeClock;

// Keeps the Y value of a few canvas points of every picture.
class Canvas : public IVideoFrameSink {
 public:
  struct Point {
    int x, y;
  };
  explicit Canvas(std::vector<Point> points) : m_points(std::move(points)) {}
  bool OnFrame(int32_t, IVideoFrame* f) override {
    std::vector<int> values;
    for (auto p : m_points) values.push_back(f->GetPlaneData(0)[p.y * f->GetPlaneStride(0) + p.x]);
    std::lock_guard lock(mutex);
    pictures.push_back(values);
    sizes.emplace_back(f->GetWidth(), f->GetHeight());
    return true;
  }
  bool OnCursor(int32_t, ICursorFrame*) override { return false; }
  bool OnRemoteStream(int32_t, IRecvStreamData*) override { return false; }
  bool OnRemoteStreamCursor(int32_t, IRecvCursorInfo*) override { return false; }
  size_t Count() {
    std::lock_guard lock(mutex);
    return pictures.size();
  }
  std::vector<int> Last() {
    std::lock_guard lock(mutex);
    return pictures.back();
  }
  std::mutex mutex;
  std::vector<std::vector<int>> pictures;
  std::vector<std::pair<int, int>> sizes;

 private:
  std::vector<Point> m_points;
};

test::TestFrame Flat(uint8_t y, int width, int height) {
  std::vector<uint8_t> luma(static_cast<size_t>(width) * height, y), chroma(luma.size() / 4, 128);
  return test::TestFrame(0, width, height, {luma, chroma, chroma}, {width, width / 2, width / 2});
}

// Two sources on a 1280x720 canvas at 15 fps on the fake clock: each region
// shows its source, the rest is black, 15 pictures a second; an update swaps
// the regions; after Stop nothing more comes.
TEST(FrameLayoutTest, TwoSourcesOnOneCanvas) {
  FakeClock clock;
  // Inside region 1, inside region 2, background, region 1's last column.
  Canvas canvas({{100, 100}, {900, 500}, {1000, 100}, {639, 359}});
  FrameLayoutConfig config;
  config.positions = {{1, 0, 0, 640, 360}, {2, 640, 360, 640, 360}};
  config.count = 2;
  config.width = 1280;
  config.height = 720;
  config.frameRate = 15;
  config.sink = &canvas;
  IFrameLayoutApi* layout = IFrameLayoutApi::CreateInstance();
  ASSERT_NE(layout, nullptr);
  FrameLayoutConfig bad = config;
  bad.count = 3;
  EXPECT_NE(layout->Start(bad), 0);
  ASSERT_EQ(layout->Start(config), 0);
  auto bright = Flat(200, 320, 240);
  auto dark = Flat(80, 640, 480);
  auto older = Flat(30, 320, 240);
  ASSERT_EQ(layout->PushFrame(1, &older), 0);
  ASSERT_EQ(layout->PushFrame(1, &bright), 0);  // the latest of a source counts
  ASSERT_EQ(layout->PushFrame(2, &dark), 0);
  clock.Advance(1s);
  Drain(TimerExecutor());
  EXPECT_EQ(canvas.Count(), 15u);
  EXPECT_EQ(canvas.Last(), (std::vector<int>{200, 80, 16, 200}));
  EXPECT_EQ(canvas.sizes.front(), (std::pair<int, int>{1280, 720}));

  config.positions = {{2, 0, 0, 640, 360}, {1, 640, 360, 640, 360}};
  ASSERT_EQ(layout->Update(config), 0);
  clock.Advance(200ms);
  Drain(TimerExecutor());
  EXPECT_EQ(canvas.Count(), 18u);
  EXPECT_EQ(canvas.Last(), (std::vector<int>{80, 200, 16, 80}));

  // Later positions are drawn over earlier ones.
  config.positions = {{1, 0, 0, 1280, 720}, {2, 0, 0, 640, 360}};
  ASSERT_EQ(layout->Update(config), 0);
  clock.Advance(100ms);
  Drain(TimerExecutor());
  EXPECT_EQ(canvas.Last(), (std::vector<int>{80, 200, 200, 80}));

  EXPECT_EQ(layout->Stop(), 0);
  const size_t count = canvas.Count();
  clock.Advance(1s);
  Drain(TimerExecutor());
  EXPECT_EQ(canvas.Count(), count);
  EXPECT_NE(layout->PushFrame(1, &bright), 0);
  IFrameLayoutApi::DestroyInstance(layout);
}

}  // namespace
}  // namespace zrtc
