// The BYOD driver over the staged tree and its room simulator, run twice by
// scripts/run on one data home (its own Xvfb and PulseAudio each time), the
// second once the first one's driver programs have ended: the first run's
// Enter BYOD asks to install the driver, the second loads it without asking,
// and BYOD starts in both. And the staged program on a sound server that
// outlives it: a quit from its window leaves no room-audio program behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>

#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/private_dbus.h"
#include "beamora/testing/process.h"
#include "beamora/testing/process_usage.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/accepting_room.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/share_code.h"
#include "staged_app.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using beamora::testing::ReadFile;

// The first group of `pattern` in `text`, empty without a match.
std::string FirstGroup(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

long Occurrences(const std::string& text, const std::string& part) {
  long n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(StagedByod, TheDriverIsAskedForAtTheFirstRunOnlyAndLoadedAtTheNext) {
  if (beamora::testing::ShellOutput("command -v xdotool").empty()) {
    BEAMORA_FIXTURE_UNAVAILABLE("xdotool is not installed");
  }
  const fs::path root = fs::temp_directory_path() / ("beamora_staged_byod_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  beamora::testing::PrivateDbus sessionBus;
  if (!sessionBus.Start()) BEAMORA_FIXTURE_UNAVAILABLE("dbus-daemon: " + sessionBus.Error());
  const fs::path log = root / "run" / "data" / "Corvane" / "Beamora" / "marl" / "log" / "marl.log";
  const fs::path shots = fs::path(BEAMORA_SCREENSHOT_DIR) / "staged_byod";
  fs::create_directories(shots);
  const std::string offered = "SlotShowVirtualDialog: IsDialogShow 0";

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const fs::path out = root / ("run" + std::to_string(run) + ".out");
    const pid_t script = beamora::testing::SpawnLogged(
        {"env", "-u", "DISPLAY", "-u", "PULSE_SERVER", "-u", "PULSE_COOKIE", "-u", "PULSE_CLIENTCONFIG", "bash",
         std::string(BEAMORA_SOURCE_DIR) + "/scripts/run"},
        out.string(),
        {"BUILD_DIR=" + std::string(BEAMORA_BUILD_DIR), "RUN_DIR=" + (root / "run").string(),
         "HOME=" + (root / "home").string(), "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
         "DBUS_SESSION_BUS_ADDRESS=" + sessionBus.Address()});
    ASSERT_GT(script, 0);
    struct Stop {
      pid_t pid;
      ~Stop() {
        if (pid > 0) beamora::testing::StopChild(pid, 30s);
      }
    } stop{script};
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return ReadFile(out).find("beamora pid ") != std::string::npos; }, 120s))
        << ReadFile(out);
    const std::string display = FirstGroup(ReadFile(out), "private Xvfb at (\\S+)");
    std::string code = FirstGroup(ReadFile(out), "share code to type: (\\S+)");
    ASSERT_FALSE(display.empty() || code.empty()) << ReadFile(out);
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string x = "DISPLAY=" + display + " xdotool ";
    const auto click = [&](const std::string& window, int cx, int cy) {
      return std::system((x + "mousemove --window " + window + " " + std::to_string(cx) + " " + std::to_string(cy) +
                          " click 1")
                             .c_str());
    };
    const auto grab = [&](const std::string& name) {
      std::system(("ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i " + display + " -frames:v 1 '" +
                   (shots / (name + ".png")).string() + "'")
                      .c_str());
    };
    // The windows of the program by size: the main window is the largest
    // short of the screen; the agreement dialog of a first run is smaller.
    struct Shown {
      std::string id;
      int width, height;
    };
    const auto windows = [&] {
      std::vector<Shown> found;
      std::istringstream ids(beamora::testing::ShellOutput(x + "search --onlyvisible --classname beamora"));
      for (std::string id; ids >> id;) {
        const std::string geometry = beamora::testing::ShellOutput(x + "getwindowgeometry --shell " + id);
        const int w = std::atoi(FirstGroup(geometry, "WIDTH=(\\d+)").c_str());
        const int h = std::atoi(FirstGroup(geometry, "HEIGHT=(\\d+)").c_str());
        if (w < 1920) found.push_back({id, w, h});
      }
      std::sort(found.begin(), found.end(), [](const Shown& a, const Shown& b) { return a.width * a.height > b.width * b.height; });
      return found;
    };
    std::vector<Shown> shown;
    ASSERT_TRUE(beamora::testing::WaitUntil(
        [&] {
          shown = windows();
          return !shown.empty() && shown[0].width * shown[0].height >= 700 * 500;
        },
        60s));
    const std::string window = shown[0].id;
    if (run == 1) {
      // A fresh user agrees first: the agree button is centred, 94 px above
      // the dialog's bottom edge.
      ASSERT_TRUE(beamora::testing::WaitUntil([&] { return (shown = windows()).size() >= 2; }, 30s))
          << "no agreement dialog";
      const Shown& agreement = shown[1];
      ASSERT_EQ(click(agreement.id, agreement.width / 2, agreement.height - 94), 0);
      ASSERT_TRUE(beamora::testing::WaitUntil([&] { return windows().size() == 1; }, 10s)) << "the agreement stays";
    }
    // The code field on page 0, the BYOD tab and the Enter BYOD button of
    // page 2, where the staged program lays them out.
    ASSERT_EQ(click(window, 300, 104), 0);
    ASSERT_EQ(std::system((x + "type --delay 30 '" + code + "'").c_str()), 0);
    ASSERT_EQ(std::system((x + "key Return").c_str()), 0);
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return ReadFile(out).find("connected 127.0.0.1:") != std::string::npos; }, 30s))
        << ReadFile(out);
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Occurrences(ReadFile(log), "ChangeMainWidgetShow :2") >= run; }, 10s));
    // The page's refresh after the tab's click finds BYOD usable.
    const long usableBefore = Occurrences(ReadFile(log), "ByodState AbleByod :1");
    ASSERT_EQ(click(window, 60, 232), 0);
    ASSERT_TRUE(beamora::testing::WaitUntil(
        [&] { return Occurrences(ReadFile(log), "ByodState AbleByod :1") > usableBefore; }, 20s));
    const long offersBefore = Occurrences(ReadFile(log), offered);
    ASSERT_EQ(click(window, 498, 261), 0);
    if (run == 1) {
      ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Occurrences(ReadFile(log), offered) == offersBefore + 1; }, 10s))
          << "no installation offered";
      grab("1_install_offered");
      ASSERT_EQ(click(window, 531, 348), 0);
    }
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Occurrences(ReadFile(out), "byod audio started") >= 1; }, 30s))
        << ReadFile(out);
    grab(std::to_string(run) + "_byod_on");
    const std::string text = ReadFile(log);
    EXPECT_EQ(Occurrences(text, offered), 1) << "the installation offered again";
    EXPECT_EQ(Occurrences(text, "the BYOD driver was installed before: loading it"), run - 1);
    EXPECT_EQ(Occurrences(text, "StartByod hostIp"), run);

    ASSERT_EQ(::kill(script, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(beamora::testing::WaitForExit(script, 60s, &status)) << ReadFile(out);
    stop.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadFile(out);
    // A later run on another day: the camera extension the run started ends
    // by itself once idle (its sound server ended the room-audio program).
    EXPECT_TRUE(beamora::testing::WaitUntil(
        [&] { return !beamora::testing::LocalSocketListens((root / "runtime" / "beamora" / "camera-sink.sock").string()); },
        30s))
        << "the camera extension keeps running";
  }
  fs::remove_all(root);
}


