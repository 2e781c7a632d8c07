// Acceptance of the launcher as the companion program meets it: the
// program's stand-in loads the built library and drives the launcher's
// exported functions.
// - PC client: the started program (the stand-in again) receives every
//   argument unchanged, blanks, quotes, ";" and an empty one included.
// - Volume without pod: in a private mount namespace a tmpfs "Corvane Pod"
//   under the user's volume root carries a start-up file naming a program
//   that would touch a marker; the daemon's watch does not take it for a
//   pod's volume, the start from the volume fails and the program never runs.
// - Connect: the scenario pod through the simulator program; connecting,
//   then connected over the pod's tunnels.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../usblink/tests/hid_descriptors.h"
#include "../../usblink/tests/devsim_program.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/room_host.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/profile/profile.h"

namespace fs = std::filesystem;

namespace {

struct StubRun {
  int status = -1;  // -1: not started or not ended in time
  std::string log;
};

// Runs `argv` (the stand-in, directly or wrapped) with `env` and the test's
// own runtime, data and config folders under `dir`; its output in `output`.
StubRun RunStub(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& output,
                std::vector<std::string> env, std::chrono::seconds limit) {
  env.push_back("XDG_RUNTIME_DIR=" + dir.string());
  env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
  StubRun run;
  const pid_t stub = beamora::testing::SpawnLogged(argv, output.string(), env);
  if (stub <= 0 || !beamora::testing::WaitForExit(stub, limit, &run.status)) {
    ADD_FAILURE() << "the stand-in did not start or end: " << argv.front();
    run.status = -1;
  }
  run.log = beamora::testing::ReadFile(output);
  return run;
}

TEST(LauncherAcceptance, PcClientStartedThroughTheLibraryGetsItsArgumentsUnchanged) {
  beamora::testing::TempDir dir("companion_stub");
  const fs::path support = dir.path / "support";
  const fs::path bundle = support / "Corvane Wireless Pellarc/app/Corvane Wireless Pellarc.app";
  const fs::path program = bundle / "Contents/MacOS/Corvane Wireless Pellarc";
  fs::create_directories(program.parent_path());
  fs::copy_file(COMPANION_STUB_PROGRAM, program);
  const fs::path record = dir.path / "argv.txt";
  const fs::path output = dir.path / "driver.log";
  const std::vector<std::string> args = {"a b", "\"quoted\"", "x;y", "", "$HOME", "ünï"};
  std::vector<std::string> argv = {COMPANION_STUB_PROGRAM, "--drive", support.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const StubRun run = RunStub(argv, dir.path, output, {"COMPANION_STUB_RECORD=" + record.string()},
                              std::chrono::seconds(30));
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("StartPcClient2 900200"), std::string::npos);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return fs::exists(record); }, std::chrono::seconds(10)));
  std::string expected = std::to_string(args.size()) + "\n";
  for (const auto& arg : args) expected += arg + "\n";
  EXPECT_EQ(beamora::testing::ReadFile(record), expected);
}

