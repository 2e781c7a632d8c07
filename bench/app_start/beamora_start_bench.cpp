// The application against a bare Qt program, side by side in each
// iteration (counter "ratio" = application / anchor):
// - start to first window: posix_spawn until the server maps the child's
//   top-level window (xcb MapNotify, matched by _NET_WM_PID), the staged
//   beamora against bare_qt_window (one 800x600 QWidget); the data home is
//   kept, the first iteration warms up; goal <= 3.0;
// - idle memory: VmRSS 5 s after the window was mapped; goal <= 2.5;
// - notify per event: 10^6 deliveries through QDVApplication::notify against
//   the same deliveries through QApplication::notify; goal <= 1.5.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QEvent>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/process.h"
#include "beamora/testing/xvfb_server.h"
#include "core/qdv_application.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Gives -1 when the process is gone or its status has no VmRSS line. For "VmRSS:   51200 kB" the
// text after the sixth character is parsed: stol skips the blanks and stops at the unit, giving
// 51200.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Asks the server for one 32-bit item and waits for the reply. A window without the property gives
// 0, which matches no spawned child.
uint32_t WindowPid(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t pidAtom) {
  auto* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
  uint32_t pid = 0;
  if (reply && xcb_get_property_value_length(reply) >= 4) pid = *static_cast<uint32_t*>(xcb_get_property_value(reply));
  free(reply);
  return pid;
}

struct StartResult {
  double startMs = 0;
  long rssKb = 0;
};

// Spawns `argv` with `env`, waits for its top-level MapNotify, then 5 s,
// reads its VmRSS and ends it.
std::optional<StartResult> StartOnce(const std::string& display, const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) return std::nullopt;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // Selected on the root, this mask reports the mapping of its direct children, the top-level
  // windows. It precedes the spawn, so that a fast child cannot map its window unseen.
  xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
  auto* atomReply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 11, "_NET_WM_PID"), nullptr);
  const xcb_atom_t pidAtom = atomReply ? atomReply->atom : 0;
  free(atomReply);
  xcb_flush(connection);

  std::vector<std::string> strings = argv;
  std::vector<char*> args;
  for (auto& s : strings) args.push_back(s.data());
  args.push_back(nullptr);
  // This process's environment with `env` replacing the variables it names.
  std::vector<std::string> envStrings = env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    // The name keeps its "=", so DISPLAY= cannot match a longer name that merely starts with
    // DISPLAY. An inherited TMPDIR=/var/tmp gives "TMPDIR=", which the entry in `env` starts with,
    // and the inherited one is dropped.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& own : env) replaced = replaced || own.rfind(name, 0) == 0;
    if (!replaced) envStrings.push_back(entry);
  }
  // Pointers are taken once envStrings is complete: a later push_back could move the strings and
  // leave them dangling.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Read before the spawn, so that process creation counts towards the start time.
  const auto begin = Clock::now();
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    xcb_disconnect(connection);
    return std::nullopt;
  }
  std::optional<StartResult> result;
  const auto deadline = begin + std::chrono::seconds(30);
  pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
  // The 100 ms poll limit lets the deadline be checked even when no event arrives.
  while (!result && Clock::now() < deadline) {
    ::poll(&fd, 1, 100);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      // The mask strips the bit that marks events sent by another client. Once a result is set,
      // the remaining queued events are just freed, so the first matching window counts.
      if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && !result) {
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        if (WindowPid(connection, map->window, pidAtom) == static_cast<uint32_t>(pid)) {
          result = StartResult{std::chrono::duration<double, std::milli>(Clock::now() - begin).count(), 0};
        }
      }
      free(event);
    }
  }
  xcb_disconnect(connection);
  // Memory is read after the settling time, and only for a child that showed its window.
  if (result) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    result->rssKb = ResidentKb(pid);
  }
  // Reached after a timeout too, so that a child without a window does not run on into the next
  // measurement.
  beamora::testing::StopChild(pid, std::chrono::milliseconds(10000));
  return result;
}

