// scripts/run as a new user runs it: no display, a private run folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>

#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/private_dbus.h"
#include "beamora/testing/process_usage.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/xvfb_server.h"
#include "staged_app.h"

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


// What a recording application on the room microphone hears for `span`: a
// reader asking for 10 ms fragments, its file's growth timed as it comes.
// `toneStartNs` is the steady time of the room tone's first sample; the
// tone's sign turns at each whole second of it, so each turn heard gives the
// delay from the room's sending to the reader (delays under a second). With
// `busyCpus`, each 4 s the desktop runs two busy loops for 1 s on those
// processors, and `held` (a program of ordinary priority) waits 40 ms for
// its processor in the middle of each second, as on a loaded scheduler.
struct MicHearing {
  double seconds = 0;
  std::vector<std::pair<double, double>> holes;  // runs of 8 or more zero samples: start s, length ms
  std::vector<double> delaysMs;
};

MicHearing HearRoomMicrophone(const fs::path& file, std::chrono::milliseconds span, long long toneStartNs,
                              const std::string& busyCpus, pid_t held = -1) {
  MicHearing heard;
  std::vector<std::pair<long long, std::uintmax_t>> growth;  // steady ns, bytes
  const auto steadyNs = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  {
    beamora::testing::PulseClient parec({"parec", "--device=corvane_room_mic", "--format=s16le", "--rate=32000",
                                         "--channels=1", "--raw", "--latency-msec=10"},
                                        file.string());
    if (!parec.Started()) return heard;
    const auto begin = std::chrono::steady_clock::now();
    std::vector<pid_t> loops;
    int bursts = 0;
    bool stopped = false;
    beamora::testing::WaitUntil(
        [&] {
          const auto now = std::chrono::steady_clock::now();
          const auto at = now - begin;
          if (!busyCpus.empty() && held > 0) {
            const bool hold = at < span && at % 1s >= 500ms && at % 1s < 540ms;
            if (hold != stopped) ::kill(held, hold ? SIGSTOP : SIGCONT);
            stopped = hold;
          }
          if (!busyCpus.empty()) {
            if (loops.empty() && at >= bursts * 4s && at < span) {
              ++bursts;
              for (int i = 0; i < 2; ++i) {
                loops.push_back(beamora::testing::SpawnLogged(
                    {"taskset", "-c", busyCpus, "bash", "-c", "while :; do :; done"}, "/dev/null"));
              }
            } else if (!loops.empty() && at >= (bursts - 1) * 4s + 1s) {
              for (pid_t loop : loops) beamora::testing::StopChild(loop, 1s);
              loops.clear();
            }
          }
          std::error_code error;
          const auto size = fs::file_size(file, error);
          if (!error && (growth.empty() || size != growth.back().second)) growth.emplace_back(steadyNs(), size);
          return at >= span;
        },
        span + 5s);
    for (pid_t loop : loops) beamora::testing::StopChild(loop, 1s);
    if (stopped) ::kill(held, SIGCONT);
  }
  const std::string bytes = Read(file);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  heard.seconds = samples.size() / 32000.0;
  // Holes: zeros after the first sound (a sine sample is zero alone at most).
  std::size_t first = 0;
  while (first < samples.size() && samples[first] == 0) ++first;
  for (std::size_t i = first; i < samples.size();) {
    std::size_t end = i;
    while (end < samples.size() && samples[end] == 0) ++end;
    if (end - i >= 8 && end < samples.size()) heard.holes.emplace_back(i / 32000.0, (end - i) / 32.0);
    i = end + 1;
  }
  // The turns: the phase of each 1 ms (one period of the 1 kHz tone) against
  // the reader's own sine; a loud block whose phase is opposite to that of
  // the block two before it (the one between may hold the turn) is a turn.
  const auto arrival = [&](std::size_t sample) {
    for (const auto& [ns, size] : growth) {
      if (size / 2 > sample) return ns;
    }
    return -1LL;
  };
  std::vector<double> phases, levels;
  for (std::size_t block = 0; (block + 1) * 32 <= samples.size(); ++block) {
    double in = 0, quadrature = 0;
    for (std::size_t n = block * 32; n < (block + 1) * 32; ++n) {
      in += samples[n] * std::sin(2 * M_PI * static_cast<double>(n % 32) / 32);
      quadrature += samples[n] * std::cos(2 * M_PI * static_cast<double>(n % 32) / 32);
    }
    levels.push_back(std::hypot(in, quadrature) / 16);
    phases.push_back(std::atan2(quadrature, in));
  }
  std::size_t lastTurn = 0;
  for (std::size_t block = 2; block < phases.size(); ++block) {
    if (levels[block] < 4000 || levels[block - 2] < 4000 || (lastTurn > 0 && block < lastTurn + 100)) continue;
    if (std::abs(std::remainder(phases[block] - phases[block - 2], 2 * M_PI)) < M_PI / 2) continue;
    lastTurn = block;
    const long long at = arrival(block * 32);
    if (at <= 0) continue;
    const long long second = (at - toneStartNs) / 1'000'000'000LL;
    heard.delaysMs.push_back(static_cast<double>(at - toneStartNs - second * 1'000'000'000LL) / 1e6);
  }
  return heard;
}
}  // namespace

TEST(RunScript, StartsTheStagedTreeWithASimulatorAndStopsEverythingOnSigterm) {
  const fs::path root = fs::temp_directory_path() / ("beamora_run_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  // A machine without a sound server: no session's runtime folder either.
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  const fs::path out = root / "run.out";
  ::unsetenv("DISPLAY");
  const pid_t script = beamora::testing::SpawnLogged(
      {"env", "-u", "PULSE_SERVER", "-u", "PULSE_COOKIE", "-u", "PULSE_CLIENTCONFIG", "bash",
       std::string(BEAMORA_SOURCE_DIR) + "/scripts/run"},
      out.string(),
      {"BUILD_DIR=" + std::string(BEAMORA_BUILD_DIR), "RUN_DIR=" + (root / "run").string(),
       "HOME=" + (root / "home").string(), "XDG_RUNTIME_DIR=" + (root / "runtime").string()});
  ASSERT_GT(script, 0);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Read(out).find("beamora pid ") != std::string::npos; }, 120s))
      << Read(out);
  const std::string text = Read(out);
  const std::string code = Match(text, "share code to type: (\\S+)");
  EXPECT_FALSE(code.empty()) << text;
  EXPECT_NE(text.find("no display: the application runs on a private Xvfb at :"), std::string::npos) << text;
  EXPECT_NE(text.find("no sound server: the application's sound goes to a private PulseAudio at unix:" +
                      (root / "run" / "pulse" / "native").string()),
            std::string::npos)
      << text;
  std::vector<beamora::testing::RunningProcess> started;
  for (const char* role : {"Xvfb pid (\\d+)", "private PulseAudio at \\S+, pid (\\d+)", "room simulator pid (\\d+)",
                           "beamora pid (\\d+)"}) {
    const std::string pid = Match(text, role);
    ASSERT_FALSE(pid.empty()) << role << "\n" << text;
    started.push_back(beamora::testing::LookAtProcess(static_cast<pid_t>(std::stol(pid))));
    EXPECT_TRUE(beamora::testing::StillRuns(started.back())) << role;
  }
  const fs::path logs = root / "run" / "data" / "Corvane" / "Beamora" / "marl" / "log" / "marl.log";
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
  for (const auto& process : started) EXPECT_FALSE(beamora::testing::StillRuns(process)) << process.pid << " still runs";
  fs::remove_all(root);
}