TEST(LauncherAcceptance, VolumeWithoutPodRunsNothing) {
  if (::geteuid() != 0 || ::system("command -v unshare >/dev/null 2>&1") != 0) {
    BEAMORA_FIXTURE_UNAVAILABLE("a private mount namespace needs root and unshare");
    return;
  }
  beamora::testing::TempDir dir("launcher_volume");
  const fs::path marker = dir.path / "marker";
  const fs::path script = dir.path / "run.sh";
  const fs::path output = dir.path / "stub.log";
  // Inside the namespace: /media is the namespace's own tmpfs, the volume a
  // tmpfs in it; nothing of the host's /media changes.
  std::ofstream(script) << "set -e\n"
                           "mount -t tmpfs none /media\n"
                           "mkdir -p '/media/podtest/Corvane Pod'\n"
                           "mount -t tmpfs none '/media/podtest/Corvane Pod'\n"
                           "cd '/media/podtest/Corvane Pod'\n"
                           "printf 'execute = Q.app\\n' > config\n"
                           "mkdir -p Q.app/Contents/MacOS\n"
                           "printf '#!/bin/sh\\ntouch \"%s\"\\n' '" + marker.string() + "' > Q.app/Contents/MacOS/Q\n"
                           "chmod 755 Q.app/Contents/MacOS/Q\n"
                           "exec \"$@\"\n";
  const StubRun run = RunStub({"unshare", "-m", "--propagation", "private", "sh", script.string(), COMPANION_STUB_PROGRAM,
                               "--volume-start", (dir.path / "support").string(), "1000"},
                              dir.path, output, {"USER=podtest"}, std::chrono::seconds(30));
  const std::string& log = run.log;
  EXPECT_EQ(run.status, 0) << log;
  EXPECT_NE(log.find("volume not on a pod: /media/podtest/Corvane Pod"), std::string::npos) << log;
  EXPECT_NE(log.find("onDeviceAdd 0"), std::string::npos) << log;
  EXPECT_NE(log.find("StartLauncher 902061 exe no exist"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(marker));
  // The daemon registered its login item in the test's own folder.
  EXPECT_TRUE(fs::exists(dir.path / "config/autostart/StartLoad.desktop"));
}

// Connect: the scenario's pod served by the simulator program, reached by
// the stand-in through BEAMORA_DEVICE_SIM: its KM3 face for the HID part,
// its gadget face with its tunnels to the pod's services (pod_host.py), the
// RPC client's TLS trusting the test's PKI through the OEM layer.
TEST(LauncherAcceptance, ConnectLogsInOverThePodsTunnels) {
  beamora::testing::TempDir dir("launcher_connect");
  beamora::testing::RoomTrustScope trust;  // its OEM layer is handed to the stand-in
  beamora::testing::RoomHost::Options hostOptions;
  hostOptions.pod = true;
  hostOptions.extraArgs = {"--no-display"};
  beamora::testing::RoomHost host(hostOptions);
  nlohmann::json scenario = nlohmann::json::parse(beamora::testing::ReadFile(POD_SCENARIO_FILE));
  scenario["km3"]["bPositionerType"] = false;
  for (auto [podPort, name] : {std::pair{65000, "ctrl"}, {65001, "notify"}, {64304, "hostinfo"}, {64305, "login"}}) {
    scenario["gadget"]["ports"][std::to_string(podPort)] = host.Port(name);
  }
  std::ofstream(dir.path / "scenario.json") << scenario.dump();
  nlohmann::json pod = usblink_test::Pod().ToJson();
  pod["name"] = "pod7";
  pod["serial"] = scenario["km3"]["serial"];  // one pod: its faces share the serial
  pod["hid"][0]["pod"] = {{"scenario", (dir.path / "scenario.json").string()}, {"reportLen", 1024}};
  std::ofstream(dir.path / "devices.json") << nlohmann::json{{"devices", {pod}}}.dump();
  const std::string control = (dir.path / "control").string();
  usblink_test::DevsimProgram program(control, (dir.path / "devices.json").string(), (dir.path / "devsim.log").string());
  ASSERT_TRUE(program.Ready()) << beamora::testing::ReadFile(dir.path / "devsim.log");

  const StubRun run = RunStub({COMPANION_STUB_PROGRAM, "--connect", (dir.path / "support").string(), "20000"}, dir.path,
                              dir.path / "connect.log",
                              {"BEAMORA_DEVICE_SIM=" + control,
                               "COMPANION_STUB_OEM_FOLDER=" + marl::profile::GetOemFactoryPath()},
                              std::chrono::seconds(60));
  const std::string& log = run.log;
  EXPECT_EQ(run.status, 0) << log;
  EXPECT_NE(log.find("ConnectToDpxDevice 900200"), std::string::npos) << log;
  // Connecting (2), then connected (4): the pod controller and the room's
  // login both reached through the pod's tunnels.
  const auto connecting = log.find("ConnectionInfo 2 900200");
  const auto connected = log.find("ConnectionInfo 4 900200");
  ASSERT_NE(connecting, std::string::npos) << log;
  ASSERT_NE(connected, std::string::npos) << log << host.Transcript();
  EXPECT_LT(connecting, connected);
  EXPECT_FALSE(host.WaitFor("CONN ctrl", std::chrono::seconds(5)).empty()) << host.Transcript();
  EXPECT_FALSE(host.WaitFor("CALL clientInfo", std::chrono::seconds(5)).empty()) << host.Transcript();
}

}  // namespace
