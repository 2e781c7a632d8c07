#include "camext/camera_extension_manager.h"

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "beamora/sockets/local_socket.h"
#include "camext/wire.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile_response.h"

extern char** environ;

namespace camext {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The system-log texts of the camera extension client, in the framework log.
std::shared_ptr<marl::base::log::Logger> Log() {
  return marl::base::log::LogManager::GetCommonLogger("camera_extension");
}

constexpr char kIdentifier[] = "beamora-camera-extension";

int RemainingMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// "sc=N" -> N; -1 for any other text.
int StreamingCountOf(const std::vector<std::uint8_t>& payload) {
  const std::string text(payload.begin(), payload.end());
  if (text.rfind("sc=", 0) != 0) return -1;
  int n = -1;
  const auto* end = text.data() + text.size();
  const auto result = std::from_chars(text.data() + 3, end, n);
  return result.ec == std::errc() && result.ptr == end && n >= 0 ? n : -1;
}

}  // namespace

CameraExtensionManager::CameraExtensionManager(ManagerOptions options)
    : m_options(std::move(options)), m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CameraExtensionManager::~CameraExtensionManager() {
  WaitActivation();
  CloseConnection();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
  if (const pid_t pid = m_startedPid.load(); pid > 0) ::waitpid(pid, nullptr, WNOHANG);
}

CameraExtensionManager& CameraExtensionManager::Shared() {
  static auto* shared = [] {
    ManagerOptions options;
    // V4L2 tells no one that a reader opened the loopback: the user says so.
    const auto inUse = marl::base::profile::GetBoolProfile("byod.camera.v4l2loopback_in_use");
    if (inUse.code == marl::base::result::kSuccess && inUse.value) options.arguments.push_back("--loopback-in-use");
    return new CameraExtensionManager(std::move(options));
  }();
  return *shared;
}

std::string CameraExtensionManager::Program() const {
  if (!m_options.program.empty()) return m_options.program;
  return marl::base::filesystem::GetFrameworkLibraryFolder() + "/../libexec/" + kIdentifier;
}

void CameraExtensionManager::Activate(Callback callback, bool replaceCallback) {
  WaitActivation();
  if (::access(Program().c_str(), X_OK) != 0) {
    // No extension to start: logged, and a stored callback hears of it.
    Log()->Error("######camera extension Failed to find any system extensions");
    Log()->Error("######camera extension cant find bundleIdentifier");
    if (replaceCallback && callback) callback(-1);
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    if (replaceCallback) m_callback = std::move(callback);
  }
  Log()->Info("######camera extension find extension file");
  Log()->Info("######camera extension activateCamera\xEF\xBC\x8C" "extension indentifier: {}", kIdentifier);
  m_activation.Start([this] { RunActivation(); });
}

void CameraExtensionManager::WaitActivation() { m_activation.Wait(); }

void CameraExtensionManager::RunActivation() {
  std::string reason;
  const bool ok = Connect(SteadyClock::now() + m_options.activationLimit, true, reason);
  if (ok) {
    Log()->Info("#######camera extension: Request finished with result: 0");
    Log()->Info("#######camera extension: The camera is activated");
  } else {
    Log()->Error("#######camera extension: Failed to activate the camera, run app from inside /Applications :) {}",
                 reason);
  }
  Callback callback;
  {
    std::lock_guard lock(m_mutex);
    callback = m_callback;
  }
  if (callback) callback(ok ? 0 : -1);
}

bool CameraExtensionManager::Spawn(std::string& reason) {
  const std::string program = Program();
  std::vector<std::string> args{program};
  args.insert(args.end(), m_options.arguments.begin(), m_options.arguments.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    reason = "cannot start " + program + ": " + std::strerror(rc);
    return false;
  }
  m_startedPid = pid;
  return true;
}

