#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace beamora::testing {

// An Xvfb server started for a test on a display number drawn at random from a
// wide range (drawn again while the number is taken), so parallel tests never
// collide and a stopped display is not reused at once; Start returns
// once it accepts connections. The destructor stops exactly this server, by
// its process id.
class XvfbServer {
 public:
  struct Options {
    int width = 1280;
    int height = 720;
    int depth = 24;
    int start_timeout_ms = 10000;
    // Appended to the command line, e.g. {"-extension", "XTEST"}.
    std::vector<std::string> extra_arguments;
  };

  // Null, with `*error` describing why, when Xvfb cannot be started (not
  // installed, refused to run, not ready in time). Tests then skip.
  static std::unique_ptr<XvfbServer> Start(std::string* error = nullptr);
  static std::unique_ptr<XvfbServer> Start(const Options& options, std::string* error = nullptr);

  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer();

  // ":N", for XOpenDisplay or $DISPLAY.
  const std::string& display_name() const { return display_name_; }
  int display_number() const { return display_number_; }
  pid_t pid() const { return pid_; }
  int width() const { return options_.width; }
  int height() const { return options_.height; }

  // Ends the server (SIGTERM, then SIGKILL after 3 s) and reaps it. Idempotent.
  void Stop();
  bool IsRunning();

 private:
  XvfbServer(pid_t pid, int display_number, Options options);

  pid_t pid_;
  int display_number_;
  std::string display_name_;
  Options options_;
};

// Starts a server and points a Qt application made afterwards at it
// (DISPLAY, the xcb platform, no GL integration); null, with the reason on
// standard error, when it cannot start.
std::unique_ptr<XvfbServer> StartForQt(const XvfbServer::Options& options = {});

}  // namespace beamora::testing
