// scripts/run as a new user runs it: no display, a private run folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "beamora/testing/process.h"
#include "beamora/testing/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Match(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

}  // namespace

TEST(RunScript, StartsTheStagedTreeWithASimulatorAndStopsEverythingOnSigterm) {
  const fs::path root = fs::temp_directory_path() / ("beamora_run_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  const fs::path out = root / "run.out";
  ::unsetenv("DISPLAY");
  const pid_t script = beamora::testing::SpawnLogged(
      {"bash", std::string(BEAMORA_SOURCE_DIR) + "/scripts/run"}, out.string(),
      {"BUILD_DIR=" + std::string(BEAMORA_BUILD_DIR), "RUN_DIR=" + (root / "run").string(),
       "HOME=" + (root / "home").string()});
  ASSERT_GT(script, 0);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Read(out).find("beamora pid ") != std::string::npos; }, 120s))
      << Read(out);
  const std::string text = Read(out);
  const std::string code = Match(text, "share code to type: (\\S+)");
  EXPECT_FALSE(code.empty()) << text;
  EXPECT_NE(text.find("no display: the application runs on a private Xvfb at :"), std::string::npos) << text;
  std::vector<pid_t> pids;
  for (const char* role : {"Xvfb pid (\\d+)", "room simulator pid (\\d+)", "beamora pid (\\d+)"}) {
    const std::string pid = Match(text, role);
    ASSERT_FALSE(pid.empty()) << role << "\n" << text;
    pids.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  const fs::path logs = root / "run" / "data" / "Corvane" / "Beamora" / "marl" / "logs" / "marl.log";
  EXPECT_TRUE(beamora::testing::WaitUntil(
      [&] { return Read(logs).find("App start, marl entry start success.") != std::string::npos; }, 30s));

  // The simulator speaks TLS that the printed CA verifies.
  const std::string room = Read(root / "run" / "room_simulator.out");
  const std::string port = Match(room, "listening (\\d+)");
  const std::string ca = Match(room, "ca (\\S+)");
  const std::string check = "echo | timeout 10 openssl s_client -connect 127.0.0.1:" + port + " -CAfile '" + ca +
                            "' -verify_return_error > '" + (root / "s_client.out").string() + "' 2>&1";
  std::system(check.c_str());  // the room may close the idle session; the handshake is what counts
  EXPECT_NE(Read(root / "s_client.out").find("Verify return code: 0 (ok)"), std::string::npos)
      << Read(root / "s_client.out");

  // It answers the room search the application's profile points at, as a
  // resolver reads the answer.
  const std::string mdns = Match(room, "mdns (\\d+)");
  EXPECT_FALSE(mdns.empty()) << room;
  const std::string search = "timeout 10 dig -p " + mdns + " @127.0.0.1 +tries=1 +time=2 _marlcast-room._udp.local PTR > '" +
                             (root / "dig.out").string() + "' 2>&1";
  std::system(search.c_str());
  EXPECT_NE(Read(root / "dig.out").find("\"devname=Room Simulator\""), std::string::npos) << Read(root / "dig.out");

  ASSERT_EQ(::kill(script, SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(beamora::testing::WaitForExit(script, 30s, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Read(out);
  for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0) << pid << " still runs";
  fs::remove_all(root);
}