// The user enters BYOD (installing the driver, which starts the room-audio
// program) and quits from the window: the program the application started
// ends with it, while the desktop's sound server runs on.
TEST(StagedByod, AQuitFromTheWindowEndsTheRoomAudioProgramBYODStarted) {
  if (beamora::testing::ShellOutput("command -v xdotool").empty()) {
    BEAMORA_FIXTURE_UNAVAILABLE("xdotool is not installed");
  }
  std::string error;
  auto app = beamora::testing::StagedApp::Create(&error);
  if (!app) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb: " + error);
  beamora::testing::PulseServer pulse;
  if (!pulse.Start()) BEAMORA_FIXTURE_UNAVAILABLE("PulseAudio cannot start: " + pulse.Error());
  beamora::testing::TestPki pki;
  beamora::testing::RoomSimulatorOptions options;
  options.tls.enabled = true;
  options.tls.certificateFile = pki.Server().certificate;
  options.tls.privateKeyFile = pki.Server().privateKey;
  beamora::testing::RoomSimulator room(options);
  std::mutex eventsMutex;
  std::string events;
  beamora::testing::AcceptingRoomOptions accepting;
  accepting.folder = (app->Root() / "room").string();
  accepting.byod = true;
  accepting.onEvent = [&](const std::string& line) {
    std::lock_guard lock(eventsMutex);
    events += line + "\n";
  };
  beamora::testing::AcceptingRoom acceptingRoom(room, accepting);
  ASSERT_TRUE(room.Start(&error)) << error;
  const auto heard = [&](const std::string& part) {
    std::lock_guard lock(eventsMutex);
    return events.find(part) != std::string::npos;
  };
  app->SetProfile("global.ucp_client_trust_anchors", pki.CaCertificate());
  app->SetProfile("ucp.server.port", std::to_string(room.Port()));
  app->SetProfile("general.ui_minimize_on_close", "false");
  app->SetProfile("general.ui_minimize_on_close_dismiss_alert", "true");
  app->AcceptAgreements();
  std::string code = marl::base::algorithm::EncodeShareCode("127.0.0.1");
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });

  const pid_t pid = app->Start({});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(app->WaitLog("App Init window over")) << app->Log();
  ASSERT_TRUE(app->WaitWindow(pid, true)) << app->Log();
  const std::string x = "DISPLAY=" + app->Display() + " xdotool ";
  std::string window = beamora::testing::ShellOutput(x + "search --sync --onlyvisible --classname beamora | head -1");
  window.erase(std::remove_if(window.begin(), window.end(), [](unsigned char c) { return !std::isdigit(c); }),
               window.end());
  ASSERT_FALSE(window.empty());
  const auto click = [&](int cx, int cy) {
    return std::system((x + "mousemove --window " + window + " " + std::to_string(cx) + " " + std::to_string(cy) +
                        " click 1")
                           .c_str());
  };
  // The code field, the BYOD tab, Enter BYOD and the install offer's button,
  // where the staged program lays them out.
  // The window takes input once its pages are up: clicked until the field hears it.
  ASSERT_TRUE(beamora::testing::WaitUntil(
      [&] { return click(300, 104) == 0 && app->WaitLog("ObjectName PairCodeEdit", 1, 1s); }, 20s))
      << "the click never reached the field\n" << app->Log();
  ASSERT_EQ(std::system((x + "type --delay 30 '" + code + "'").c_str()), 0);
  ASSERT_EQ(std::system((x + "key Return").c_str()), 0);
  ASSERT_TRUE(app->WaitLog("ChangeMainWidgetShow :2")) << app->Log();
  const int usable = app->LogCount("ByodState AbleByod :1");
  ASSERT_EQ(click(60, 232), 0);
  ASSERT_TRUE(app->WaitLog("ByodState AbleByod :1", usable + 1)) << app->Log();
  ASSERT_EQ(click(498, 261), 0);
  ASSERT_TRUE(app->WaitLog("SlotShowVirtualDialog: IsDialogShow 0")) << "no installation offered\n" << app->Log();
  ASSERT_EQ(click(531, 348), 0);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return heard("byod audio started"); }, 30s)) << app->Log();

  // The room-audio program: the sound server's client of that name, by its process id.
  const std::string clients = pulse.List("clients");
  std::string roomAudioPid;
  for (std::size_t at = clients.find("Client #"); at != std::string::npos;) {
    const std::size_t next = clients.find("Client #", at + 1);
    const std::string client = clients.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (client.find("\"beamora-room-audio\"") != std::string::npos) {
      roomAudioPid = FirstGroup(client, "application\\.process\\.id = \"(\\d+)\"");
    }
    at = next;
  }
  ASSERT_FALSE(roomAudioPid.empty()) << clients;
  const auto roomAudio = beamora::testing::LookAtProcess(static_cast<pid_t>(std::stol(roomAudioPid)));
  ASSERT_TRUE(beamora::testing::StillRuns(roomAudio));
  const std::string socket = (app->RuntimeDir() / "beamora" / "room-audio.sock").string();
  EXPECT_TRUE(beamora::testing::LocalSocketListens(socket));

  ASSERT_TRUE(app->SendCloseMessage(pid));
  int status = 0;
  EXPECT_EQ(app->WaitExit(pid, 30s, &status), 0) << status << "\n" << app->Log();
  EXPECT_FALSE(beamora::testing::StillRuns(roomAudio)) << "the room-audio program " << roomAudio.pid << " still runs\n"
                                                       << app->Log();
  EXPECT_FALSE(beamora::testing::LocalSocketListens(socket));
  EXPECT_EQ(pulse.List("clients").find("beamora-room-audio"), std::string::npos) << pulse.List("clients");
  if (beamora::testing::StillRuns(roomAudio)) ::kill(roomAudio.pid, SIGTERM);  // not left to the next test
  room.Stop();
}

}  // namespace
