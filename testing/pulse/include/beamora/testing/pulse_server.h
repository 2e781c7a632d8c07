#pragma once
// A private PulseAudio daemon for tests: started on a unix socket in a folder
// of its own, driven with pactl, stopped (or killed and restarted) by process
// id. Clients of the test program reach it through PULSE_SERVER, PULSE_COOKIE
// and PULSE_CLIENTCONFIG, which Start exports.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"

namespace beamora::testing {

class PulseServer {
 public:
  PulseServer() = default;
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Makes the folder (first call), exports the client environment and starts
  // `pulseaudio -n --daemonize=no --exit-idle-time=-1` listening on
  // <folder>/native; answers once the socket answers, false (see Error) when
  // it did not within 10 s.
  bool Start();
  // SIGTERM, then SIGKILL after 2 s; reaped.
  void Stop();
  // Stop, then removes the folder; a later Start makes a new one.
  void Discard();
  // SIGKILL by pid, reaped: clients see the server vanish.
  void Kill();
  // Kill (when running), then Start on the same socket.
  bool Restart();

  // Points this process's clients (PULSE_SERVER, PULSE_COOKIE,
  // PULSE_CLIENTCONFIG) at this daemon again, e.g. after another daemon of a
  // test took them.
  void ExportEnvironment() const;

  bool Running() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  const std::string& Error() const { return m_error; }
  const std::string& Folder() const { return m_folder; }
  // "unix:<folder>/native".
  std::string Server() const;

  // pactl with `args` against this daemon, 10 s at most.
  CommandResult Pactl(const std::vector<std::string>& args) const;
  // Loads a module; its index, -1 on failure.
  int LoadModule(const std::string& name, const std::string& arguments = {}) const;
  bool UnloadModule(int index) const;
  // Null sink at 48000 Hz, 2 channels; `properties` is a sink_properties text
  // ("device.description=Head device.bus=usb").
  int LoadNullSink(const std::string& name, const std::string& properties = {}) const;
  // A source remapped over `master` (e.g. "<sink>.monitor").
  int LoadRemapSource(const std::string& name, const std::string& master, const std::string& properties = {}) const;
  int LoadSineSource(const std::string& name, int frequency, int rate = 48000) const;
  // A TCP listener on 127.0.0.1 that refuses anonymous clients and expects a
  // cookie the exported client cookie is not; its module index, -1 on failure.
  int LoadDenyingTcpListener(int* port) const;

  bool SetDefaultSink(const std::string& name) const;
  bool SetDefaultSource(const std::string& name) const;
  bool SetSinkVolume(const std::string& name, const std::string& volume) const;
  bool SetSourceVolume(const std::string& name, const std::string& volume) const;
  bool SetSinkMute(const std::string& name, bool mute) const;
  bool SetSourceMute(const std::string& name, bool mute) const;
  // Suspended, a sink renders nothing; resumed, it renders from then on.
  bool SuspendSink(const std::string& name, bool suspend) const;
  // One command of the daemon's command line (kill-sink-input and the like,
  // which pactl lacks). False when the command line did not take it; the
  // answer text (empty on success) in `*answer`.
  bool Cli(const std::string& command, std::string* answer) const;
  bool KillSinkInput(int index) const;
  bool KillSourceOutput(int index) const;
  // Indices from `pactl list short sink-inputs` / `source-outputs`.
  std::vector<int> SinkInputs() const;
  std::vector<int> SourceOutputs() const;
  // The sink inputs and source outputs of process `pid` (its
  // application.process.id), as "Sink Input #3" / "Source Output #5".
  std::vector<std::string> StreamsOf(pid_t pid) const;
  // `pactl list <what>` (e.g. "sink-inputs"), "" on failure.
  std::string List(const std::string& what) const;
  // The default sink or source name from `pactl get-default-…`.
  std::string DefaultSink() const;
  std::string DefaultSource() const;

 private:
  bool Answers() const;

  std::string m_folder;
  std::string m_error;
  pid_t m_pid = -1;
};

// The test program's daemon, started by PulseEnvironment.
PulseServer& TestPulseServer();

// GoogleTest environment that starts TestPulseServer() before any test
// (and thread) runs and stops it after the last. Register it once per
// program: ::testing::AddGlobalTestEnvironment(new PulseEnvironment).
class PulseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// A client program (parec, paplay, pacat) run against the daemon until
// Stop or destruction, which end it by pid.
class PulseClient {
 public:
  // argv[0] is looked up in PATH; its output goes to `outputFile` (or
  // /dev/null).
  PulseClient(const std::vector<std::string>& argv, const std::string& outputFile = {});
  ~PulseClient();
  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;
  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  // SIGTERM, SIGKILL after 2 s.
  void Stop();
  // Waits for the program to end on its own; its exit code, -1 at the limit.
  int Wait(std::chrono::milliseconds limit);

 private:
  pid_t m_pid = -1;
};

// A test on the program's daemon: skipped (or failed when fixtures are
// required) without it; the modules it loads through Load are unloaded at
// its end, newest first.
class PulseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Keeps `index` (a LoadModule answer) for unloading; expects it valid.
  int Load(int index);
  // Forgets the kept modules (the daemon that held them is gone).
  void ForgetModules() { m_modules.clear(); }
  const std::vector<int>& Modules() const { return m_modules; }

 private:
  std::vector<int> m_modules;
};

}  // namespace beamora::testing

// Ends the test (failed under BEAMORA_REQUIRE_FIXTURES=1, else skipped) when
// the program's daemon is not running.
#define BEAMORA_REQUIRE_PULSE()                                                               \
  do {                                                                                        \
    if (!::beamora::testing::TestPulseServer().Running()) {                                   \
      BEAMORA_FIXTURE_UNAVAILABLE("PulseAudio daemon: " + ::beamora::testing::TestPulseServer().Error()); \
    }                                                                                         \
    ::beamora::testing::TestPulseServer().ExportEnvironment();                                \
  } while (0)
