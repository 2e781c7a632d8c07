// The virtual-display module on real Xvfb servers; the arrangement is made
// and judged with the xrandr command line.
#include "marl/virtual_display/virtual_display_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "beamora/os/x11_connection.h"
#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/xvfb_server.h"

namespace marl::virtual_display {
namespace {

using beamora::os::X11Connection;
using beamora::testing::RunCommand;
using beamora::testing::XvfbServer;

class VirtualDisplayXvfb : public testing::Test {
 protected:
  void SetUp() override {
    XvfbServer::Options options;
    options.width = 1400;
    options.height = 480;
    std::string error;
    server_ = XvfbServer::Start(options, &error);
    if (!server_) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb cannot start: " + error);
    X11Connection::SetDisplayName(server_->display_name());
  }
  void TearDown() override { X11Connection::SetDisplayName(""); }
  std::string Xrandr(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xrandr", "-d", server_->display_name()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = RunCommand(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
  }
  std::unique_ptr<XvfbServer> server_;
  VirtualDisplayImpl module;
};

TEST_F(VirtualDisplayXvfb, ReadsAndSwitchesTheArrangement) {
  EXPECT_EQ(module.GetDisplayLayoutMode(), Single);
  EXPECT_TRUE(module.SetDisplayLayoutMode(Extend));  // nothing to move
  EXPECT_EQ(module.GetDisplayLayoutMode(), Single);
  beamora::testing::LogCapture log;
  EXPECT_FALSE(module.SetDisplayLayoutMode(Single));
  EXPECT_FALSE(module.SetDisplayLayoutMode(static_cast<DisplayLayoutMode>(3)));
  EXPECT_TRUE(log.Contains("SetDisplayLayoutMode(3) failed, only support Clone or Extend."));

  // Two monitors side by side, the first on the server's output.
  Xrandr({"--setmonitor", "left", "640/169x480/127+0+0", "screen"});
  Xrandr({"--setmonitor", "right", "640/169x480/127+640+0", "none"});
  EXPECT_EQ(module.GetDisplayLayoutMode(), Extend);

  EXPECT_TRUE(module.SetDisplayLayoutMode(Clone));
  EXPECT_EQ(module.GetDisplayLayoutMode(), Clone);
  EXPECT_NE(Xrandr({"--listmonitors"}).find("right 640/169x480/127+0+0"), std::string::npos);
  EXPECT_TRUE(module.SetDisplayLayoutMode(Clone));
  EXPECT_TRUE(log.Contains("SetDisplayLayoutMode(Clone) ignore, mode same here now."));
  EXPECT_TRUE(module.SetDisplayLayoutMode(Extend));
  EXPECT_EQ(module.GetDisplayLayoutMode(), Extend);
  // Extend closes a gap: the monitors stand left to right at their sizes.
  Xrandr({"--delmonitor", "right"});
  Xrandr({"--setmonitor", "right", "640/169x480/127+700+0", "none"});
  ASSERT_NE(Xrandr({"--listmonitors"}).find("right 640/169x480/127+700+0"), std::string::npos);
  EXPECT_TRUE(module.SetDisplayLayoutMode(Extend));
  const std::string listed = Xrandr({"--listmonitors"});
  EXPECT_NE(listed.find("right 640/169x480/127+640+0"), std::string::npos) << listed;
}

TEST(VirtualDisplay, WithoutRandrNothingSwitchesAndDriverAnswersAreFixed) {
  XvfbServer::Options options;
  options.extra_arguments = {"-extension", "RANDR"};
  std::string error;
  auto server = XvfbServer::Start(options, &error);
  if (!server) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb cannot start: " + error);
  X11Connection::SetDisplayName(server->display_name());
  VirtualDisplayImpl module;
  beamora::testing::LogCapture log;
  EXPECT_EQ(module.GetDisplayLayoutMode(), Single);
  EXPECT_FALSE(module.SetDisplayLayoutMode(Extend));
  EXPECT_TRUE(log.Contains("SetDisplayLayoutMode(2) failed: RRGetMonitors"));
  EXPECT_TRUE(module.StartTask());
  EXPECT_TRUE(module.StopTask());
  EXPECT_FALSE(module.GetVirtualDisplayEnable());
  EXPECT_FALSE(module.SetVirtualDisplayEnable(true));
  EXPECT_FALSE(module.GetVirtualDisplayDriverInstalled());
  EXPECT_FALSE(module.SetVirtualDisplayDriverInstall());
  EXPECT_EQ(module.GetVirtualDisplayMonitorHandle(), 0);
  EXPECT_FALSE(module.GetVirtualDisplayHardwareCursorSupport());
  EXPECT_FALSE(module.GetVirtualDisplayDriverNeedUpdate());
  EXPECT_FALSE(module.VirtualDisplayPlugOut());
  EXPECT_FALSE(module.IsSupportVirtualDisplay());
  EXPECT_TRUE(log.Contains("SetVirtualDisplayEnable: true"));
  X11Connection::SetDisplayName("");
}

}  // namespace
}  // namespace marl::virtual_display
