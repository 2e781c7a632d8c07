/*
 * Runs a private PulseAudio daemon for tests and drives it through pactl and its command-line
 * socket. The daemon's folder holds its sockets, cookies, log and home, and it outlives Stop and
 * Kill, so a restarted daemon has the same address. The process id is the one mark of a running
 * daemon: it is set by Start and reset wherever the child is reaped. One shared instance is
 * started before the tests and discarded after them, while each test unloads the modules it kept.
 */
#include "beamora/testing/pulse_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "beamora/testing/process.h"
#include "beamora/testing/wait.h"

extern char** environ;

namespace beamora::testing {

namespace {

// Limits each pactl run, and the wait for an answer in Cli as a whole.
constexpr auto kCommandLimit = std::chrono::seconds(10);

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string RandomBytes(std::size_t count) {
  std::random_device device;
  std::string bytes(count, '\0');
  for (auto& b : bytes) b = static_cast<char>(device() & 0xff);
  return bytes;
}

// A command stopped at its time limit counts as failed whatever its exit code.
bool Succeeded(const CommandResult& r) { return r.exitCode == 0 && !r.timedOut; }

// Binds to port 0, for which the system picks a free port, reads the number back and closes the
// socket. Another process may take the port before it is used, so the caller has to be ready to
// try again.
int FreeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

std::vector<int> ShortIndices(const std::string& text) {
  std::vector<int> indices;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    try {
      // stoi reads the leading digits and stops at the tab, so a line starting with "12", a tab
      // and a name gives 12. Lines that do not start with a number are skipped.
      indices.push_back(std::stoi(line));
    } catch (...) {
    }
  }
  return indices;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

PulseServer::~PulseServer() { Discard(); }

void PulseServer::Discard() {
  Stop();
  if (!m_folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
    // An empty name tells the next Start to make a fresh folder, with new cookies.
    m_folder.clear();
  }
}

std::string PulseServer::Server() const { return "unix:" + m_folder + "/native"; }

bool PulseServer::Answers() const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = m_folder + "/native";
  // sun_path is a small fixed array (108 bytes on Linux, so 107 characters and the closing zero).
  // A longer path cannot be connected to and counts as no answer.
  if (path.size() >= sizeof(address.sun_path)) {
    ::close(fd);
    return false;
  }
  std::copy(path.begin(), path.end(), address.sun_path);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

// Calling it while the daemon runs changes nothing, not even the environment. After Stop or Kill
// the folder is reused, so the socket path and cookies stay the same.
bool PulseServer::Start() {
  if (Running()) return true;
  m_error.clear();
  if (m_folder.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "beamora-pulse-XXXXXX").string();
    // mkdtemp replaces the X's inside `pattern` itself, which afterwards holds the real folder
    // name.
    if (::mkdtemp(pattern.data()) == nullptr) {
      m_error = "cannot make a folder";
      return false;
    }
    m_folder = pattern;
    std::filesystem::create_directories(m_folder + "/home");
    std::filesystem::create_directories(m_folder + "/runtime");
    // Two different random cookies: clients are pointed at the first, while LoadDenyingTcpListener
    // gives the second to its module, so authentication there fails.
    WriteBytes(m_folder + "/client-cookie", RandomBytes(256));
    WriteBytes(m_folder + "/server-cookie", RandomBytes(256));
    WriteBytes(m_folder + "/client.conf", "");
  }
  ExportEnvironment();
  std::error_code ignored;
  // A daemon ended by SIGKILL leaves its socket file behind, and a Unix socket cannot be bound to
  // a path that exists.
  std::filesystem::remove(m_folder + "/native", ignored);
  // The daemon stands in for the machine's sound card and server: its
  // threads run at real-time priority (the device threads by its own
  // switch, the main thread, which passes the clients' streams to them, set
  // below), so that the load of the tests beside holds none of them back.
  // At the normal priority a null sink held back takes what its clock owes
  // at once, more than a client's low-latency stream holds: a break in the
  // sound that is the test daemon's, not the client's. A priority refused,
  // it runs without.
  const std::vector<std::string> argv = {
      "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
      "--realtime=yes", "--high-priority=yes", "--disable-shm=yes", "--log-target=stderr",
      "-L", "module-native-protocol-unix socket=" + m_folder + "/native auth-anonymous=1",
      "-L", "module-cli-protocol-unix socket=" + m_folder + "/cli"};
  // Home and the XDG folders lie inside the daemon's own folder, which keeps it apart from the
  // user's PulseAudio settings and runtime files.
  m_pid = SpawnLogged(argv, m_folder + "/daemon.log",
                {"HOME=" + m_folder + "/home", "XDG_RUNTIME_DIR=" + m_folder + "/runtime",
                 "XDG_CONFIG_HOME=" + m_folder + "/home/.config", "DBUS_SESSION_BUS_ADDRESS=disabled:"});
  if (m_pid <= 0) {
    m_error = "cannot start pulseaudio (is the pulseaudio package installed?)";
    m_pid = -1;
    return false;
  }
  // The wait also ends when the daemon exits, so a failed start does not cost the full 10 s. The
  // second Answers tells the two endings apart.
  if (!WaitUntil([this] { return Answers() || WaitForExit(m_pid, std::chrono::milliseconds(0)); },
                 std::chrono::seconds(10)) ||
      !Answers()) {
    // The daemon's log goes into the error text, because the folder holding it is removed by
    // Discard.
    std::ifstream log(m_folder + "/daemon.log");
    std::stringstream text;
    text << log.rdbuf();
    m_error = "pulseaudio did not answer on " + Server() + ": " + text.str();
    StopChild(m_pid, std::chrono::milliseconds(500));
    m_pid = -1;
    return false;
  }
  // Set once it answers: it resets its own policy as it starts.
  sched_param priority{};
  priority.sched_priority = 5;  // the daemon's own for its device threads
  ::sched_setscheduler(m_pid, SCHED_RR, &priority);
  return true;
}

void PulseServer::ExportEnvironment() const {
  // Without a folder there is no address to export, so the variables keep their values.
  if (m_folder.empty()) return;
  ::setenv("PULSE_SERVER", Server().c_str(), 1);
  ::setenv("PULSE_COOKIE", (m_folder + "/client-cookie").c_str(), 1);
  ::setenv("PULSE_CLIENTCONFIG", (m_folder + "/client.conf").c_str(), 1);
}

void PulseServer::Stop() {
  if (!Running()) return;
  StopChild(m_pid, std::chrono::seconds(2));
  m_pid = -1;
}

// SIGKILL cannot be caught, so the daemon has no chance to say goodbye to its clients or to remove
// its socket. Waiting for the exit reaps the child before its id is forgotten.
void PulseServer::Kill() {
  if (!Running()) return;
  ::kill(m_pid, SIGKILL);
  WaitForExit(m_pid, std::chrono::seconds(10));
  m_pid = -1;
}

// Modules loaded into the old daemon are gone afterwards, and their indices mean nothing to the
// new one.
bool PulseServer::Restart() {
  Kill();
  return Start();
}

CommandResult PulseServer::Pactl(const std::vector<std::string>& args) const {
  // The server is named outright, so the call reaches this daemon even when PULSE_SERVER points at
  // another.
  std::vector<std::string> argv = {"pactl", "--server=" + Server()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, {}, kCommandLimit);
}

int PulseServer::LoadModule(const std::string& name, const std::string& arguments) const {
  std::vector<std::string> args = {"load-module", name};
  // pactl hands the argument text to the module as it is, quotes included.
  if (!arguments.empty()) args.push_back(arguments);
  const CommandResult r = Pactl(args);
  if (!Succeeded(r)) return -1;
  try {
    // On success pactl prints the new module's index; output that is not a number counts as
    // failure.
    return std::stoi(r.output);
  } catch (...) {
    return -1;
  }
}

bool PulseServer::UnloadModule(int index) const {
  return index >= 0 && Succeeded(Pactl({"unload-module", std::to_string(index)}));
}

int PulseServer::LoadNullSink(const std::string& name, const std::string& properties) const {
  std::string args = "sink_name=" + name + " rate=48000 channels=2";
  // The quotes keep several properties together as one module argument: "device.description=Head
  // device.bus=usb" becomes sink_properties='device.description=Head device.bus=usb'. Without them
  // the space would start a new argument. The text itself must hold no single quote.
  if (!properties.empty()) args += " sink_properties='" + properties + "'";
  return LoadModule("module-null-sink", args);
}

int PulseServer::LoadRemapSource(const std::string& name, const std::string& master,
                                 const std::string& properties) const {
  std::string args = "source_name=" + name + " master=" + master;
  if (!properties.empty()) args += " source_properties='" + properties + "'";
  return LoadModule("module-remap-source", args);
}

int PulseServer::LoadSineSource(const std::string& name, int frequency, int rate) const {
  return LoadModule("module-sine-source", "source_name=" + name + " frequency=" + std::to_string(frequency) +
                                              " rate=" + std::to_string(rate));
}

int PulseServer::LoadDenyingTcpListener(int* port) const {
  // The port found may be taken before the module binds it, so up to five candidates are tried.
  // `port` is written only on success.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int candidate = FreeTcpPort();
    if (candidate <= 0) continue;
    const int index = LoadModule("module-native-protocol-tcp",
                                 "port=" + std::to_string(candidate) + " listen=127.0.0.1 auth-anonymous=0 " +
                                     "auth-cookie-enabled=1 auth-cookie=" + m_folder + "/server-cookie");
    if (index >= 0) {
      if (port) *port = candidate;
      return index;
    }
  }
  return -1;
}

