#include "marl/byod/driver/driver_install.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "beamora/os/room_audio_devices.h"
#include "beamora/sockets/local_socket.h"
#include "marl/byod/driver/audio_driver_bridge.h"
#include "marl/base/filesystem/app_path.h"

#include "camext/camera_extension_manager.h"
#include "marl/base/log/log_manager.h"

extern char** environ;

namespace marl::byod {

namespace {

std::shared_ptr<base::log::Logger> Log() { return base::log::LogManager::GetCommonLogger("marl.byod"); }

std::vector<long long> VersionParts(const std::string& text) {
  std::vector<long long> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t dot = text.find('.', at);
    const std::string part = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    long long value = 0;
    for (char c : part) {
      if (!std::isdigit(static_cast<unsigned char>(c))) break;
      // A longer run of digits stops growing rather than overflowing.
      if (value < 1'000'000'000'000LL) value = value * 10 + (c - '0');
    }
    parts.push_back(value);
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  return parts;
}

std::mutex g_programMutex;
std::string g_program;
pid_t g_standInPid = 0;  // the stand-in this process started

// The first line `program --version` prints within two seconds; empty when
// it cannot run, fails or stays silent (it is then ended by its pid).
std::string VersionOf(const std::string& program) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--version"), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char buffer[256];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::read(out[0], buffer, sizeof(buffer));
      // Only the first line counts: a program that keeps printing cannot grow the text without bound.
      if (n <= 0 || text.size() > 4096) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      ::poll(nullptr, 0, 5);  // the output ended; the program is exiting
    }
    if (ended != pid) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      text.clear();
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      text.clear();
    }
  }
  ::close(out[0]);
  if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

void NoPermissionModel() {
  static std::once_flag once;
  std::call_once(once, [] { Log()->Info("no per-application permission model on this platform"); });
}

}  // namespace

bool SoundServerAnswers() {
  std::string path;
  if (const char* server = std::getenv("PULSE_SERVER")) {
    std::string text = server;
    if (text.rfind("unix:", 0) == 0) path = text.substr(5);
  }
  if (path.empty()) {
    if (const auto runtime = beamora::sockets::RuntimeFolder()) path = *runtime + "/pulse/native";
  }
  const int fd = path.empty() ? -1 : beamora::sockets::ConnectLocal(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string ApplicationVersion() { return BEAMORA_VERSION; }

std::string RoomAudioProgram() {
  std::lock_guard lock(g_programMutex);
  if (!g_program.empty()) return g_program;
  return base::filesystem::GetFrameworkLibraryFolder() + "/../libexec/beamora-room-audio";
}

void SetRoomAudioProgram(const std::string& path) {
  std::lock_guard lock(g_programMutex);
  g_program = path;
}

bool supports_camera_extension() { return true; }

bool had_install_hal() {
  const std::string program = RoomAudioProgram();
  if (::access(program.c_str(), X_OK) != 0) return false;
  const bool different = is_diff_version(VersionOf(program), ApplicationVersion());
  Log()->Info("had_install_hal exist: {}, isDiffVersion: {}", true, different);
  return !different && SoundServerAnswers();
}

bool had_install_dal() { return false; }

std::optional<std::string> find_installer_name() { return std::nullopt; }

bool has_install_app_file() {
  const bool found = find_installer_name().has_value();
  Log()->Info("has install app file: {}", found);
  return found;
}

bool install_plugin(bool, bool, bool) {
  Log()->Info("start install_plugin.");
  const std::string socket = RoomAudioSocketPath();
  auto answers = [&socket] {
    const int fd = socket.empty() ? -1 : beamora::sockets::ConnectLocal(socket);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  };
  if (answers()) {
    Log()->Info("already install DAL driver and HAL driver\xEF\xBC\x81");
    AudioDriverServiceUp();
    return true;
  }
  const std::string program = RoomAudioProgram();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    Log()->Warn("install Macos Plugin run error!, error message: cannot start {}: {}", program, std::strerror(rc));
    Log()->Warn("install DAL driver and HAL driver fail!");
    return false;
  }
  {
    std::lock_guard lock(g_programMutex);
    g_standInPid = pid;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (answers()) {
      Log()->Info("install DAL driver and HAL driver success\xEF\xBC\x81");
      // The bridge retries with a back-off of up to 10 s; the room's sound
      // flows only once it is connected.
      AudioDriverServiceUp();
      return true;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {  // ended at start-up ("PulseAudio not available")
      std::lock_guard lock(g_programMutex);
      g_standInPid = 0;
      break;
    }
    ::poll(nullptr, 0, 20);
  }
  Log()->Warn("install DAL driver and HAL driver fail!");
  return false;
}

bool StopRoomAudioProgram() {
  pid_t pid = 0;
  {
    std::lock_guard lock(g_programMutex);
    std::swap(pid, g_standInPid);
  }
  if (pid <= 0) return false;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    ::poll(nullptr, 0, 10);
  }
  Log()->Info("room audio program {} stopped", pid);
  return true;
}

bool uninstall_plugin() {
  StopRoomAudioProgram();
  const bool unloaded = beamora::os::UnloadRoomAudioDevices();
  if (!unloaded) Log()->Warn("uninstall Macos Plugin run error! shell: {}, error message", "unload room audio devices");
  return unloaded;
}

bool install_extension_installer(bool, bool) {
  Log()->Warn("install_extension_installer not available on Linux");
  return false;
}

bool cameraextension_need_upgrade() {
  const std::string installed = camext::CameraExtensionManager::Shared().ExtensionVersion();
  if (installed.empty()) {
    Log()->Info("No match found cameraextension info");
    Log()->Info(
        "Upgrade Driver: The current system does not cameraextension installed, so there is no need be upgrade");
    return false;
  }
  Log()->Info("found the currently installed version: {}", installed);
  Log()->Info("cameraextension oldVersion: {}, newVersion: {}", installed, ApplicationVersion());
  return is_newer_version(ApplicationVersion(), installed);
}

bool has_camera_access() {
  NoPermissionModel();
  return true;
}

bool has_microphone_access() {
  NoPermissionModel();
  return true;
}

bool is_diff_version(const std::string& installed, const std::string& copy) {
  Log()->Info("oldVersion: {}, newVersion: {}", installed, copy);
  return installed.empty() || copy.empty() || installed != copy;
}

bool is_newer_version(const std::string& a, const std::string& b) {
  const auto pa = VersionParts(a);
  const auto pb = VersionParts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const long long x = i < pa.size() ? pa[i] : 0;
    const long long y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace marl::byod
