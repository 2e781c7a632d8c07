#include "marl/dpx_device/process_starter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "marl/base/algorithm/string_util.h"
#include "marl/base/log/log_manager.h"

extern char** environ;

namespace marl::dpx_device {

namespace {

constexpr const char* kTag = "marl.dpxdevice";

// The started process is a child of the caller: a detached waiter reaps it
// whenever it ends, so it never stays a zombie.
void Reap(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::mutex& RecorderMutex() {
  static std::mutex mutex;
  return mutex;
}

StartProcessRecorder& Recorder() {
  static StartProcessRecorder recorder;
  return recorder;
}

}  // namespace

void SetStartProcessRecorder(StartProcessRecorder recorder) {
  std::lock_guard lock(RecorderMutex());
  Recorder() = std::move(recorder);
}

void StartProcess(const base::filesystem::Path& path, const std::vector<std::wstring>& params) {
  auto logger = base::log::LogManager::GetCommonLogger(kTag);
  logger->Info("StartProcess, path:{}, params size:{} ", path.GetUtf8String(), params.size());
  StartProcessRecorder recorder;
  {
    std::lock_guard lock(RecorderMutex());
    recorder = Recorder();
  }
  if (recorder) {
    recorder(path, params);
    return;
  }
  base::filesystem::Path executable = path;
  if (path.IsDirectory()) {
    executable = base::filesystem::Path(path).Append("Contents").Append("MacOS").Append(path.GetStem());
  }
  if (!executable.Exists()) return;
  struct stat info {};
  if (::stat(executable.GetUtf8String().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      ::access(executable.GetUtf8String().c_str(), X_OK) != 0) {
    logger->Warn("StartProcess not executable:{}", executable.GetUtf8String());
    return;
  }
  std::vector<std::string> args;
  args.push_back(executable.GetUtf8String());
  for (const auto& param : params) args.push_back(base::algorithm::ConvertString(param));
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the started process outlives the caller's
  // terminal and process group; default signal handling and an empty mask.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string workDir = path.IsDirectory() ? path.GetUtf8String() : path.GetParentPath().GetUtf8String();
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    logger->Error("StartProcess spawn failed:{} error:{}", executable.GetUtf8String(), std::strerror(rc));
    return;
  }
  logger->Info("StartProcess started pid:{} exe:{}", pid, executable.GetUtf8String());
  Reap(pid);
}

void TerminateRunningApp(const std::string& name) {
  auto logger = base::log::LogManager::GetCommonLogger(kTag);
  const std::string stem = base::filesystem::Path(name).GetStem();
  if (stem.empty()) return;
  const pid_t self = ::getpid();
  const uid_t uid = ::getuid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pidText = entry.path().filename().string();
    if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(pidText));
    if (pid == self) continue;
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != uid) continue;
    std::error_code linkError;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", linkError);
    if (linkError) continue;
    std::string exeText = exe.string();
    // A replaced or removed executable reads as "<path> (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (exeText.size() > kDeleted.size() && exeText.ends_with(kDeleted)) exeText.resize(exeText.size() - kDeleted.size());
    if (base::filesystem::Path(exeText).GetStem() != stem) continue;
    logger->Info("TerminateRunningApp pid:{} exe:{}", pid, exeText);
    if (::kill(pid, SIGKILL) != 0) {
      logger->Warn("TerminateRunningApp kill failed pid:{} error:{}", pid, std::strerror(errno));
    }
  }
}

}  // namespace marl::dpx_device
