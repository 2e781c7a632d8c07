#include "beamora/testing/xvfb_server.h"

#include <stdlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/process.h"

extern char** environ;

namespace beamora::testing {
namespace {

// Reads the display number Xvfb writes to -displayfd once it is ready.
int ReadDisplayNumber(int fd, int timeout_ms, std::string* error) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      *error = "Xvfb did not report a display within " + std::to_string(timeout_ms) + " ms";
      return -1;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[32];
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "Xvfb exited before it was ready";
      return -1;
    }
    text.append(buf, static_cast<size_t>(n));
    if (text.find('\n') != std::string::npos) break;
  }
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || number < 0) {
    *error = "Xvfb reported an unreadable display: " + text;
    return -1;
  }
  return static_cast<int>(number);
}

// Starts Xvfb on display `requested` and waits until it reports it ready.
// Answers the display number, or -1 with `error` set; *pid is the child's pid
// (-1 when none was started).
int Spawn(const XvfbServer::Options& options, int requested, pid_t* pid, std::string* error) {
  *pid = -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  constexpr int kChildDisplayFd = 3;
  const std::string screen =
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x" + std::to_string(options.depth);
  std::vector<std::string> args = {"Xvfb", ":" + std::to_string(requested), "-displayfd", std::to_string(kChildDisplayFd),
                                   "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  args.insert(args.end(), options.extra_arguments.begin(), options.extra_arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kChildDisplayFd);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    *pid = -1;
    *error = std::string("cannot run Xvfb: ") + std::strerror(rc);
    return -1;
  }
  const int display = ReadDisplayNumber(fds[0], options.start_timeout_ms, error);
  close(fds[0]);
  return display;
}

}  // namespace

std::unique_ptr<XvfbServer> XvfbServer::Start(std::string* error) { return Start(Options{}, error); }

std::unique_ptr<XvfbServer> XvfbServer::Start(const Options& options, std::string* error) {
  std::string local_error;
  std::string& err = error ? *error : local_error;
  // A number drawn from a wide range rather than the lowest free one: a
  // display a test has just stopped is not taken over at once by a server
  // another test starts, so a client of the stopped one sees it gone.
  std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  std::uniform_int_distribution<int> pick(1000, 29999);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int requested = pick(random);
    pid_t pid = -1;
    const int display = Spawn(options, requested, &pid, &err);
    if (pid <= 0) return nullptr;
    std::unique_ptr<XvfbServer> server(new XvfbServer(pid, display, options));
    if (display >= 0) return server;
    server->Stop();
    // A display in use makes Xvfb exit before it is ready: draw again.
  }
  return nullptr;
}

XvfbServer::XvfbServer(pid_t pid, int display_number, Options options)
    : pid_(pid),
      display_number_(display_number),
      display_name_(":" + std::to_string(display_number)),
      options_(options) {}

XvfbServer::~XvfbServer() { Stop(); }

bool XvfbServer::IsRunning() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void XvfbServer::Stop() {
  if (pid_ <= 0) return;
  StopChild(pid_, std::chrono::seconds(3));
  pid_ = -1;
}

std::unique_ptr<XvfbServer> StartForQt(const XvfbServer::Options& options) {
  std::string error;
  auto server = XvfbServer::Start(options, &error);
  if (!server) {
    std::fprintf(stderr, "Xvfb: %s\n", error.c_str());
    return nullptr;
  }
  ::setenv("DISPLAY", server->display_name().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
  return server;
}

}  // namespace beamora::testing
