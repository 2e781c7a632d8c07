// Monitors named by their display, on a real X server with RandR monitors
// set by xrandr.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "beamora/os/x11_monitors.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/xvfb_server.h"

namespace beamora::os {
namespace {

// A base block with `name` in descriptor slot `slot` (0-3), laid out as the
// EDID 1.4 standard has it; the other slots hold range limits (tag 0xFD).
std::array<uint8_t, 128> Edid(const std::string& name, int slot) {
  std::array<uint8_t, 128> edid{};
  const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(edid.data(), header, 8);
  for (int i = 0; i < 4; ++i) {
    uint8_t* d = edid.data() + 54 + 18 * i;
    d[3] = i == slot ? 0xFC : 0xFD;
    if (i != slot) continue;
    std::memset(d + 5, ' ', 13);
    std::memcpy(d + 5, name.data(), std::min<std::size_t>(13, name.size()));
    if (name.size() < 13) d[5 + name.size()] = '\n';
  }
  return edid;
}

TEST(EdidMonitorName, DescriptorTable) {
  struct Case {
    const char* what;
    std::string name;
    int slot;
    std::string expected;
  } cases[] = {
      {"first slot", "Corvane Pod", 0, "Corvane Pod"},
      {"last slot", "Corvane Pod", 3, "Corvane Pod"},
      {"thirteen characters, no line feed", "Corvane Pod 7", 1, "Corvane Pod 7"},
      {"no name descriptor", "", -1, ""},
  };
  for (const auto& c : cases) {
    const auto edid = Edid(c.name, c.slot);
    EXPECT_EQ(EdidMonitorName(edid.data(), edid.size()), c.expected) << c.what;
  }
  auto timing = Edid("Corvane Pod", 2);
  timing[54 + 36] = 0x01;  // a detailed timing (pixel clock set) is not a name
  EXPECT_EQ(EdidMonitorName(timing.data(), timing.size()), "");
  auto edid = Edid("Corvane Pod", 0);
  EXPECT_EQ(EdidMonitorName(edid.data(), 127), "") << "short block";
  edid[1] = 0;
  EXPECT_EQ(EdidMonitorName(edid.data(), edid.size()), "") << "not a base block";
  EXPECT_EQ(EdidMonitorName(nullptr, 128), "");
}

class X11MonitorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = testing::XvfbServer::Start(&error);
    if (!server_) BEAMORA_FIXTURE_UNAVAILABLE(std::string("Xvfb cannot start: ") + error);
    previous_ = X11Connection::DisplayName();
    X11Connection::SetDisplayName(server_->display_name());
  }
  void TearDown() override {
    if (server_) X11Connection::SetDisplayName(previous_);
  }
  ::testing::AssertionResult Xrandr(const std::string& arguments) {
    int status = -1;
    const std::string output =
        testing::ShellOutput("DISPLAY=" + server_->display_name() + " xrandr " + arguments + " 2>&1", &status);
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xrandr " << arguments << ": " << output;
  }
  const X11NamedMonitor* Find(const std::vector<X11NamedMonitor>& monitors, const std::string& name) {
    for (const auto& m : monitors)
      if (m.name == name) return &m;
    return nullptr;
  }
  std::unique_ptr<testing::XvfbServer> server_;
  std::string previous_;
};

TEST_F(X11MonitorsTest, SetMonitorsListedWithRootRectangles) {
  ASSERT_TRUE(Xrandr("--setmonitor \"Corvane Pod\" 640/169x360/95+100+50 none"));
  ASSERT_TRUE(Xrandr("--setmonitor \"corvane x\" 320/85x200/53+0+400 none"));
  std::vector<X11NamedMonitor> monitors;
  ASSERT_EQ(ListNamedMonitors(&monitors), X11Status::kOk);
  const auto* pod = Find(monitors, "Corvane Pod");
  ASSERT_NE(pod, nullptr);
  EXPECT_EQ(pod->left, 100);
  EXPECT_EQ(pod->top, 50);
  EXPECT_EQ(pod->right, 740);
  EXPECT_EQ(pod->bottom, 410);
  EXPECT_NE(pod->handle, 0u);
  ASSERT_NE(Find(monitors, "corvane x"), nullptr) << "the name is the server's, case kept";

  // A monitor moves by being set again under its name.
  ASSERT_TRUE(Xrandr("--delmonitor \"Corvane Pod\""));
  ASSERT_TRUE(Xrandr("--setmonitor \"Corvane Pod\" 640/169x360/95+150+60 none"));
  ASSERT_EQ(ListNamedMonitors(&monitors), X11Status::kOk);
  pod = Find(monitors, "Corvane Pod");
  ASSERT_NE(pod, nullptr);
  EXPECT_EQ(pod->left, 150);
  EXPECT_EQ(pod->right, 790);

  ASSERT_TRUE(Xrandr("--delmonitor \"Corvane Pod\""));
  ASSERT_EQ(ListNamedMonitors(&monitors), X11Status::kOk);
  EXPECT_EQ(Find(monitors, "Corvane Pod"), nullptr);
}

}  // namespace
}  // namespace beamora::os
