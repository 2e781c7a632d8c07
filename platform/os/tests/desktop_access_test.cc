/*
 * Checks the desktop access probes against servers the tests start themselves: a virtual X server
 * for the screen and screen saver, a PulseAudio daemon for microphones. Each test takes its probe
 * from a served state to an unserved one, so the steps depend on their order. A server that cannot
 * start goes to the fixture macro with its reason.
 */
#include "beamora/os/desktop_access.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "beamora/os/x11_connection.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/xvfb_server.h"

namespace beamora::os {
namespace {

TEST(DesktopAccessXTest, ScreenAndScreenSaverNeedAServer) {
  // The display name outlives this test, so it is put back at the end.
  const std::string previous = X11Connection::DisplayName();
  {
    std::string error;
    auto server = testing::XvfbServer::Start(&error);
    if (!server) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb cannot start: " + error);
    X11Connection::SetDisplayName(server->display_name());
    EXPECT_TRUE(CanCaptureScreen());
    EXPECT_TRUE(SetScreenSaverSuspended(true));
    EXPECT_TRUE(SetScreenSaverSuspended(false));
  }
  // A display nobody serves.
  X11Connection::SetDisplayName(":65500");
  EXPECT_FALSE(CanCaptureScreen());
  EXPECT_FALSE(SetScreenSaverSuspended(true));
  X11Connection::SetDisplayName(previous);
}

bool AlsaListsCapture() {
  // If the file cannot be opened, the loop never runs and the answer is false.
  std::ifstream pcm("/proc/asound/pcm");
  std::string line;
  while (std::getline(pcm, line)) {
    if (line.find("capture") != std::string::npos) return true;
  }
  return false;
}

TEST(DesktopAccessPulseTest, OnlyARealSourceCounts) {
  testing::PulseServer pulse;
  if (!pulse.Start()) BEAMORA_FIXTURE_UNAVAILABLE("PulseAudio cannot start: " + pulse.Error());
  ASSERT_GE(pulse.LoadNullSink("probe_sink"), 0);
  // Only monitors of sinks: no microphone (the daemon answers, ALSA is not asked).
  EXPECT_FALSE(HasAudioCaptureSource());
  ASSERT_GE(pulse.LoadSineSource("probe_mic", 440), 0);
  EXPECT_TRUE(HasAudioCaptureSource());
  pulse.Stop();
  EXPECT_EQ(HasAudioCaptureSource(), AlsaListsCapture()) << "without PulseAudio, ALSA decides";
}

}  // namespace
}  // namespace beamora::os
