// The staged program driven with xdotool: a share code typed into page 0
// reaches the room simulator, and the connected room makes the window ask
// for page 2. The code never reaches the log folder.

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "beamora/testing/fixture.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/share_code.h"
#include "staged_app.h"

namespace fs = std::filesystem;
using beamora::testing::StagedApp;
using namespace std::chrono_literals;

namespace {

using beamora::testing::ShellOutput;

// Each regular file below the folder is read whole and as bytes, so a match counts in a binary
// file or across line breaks, and case matters. A folder that cannot be opened gives an empty walk
// and thus false, the same answer as a text that is nowhere.
bool FolderHolds(const fs::path& folder, const std::string& text) {
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (content.str().find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(StagedPairing, ATypedShareCodeReachesTheRoomAndAsksForPageTwo) {
  if (ShellOutput("command -v xdotool").empty()) BEAMORA_FIXTURE_UNAVAILABLE("xdotool is not installed");
  std::string error;
  auto app = StagedApp::Create(&error);
  if (!app) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb: " + error);
  beamora::testing::TestPki pki;
  beamora::testing::RoomSimulatorOptions options;
  options.tls.enabled = true;
  options.tls.certificateFile = pki.Server().certificate;
  options.tls.privateKeyFile = pki.Server().privateKey;
  beamora::testing::RoomSimulator room(options);
  room.PlayShare(beamora::testing::ShareReport{});
  ASSERT_TRUE(room.Start(&error)) << error;
  // The port is asked from the simulator after its Start, and both entries are written before the
  // program starts. The CA certificate lets the program accept the simulator's TLS certificate.
  app->SetProfile("global.ucp_client_trust_anchors", pki.CaCertificate());
  app->SetProfile("ucp.server.port", std::to_string(room.Port()));
  app->AcceptAgreements();
  const std::string code = marl::base::algorithm::EncodeShareCode("127.0.0.1");
  // An empty code would be found in whatever file the closing search reads, and the insert at
  // index 2 below needs at least two characters.
  ASSERT_FALSE(code.empty());

  const pid_t pid = app->Start({});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(app->WaitLog("App Init window over")) << app->Log();
  ASSERT_TRUE(app->WaitWindow(pid, true)) << app->Log();
  const std::string display = "DISPLAY=" + app->Display() + " ";
  int status = 0;
  std::string window = ShellOutput(display + "xdotool search --sync --onlyvisible --classname beamora | head -1", &status);
  // The id is pasted into shell commands, where the trailing newline would cut the command in two.
  // Keeping digits alone is right only because head passes a single line: two ids would fuse into
  // one number.
  window.erase(std::remove_if(window.begin(), window.end(), [](unsigned char c) { return !std::isdigit(c); }),
               window.end());
  ASSERT_FALSE(window.empty()) << status;
  // A point well inside the field on page 0 as the staged program lays it
  // out with its theme (the field's box from x 50 to 580 and y 75 to 135 of
  // its window).
  std::string typed = code;
  std::transform(typed.begin(), typed.end(), typed.begin(), [](unsigned char c) { return std::tolower(c); });
  // A code such as ABCDEF is typed as "ab cdef", while the room must receive ABCDEF: the program
  // has to drop the space and restore the capitals.
  typed.insert(2, " ");
  fs::create_directories(BEAMORA_SCREENSHOT_DIR);
  const auto grab = [&](const std::string& name) {
    return std::system(("ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i " + app->Display() +
                        " -frames:v 1 '" + std::string(BEAMORA_SCREENSHOT_DIR) + "/" + name + "'")
                           .c_str());
  };
  EXPECT_EQ(grab("StagedPairing.Prompt.png"), 0);
  ASSERT_EQ(std::system((display + "xdotool mousemove --window " + window + " 300 104 click 1").c_str()), 0);
  // Typing waits for the field's own log line, as keys sent earlier could land elsewhere.
  ASSERT_TRUE(app->WaitLog("ObjectName PairCodeEdit")) << "the click reached the field\n" << app->Log();
  ASSERT_EQ(std::system((display + "xdotool type --delay 20 '" + typed + "'").c_str()), 0);
  ASSERT_EQ(std::system((display + "xdotool key Return").c_str()), 0);

  auto report = room.WaitForMessage(beamora::testing::kAuthReportPath, 15s);
  ASSERT_TRUE(report) << app->Log();
  const auto body = nlohmann::json::parse(report->message.body);
  EXPECT_EQ(body["authType"], "sharekey");
  EXPECT_EQ(body["authValue"], code);
  EXPECT_TRUE(app->WaitLog("ChangeMainWidgetShow :2")) << app->Log();
  // Shows that the line about the code was logged, with the code masked.
  EXPECT_TRUE(app->WaitLog("ip 127.0.0.1 strPairCode ***"));
  EXPECT_EQ(grab("StagedPairing.Connected.png"), 0);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // The log folder is searched after the exit, so lines written during shutdown are covered too.
  EXPECT_EQ(app->WaitExit(pid, 20s), 0) << app->Log();
  EXPECT_FALSE(FolderHolds(app->LogFile().parent_path(), code)) << "the code is a secret";
  room.Stop();
}

}  // namespace