// Another user of the same built clone: the build folder is not theirs, so
// the script starts the stage as built (writing nothing there) and keeps its
// files in that user's own folder.
TEST(RunScript, AnotherUserStartsTheBuiltStageWithoutWritingTheBuildFolder) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "a second user needs root and setpriv";
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  const auto nobodyCan = [&](const std::string& test) {
    std::vector<std::string> argv = asNobody;
    argv.insert(argv.end(), {"/usr/bin/test", test == "x" ? "-x" : "-r",
                             std::string(BEAMORA_BUILD_DIR) + (test == "x" ? "/stage/bin/beamora" : "/build.ninja")});
    return beamora::testing::RunCommand(argv).exitCode == 0;
  };
  if (!nobodyCan("x") || !nobodyCan("r")) GTEST_SKIP() << "the build folder cannot be read by another user here";
  const fs::path root = fs::temp_directory_path() / ("beamora_run_other_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  fs::create_directories(root / "runtime");
  fs::permissions(root, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  for (const fs::path& mine : {root / "home", root / "runtime"}) {
    ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    fs::permissions(mine, fs::perms::owner_all, fs::perm_options::replace);
  }
  const fs::path out = root / "run.out";
  ASSERT_EQ(::close(::open(out.c_str(), O_CREAT | O_WRONLY, 0666)), 0);
  ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
  // Entries of the build folder that user may write, or that it made: with
  // none it may write, the kernel keeps it from writing there, and what it
  // tried shows as a refusal. A change of another entry is another process's
  // (a build beside the tests writes its log meanwhile).
  const auto nobodys = [](bool made) {
    std::string found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(BEAMORA_BUILD_DIR, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      struct stat info {};
      if (::lstat(it->path().c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
      const bool owned = info.st_uid == 65534 || info.st_gid == 65534;
      const bool writable = (info.st_mode & S_IWOTH) != 0 || (info.st_uid == 65534 && (info.st_mode & S_IWUSR) != 0) ||
                            (info.st_gid == 65534 && (info.st_mode & S_IWGRP) != 0);
      if (made ? owned : writable) found += it->path().string() + "\n";
    }
    return found;
  };
  const std::string writable = nobodys(false);
  if (!writable.empty()) GTEST_SKIP() << "another user may write in the build folder here:\n" << writable;
  ::unsetenv("DISPLAY");
  std::vector<std::string> argv = asNobody;
  argv.insert(argv.end(), {"env", "-u", "PULSE_SERVER", "-u", "PULSE_COOKIE", "-u", "PULSE_CLIENTCONFIG", "-u",
                           "RUN_DIR", "-u", "XDG_CACHE_HOME", "bash", std::string(BEAMORA_SOURCE_DIR) + "/scripts/run"});
  const pid_t script = beamora::testing::SpawnLogged(
      argv, out.string(),
      {"BUILD_DIR=" + std::string(BEAMORA_BUILD_DIR), "HOME=" + (root / "home").string(),
       "XDG_RUNTIME_DIR=" + (root / "runtime").string()});
  ASSERT_GT(script, 0);
  ASSERT_TRUE(beamora::testing::WaitUntil(
      [&] { return Read(out).find("beamora pid ") != std::string::npos || ::kill(script, 0) != 0; }, 120s))
      << Read(out);
  ASSERT_NE(Read(out).find("beamora pid "), std::string::npos) << Read(out);
  EXPECT_EQ(Read(out).find("Permission denied"), std::string::npos) << Read(out);
  EXPECT_TRUE(fs::exists(root / "home" / ".cache" / "beamora" / "run" / "room")) << Read(out);
  EXPECT_NE(Read(out).find("is another user's: the stage starts as built there, without building"),
            std::string::npos)
      << Read(out);
  ASSERT_EQ(::kill(script, SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(beamora::testing::WaitForExit(script, 30s, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Read(out);
  EXPECT_EQ(nobodys(true), "") << "made in the build folder by the other user";
  fs::remove_all(root);
}

namespace {

// How a row ends its share.
enum class Ending {
  kMenuStop,  // the in-share menu's stop, then SIGTERM to the script
  kSigint,    // Ctrl-C mid-share: SIGINT to the script and the application
  kRoomEnds,  // the room's user ends the share (SIGUSR1 to the simulator), then SIGTERM to the script
};

// One way of running the README's command.
struct RunRow {
  const char* name;
  bool outside;      // --room: the room is a room simulator program of the test's
  bool soundServer;  // the computer has a sound server (a daemon of the test's); else the script starts its own
  Ending ending;
  bool secondRuns;   // a second start for the same data home (without --room: the same RUN_DIR); with --room also
                     // a run of another data home beside the first
  bool byod = false;  // BYOD before the share: the room's camera, microphone and speaker on the computer
};

std::ostream& operator<<(std::ostream& out, const RunRow& row) { return out << row.name; }

}  // namespace

// The README's run command as a user runs it on a display of their own: the
// printed code typed into the window, the screen shared from the panel while
// a tone plays on the computer, and the share ended as the row says; the
// room's lines, picture, stream and sound tell what it received, the real
// output's monitor what the user heard meanwhile, and the sound server what
// the desktop is left with.
class RunCommand : public ::testing::TestWithParam<RunRow> {};

TEST_P(RunCommand, TheTypedCodeSharesTheScreenIntoTheRoomsPictureAndStream) {
  const RunRow row = GetParam();
  const bool outside = row.outside;
  if (beamora::testing::ShellOutput("command -v xdotool").empty()) BEAMORA_FIXTURE_UNAVAILABLE("xdotool is not installed");
  if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing");
  BEAMORA_REQUIRE_SOX();
  const fs::path root = fs::temp_directory_path() / ("beamora_run_command_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  // No session's runtime folder: no sound server but the row's own is found.
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  // The computer's sound: a private daemon whose default sink the tone
  // plays into; its client environment, exported here, reaches the script.
  // Without one the script starts its own and prints where.
  beamora::testing::PulseServer pulse;
  std::string realSink = "speakers";
  std::string server;
  if (row.soundServer) {
    if (!pulse.Start()) BEAMORA_FIXTURE_UNAVAILABLE("PulseAudio daemon: " + pulse.Error());
    ASSERT_GE(pulse.LoadNullSink("speakers", "device.description=Speakers"), 0);
    ASSERT_TRUE(pulse.SetDefaultSink("speakers"));
    server = pulse.Server();
  } else {
    for (const char* name : {"PULSE_SERVER", "PULSE_COOKIE", "PULSE_CLIENTCONFIG"}) ::unsetenv(name);
    realSink = "run_output";
  }
  const auto pactl = [&](const std::string& args) {
    return beamora::testing::ShellOutput("PULSE_SERVER='" + server + "' timeout 10 pactl " + args + " 2>/dev/null");
  };
  const auto defaultSink = [&] {
    std::string name = pactl("get-default-sink");
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    return name;
  };
  beamora::testing::XvfbServer::Options options;
  options.width = 1920;
  options.height = 1080;
  std::string error;
  auto xvfb = beamora::testing::XvfbServer::Start(options, &error);
  if (!xvfb) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb: " + error);
  const std::string display = xvfb->display_name();
  // The pattern fills the screen under the application's windows.
  beamora::testing::WindowOptions spec;
  spec.name = "run command pattern";
  spec.width = 1920;
  spec.height = 1080;
  auto pattern = beamora::testing::CreateTestWindowInChild(display, spec);
  ASSERT_NE(pattern, nullptr);

  // A fresh user's profile; with --room the user's own data home holds it,
  // the test sets only the room's trust anchor and the script the room's port.
  const fs::path profile = outside ? root / "home" / ".local" / "share" / "Corvane" / "Beamora" / "marl" / "profile"
                                   : root / "run" / "data" / "Corvane" / "Beamora" / "marl" / "profile";
  const auto set = [&](const std::string& key, const std::string& value) {
    return std::system(("'" + std::string(BEAMORA_BUILD_DIR) + "/testing/profile_tool/beamora_profile_tool' '" +
                        profile.string() + "' set " + key + " '" + value + "'")
                           .c_str());
  };
  struct Stop {
    pid_t pid;
    ~Stop() {
      if (pid > 0) beamora::testing::StopChild(pid, 30s);
    }
  } roomStop{-1};
  // The room's lines: the script's own output, or the outside room's.
  fs::path events = root / "run.out";
  fs::path roomFolder = root / "run" / "room";
  std::vector<std::string> arguments{"env", "-u", "PULSE_SERVER", "-u", "PULSE_COOKIE", "-u", "PULSE_CLIENTCONFIG",
                                     "bash", std::string(BEAMORA_SOURCE_DIR) + "/scripts/run"};
  if (row.soundServer) arguments = {"bash", std::string(BEAMORA_SOURCE_DIR) + "/scripts/run"};
  std::string port;
  if (outside) {
    events = root / "room.out";
    roomFolder = root / "outside_room";
    roomStop.pid = beamora::testing::SpawnLogged({std::string(BEAMORA_BUILD_DIR) + "/testing/room_simulator/room_simulator", "--pki", (root / "pki").string(), "--port",
                                                  "0", "--folder", roomFolder.string()},
                                                 events.string());
    ASSERT_GT(roomStop.pid, 0);
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Read(events).find("room folder ") != std::string::npos; }, 60s))
        << Read(events);
    port = Match(Read(events), "listening (\\d+)");
    fs::create_directories(profile);
    ASSERT_EQ(set("global.ucp_client_trust_anchors", Match(Read(events), "ca (\\S+)")), 0);
    arguments.insert(arguments.end(), {"--room", "127.0.0.1:" + port});
  }
  // An earlier run's share in the same folder stays as it was.
  fs::create_directories(roomFolder);
  {
    std::ofstream(roomFolder / "share-1.mp4") << "an earlier run's share";
  }
  // The desktop session's bus, as a user's session has one: without an
  // address the program's bus library would launch one on the display.
  beamora::testing::PrivateDbus sessionBus;
  if (!sessionBus.Start()) BEAMORA_FIXTURE_UNAVAILABLE("dbus-daemon: " + sessionBus.Error());
  const std::vector<std::string> environment{
      "BUILD_DIR=" + std::string(BEAMORA_BUILD_DIR), "RUN_DIR=" + (root / "run").string(),
      "HOME=" + (root / "home").string(), "DISPLAY=" + display, "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
      "DBUS_SESSION_BUS_ADDRESS=" + sessionBus.Address()};
  const fs::path out = root / "run.out";
  const pid_t script = beamora::testing::SpawnLogged(arguments, out.string(), environment);
  ASSERT_GT(script, 0);
  Stop stop{script};
  const fs::path shots = fs::path(BEAMORA_SCREENSHOT_DIR) / "run_command" / row.name;
  fs::create_directories(shots);
  const auto grab = [&](const std::string& name) {
    std::system(("ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i " + display + " -frames:v 1 '" +
                 (shots / (name + ".png")).string() + "'")
                    .c_str());
  };
  const auto printed = [&](const std::string& pattern, std::chrono::milliseconds limit) {
    return beamora::testing::WaitUntil([&] { return std::regex_search(Read(events), std::regex(pattern)); }, limit);
  };
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Read(out).find("beamora pid ") != std::string::npos; }, 120s))
      << Read(out);
  const std::string pulseLine = "no sound server: the application's sound goes to a private PulseAudio at ";
  pid_t privatePulse = -1;
  if (row.soundServer) {
    EXPECT_EQ(Read(out).find(pulseLine), std::string::npos) << Read(out);
  } else {
    const std::string text = Read(out);
    server = Match(text, "private PulseAudio at (\\S+), pid \\d+");
    ASSERT_FALSE(server.empty()) << text;
    privatePulse = static_cast<pid_t>(std::stol(Match(text, "private PulseAudio at \\S+, pid (\\d+)")));
    ::setenv("PULSE_SERVER", server.c_str(), 1);  // the tone and the recording of this test
    EXPECT_EQ(defaultSink(), realSink);
  }
  const std::string code = Match(Read(outside ? events : out), outside ? "share code (\\S+)" : "share code to type: (\\S+)");
  ASSERT_FALSE(code.empty()) << Read(out);
  if (outside) {
    EXPECT_NE(Read(out).find("room 127.0.0.1:" + port + " answers"), std::string::npos) << Read(out);
  }
  const std::string x = "DISPLAY=" + display + " xdotool ";
  // The main window: the largest shown window of the program short of the
  // whole screen (the share frame is a screen-sized window of its own).
  std::string window;
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    long best = 0;
    std::istringstream ids(beamora::testing::ShellOutput(x + "search --onlyvisible --classname beamora"));
    for (std::string id; ids >> id;) {
      const std::string geometry = beamora::testing::ShellOutput(x + "getwindowgeometry --shell " + id);
      const int w = std::atoi(Match(geometry, "WIDTH=(\\d+)").c_str());
      const int h = std::atoi(Match(geometry, "HEIGHT=(\\d+)").c_str());
      if (w < 1920 && static_cast<long>(w) * h > best) {
        best = static_cast<long>(w) * h;
        window = id;
      }
    }
    return best >= 700L * 500L;  // larger than the agreement dialog
  }, 30s));
  // A fresh user agrees first: the agreement dialog is the other, smaller
  // window of the program; its agree button is centred, 94 px above the
  // window's bottom edge (the notice above it may grow).
  std::string agreement;
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    std::istringstream ids(beamora::testing::ShellOutput(x + "search --onlyvisible --classname beamora"));
    for (std::string id; ids >> id;) {
      const std::string geometry = beamora::testing::ShellOutput(x + "getwindowgeometry --shell " + id);
      const int w = std::atoi(Match(geometry, "WIDTH=(\\d+)").c_str());
      const int h = std::atoi(Match(geometry, "HEIGHT=(\\d+)").c_str());
      if (id != window && w >= 300 && w < 600 && h >= 400 && h < 700) agreement = id;
    }
    return !agreement.empty();
  }, 30s));
  const std::string agreementGeometry = beamora::testing::ShellOutput(x + "getwindowgeometry --shell " + agreement);
  const int agreeX = std::atoi(Match(agreementGeometry, "WIDTH=(\\d+)").c_str()) / 2;
  const int agreeY = std::atoi(Match(agreementGeometry, "HEIGHT=(\\d+)").c_str()) - 94;
  {
    // The dialog as the server shows it (not the widget's own picture): a
    // light page, not an unpainted black one.
    const std::string box = Match(agreementGeometry, "WIDTH=(\\d+)") + "x" + Match(agreementGeometry, "HEIGHT=(\\d+)");
    const std::string at = display + "+" + Match(agreementGeometry, "X=(\\d+)") + "," +
                           Match(agreementGeometry, "Y=(\\d+)");
    const fs::path luma = root / "agreement.y";
    double light = 0;
    const bool painted = beamora::testing::WaitUntil([&] {
      std::system(("ffmpeg -loglevel error -y -f x11grab -video_size " + box + " -i " + at +
                   " -frames:v 1 -f rawvideo -pix_fmt gray '" + luma.string() + "'")
                      .c_str());
      const std::string pixels = Read(luma);
      if (pixels.empty()) return false;
      const auto bright = std::count_if(pixels.begin(), pixels.end(), [](char c) { return static_cast<unsigned char>(c) > 200; });
      light = static_cast<double>(bright) / static_cast<double>(pixels.size());
      return light > 0.5;
    }, 10s);
    grab("0_agreement");
    EXPECT_TRUE(painted) << "the agreement dialog on the screen: " << light * 100 << " % light pixels";
  }
  ASSERT_EQ(std::system((x + "mousemove --window " + agreement + " " + std::to_string(agreeX) + " " +
                         std::to_string(agreeY) + " click 1")
                            .c_str()),
            0);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    const std::string shown = beamora::testing::ShellOutput(x + "search --onlyvisible --classname beamora");
    return shown.find(agreement) == std::string::npos;
  }, 10s)) << "the agreement dialog stays open";
  grab("1_prompt");

  if (row.secondRuns) {
    // The same user and data home again: the running instance is shown and
    // the second run says so and fails. Without --room the same RUN_DIR is
    // the same data home; the first's simulator, sound server, console and
    // profile stay its own, so that its window pairs afterwards.
    struct Kept {
      fs::path file;
      std::string text;
      ino_t inode;
    };
    std::vector<Kept> kept;
    for (const char* name : {"room_simulator.out", "beamora.out"}) {
      const fs::path file = root / "run" / name;
      struct stat info {};
      if (outside || ::stat(file.c_str(), &info) != 0) continue;
      kept.push_back({file, Read(file), info.st_ino});
    }
    EXPECT_TRUE(outside || kept.size() == 2u) << "the first run's files";
    const fs::path secondOut = root / "second.out";
    std::vector<std::string> again = arguments;
    const pid_t second = beamora::testing::SpawnLogged(
        again, secondOut.string(),
        {"BUILD_DIR=" + std::string(BEAMORA_BUILD_DIR), "RUN_DIR=" + (root / (outside ? "run_again" : "run")).string(),
         "HOME=" + (root / "home").string(), "DISPLAY=" + display, "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
         "DBUS_SESSION_BUS_ADDRESS=" + sessionBus.Address()});
    ASSERT_GT(second, 0);
    int status = 0;
    ASSERT_TRUE(beamora::testing::WaitForExit(second, 120s, &status)) << Read(secondOut);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << Read(secondOut);
    EXPECT_NE(Read(secondOut).find("run: Beamora already runs for this user and data home"), std::string::npos)
        << Read(secondOut);
    for (const char* started : {"room simulator pid", "private PulseAudio", "beamora pid", "share code to type"}) {
      EXPECT_EQ(Read(secondOut).find(started), std::string::npos) << started << "\n" << Read(secondOut);
    }
    for (const Kept& file : kept) {
      struct stat info {};
      EXPECT_EQ(::stat(file.file.c_str(), &info), 0) << file.file;
      EXPECT_EQ(info.st_ino, file.inode) << file.file << " was replaced";
      EXPECT_EQ(Read(file.file).substr(0, file.text.size()), file.text) << file.file << " was rewritten";
    }
    if (!row.soundServer) {
      EXPECT_TRUE(fs::exists(root / "run" / "pulse" / "native")) << "the first run's sound server";
    }
    grab("1_second_run_handed_over");
  }
  if (row.secondRuns && outside) {
    int status = 0;
    // Another data home on another display and sound server runs beside it.
    const fs::path besideOut = root / "beside.out";
    const pid_t beside = beamora::testing::SpawnLogged(
        {"env", "-u", "DISPLAY", "-u", "PULSE_SERVER", "-u", "PULSE_COOKIE", "-u", "PULSE_CLIENTCONFIG", "bash",
         std::string(BEAMORA_SOURCE_DIR) + "/scripts/run"},
        besideOut.string(),
        {"BUILD_DIR=" + std::string(BEAMORA_BUILD_DIR), "RUN_DIR=" + (root / "run_beside").string(),
         "HOME=" + (root / "home").string(), "XDG_RUNTIME_DIR=" + (root / "runtime").string()});
    ASSERT_GT(beside, 0);
    Stop besideStop{beside};
    const fs::path besideLog = root / "run_beside" / "data" / "Corvane" / "Beamora" / "marl" / "log" / "marl.log";
    EXPECT_TRUE(beamora::testing::WaitUntil(
        [&] { return Read(besideLog).find("App start, marl entry start success.") != std::string::npos; }, 90s))
        << Read(besideOut);
    ASSERT_EQ(::kill(beside, SIGTERM), 0);
    ASSERT_TRUE(beamora::testing::WaitForExit(beside, 30s, &status));
    besideStop.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Read(besideOut);
  }

  // The code field, the tile of the display and the share button, where the
  // staged program lays them out in its window.
  ASSERT_EQ(std::system((x + "mousemove --window " + window + " 300 104 click 1").c_str()), 0);
  std::string typed = code;
  std::transform(typed.begin(), typed.end(), typed.begin(), [](unsigned char c) { return std::tolower(c); });
  ASSERT_EQ(std::system((x + "type --delay 30 '" + typed + "'").c_str()), 0);
  grab("2_typed");
  ASSERT_EQ(std::system((x + "key Return").c_str()), 0);
  ASSERT_TRUE(printed("connected 127\\.0\\.0\\.1:\\d+ \"Beamora\"", 30s)) << Read(out);
  // The panel's list fills in.
  EXPECT_FALSE(beamora::testing::WaitUntil([] { return false; }, 3s));
  grab("3_connected");
  const auto defaultSource = [&] {
    std::string name = pactl("get-default-source");
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    return name;
  };
  if (row.byod) {
    // Two BYOD sessions, each: the BYOD page and its entry (the driver's
    // install the first time); the room's devices on the computer; after Exit
    // BYOD the computer's own devices again; then a share as on a computer
    // that never entered BYOD. The user's own microphone (a source of its own
    // playing 660 Hz, the default input) is never recorded by the
    // application, neither in a session nor between them.
    ASSERT_GE(pulse.LoadSineSource("users_microphone", 660), 0);
    ASSERT_TRUE(pulse.SetDefaultSource("users_microphone"));
    const std::string sourceBefore = defaultSource();
    ASSERT_EQ(sourceBefore, "users_microphone");
    // "index name ..." of a source, "index source client ..." of recordings.
    const auto recordingsOf = [&](const std::string& source) {
      const std::string index = Match(pactl("list short sources"), "(?:^|\\n)(\\d+)\\s+" + source + "\\s");
      if (index.empty()) return std::string();
      std::string found;
      std::istringstream lines(pactl("list short source-outputs"));
      for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, std::regex("^\\d+\\s+" + index + "\\s"))) found += line + "\n";
      }
      return found;
    };
    const auto count = [&](const std::string& pattern) {
      const std::string text = Read(events);
      const std::regex expression(pattern);
      return std::distance(std::sregex_iterator(text.begin(), text.end(), expression), std::sregex_iterator());
    };
    // A call application's player starts with each session: 3 s of 440 Hz
    // into the room speaker, timed on a thread of its own while the session
    // goes on.
    const fs::path sessionTone = root / "session_tone.wav";
    ASSERT_TRUE(beamora::testing::MakeToneFile(sessionTone.string(), 440, 3));
    const auto playWithTheSession = [&] {
      return std::async(std::launch::async, [&] {
        const auto begun = std::chrono::steady_clock::now();
        beamora::testing::PulseClient paplay({"paplay", "--device=corvane_room_audio", sessionTone.string()});
        if (!paplay.Started() || paplay.Wait(20s) != 0) return -1.0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
      });
    };
    for (int session = 1; session <= 2; ++session) {
      const std::string n = std::to_string(session);
      ASSERT_EQ(std::system((x + "mousemove --window " + window + " 60 232 click 1").c_str()), 0);
      EXPECT_FALSE(beamora::testing::WaitUntil([] { return false; }, 1s));
      grab("3a_byod_page_" + n);
      ASSERT_EQ(std::system((x + "mousemove --window " + window + " 498 261 click 1").c_str()), 0);
      if (session == 1) {
        EXPECT_FALSE(beamora::testing::WaitUntil([] { return false; }, 2s));
        grab("3b_byod_install");
        ASSERT_EQ(std::system((x + "mousemove --window " + window + " 531 348 click 1").c_str()), 0);
      }
      ASSERT_TRUE(beamora::testing::WaitUntil(
          [&] { return count("byod audio started: microphone 1000 Hz to port \\d+, speaker at port \\d+") >= session; },
          30s))
          << Read(out);
      auto sessionPlayer = playWithTheSession();
      EXPECT_FALSE(beamora::testing::WaitUntil([] { return false; }, 1s));
      grab("3c_byod_on_" + n);
      if (session == 1) {
        // The first session's first second: the audio bridge reaches the
        // room-audio service the moment BYOD has it up (not at the end of a
        // back-off of up to 10 s begun when the application started), so no
        // packet of the room's microphone is dropped meanwhile.
        const std::string marlLog = Read(root / "run" / "data" / "Corvane" / "Beamora" / "marl" / "log" / "marl.log");
        // Seconds of the day of the first line holding `text` ("[YYYY-MM-DD hh:mm:ss.mmm] ..."); -1 without one.
        const auto secondOf = [&](const std::string& text) {
          std::istringstream lines(marlLog);
          for (std::string line; std::getline(lines, line);) {
            if (line.find(text) == std::string::npos || line.size() < 24 || line[0] != '[') continue;
            return std::stoi(line.substr(12, 2)) * 3600.0 + std::stoi(line.substr(15, 2)) * 60.0 +
                   std::stod(line.substr(18, 6));
          }
          return -1.0;
        };
        const double started = secondOf("StartByod hostIp");
        const double connected = secondOf("room audio service connected");
        ASSERT_GE(started, 0) << "no StartByod in the application's log";
        ASSERT_GE(connected, 0) << "the audio bridge never reached the room-audio service";
        EXPECT_LT(connected - started, 1.0) << "s from StartByod to the audio bridge's connection";
        EXPECT_EQ(marlLog.find("jitter buffer full"), std::string::npos) << "room microphone packets dropped";
      }

      if (session == 1) {
        // A camera application: the reader's pictures, every 15th one's luma
        // kept by ffmpeg, the last one also as a picture to look at.
        const fs::path luma = root / "camera.y";
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        const pid_t reader = beamora::testing::SpawnWithFds(
            {std::string(BEAMORA_BUILD_DIR) + "/stage/libexec/beamora-camera-reader", "--timeout-ms", "10000"}, -1,
            pipe[1]);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::close(pipe[1]);
        const pid_t camera = beamora::testing::SpawnWithFds(
            {"ffmpeg", "-y", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s",
             "1280x720", "-i", "-", "-vf", "select=not(mod(n\\,15))", "-fps_mode", "passthrough", "-map", "0:v", "-f",
             "rawvideo", "-pix_fmt", "gray", luma.string(), "-map", "0:v", "-vf", "select=not(mod(n\\,15))",
             "-fps_mode", "passthrough", "-update", "1", "-y", (shots / "3d_camera_picture.png").string()},
            pipe[0], -1);
        ::close(pipe[0]);
        ASSERT_GT(reader, 0);
        ASSERT_GT(camera, 0);
        constexpr std::uintmax_t kLuma = 1280 * 720;
        const auto pictures = [&] {
          std::error_code error;
          const auto size = fs::file_size(luma, error);
          return error ? std::uintmax_t{0} : size / kLuma;
        };
        EXPECT_TRUE(printed("byod camera started 1280x720 to port \\d+", 20s)) << Read(out);
        // Pictures of the room's camera from then on: two seconds of them.
        const std::uintmax_t from = pictures();
        EXPECT_TRUE(beamora::testing::WaitUntil([&] { return pictures() >= from + 4; }, 20s)) << pictures();
        beamora::testing::StopChild(reader, 5s);
        if (!beamora::testing::WaitForExit(camera, 5s)) beamora::testing::StopChild(camera, 2s);
        // The room's moving pattern, not the reader's still placeholder: the
        // last two pictures differ and have light and dark parts.
        const std::string pixels = Read(luma);
        const std::uintmax_t pictureCount = pixels.size() / kLuma;
        ASSERT_GE(pictureCount, 2u);
        const auto* last = reinterpret_cast<const unsigned char*>(pixels.data()) + (pictureCount - 1) * kLuma;
        const auto* before = last - kLuma;
        double difference = 0;
        std::size_t dark = 0, light = 0;
        for (std::size_t i = 0; i < kLuma; ++i) {
          difference += std::abs(static_cast<int>(last[i]) - static_cast<int>(before[i]));
          dark += last[i] < 60;
          light += last[i] > 190;
        }
        EXPECT_GT(difference / kLuma, 2.0) << "the camera picture moves";
        EXPECT_GT(dark, kLuma / 10) << "dark bands of the pattern";
        EXPECT_GT(light, kLuma / 10) << "light bands of the pattern";
      }

      // A recording application on the room microphone hears the room's tone.
      const fs::path mic = root / ("room_mic_" + n + ".raw");
      {
        beamora::testing::PulseClient parec({"parec", "--device=corvane_room_mic", "--format=s16le", "--rate=32000",
                                             "--channels=1", "--raw"},
                                            mic.string());
        ASSERT_TRUE(parec.Started());
        ASSERT_TRUE(beamora::testing::WaitUntil([&] {
          std::error_code error;
          return fs::file_size(mic, error) >= 32000u * 2 * 3 && !error;
        }, 20s));
        EXPECT_EQ(recordingsOf("users_microphone"), "") << "the user's microphone recorded in BYOD session " << n;
      }
      const auto heardMic = beamora::testing::SoxRawStat(mic.string(), 32000, 1, {"trim", "1"});
      EXPECT_NEAR(heardMic.frequency, 1000, 10) << "the room microphone at parec, session " << n;
      EXPECT_GT(heardMic.rms, 0.05) << "the room microphone's level, session " << n;

      // The room's sound at a recording application, whole and within 0.2 s:
      // on a quiet desktop in the first session; in the second the
      // application, its room-audio program and the sound server run on two
      // processors where two busy loops burst for 1 s every 4 s, and the
      // room-audio program waits 40 ms for its processor each second.
      {
        const std::string text = Read(events);
        std::string toneStart;
        const std::regex line("byod audio started: [^\\n]*the tone from monotonic (\\d+) ns");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
          toneStart = (*it)[1].str();
        }
        ASSERT_FALSE(toneStart.empty()) << text;
        std::string busyCpus;
        std::vector<std::pair<std::string, std::string>> confined;  // pid, its own processors
        if (session == 2) {
          cpu_set_t mine;
          ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
          for (int cpu = 0; cpu < CPU_SETSIZE && std::count(busyCpus.begin(), busyCpus.end(), ',') < 1; ++cpu) {
            if (CPU_ISSET(cpu, &mine)) busyCpus += (busyCpus.empty() ? "" : ",") + std::to_string(cpu);
          }
          const std::string clients = pactl("list clients");
          std::vector<std::string> pids{Match(Read(out), "beamora pid (\\d+)"), std::to_string(pulse.Pid())};
          const std::string roomAudio =
              Match(clients, "application\\.process\\.id = \"(\\d+)\"[^#]*application\\.name = \"beamora-room-audio\"");
          pids.push_back(!roomAudio.empty() ? roomAudio
                                            : Match(clients, "application\\.name = \"beamora-room-audio\"[^#]*"
                                                             "application\\.process\\.id = \"(\\d+)\""));
          for (const std::string& pid : pids) {
            ASSERT_FALSE(pid.empty()) << clients;
            confined.emplace_back(pid, Match(beamora::testing::ShellOutput("taskset -c -p " + pid), "list: (\\S+)"));
            ASSERT_EQ(std::system(("taskset -a -c -p " + busyCpus + " " + pid + " > /dev/null").c_str()), 0) << pid;
          }
        }
        const auto hearing = HearRoomMicrophone(root / ("room_mic_heard_" + n + ".raw"), session == 2 ? 9s : 5s,
                                                std::stoll(toneStart), busyCpus,
                                                session == 2 ? static_cast<pid_t>(std::stol(confined.back().first)) : -1);
        for (const auto& [pid, cpus] : confined) {
          std::system(("taskset -a -c -p " + cpus + " " + pid + " > /dev/null").c_str());
        }
        std::string holes;
        for (const auto& [at, ms] : hearing.holes) {
          char hole[64];
          std::snprintf(hole, sizeof hole, " %.1f ms at %.3f s;", ms, at);
          holes += hole;
        }
        const double latest = hearing.delaysMs.empty() ? -1 : *std::max_element(hearing.delaysMs.begin(), hearing.delaysMs.end());
        const double earliest = hearing.delaysMs.empty() ? -1 : *std::min_element(hearing.delaysMs.begin(), hearing.delaysMs.end());
        std::printf("BYOD session %s (%s desktop): the room microphone at a reader for %.2f s, %zu holes,%s the room's "
                    "tone %.0f-%.0f ms after its sending (%zu turns)\n",
                    n.c_str(), busyCpus.empty() ? "a quiet" : "a busy", hearing.seconds, hearing.holes.size(),
                    holes.c_str(), earliest, latest, hearing.delaysMs.size());
        EXPECT_GE(hearing.seconds, session == 2 ? 8.5 : 4.5) << "s heard, session " << n;
        EXPECT_EQ(hearing.holes.size(), 0u) << "holes in the room microphone, session " << n << ":" << holes;
        EXPECT_GE(hearing.delaysMs.size(), session == 2 ? 7u : 3u) << "turns of the room's tone heard, session " << n;
        EXPECT_LT(latest, 200) << "ms from the room's tone to the reader, session " << n;
      }

      // The session's player ran for its file's length: it was not held.
      const double sessionPlayed = sessionPlayer.get();
      EXPECT_GT(sessionPlayed, 0) << "the player started with BYOD session " << n << " failed";
      EXPECT_LT(sessionPlayed - 3, 0.3) << "s the player started with BYOD session " << n << " was held";
      // A player on the room speaker: 3 s of 440 Hz at half scale reach the room.
      const fs::path speakerTone = root / "speaker_tone.wav";
      ASSERT_TRUE(beamora::testing::MakeToneFile(speakerTone.string(), 440, 3));
      {
        beamora::testing::PulseClient paplay({"paplay", "--device=corvane_room_audio", speakerTone.string()});
        ASSERT_TRUE(paplay.Started());
        EXPECT_EQ(paplay.Wait(20s), 0);
      }
      // Exit BYOD: the room writes what its speaker received.
      ASSERT_EQ(std::system((x + "mousemove --window " + window + " 496 381 click 1").c_str()), 0);
      ASSERT_TRUE(printed("byod audio stopped: the speaker received \\d+ packets, the first -?\\d+ ms after the start, its "
                          "first sound \\d+ ms after it, saved \\S+byod-speaker-" + n + "\\.wav",
                          20s))
          << Read(out);
      // The room heard the session's player at once. Its figure counts from
      // the room's relay start, before this test saw the room's line and
      // started the player.
      const std::string stopped = Match(Read(events), "(byod audio stopped: [^\\n]*byod-speaker-" + n + "\\.wav)");
      const std::string firstSound = Match(stopped, "its first sound (\\d+) ms after it");
      std::printf("BYOD session %s: the session's player ran %.3f s for its 3 s; %s\n", n.c_str(), sessionPlayed,
                  stopped.c_str());
      ASSERT_FALSE(firstSound.empty()) << stopped;
      EXPECT_LT(std::stoi(firstSound), 400) << "ms from the room's audio start to its first sound, session " << n;
      EXPECT_FALSE(beamora::testing::WaitUntil([] { return false; }, 1s));
      grab("3e_byod_exited_" + n);
      // The room's file, from its first sound: the tone at the level it was
      // played (a half-scale sine, RMS 0.354) within 1 dB, and nothing of the
      // user's microphone.
      const std::string speakerFile = (roomFolder / ("byod-speaker-" + n + ".wav")).string();
      const auto speaker = beamora::testing::SoxFileStat(speakerFile, false, {"silence", "1", "0.02", "1%", "trim", "0.2", "2.5"});
      EXPECT_NEAR(speaker.frequency, 440, 5) << "the room speaker's file, session " << n;
      const double playedRms = 0.5 / std::sqrt(2.0);
      EXPECT_NEAR(speaker.rms > 0 ? 20 * std::log10(speaker.rms / playedRms) : -100, 0, 1)
          << "the room speaker's level in dB of what was played, session " << n << " (RMS " << speaker.rms << ")";
      const auto usersTone = beamora::testing::SoxFileStat(
          speakerFile, false, {"silence", "1", "0.02", "1%", "sinc", "-t", "30", "600-720", "trim", "0.5", "2"});
      EXPECT_LT(usersTone.rms, 0.001) << "the user's 660 Hz microphone in the room speaker's file, session " << n;
      // The session's tone reached the room whole but for its first tens of
      // milliseconds: the sound server's start of a stream and, when the
      // player starts at once, what comes before the talk's first packet. The
      // tone is the first sound between ffmpeg's silences.
      std::string silenceLines;
      const auto silences = beamora::testing::SilentRuns(speakerFile, 0, 0, &silenceLines);
      double soundFrom = 0, soundTo = -1;
      for (const auto& [begin, end] : silences) {
        if (begin <= soundFrom + 0.001) {
          soundFrom = end;
          continue;
        }
        soundTo = begin;
        break;
      }
      const double lostMs = (3 - (soundTo - soundFrom)) * 1000;
      std::printf("BYOD session %s: the session's tone at the room from %.3f s to %.3f s of its file, %.1f ms lost\n",
                  n.c_str(), soundFrom, soundTo, lostMs);
      // A player ahead of the talk's first packet loses what it played before
      // it: the bound is the sound server's start after that packet.
      const std::string firstPacket = Match(stopped, "the first (-?\\d+) ms after the start");
      ASSERT_FALSE(firstPacket.empty()) << stopped;
      const double lostBound = std::max(40.0, std::stoi(firstPacket) + 20.0);
      EXPECT_LT(lostMs, lostBound) << "of the session's tone lost, session " << n << "\n" << silenceLines;
      EXPECT_EQ(defaultSink(), realSink) << "the default output after BYOD session " << n;
      EXPECT_EQ(defaultSource(), sourceBefore) << "the default input after BYOD session " << n;
      EXPECT_EQ(recordingsOf("users_microphone"), "") << "the user's microphone recorded after BYOD session " << n;
      // No recording stays on the room's microphone.
      EXPECT_EQ(recordingsOf("corvane_room_mic"), "") << "a recording on the room microphone after BYOD session " << n;
      if (::testing::Test::HasFailure()) {
        std::error_code ignored;
        fs::copy_file(speakerFile, shots / fs::path(speakerFile).filename(), fs::copy_options::overwrite_existing, ignored);
      }
    }
    // Back to the share page.
    ASSERT_EQ(std::system((x + "mousemove --window " + window + " 60 192 click 1").c_str()), 0);
    EXPECT_FALSE(beamora::testing::WaitUntil([] { return false; }, 1s));
    grab("3f_share_page");
  }
  // A 440 Hz tone plays on the user's output from before the share to its
  // end; 440 Hz is 4.4 periods a 10 ms block: a block losing or repeating
  // samples breaks it.
  const fs::path tone = root / "tone.wav";
  ASSERT_TRUE(beamora::testing::MakeToneFile(tone.string(), 440, 60));
  beamora::testing::PulseClient player({"paplay", tone.string()});
  ASSERT_TRUE(player.Started());
  // The default output goes from the user's own straight to the share's
  // device, never by the room device (what plays meanwhile would go there);
  // read from before the share's start, which may be quicker than a look.
  std::string defaults = " " + defaultSink();
  ASSERT_EQ(std::system((x + "mousemove --window " + window + " 275 83 click 1").c_str()), 0);
  ASSERT_EQ(std::system((x + "mousemove --window " + window + " 771 574 click 1").c_str()), 0);
  EXPECT_TRUE(beamora::testing::WaitUntil([&] {
    const std::string now = defaultSink();
    if (defaults.substr(defaults.rfind(' ') + 1) != now) defaults += " " + now;
    return now == "CorvaneAudioDevice";
  }, 20s)) << defaults;
  EXPECT_EQ(defaults, " " + realSink + " CorvaneAudioDevice") << "the default outputs at the share's start";
  ASSERT_TRUE(printed("share started \\S+ H264 1920x1080 \\d+ fps", 20s)) << Read(out);
  // The room asks for the sound; the application's sharing output becomes
  // the default sink, where the tone now plays, and the real output keeps
  // playing the computer's sound.
  ASSERT_TRUE(printed("sound started L16 ", 20s)) << Read(out);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return defaultSink() == "CorvaneAudioDevice"; }, 10s)) << defaultSink();
  const fs::path local = root / "local.raw";
  beamora::testing::PulseClient recorder({"parec", "-d", realSink + ".monitor", "--raw", "--format=s16le",
                                          "--rate=48000", "--channels=1"},
                                         local.string());
  ASSERT_TRUE(recorder.Started());
  ASSERT_TRUE(printed("first picture 1920x1080", 20s)) << Read(out);
  const fs::path latest = roomFolder / "latest.png";
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return fs::exists(latest); }, 10s));
  // Three seconds of pictures.
  EXPECT_FALSE(beamora::testing::WaitUntil([] { return false; }, 3s));
  grab("4_sharing");
  recorder.Stop();
  const auto heardLocally = beamora::testing::SoxRawStat(local.string(), 48000, 1, {"sinc", "300-600"}, true);
  EXPECT_NEAR(heardLocally.peakFrequency, 440, 20) << "the real output " << realSink << " hears the computer";
  EXPECT_GT(heardLocally.rms, 0.02) << "the local copy's level on " << realSink;
  // The room's latest picture: the pattern's quadrants, within 24 per channel.
  const fs::path rgb = root / "latest.rgb";
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -i '" + latest.string() + "' -f rawvideo -pix_fmt rgb24 '" +
                         rgb.string() + "'")
                            .c_str()),
            0);
  const std::string pixels = Read(rgb);
  ASSERT_EQ(pixels.size(), 1920u * 1080u * 3u);
  const uint32_t colours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
  for (int q = 0; q < 4; ++q) {
    const int px = (q % 2) * 960 + 480;
    const int py = (q / 2) * 540 + 270;
    const auto* p = reinterpret_cast<const unsigned char*>(pixels.data()) + (static_cast<std::size_t>(py) * 1920 + px) * 3;
    EXPECT_NEAR(p[0], (colours[q] >> 16) & 0xff, 24) << "quadrant " << q;
    EXPECT_NEAR(p[1], (colours[q] >> 8) & 0xff, 24) << "quadrant " << q;
    EXPECT_NEAR(p[2], colours[q] & 0xff, 24) << "quadrant " << q;
  }

  // Everything the script started, to be gone at its end.
  std::vector<pid_t> pids;
  for (const char* role : {"room simulator pid (\\d+)", "beamora pid (\\d+)"}) {
    if (outside && std::string(role).rfind("room", 0) == 0) continue;  // the test's own room
    const std::string pid = Match(Read(out), role);
    ASSERT_FALSE(pid.empty()) << role;
    pids.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  const pid_t app = pids.back();
  if (privatePulse > 0) pids.push_back(privatePulse);
  std::vector<beamora::testing::RunningProcess> started;
  for (pid_t pid : pids) {
    started.push_back(beamora::testing::LookAtProcess(pid));
    EXPECT_TRUE(beamora::testing::StillRuns(started.back())) << pid << " runs while the share runs";
  }
  const std::string stopped = "share stopped \\S+ \\d+ pictures in [0-9.]+ s, saved \\S+share-2\\.mp4";
  int status = 0;
  if (row.ending == Ending::kMenuStop) {
    // The in-share menu opens under the pointer at the top of the screen.
    ASSERT_EQ(std::system((x + "mousemove 958 12").c_str()), 0);
    ASSERT_EQ(std::system((x + "mousemove 960 20").c_str()), 0);
    EXPECT_FALSE(beamora::testing::WaitUntil([] { return false; }, 4s));
    grab("5_menu");
    // The menu's stop button; the menu opens as it slides out, so the pointer
    // comes back until the room hears the stop.
    for (int attempt = 0; attempt < 5 && !printed(stopped, 5s); ++attempt) {
      ASSERT_EQ(std::system((x + "mousemove 1030 24 click 1").c_str()), 0);
      if (printed(stopped, 5s)) break;
      ASSERT_EQ(std::system((x + "mousemove 958 12").c_str()), 0);
      ASSERT_EQ(std::system((x + "mousemove 960 20").c_str()), 0);
    }
    ASSERT_TRUE(printed(stopped, 30s)) << Read(out);
    grab("6_stopped");
    player.Stop();
    ASSERT_EQ(::kill(script, SIGTERM), 0);
  } else if (row.ending == Ending::kRoomEnds) {
    EXPECT_FALSE(beamora::testing::WaitUntil([] { return false; }, 4s));
    const std::string roomPid = Match(Read(out), "room simulator pid (\\d+)");
    ASSERT_FALSE(roomPid.empty()) << Read(out);
    ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(roomPid)), SIGUSR1), 0);
    ASSERT_TRUE(printed(stopped, 30s)) << Read(out);
    player.Stop();
    // A share the room ended is no fault: the window is back on the share
    // panel, still connected, and no other window of the program (a notice)
    // shows; the screen-sized pattern is the test's own.
    EXPECT_FALSE(beamora::testing::WaitUntil([] { return false; }, 3s));
    grab("6_room_ended");
    EXPECT_FALSE(printed("disconnected ", 1s)) << Read(events);
    std::istringstream ids(beamora::testing::ShellOutput(x + "search --onlyvisible --classname beamora"));
    for (std::string id; ids >> id;) {
      const std::string geometry = beamora::testing::ShellOutput(x + "getwindowgeometry --shell " + id);
      if (std::atoi(Match(geometry, "WIDTH=(\\d+)").c_str()) >= 1920) continue;
      EXPECT_EQ(id, window) << "another window shows: " << geometry;
    }
    ASSERT_EQ(::kill(script, SIGTERM), 0);
  } else {
    // As long a share as the menu's rows: the tone the room judges starts
    // only once the sharing output is the default, seconds into the share.
    EXPECT_FALSE(beamora::testing::WaitUntil([] { return false; }, 4s));
    // Ctrl-C: the terminal's SIGINT reaches the script and the application.
    ASSERT_EQ(::kill(script, SIGINT), 0);
    ::kill(app, SIGINT);
  }
  ASSERT_TRUE(beamora::testing::WaitForExit(script, 60s, &status));
  stop.pid = -1;
  player.Stop();
  grab(row.ending == Ending::kSigint ? "6_interrupted" : "7_quit");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Read(out);
  for (const auto& process : started) EXPECT_FALSE(beamora::testing::StillRuns(process)) << process.pid << " still runs";
  if (row.soundServer) {
    // The desktop as it was found: its own default output, none of the
    // application's devices left loaded.
    EXPECT_EQ(defaultSink(), realSink);
    const std::string modules = pactl("list short modules");
    for (const char* device : {"CorvaneAudioDevice", "corvane_room_audio", "corvane_room_mic"}) {
      EXPECT_EQ(modules.find(device), std::string::npos) << device << " left loaded:\n" << modules;
    }
  }
  EXPECT_TRUE(printed("disconnected ", 5s)) << Read(events);
  ASSERT_TRUE(printed(stopped, 10s)) << Read(events);
  EXPECT_EQ(Read(roomFolder / "share-1.mp4"), "an earlier run's share");
  EXPECT_FALSE(fs::exists(roomFolder / "latest.png.tmp")) << "the room's picture writer left its temporary";
  const std::string frames = beamora::testing::ShellOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                   "stream=nb_read_frames -of csv=p=0 '" +
                                   (roomFolder / "share-2.mp4").string() + "'");
  EXPECT_GE(std::atoi(frames.c_str()), 30) << frames;
  // The room's sound holds the tone, as sox hears it: 2 s from half a
  // second after its start, within 0.5 %, and nothing once it is rejected.
  const fs::path sound = roomFolder / "share-2.wav";
  ASSERT_TRUE(fs::exists(sound)) << Read(out);
  const auto heard =
      beamora::testing::SoxFileStat(sound.string(), false, {"silence", "1", "0.02", "1%", "sinc", "300-600", "trim", "0.5", "2"});
  EXPECT_NEAR(heard.frequency, 440, 440 * 0.005);
  EXPECT_GT(heard.rms, 0.02) << "the tone's level";
  const auto rest = beamora::testing::SoxFileStat(
      sound.string(), false, {"silence", "1", "0.02", "1%", "sinc", "-t", "50", "600-300", "trim", "0.5", "2"});
  EXPECT_LT(rest.maxAmplitude, heard.maxAmplitude / 100) << "a break of the tone";
  // The tone played before the share: the room's file holds it from its
  // start, as ffmpeg hears it, after 0.3 s of silence at most.
  std::string detected;
  const auto silences = beamora::testing::SilentRuns(sound.string(), 0, 0, &detected);
  const double firstSound = !silences.empty() && silences.front().first <= 0.001 ? silences.front().second : 0.0;
  EXPECT_GE(firstSound, 0.0) << "no sound in the room's file: " << detected;
  EXPECT_LT(firstSound, 0.3) << "s of silence at the start of the room's file";
  if (::testing::Test::HasFailure()) {
    // Kept beside the screenshots, so that what the room heard can be traced.
    std::error_code ignored;
    const fs::path marlLog = root / "run" / "data" / "Corvane" / "Beamora" / "marl" / "log" / "marl.log";
    for (const fs::path& kept : {sound, out, events, marlLog}) {
      fs::copy_file(kept, shots / kept.filename(), fs::copy_options::overwrite_existing, ignored);
    }
    std::printf("the room's sound and the run's output are kept in %s\n", shots.c_str());
  }
  if (outside) {
    EXPECT_EQ(beamora::testing::StopChild(roomStop.pid, 30s) & 0x7f, 0);
  }
  roomStop.pid = -1;
  if (!row.soundServer) ::unsetenv("PULSE_SERVER");
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, RunCommand,
    ::testing::Values(RunRow{"EmbeddedRoom", false, true, Ending::kMenuStop, false},
                      RunRow{"OutsideRoom", true, true, Ending::kMenuStop, true},
                      RunRow{"PrivateSoundServer", false, false, Ending::kMenuStop, false},
                      RunRow{"CtrlCMidShare", false, true, Ending::kSigint, false},
                      RunRow{"Byod", false, true, Ending::kMenuStop, false, true},
                      RunRow{"SecondStart", false, false, Ending::kMenuStop, true},
                      RunRow{"RoomEndsShare", false, true, Ending::kRoomEnds, false}),
    [](const ::testing::TestParamInfo<RunRow>& info) { return std::string(info.param.name); });