bool CameraExtensionManager::Connect(SteadyClock::time_point deadline, bool spawn, std::string& reason) {
  {
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0 && m_greeted) return true;
  }
  CloseConnection();
  // Looked up at each connection: the process's one manager outlives the
  // runtime folder it first saw (a test's, a session's).
  const std::string socket =
      m_options.sinkSocket.empty() ? SinkSocketPath().value_or(std::string()) : m_options.sinkSocket;
  if (socket.empty()) {
    reason = "no private runtime folder (XDG_RUNTIME_DIR)";
    return false;
  }
  bool spawned = false;
  int fd = -1;
  for (;;) {
    fd = beamora::sockets::ConnectLocal(socket);
    if (fd >= 0) break;
    if (spawn && !spawned) {
      if (!Spawn(reason)) return false;
      spawned = true;
    } else if (!spawn) {
      reason = "no extension answers";
      return false;
    }
    if (const pid_t pid = m_startedPid.load(); spawned && pid > 0) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        m_startedPid = 0;
        reason = "the extension ended at start-up (status " + std::to_string(status) + ")";
        return false;
      }
    }
    if (SteadyClock::now() >= deadline) {
      reason = "the extension did not answer in time";
      return false;
    }
    ::poll(nullptr, 0, 20);
  }
  uid_t peer = 0;
  if (!beamora::sockets::PeerIsThisUser(fd, &peer)) {
    ::close(fd);
    reason = "extension of uid " + std::to_string(peer) + " refused";
    return false;
  }
  // The greeting, within the same limit. The extension sends texts only (its
  // greeting and properties): a larger length is a broken peer, not one to buffer.
  MessageReader reader(1 << 16);
  std::vector<std::uint8_t> buffer(4096);
  int count = -1;
  while (!m_greeted) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, RemainingMs(deadline)) <= 0) {
      ::close(fd);
      reason = "the extension did not greet in time";
      return false;
    }
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      ::close(fd);
      reason = "the extension closed the connection";
      return false;
    }
    reader.Append(buffer.data(), static_cast<std::size_t>(n));
    while (auto message = reader.Next()) {
      const std::string text(message->payload.begin(), message->payload.end());
      if (message->command == kHello) {
        const auto space = text.find(' ');
        if (text.substr(0, space) != kDeviceId) {
          ::close(fd);
          reason = "another device answered";
          return false;
        }
        std::lock_guard lock(m_mutex);
        m_version = space == std::string::npos ? std::string() : text.substr(space + 1);
        m_greeted = true;
      } else if (message->command == kProperty) {
        count = StreamingCountOf(message->payload);
      }
    }
    if (reader.Failed()) {
      ::close(fd);
      reason = "the extension sent a malformed message";
      return false;
    }
  }
  if (count >= 0) m_count = count;
  {
    std::lock_guard lock(m_mutex);
    m_fd = fd;
  }
  m_io.Start([this, reader = std::move(reader)]() mutable { IoLoop(std::move(reader)); });
  return true;
}

void CameraExtensionManager::IoLoop(MessageReader reader) {
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    int fd;
    bool output;
    {
      std::lock_guard lock(m_mutex);
      fd = m_fd;
      output = m_sent < m_pending.size();
    }
    if (fd < 0) return;
    pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (output ? POLLOUT : 0)), 0}, {m_wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t n;
      [[maybe_unused]] const ssize_t r = ::read(m_wakeFd, &n, sizeof(n));
      std::lock_guard lock(m_mutex);
      if (m_fd < 0) return;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (n > 0) reader.Append(buffer.data(), static_cast<std::size_t>(n));
      while (auto message = reader.Next()) {
        if (message->command == kProperty) {
          if (const int count = StreamingCountOf(message->payload); count >= 0) m_count = count;
        }
      }
      if (reader.Failed()) break;
    }
    if (fds[0].revents & POLLOUT) {
      std::lock_guard lock(m_mutex);
      while (m_sent < m_pending.size()) {
        const ssize_t n = ::send(fd, m_pending.data() + m_sent, m_pending.size() - m_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          m_sent += static_cast<std::size_t>(n);
        } else {
          break;
        }
      }
      if (m_sent == m_pending.size()) {
        m_pending.clear();
        m_sent = 0;
      }
    }
  }
  // The extension went away: nothing is fed or counted until the next start.
  Log()->Warn("######camera extension connection to the extension ended");
  std::lock_guard lock(m_mutex);
  m_started = false;
  m_greeted = false;
  m_count = 0;
  if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
}

void CameraExtensionManager::CloseConnection() {
  int fd;
  {
    std::lock_guard lock(m_mutex);
    fd = m_fd;
    m_fd = -1;
    m_pending.clear();
    m_sent = 0;
  }
  m_started = false;
  m_greeted = false;
  m_count = 0;
  if (m_wakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof(one));
  }
  m_io.Wait();
  if (fd >= 0) ::close(fd);
}

bool CameraExtensionManager::Start() {
  std::string reason;
  if (!Connect(SteadyClock::now() + m_options.connectLimit, false, reason)) {
    // No extension answering, or another device: the virtual camera's device
    // is not there either way. Without the extension installed that is every
    // start's case, no error.
    Log()->Info("cant find virtual camera extension device Id");
    Log()->Info("virtual camera not started: {}", reason);
    return false;
  }
  Log()->Info("found sink stream");
  Log()->Info("initSink started");
  Log()->Info("found source stream");
  m_started = true;
  return true;
}

void CameraExtensionManager::Stop() {
  Log()->Info("getDevice name={}", kDeviceName);
  if (!m_started) return;
  CloseConnection();  // the extension shows its placeholder again
}

bool CameraExtensionManager::PushFrame(const void* data, long long bytes) {
  if (!m_started || !data) return false;
  if (bytes < static_cast<long long>(kFrameBytes)) return false;  // never read past what was given
  {
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) return false;
    if (!m_pending.empty()) {
      // Thinned: a stalled reader refuses every picture, 30 a second.
      if (m_dropped.Note().log) Log()->Warn("error enqueuing");
      return false;
    }
    AppendHeader(m_pending, kPicture, kFrameBytes);
    const auto* bytesIn = static_cast<const std::uint8_t*>(data);
    m_pending.insert(m_pending.end(), bytesIn, bytesIn + kFrameBytes);
    m_sent = 0;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof(one));
  return true;
}

int CameraExtensionManager::ClientCount() const { return m_greeted && m_count.load() > 0 ? 1 : 0; }

std::string CameraExtensionManager::ExtensionVersion() const {
  std::lock_guard lock(m_mutex);
  return m_version;
}

}  // namespace camext