void BM_StartToFirstWindowVsBareQt(benchmark::State& state) {
  std::string error;
  beamora::testing::XvfbServer::Options options;
  options.width = 1920;
  options.height = 1080;
  auto server = beamora::testing::XvfbServer::Start(options, &error);
  if (!server) {
    state.SkipWithError(("Xvfb: " + error).c_str());
    return;
  }
  // The process id in the name keeps benchmarks running at the same time out of each other's
  // profile.
  const fs::path home = fs::temp_directory_path() / ("beamora_start_bench_" + std::to_string(::getpid()));
  for (const char* folder : {"data", "config", "cache", "run", "tmp"}) fs::create_directories(home / folder);
  fs::permissions(home / "run", fs::perms::owner_all);
  // QT_QPA_PLATFORM must be among the replacements: main sets it to offscreen by default, and
  // children inheriting that would never map a window on the X server.
  const std::vector<std::string> env = {
      "DISPLAY=" + server->display_name(),       "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
      "XDG_RUNTIME_DIR=" + (home / "run").string(),    "TMPDIR=" + (home / "tmp").string(),
      "QT_QPA_PLATFORM=xcb"};
  const std::vector<std::string> app = {BEAMORA_STAGED_PROGRAM};
  const std::vector<std::string> bare = {BARE_QT_WINDOW};
  StartOnce(server->display_name(), app, env);  // warm-up: first profile, caches
  StartOnce(server->display_name(), bare, env);
  double appMs = 0, bareMs = 0, appKb = 0, bareKb = 0;
  int runs = 0;
  // Each pass includes two 5 s settling times, so the time the framework reports is not the
  // result; the counters are.
  for (auto _ : state) {
    const auto a = StartOnce(server->display_name(), app, env);
    const auto b = StartOnce(server->display_name(), bare, env);
    // A failed pair adds nothing to the sums, so they stay consistent with `runs` and the earlier
    // pairs are still reported.
    if (!a || !b) {
      state.SkipWithError("a program showed no window");
      break;
    }
    appMs += a->startMs;
    bareMs += b->startMs;
    appKb += static_cast<double>(a->rssKb);
    bareKb += static_cast<double>(b->rssKb);
    ++runs;
  }
  if (runs > 0) {
    state.counters["app_ms"] = appMs / runs;
    state.counters["bare_ms"] = bareMs / runs;
    // A ratio of sums, not a mean of ratios: 900, 1000 and 1100 ms against 400, 500 and 600 ms
    // give 3000 / 1500 = 2.0, where the mean of the single ratios would be about 2.03.
    state.counters["ratio"] = appMs / bareMs;
    state.counters["app_rss_kb"] = appKb / runs;
    state.counters["bare_rss_kb"] = bareKb / runs;
    state.counters["rss_ratio"] = appKb / bareKb;
  }
  fs::remove_all(home);
}
// The count is fixed because a pass takes over ten seconds; otherwise the library would choose it.
BENCHMARK(BM_StartToFirstWindowVsBareQt)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_NotifyVsQApplication(benchmark::State& state) {
  // The cast holds because main creates a QDVApplication before it runs the benchmarks.
  auto* app = static_cast<QDVApplication*>(QCoreApplication::instance());
  QObject receiver;
  receiver.setObjectName(QStringLiteral("receiver"));
  constexpr int kEvents = 1'000'000;
  double ours = 0, anchor = 0;
  for (auto _ : state) {
    auto begin = Clock::now();
    for (int i = 0; i < kEvents; ++i) {
      // Both loops build a fresh event per delivery, so its cost weighs equally on each side.
      QEvent event(QEvent::User);
      app->notify(&receiver, &event);
    }
    ours += std::chrono::duration<double>(Clock::now() - begin).count();
    begin = Clock::now();
    for (int i = 0; i < kEvents; ++i) {
      QEvent event(QEvent::User);
      // The qualified name bypasses virtual dispatch; a plain call would reach the override again
      // and compare it with itself.
      app->QApplication::notify(&receiver, &event);
    }
    anchor += std::chrono::duration<double>(Clock::now() - begin).count();
  }
  // Seconds to nanoseconds per delivery: 0.3 s over three iterations is 3e8 ns / 3e6 events = 100.
  state.counters["ns_per_event"] = ours * 1e9 / (static_cast<double>(kEvents) * state.iterations());
  state.counters["anchor_ns_per_event"] = anchor * 1e9 / (static_cast<double>(kEvents) * state.iterations());
  state.counters["ratio"] = ours / anchor;
}
BENCHMARK(BM_NotifyVsQApplication)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Built after the platform default is set, since the constructor reads it, and before the
  // benchmarks, which need the instance. It also takes Qt's own arguments out of argv before the
  // benchmark library parses the rest.
  QDVApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
