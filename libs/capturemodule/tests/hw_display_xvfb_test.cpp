/*
 * Runs the display watcher and the cursor poll against an Xvfb server that the whole suite shares.
 * The server is started once and its display name is set before SetUp looks up the first monitor,
 * which the tests then watch. They call NotifyDisplayArea and CaptureOnce directly and read the
 * recorded callbacks right afterwards, with no waiting in between.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "beamora/os/x11_connection.h"
#include "beamora/os/x11_desktop.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/xvfb_server.h"
#include "hw_recording_callback.h"
#include "zxcapture/hwcapture/hw_log.h"
#include "zxcapture/hwcapture/screen_dup.h"
#include "zxcapture/hwcapture/work_handler.h"

namespace zrtc::zxcapture::hwcapture {
namespace {

// The watcher and the cursor poll against a real X server.
class HwDisplayXvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    // Ownership goes to a raw static pointer that TearDownTestSuite deletes; a null pointer means
    // the start failed and is what SetUp tests.
    s_server = beamora::testing::XvfbServer::Start(&error).release();
    if (s_server) {
      beamora::os::X11Connection::SetDisplayName(s_server->display_name());
    } else {
      s_reason = new std::string(error);
    }
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }
  void SetUp() override {
    if (!s_server) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb cannot start: " + (s_reason ? *s_reason : std::string()));
    std::vector<beamora::os::X11Monitor> monitors;
    ASSERT_EQ(beamora::os::X11Desktop::Monitors(&monitors), beamora::os::X11Status::kOk);
    ASSERT_FALSE(monitors.empty());
    m_monitor = monitors.front();
  }

  static beamora::testing::XvfbServer* s_server;
  static std::string* s_reason;
  beamora::os::X11Monitor m_monitor;
  std::shared_ptr<WorkHandler> m_handler = std::make_shared<WorkHandler>();
  RecordingCallback m_callback;
};

beamora::testing::XvfbServer* HwDisplayXvfbTest::s_server = nullptr;
std::string* HwDisplayXvfbTest::s_reason = nullptr;

TEST_F(HwDisplayXvfbTest, WatcherReportsTheWatchedDisplaysBounds) {
  auto watcher = DisplayConfig::Create(m_monitor.id, m_handler, &m_callback);
  watcher->NotifyDisplayArea();
  const ReportedArea want{m_monitor.x, m_monitor.y, static_cast<uint32_t>(m_monitor.width),
                  static_cast<uint32_t>(m_monitor.height)};
  EXPECT_EQ(m_callback.areas, std::vector<ReportedArea>{want});
}

TEST_F(HwDisplayXvfbTest, WatcherWithoutCallbackLogsAWarningAndReportsNothing) {
  std::vector<std::pair<log::Level, std::string>> lines;
  log::Sink sink = [&lines](log::Level level, const std::string& text) { lines.emplace_back(level, text); };
  {
    // The lock is held just for the swap: if it were still held when the watcher logs, a logger
    // that takes this non-recursive mutex would deadlock.
    std::lock_guard<std::mutex> guard(log::LogMutex());
    // SetLogSink exchanges the two sinks and leaves the previous one in the variable, which
    // therefore has to stay unchanged until the second call.
    log::SetLogSink(sink);
  }
  auto watcher = DisplayConfig::Create(m_monitor.id, m_handler, nullptr);
  watcher->NotifyDisplayArea();
  {
    std::lock_guard<std::mutex> guard(log::LogMutex());
    log::SetLogSink(sink);  // the previous sink back
  }
  EXPECT_EQ(lines, (std::vector<std::pair<log::Level, std::string>>{{2, "DisplayConfig callback is null."}}));
}

TEST_F(HwDisplayXvfbTest, CursorPollReportsThePointerInDisplayPixels) {
  NSCursorCapturer capturer(m_handler, &m_callback);
  capturer.SetCaptureForDisplay(m_monitor.id);
  EXPECT_FLOAT_EQ(capturer.rate(), CursorRateFor(m_monitor.refresh_hz));

  // Positions are relative to the monitor's origin and give the image's corner, so a pointer 120
  // pixels in yields x = 120 - hotX.
  ASSERT_TRUE(beamora::testing::WarpPointer(s_server->display_name(), m_monitor.x + 120, m_monitor.y + 80));
  capturer.CaptureOnce();
  ASSERT_TRUE(capturer.cursorImage()) << "the X server reports no cursor image";
  const CursorInfo first = capturer.cursorInfo();
  EXPECT_EQ(first.valid, 1);
  EXPECT_EQ(first.x, 120 - first.hotX);
  EXPECT_EQ(first.y, 80 - first.hotY);
  EXPECT_EQ(first.areaWidth, m_monitor.width);
  EXPECT_EQ(first.areaHeight, m_monitor.height);

  capturer.CaptureOnce();  // nothing moved
  ASSERT_TRUE(beamora::testing::WarpPointer(s_server->display_name(), m_monitor.x + 121, m_monitor.y + 80));
  capturer.CaptureOnce();
  // Three captures give two reports: the first has position and image, the unmoved one is silent,
  // and the one-pixel move changes the position alone.
  EXPECT_EQ(m_callback.reports, (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}}));
  EXPECT_EQ(capturer.cursorInfo().x, first.x + 1);
}

}  // namespace
}  // namespace zrtc::zxcapture::hwcapture
