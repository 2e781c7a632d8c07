/*
 * Creates test windows behind one interface, either in this process or in a spawned helper. The
 * local kind forwards each call to an XcbWindow. The child kind writes a command line to the
 * helper's input and waits for its answer line, so calls run one at a time and in step with the
 * helper. The pointer and pixel functions pass straight through to their xcb counterparts.
 */
#include "beamora/testing/test_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "beamora/testing/process.h"
#include "xcb_window.h"

extern char** environ;

namespace beamora::testing {
namespace {

class LocalTestWindow final : public TestWindow {
 public:
  explicit LocalTestWindow(std::unique_ptr<XcbWindow> window) : window_(std::move(window)) {}
  unsigned long id() const override { return window_->id(); }
  pid_t owner_pid() const override { return getpid(); }
  bool Move(int x, int y) override { return window_->Move(x, y); }
  bool Resize(int width, int height) override { return window_->Resize(width, height); }
  bool Map() override { return window_->Map(); }
  bool Unmap() override { return window_->Unmap(); }
  bool Raise() override { return window_->Raise(); }
  bool SetName(const std::string& name) override { return window_->SetName(name); }
  bool SetCursor(const CursorImage& cursor) override { return window_->SetCursor(cursor); }
  bool Destroy() override { return window_->Destroy(); }

 private:
  std::unique_ptr<XcbWindow> window_;
};

// A window owned by the helper process, driven over its stdin/stdout with
// one command line and one answer line each.
class ChildTestWindow final : public TestWindow {
 public:
  ChildTestWindow(pid_t pid, int to_child, int from_child) : pid_(pid), to_child_(to_child), from_child_(from_child) {}

  ~ChildTestWindow() override {
    // The result is ignored because the helper may already be gone. Closing the pipe afterwards
    // gives it end of input as a second reason to stop, and the process is stopped by its id if it
    // outlasts the wait.
    Command("quit");
    close(to_child_);
    close(from_child_);
    // The helper ends on "quit" or on end of input; make sure of it.
    if (!WaitForExit(pid_, std::chrono::seconds(3))) StopChild(pid_, std::chrono::milliseconds(0));
  }

  // Reads the helper's first line, "ready <id>".
  bool WaitReady() {
    std::string line;
    if (!ReadLine(&line) || line.rfind("ready ", 0) != 0) return false;
    // The number starts after the six characters of "ready ", so "ready 4194305" gives 4194305.
    // Text that is not a number gives 0, which counts as failure.
    id_ = std::strtoul(line.c_str() + 6, nullptr, 10);
    return id_ != 0;
  }

  unsigned long id() const override { return id_; }
  pid_t owner_pid() const override { return pid_; }
  bool Move(int x, int y) override { return Command("move " + std::to_string(x) + " " + std::to_string(y)); }
  bool Resize(int w, int h) override { return Command("resize " + std::to_string(w) + " " + std::to_string(h)); }
  bool Map() override { return Command("map"); }
  bool Unmap() override { return Command("unmap"); }
  bool Raise() override { return Command("raise"); }
  bool SetName(const std::string& name) override {
    // A newline would split the name into two commands, and the extra answer would put later calls
    // out of step.
    if (name.find('\n') != std::string::npos) return false;
    return Command("name " + name);
  }
  bool SetCursor(const CursorImage& c) override {
    return Command("cursor " + std::to_string(c.width) + " " + std::to_string(c.height) + " " +
                   std::to_string(c.hot_x) + " " + std::to_string(c.hot_y) + " " + std::to_string(c.fg_rgb) + " " +
                   std::to_string(c.bg_rgb));
  }
  bool Destroy() override { return Command("destroy"); }

 private:
  bool Command(const std::string& command) {
    const std::string line = command + "\n";
    // A short write counts as failure, since the helper acts on whole lines; any answer other than
    // "ok" fails too.
    if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    std::string answer;
    return ReadLine(&answer) && answer == "ok";
  }

  bool ReadLine(std::string* line) {
    // The ten seconds cover the whole line, however many reads it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        *line = buffer_.substr(0, end);
        // Bytes after the newline stay in the buffer for the next call.
        buffer_.erase(0, end + 1);
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{from_child_, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the check of the time left ends the
      // loop.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[256];
      const ssize_t n = read(from_child_, buf, sizeof(buf));
      // Zero means the helper closed its output, so no further line can come.
      if (n <= 0) return false;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  const pid_t pid_;
  const int to_child_;
  const int from_child_;
  unsigned long id_ = 0;
  std::string buffer_;
};

// Writes the value in decimal: 0xff0000 becomes "16711680". The largest value has ten digits,
// which fits the buffer.
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%u", v);
  return buf;
}

}  // namespace

std::unique_ptr<TestWindow> CreateTestWindow(const std::string& display_name, const WindowOptions& spec) {
  std::unique_ptr<XcbWindow> window = XcbWindow::Create(display_name, spec, getpid());
  if (!window) return nullptr;
  return std::make_unique<LocalTestWindow>(std::move(window));
}

std::unique_ptr<TestWindow> CreateTestWindowInChild(const std::string& display_name, const WindowOptions& spec) {
  int to_child[2], from_child[2];
  // Close-on-exec keeps these descriptors out of other programs this process starts; a stray copy
  // of the write end would keep the helper from seeing end of input. The dup2 actions below give
  // the helper copies that stay open.
  if (pipe2(to_child, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return nullptr;
  }
  std::vector<std::string> args = {BEAMORA_XVFB_WINDOW_HELPER,
                                   display_name,
                                   spec.name,
                                   std::to_string(spec.x),
                                   std::to_string(spec.y),
                                   std::to_string(spec.width),
                                   std::to_string(spec.height),
                                   Hex(spec.quadrant_rgb[0]),
                                   Hex(spec.quadrant_rgb[1]),
                                   Hex(spec.quadrant_rgb[2]),
                                   Hex(spec.quadrant_rgb[3]),
                                   spec.override_redirect ? "1" : "0",
                                   spec.map ? "1" : "0"};
  // The pointers refer to the strings in args, which must stay alive and unchanged until the spawn
  // returns. The list ends with a null pointer, as posix_spawn requires.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, BEAMORA_XVFB_WINDOW_HELPER, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the helper's ends, so that reading from_child reports end of file once the
  // helper exits.
  close(to_child[0]);
  close(from_child[1]);
  if (rc != 0) {
    close(to_child[1]);
    close(from_child[0]);
    return nullptr;
  }
  // From here the object owns the process and both remaining pipe ends, so returning early when
  // the helper is not ready still closes them and ends it.
  auto window = std::make_unique<ChildTestWindow>(pid, to_child[1], from_child[0]);
  if (!window->WaitReady()) return nullptr;
  return window;
}

bool WarpPointer(const std::string& display_name, int x, int y) { return XcbWarpPointer(display_name, x, y); }

std::optional<std::pair<int, int>> QueryPointer(const std::string& display_name) {
  return XcbQueryPointer(display_name);
}

std::optional<uint32_t> ReadScreenPixel(const std::string& display_name, int x, int y) {
  return XcbReadScreenPixel(display_name, x, y);
}

}  // namespace beamora::testing
