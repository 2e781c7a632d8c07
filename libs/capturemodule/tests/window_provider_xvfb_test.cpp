// The X11 window provider's images against a real X server: an unchanged
// screen gives the previous image's memory again with a capture time of its
// own, and images read only in part (what changed since their memory was
// last filled) show exactly what a full grab shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "beamora/os/x11_connection.h"
#include "beamora/os/x11_desktop.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/xvfb_server.h"
#include "marl/base/threading/fake_clock.h"
#include "zxcapture/desktop/desktop_types.h"

namespace zrtc::zxcapture {
namespace {

using namespace std::chrono_literals;
using beamora::os::X11Desktop;
using Image = std::unique_ptr<webrtc::DesktopFrame>;

bool Covers(const webrtc::DesktopRegion& region, int x, int y) {
  for (webrtc::DesktopRegion::Iterator it(region); !it.IsAtEnd(); it.Advance())
    if (it.rect().Contains(webrtc::DesktopVector(x, y))) return true;
  return false;
}

class WindowProviderXvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    s_server = beamora::testing::XvfbServer::Start(&error).release();
    if (!s_server) s_reason = new std::string(error);
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }
  void SetUp() override {
    if (!s_server) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb cannot start: " + (s_reason ? *s_reason : std::string()));
    beamora::os::X11Connection::SetDisplayName(s_server->display_name());
    ASSERT_EQ(X11Desktop::ScreenSize(&width_, &height_), beamora::os::X11Status::kOk);
    rect_ = {0, 0, width_, height_};
    provider_ = CreateX11WindowProvider();
    provider_->SetIncremental(true);
    beamora::testing::WindowOptions spec;
    spec.x = 40;
    spec.y = 30;
    spec.width = 160;
    spec.height = 120;
    spec.quadrant_rgb = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};
    window_ = beamora::testing::CreateTestWindowInChild(s_server->display_name(), spec);
    ASSERT_TRUE(window_);
    Settle();
  }

  // The whole screen with every viewable window, as display capture asks.
  Image Take() {
    std::vector<uint64_t> ids;
    if (auto windows = provider_->CopyWindowInfo(kWindowListOnScreenOnly, 0))
      for (const auto& w : *windows) ids.push_back(w.number);
    return provider_->CreateImage(ids, rect_, kImageBestResolution, nullptr);
  }

  std::vector<uint8_t> Grab() {
    std::vector<uint8_t> pixels(static_cast<size_t>(width_) * height_ * 4);
    EXPECT_EQ(X11Desktop::GrabScreen(0, 0, width_, height_, pixels.data(), width_ * 4),
              X11Desktop::ComposeResult::kOk);
    return pixels;
  }

  // Until two grabs 50 ms apart agree (the helper has drawn).
  void Settle() {
    std::vector<uint8_t> before = Grab();
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(50ms);
      std::vector<uint8_t> now = Grab();
      if (now == before) return;
      before = std::move(now);
    }
    ADD_FAILURE() << "the screen did not settle";
  }

  void Move(int x, int y) {
    ASSERT_TRUE(window_->Move(x, y));
    Settle();
  }

  // The image shows what a full grab of the screen shows now, row by row
  // (colours; its alpha carries no meaning).
  void ExpectScreen(const webrtc::DesktopFrame& image, const char* what) {
    const std::vector<uint8_t> screen = Grab();
    ASSERT_EQ(image.size().width(), width_);
    ASSERT_EQ(image.size().height(), height_);
    int wrong = 0;
    for (int y = 0; y < height_; ++y) {
      const uint8_t* a = image.data() + static_cast<size_t>(y) * image.stride();
      const uint8_t* b = screen.data() + static_cast<size_t>(y) * width_ * 4;
      for (int x = 0; x < width_ * 4; x += 4) {
        if (std::memcmp(a + x, b + x, 3) != 0) {
          ++wrong;
          break;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << what << ": rows that differ from a full grab";
  }

  // Images until one reports no change (the window's first drawing is past).
  Image TakeUnchanged() {
    for (int i = 0; i < 20; ++i) {
      Image image = Take();
      if (image && image->updated_region().is_empty()) return image;
    }
    ADD_FAILURE() << "every image reported a change";
    return nullptr;
  }

  static beamora::testing::XvfbServer* s_server;
  static std::string* s_reason;
  int width_ = 0;
  int height_ = 0;
  DesktopRectLTRB rect_;
  std::unique_ptr<WindowProvider> provider_;
  std::unique_ptr<beamora::testing::TestWindow> window_;
};

beamora::testing::XvfbServer* WindowProviderXvfbTest::s_server = nullptr;
std::string* WindowProviderXvfbTest::s_reason = nullptr;

TEST_F(WindowProviderXvfbTest, UnchangedScreenRepeatsTheMemoryWithItsOwnCaptureTime) {
  marl::base::threading::FakeClock clock;
  Image first = Take();
  ASSERT_TRUE(first);
  // Nothing known about earlier changes: everything counts as updated.
  ASSERT_EQ(first->updated_region().rect_count(), 1u);
  EXPECT_TRUE(webrtc::DesktopRegion::Iterator(first->updated_region()).rect().equals(
      webrtc::DesktopRect::MakeSize(first->size())));
  ExpectScreen(*first, "first image");

  Image settled = TakeUnchanged();
  ASSERT_TRUE(settled);
  clock.Advance(33ms);
  Image repeated = Take();
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->data(), settled->data()) << "a repeat refers to the previous memory";
  EXPECT_TRUE(repeated->updated_region().is_empty());
  EXPECT_EQ(repeated->capture_time_ms(), settled->capture_time_ms() + 33);
  ExpectScreen(*repeated, "repeated image");

  // The previous frames gone, the repeat still comes from the same memory
  // (back from the pool, nothing read).
  const uint8_t* memory = repeated->data();
  const int64_t last = repeated->capture_time_ms();
  settled.reset();
  repeated.reset();
  clock.Advance(33ms);
  Image again = Take();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data(), memory);
  EXPECT_TRUE(again->updated_region().is_empty());
  EXPECT_EQ(again->capture_time_ms(), last + 33);
}

TEST_F(WindowProviderXvfbTest, ImagesReadInPartShowWhatAFullGrabShows) {
  Image a = TakeUnchanged();
  ASSERT_TRUE(a);

  // The previous frame still held: another memory, the change reported.
  Move(300, 200);
  Image b = Take();
  ASSERT_TRUE(b);
  EXPECT_NE(b->data(), a->data());
  // Where the window was and where it is now.
  EXPECT_TRUE(Covers(b->updated_region(), 50, 40));
  EXPECT_TRUE(Covers(b->updated_region(), 450, 310));
  EXPECT_FALSE(Covers(b->updated_region(), width_ - 1, height_ - 1));
  ExpectScreen(*b, "after the first move");

  // `a`'s memory comes back two changes behind: both are read into it.
  a.reset();
  Move(500, 50);
  Image c = Take();
  ASSERT_TRUE(c);
  ExpectScreen(*c, "memory two changes behind");

  // Everything back in the pool: the newest memory, one change behind.
  b.reset();
  c.reset();
  Move(20, 400);
  Image d = Take();
  ASSERT_TRUE(d);
  ExpectScreen(*d, "memory one change behind");
}

}  // namespace
}  // namespace zrtc::zxcapture
