/*
 * Runs a Python host script as a child process and talks to it over two pipes: commands go to its
 * standard input, and a reader thread collects its standard output line by line. Each line is
 * stored twice under m_mutex: WaitFor takes lines out of m_lines, while m_all keeps them for
 * counting, port lookup, transcripts and command acknowledgements. Start returns once the child
 * has printed READY; Stop ends the child first, which lets the reader finish and be joined.
 * Certificates come from one trust object per process, made on first use.
 */
#include "beamora/testing/room_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "beamora/testing/process.h"
#include "beamora/testing/test_pki.h"
#include "marl/base/profile/profile.h"

extern char** environ;

namespace beamora::testing {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// The profile list escapes line feeds as "\n" and backslashes as "\\".
std::string EscapeProfileValue(const std::string& value) {
  // Each profile entry is a single "key = value" line, so a certificate's many lines must be
  // folded into one. Carriage returns are dropped.
  std::string out;
  for (char c : value) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

// The process-wide trust: the shared test PKI's CA and an encryption
// certificate of its own, listed in an OEM profile layer in the PKI's folder
// (never destroyed: the layer is read until the end of the process).
struct RoomTrust {
  const TestPki& pki = SharedTestPki();
  // Members are initialised in the order they are declared, so pki must stay first: this line and
  // the folder both use it.
  CertificateFiles encryption = pki.RsaCa("Beamora Room Encryption CA");
  std::string folder = pki.Folder() + "/room-oem";

  static RoomTrust& Get() {
    // The initialiser runs once even if several threads arrive together. The profile stream closes
    // as the lambda ends, so the file is flushed before a caller gets the folder's path.
    static RoomTrust* trust = [] {
      auto* made = new RoomTrust();
      std::filesystem::create_directories(made->folder);
      std::ofstream profile(made->folder + "/oem_profile.txt");
      profile << "global.corvane_equipment_cert = " << EscapeProfileValue(made->pki.CaPem()) << "\n";
      profile << "rpc_client.encrypt_ca_certificate = "
              << EscapeProfileValue(TestPki::ReadFile(made->encryption.certificate)) << "\n";
      return made;
    }();
    return *trust;
  }
};

}  // namespace

// The layer is pointed at again on every call: a test before may have put
// another OEM folder in its place.
void RoomHost::InstallTrust() { marl::profile::SetOemFactoryPath(RoomTrust::Get().folder); }

std::string RoomHost::Decrypt(const std::string& cipher) {
  try {
    // The trust is fetched inside the try, so a failure to make it also comes back as text rather
    // than as an exception.
    return TestPki::RsaDecrypt(RoomTrust::Get().encryption.privateKey, cipher);
  } catch (const std::exception& e) {
    return std::string("<decrypt failed: ") + e.what() + ">";
  }
}

std::string RoomHost::FreshAddress() {
  std::random_device device;
  // The process id is mixed in so that test processes running side by side draw different
  // addresses even if the device gave them the same number.
  std::mt19937 random(device() ^ static_cast<unsigned>(::getpid()));
  for (int attempt = 0; attempt < 50; ++attempt) {
    const unsigned a = 1 + random() % 250;
    const unsigned b = random() % 250;
    const unsigned c = 2 + random() % 250;
    const std::string address = "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(64305);
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    // The bind fails while another socket holds this port on the address, and the next attempt
    // draws a new one.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    if (free) return address;
  }
  throw std::runtime_error("no free loopback address");
}

RoomHost::RoomHost(Options options) : m_options(std::move(options)) {
  // The pod option wins over an address given in the options.
  m_address = m_options.pod ? "127.0.0.1" : m_options.address.empty() ? FreshAddress() : m_options.address;
  // A different certificate address makes the host present a certificate that does not name the
  // address it listens on.
  const std::string certAddress = m_options.certificateAddress.empty() ? m_address : m_options.certificateAddress;
  const CertificateFiles files = RoomTrust::Get().pki.ServerFor(certAddress, m_options.trusted);
  m_cert = files.certificate;
  m_key = files.privateKey;
  Start();
}

RoomHost::~RoomHost() { Stop(); }

void RoomHost::Start() {
  int in[2];
  int out[2];
  // Close-on-exec keeps these descriptors out of other children; a stray copy of the output's
  // write end would keep the reader from seeing end of file. The dup2 actions below give this
  // child its two ends without the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  std::vector<std::string> argv{kPython, m_options.pod ? BEAMORA_POD_HOST_SCRIPT : BEAMORA_ROOM_HOST_SCRIPT,
                                "--gen-py", BEAMORA_ROOM_HOST_GEN_PY, "--cert", m_cert, "--key", m_key};
  if (!m_options.pod) {
    argv.push_back("--address");
    argv.push_back(m_address);
  }
  argv.insert(argv.end(), m_options.extraArgs.begin(), m_options.extraArgs.end());
  std::vector<char*> cargv;
  // These pointers refer to the strings in argv, which must stay unchanged until the spawn has
  // returned.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int error = ::posix_spawn(&m_pid, kPython, &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) {
    ::close(in[1]);
    ::close(out[0]);
    m_pid = -1;
    throw std::system_error(error, std::generic_category(), "posix_spawn room_host.py");
  }
  m_stdin = in[1];
  m_stdout = out[0];
  // The descriptor is passed by value, so the reader does not touch m_stdout.
  m_reader = std::thread(&RoomHost::ReadLoop, this, m_stdout);
  if (WaitFor("READY", std::chrono::seconds(10)).empty()) {
    // When the constructor throws, the destructor does not run, so the child and the reader must
    // be ended here; destroying a joinable std::thread would terminate the program.
    Stop();
    throw std::runtime_error("room host did not start on " + m_address);
  }
}