bool PulseServer::SetDefaultSink(const std::string& name) const {
  return Succeeded(Pactl({"set-default-sink", name}));
}
bool PulseServer::SetDefaultSource(const std::string& name) const {
  return Succeeded(Pactl({"set-default-source", name}));
}
bool PulseServer::SetSinkVolume(const std::string& name, const std::string& volume) const {
  return Succeeded(Pactl({"set-sink-volume", name, volume}));
}
bool PulseServer::SetSourceVolume(const std::string& name, const std::string& volume) const {
  return Succeeded(Pactl({"set-source-volume", name, volume}));
}
bool PulseServer::SetSinkMute(const std::string& name, bool mute) const {
  return Succeeded(Pactl({"set-sink-mute", name, mute ? "1" : "0"}));
}
bool PulseServer::SuspendSink(const std::string& name, bool suspend) const {
  return Succeeded(Pactl({"suspend-sink", name, suspend ? "1" : "0"}));
}
bool PulseServer::SetSourceMute(const std::string& name, bool mute) const {
  return Succeeded(Pactl({"set-source-mute", name, mute ? "1" : "0"}));
}
bool PulseServer::Cli(const std::string& command, std::string* answerText) const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sent = false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = m_folder + "/cli";
  std::copy(path.begin(), path.end(), address.sun_path);
  std::string answer;
  if (path.size() < sizeof(address.sun_path) &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    // End of input ends the session ("exit" would end the daemon).
    const std::string text = command + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
    // program. `sent` tells only that the whole command was written; whether it worked is read
    // from the answer.
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
      sent = true;
      ::shutdown(fd, SHUT_WR);
      const auto deadline = std::chrono::steady_clock::now() + kCommandLimit;
      char buffer[4096];
      for (;;) {
        // Worked out anew for each read, so an answer that comes in pieces cannot stretch the
        // total past the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        // 0 means the daemon has closed its side, which marks the end of the answer.
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  if (answerText) *answerText = answer;
  return sent;
}

// The daemon's command line answers nothing on success and a line naming
// the failure otherwise.
bool PulseServer::KillSinkInput(int index) const {
  std::string answer;
  return Cli("kill-sink-input " + std::to_string(index), &answer) && answer.empty();
}
bool PulseServer::KillSourceOutput(int index) const {
  std::string answer;
  return Cli("kill-source-output " + std::to_string(index), &answer) && answer.empty();
}
std::vector<int> PulseServer::SinkInputs() const { return ShortIndices(Pactl({"list", "short", "sink-inputs"}).output); }
std::vector<int> PulseServer::SourceOutputs() const {
  return ShortIndices(Pactl({"list", "short", "source-outputs"}).output);
}
std::vector<std::string> PulseServer::StreamsOf(pid_t pid) const {
  std::vector<std::string> streams;
  // The closing quote is part of the search text, so process 12 does not match a stream of process
  // 123.
  const std::string owner = "application.process.id = \"" + std::to_string(pid) + "\"";
  for (const char* what : {"sink-inputs", "source-outputs"}) {
    std::istringstream lines(List(what));
    std::string line, current;
    while (std::getline(lines, line)) {
      if (line.rfind("Sink Input #", 0) == 0 || line.rfind("Source Output #", 0) == 0) {
        // Remembers the latest stream heading, since the owner line comes further down in the same
        // block. When it is found, that heading, such as "Sink Input #3", is what gets reported.
        current = Trimmed(line);
      } else if (!current.empty() && line.find(owner) != std::string::npos) {
        streams.push_back(current);
      }
    }
  }
  return streams;
}
std::string PulseServer::List(const std::string& what) const {
  const CommandResult r = Pactl({"list", what});
  return Succeeded(r) ? r.output : std::string();
}
std::string PulseServer::DefaultSink() const { return Trimmed(Pactl({"get-default-sink"}).output); }
std::string PulseServer::DefaultSource() const { return Trimmed(Pactl({"get-default-source"}).output); }

PulseServer& TestPulseServer() {
  // Allocated and never deleted, so no destructor runs at program exit; the daemon is ended by
  // PulseEnvironment::TearDown.
  static auto* server = new PulseServer;
  return *server;
}

// The result is not checked here: a failed start leaves Running false and the reason in Error, and
// each PulseTest turns that into a skip or a failure.
void PulseEnvironment::SetUp() { TestPulseServer().Start(); }
void PulseEnvironment::TearDown() { TestPulseServer().Discard(); }

// Also exports the client environment again, in case an earlier test pointed it at another daemon.
void PulseTest::SetUp() { BEAMORA_REQUIRE_PULSE(); }

void PulseTest::TearDown() {
  // Newest first, because a later module may be built on an earlier one, as a remap source is on a
  // sink's monitor.
  for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it) TestPulseServer().UnloadModule(*it);
  m_modules.clear();
}

int PulseTest::Load(int index) {
  // EXPECT rather than ASSERT: the test is marked failed but goes on, and the caller gets the bad
  // index back. Such an index is not kept for unloading.
  EXPECT_GE(index, 0);
  if (index >= 0) m_modules.push_back(index);
  return index;
}

PulseClient::PulseClient(const std::vector<std::string>& argv, const std::string& outputFile) {
  m_pid = SpawnLogged(argv, outputFile, {});
}

PulseClient::~PulseClient() { Stop(); }

void PulseClient::Stop() {
  if (m_pid <= 0) return;
  StopChild(m_pid, std::chrono::seconds(2));
  // Forgotten once ended, so a second Stop, or the destructor after it, does not signal an id the
  // system may have given to another process.
  m_pid = -1;
}

int PulseClient::Wait(std::chrono::milliseconds limit) {
  if (m_pid <= 0) return -1;
  int status = 0;
  // At the limit the id is kept, so the program is still running and Stop or the destructor can
  // end it.
  if (!WaitForExit(m_pid, limit, &status)) return -1;
  m_pid = -1;
  // A program ended by a signal has no exit code, so it gives -1 as well.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace beamora::testing
