/*
 * Checks the Xvfb fixture against real servers: starting and stopping, test windows in this
 * process and in a child, and pointer warping. Each XvfbFixtureTest case gets its own server from
 * SetUp, held by server_ until the case ends, so no window or pointer position carries over.
 * Window cases change the window and then read screen pixels back, which tests what the server
 * really shows. The last case runs without a server and expects the helpers to report failure.
 */
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "beamora/testing/fixture.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/xvfb_server.h"

namespace {

using beamora::testing::XvfbServer;

class XvfbFixtureTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = XvfbServer::Start(&error);
    if (!server_) BEAMORA_FIXTURE_UNAVAILABLE(std::string("Xvfb cannot start here: ") + error);
  }
  std::unique_ptr<XvfbServer> server_;
};

TEST_F(XvfbFixtureTest, ServerRunsOnItsOwnDisplayAndStopsByPid) {
  EXPECT_GT(server_->pid(), 0);
  EXPECT_EQ(server_->display_name(), ":" + std::to_string(server_->display_number()));
  EXPECT_TRUE(server_->IsRunning());
  std::string error;
  auto second = XvfbServer::Start(&error);
  ASSERT_TRUE(second) << error;
  EXPECT_NE(second->display_number(), server_->display_number());
  // Saved before Stop, which resets the server's pid_ to -1.
  const pid_t pid = second->pid();
  second->Stop();
  // Signal 0 only tests whether the pid exists. An exited child that nobody has waited for still
  // counts as existing, so -1 shows that Stop also reaped it.
  EXPECT_EQ(kill(pid, 0), -1) << "the stopped server was reaped";
  EXPECT_TRUE(server_->IsRunning()) << "only the server stopped is gone";
}

TEST_F(XvfbFixtureTest, WindowShowsItsQuadrantsAndFollowsMoves) {
  beamora::testing::WindowOptions spec;
  spec.name = "quadrants";
  spec.x = 100;
  spec.y = 50;
  spec.width = 200;
  spec.height = 100;
  auto window = beamora::testing::CreateTestWindow(server_->display_name(), spec);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->owner_pid(), getpid());
  const std::string& d = server_->display_name();
  // The window covers x 100 to 299 and y 50 to 149 and splits at (200, 100), so the four points
  // lie one in each quadrant, 10 pixels or less from the edges.
  EXPECT_EQ(beamora::testing::ReadScreenPixel(d, 110, 60), 0xff0000u);
  EXPECT_EQ(beamora::testing::ReadScreenPixel(d, 290, 60), 0x00ff00u);
  EXPECT_EQ(beamora::testing::ReadScreenPixel(d, 110, 140), 0x0000ffu);
  EXPECT_EQ(beamora::testing::ReadScreenPixel(d, 290, 140), 0xffffffu);

  ASSERT_TRUE(window->Move(400, 300));
  EXPECT_EQ(beamora::testing::ReadScreenPixel(d, 410, 310), 0xff0000u);
  EXPECT_EQ(beamora::testing::ReadScreenPixel(d, 110, 60), 0x000000u) << "root shows through";
  ASSERT_TRUE(window->Unmap());
  EXPECT_EQ(beamora::testing::ReadScreenPixel(d, 410, 310), 0x000000u);
  ASSERT_TRUE(window->Map());
  EXPECT_EQ(beamora::testing::ReadScreenPixel(d, 410, 310), 0xff0000u);
  ASSERT_TRUE(window->Destroy());
  EXPECT_FALSE(window->Move(0, 0));
}

TEST_F(XvfbFixtureTest, ChildWindowHasAnotherPidAndTakesCommands) {
  beamora::testing::WindowOptions spec;
  spec.name = "child window";
  // One colour everywhere makes the quadrant read irrelevant, while three different bytes would
  // reveal swapped channels.
  spec.quadrant_rgb = {0x123456, 0x123456, 0x123456, 0x123456};
  spec.width = 64;
  spec.height = 64;
  auto window = beamora::testing::CreateTestWindowInChild(server_->display_name(), spec);
  ASSERT_TRUE(window);
  EXPECT_NE(window->owner_pid(), getpid());
  EXPECT_NE(window->id(), 0u);
  const std::string& d = server_->display_name();
  EXPECT_EQ(beamora::testing::ReadScreenPixel(d, 10, 10), 0x123456u);
  ASSERT_TRUE(window->Move(200, 200));
  EXPECT_EQ(beamora::testing::ReadScreenPixel(d, 210, 210), 0x123456u);
  EXPECT_TRUE(window->SetName("renamed"));
  EXPECT_TRUE(window->SetCursor({}));
  EXPECT_TRUE(window->Resize(32, 32));
  // At (200, 200) the 64-pixel window reached 263, but at 32 pixels it ends at 231, so (240, 240)
  // must show the root again.
  EXPECT_EQ(beamora::testing::ReadScreenPixel(d, 240, 240), 0x000000u);
  EXPECT_TRUE(window->Destroy());
}

TEST_F(XvfbFixtureTest, PointerWarps) {
  const std::string& d = server_->display_name();
  ASSERT_TRUE(beamora::testing::WarpPointer(d, 123, 45));
  EXPECT_EQ(beamora::testing::QueryPointer(d), std::make_pair(123, 45));
}

TEST(XvfbFixtureNoServerTest, HelpersFailWithoutServer) {
  // Display 54321 lies above the range 1000 to 29999 from which XvfbServer::Start draws its
  // numbers.
  EXPECT_FALSE(beamora::testing::WarpPointer(":54321", 1, 1));
  EXPECT_FALSE(beamora::testing::ReadScreenPixel(":54321", 1, 1).has_value());
  EXPECT_FALSE(beamora::testing::CreateTestWindow(":54321", {}));
}

}  // namespace