void RoomHost::ReadLoop(int fd) {
  // Holds the bytes after the last line feed, as a read can end inside a line: "REA" and then
  // "DY\nPO" yield "READY" and leave "PO". An unfinished tail is dropped at end of file.
  std::string partial;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buffer, static_cast<size_t>(n));
    size_t pos = 0;
    while ((pos = partial.find('\n')) != std::string::npos) {
      std::string line = partial.substr(0, pos);
      partial.erase(0, pos + 1);
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back(line);
      m_all.push_back(std::move(line));
      m_cond.notify_all();
    }
  }
}

void RoomHost::Command(const std::string& line) {
  const std::string word = line.substr(0, line.find(' '));
  const std::string done = "DONE " + word;
  // The lock is held from the count through the write, so the reader cannot store the
  // acknowledgement before the wait begins; the wait itself releases it.
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_stdin < 0) return;
  // Counts in m_all, since WaitFor may already have taken such a line out of m_lines. With two
  // "DONE mute" lines from earlier, a new "mute on" waits for the third.
  auto acknowledged = [&] {
    int count = 0;
    for (const auto& l : m_all) count += l == done ? 1 : 0;
    return count;
  };
  const int before = acknowledged();
  const std::string text = line + "\n";
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(m_stdin, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
  // The host acknowledges each command once it has taken effect, so what a
  // test does next meets the new behaviour.
  if (word == "quit") return;
  m_cond.wait_for(lock, std::chrono::seconds(5), [&] { return acknowledged() > before; });
}

std::string RoomHost::WaitFor(const std::string& prefix, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The deadline is fixed once, so unrelated lines that wake the wait do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
      if (it->compare(0, prefix.size(), prefix) == 0) {
        std::string line = *it;
        m_lines.erase(it);
        return line;
      }
    }
    if (m_cond.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A line may arrive between the time-out and getting the lock back, so the list is searched
      // once more.
      for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
        if (it->compare(0, prefix.size(), prefix) == 0) {
          std::string line = *it;
          m_lines.erase(it);
          return line;
        }
      }
      return {};
    }
  }
}

int RoomHost::Count(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  int count = 0;
  // Restart does not clear m_all, so lines from before a restart count too.
  for (const auto& line : m_all) {
    if (line.compare(0, prefix.size(), prefix) == 0) ++count;
  }
  return count;
}

int RoomHost::Port(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The blank after the name keeps one service from matching a longer name: "PORT ctrl 40123"
  // gives 40123 for "ctrl". Without such a line the result is 0.
  const std::string prefix = "PORT " + name + " ";
  for (const auto& line : m_all) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atoi(line.c_str() + prefix.size());
  }
  return 0;
}

std::string RoomHost::Transcript() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string text;
  for (const auto& line : m_all) text += line + "\n";
  return text;
}

void RoomHost::Stop() {
  if (m_pid > 0) {
    // The child goes first: its exit closes the pipe's write end, which ends the reader's loop.
    StopChild(m_pid, std::chrono::seconds(2));
    m_pid = -1;
  }
  {
    // Command writes under this lock, so the descriptor is not closed in the middle of a write.
    // The lock must be released before the join, because the reader needs it to store its last
    // lines.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stdin >= 0) ::close(m_stdin);
    m_stdin = -1;
  }
  if (m_reader.joinable()) m_reader.join();
  // Closed after the join, so the reader never reads from a descriptor number that has been closed
  // or reused.
  if (m_stdout >= 0) ::close(m_stdout);
  m_stdout = -1;
}

void RoomHost::Restart() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The old reader has ended by now, so no line of the previous run can answer a WaitFor in the
    // new one. Address and certificate stay as the constructor chose them.
    m_lines.clear();
  }
  Start();
}

}  // namespace beamora::testing
