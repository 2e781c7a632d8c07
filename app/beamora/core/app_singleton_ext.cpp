#include "core/app_singleton_ext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "marlui/app_arg_handler.h"
#include "marlui/log.h"

namespace APP_SINGLETON_EXT {

namespace {

constexpr const char* kTag = "APP_SINGLETON_EXT";
constexpr mode_t kSemaphoreMode = 0600;

std::string Handle(const void* pointer) { return fmt::format("{}", pointer); }

// A write lock over the whole file, as an open file description lock: it
// conflicts with a peer's lockf and survives closing another descriptor of
// the same file.
struct flock WholeFileLock() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0;
  return lock;
}

// Where glibc keeps a named semaphore ("/name" -> "/dev/shm/sem.name").
bool SemaphoreFile(const std::string& name, struct stat* info) {
  return ::stat(("/dev/shm/sem." + name.substr(1)).c_str(), info) == 0;
}

// The semaphores this process made, by name and file (device, inode). A name
// left in /dev/shm would outlive the process: at its exit each is removed
// unless a later start of the same role has made a semaphore of its own
// under it. At the exit, not in the destructor: the callback thread may hold
// the last reference to the object then, and its destructor never runs.
struct OwnSemaphores {
  std::mutex mutex;
  std::map<std::string, std::pair<dev_t, ino_t>> files;
};

OwnSemaphores& Own() {
  static auto* own = new OwnSemaphores;  // never destroyed: detached threads may still note names
  return *own;
}

void RemoveOwnSemaphores() {
  OwnSemaphores& own = Own();
  std::lock_guard lock(own.mutex);
  for (const auto& [name, file] : own.files) {
    struct stat info {};
    if (SemaphoreFile(name, &info) && info.st_dev == file.first && info.st_ino == file.second) {
      ::sem_unlink(name.c_str());
    }
  }
}

void NoteOwnSemaphore(const std::string& name) {
  struct stat info {};
  if (!SemaphoreFile(name, &info)) return;
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(RemoveOwnSemaphores); });
  OwnSemaphores& own = Own();
  std::lock_guard lock(own.mutex);
  own.files[name] = {info.st_dev, info.st_ino};
}

// True when another open file description holds a conflicting lock.
bool LockedByOther(int fd) {
  struct flock lock = WholeFileLock();
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

}  // namespace

std::string UserScope() { return UserScopeKey().toStdString(); }

std::string UserLockPath(const std::string& scope) {
  return (InstanceFolder() + QStringLiteral("/AppSingletonExt_Pod.") + QString::fromStdString(scope) +
          QStringLiteral(".lockfile"))
      .toStdString();
}

AppSingletonExt::AppSingletonExt(std::string lockPath, std::string scope)
    : m_lockPath(std::move(lockPath)), m_scope(std::move(scope)) {}

std::string AppSingletonExt::SemaphoreName(const std::string& name) const {
  return "/" + name + (m_scope.empty() ? std::string() : "." + m_scope);
}

AppSingletonExt::~AppSingletonExt() {
  // The owner stops the wait first; a wait still running keeps its thread.
  if (m_waitThread && m_waitThread->joinable()) m_waitThread->detach();
}

int AppSingletonExt::StartTaskInfo(const TaskInfo& info, SingletonCallBack callback) {
  MARLUI_LOG_INFO(kTag, "StartTaskInfo bMainApp:{} strMainApp:{} strSubApp:{}", info.bMainApp, info.strMainApp,
                  info.strSubApp);
  m_bMainApp = info.bMainApp;
  m_strMainApp = info.strMainApp;
  m_strSubApp = info.strSubApp;
  m_funcCallBack = callback;
  m_bStopBySelf = false;
  if (!StartWaitTask()) {
    MARLUI_LOG_INFO(kTag, "StartTaskInfo -> ACTION_FAIL");
    return ACTION_FAIL;
  }
  if (m_bMainApp) {
    NotifySubAppStop();
    MARLUI_LOG_INFO(kTag, "StartTaskInfo -> ALLOW_CONTINUE");
    return ALLOW_CONTINUE;
  }
  if (!IsMainAppExits()) {
    MARLUI_LOG_INFO(kTag, "StartTaskInfo -> ALLOW_CONTINUE");
    m_bStarted = true;
    return ALLOW_CONTINUE;
  }
  StopTaskInfo();
  MARLUI_LOG_INFO(kTag, "StartTaskInfo -> NEED_QUIT");
  return NEED_QUIT;
}

int AppSingletonExt::OpenLockFile(bool create) {
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
  const int fd = ::open(m_lockPath.c_str(), flags, 0600);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    MARLUI_LOG_WARN(kTag, "lock file is not a regular file:{}", m_lockPath);
    ::close(fd);
    return -1;
  }
  return fd;
}

void AppSingletonExt::CloseSemaphore(const std::string& name, bool unlink) {
  if (m_pSemaphore != SEM_FAILED) ::sem_close(m_pSemaphore);
  if (unlink) ::sem_unlink(name.c_str());
  m_pSemaphore = SEM_FAILED;
}

bool AppSingletonExt::StartWaitTask() {
  const std::string name = SemaphoreName(m_bMainApp ? m_strMainApp : m_strSubApp);
  if (m_bMainApp && m_lockFd < 0) {
    // The lock is tested before the name is touched, so a second main-role
    // start leaves the live process's semaphore in place.
    const int fd = OpenLockFile(true);
    MARLUI_LOG_INFO(kTag, "open file (O_CREAT | O_WRONLY) ret:{}  ", fd);
    if (fd < 0) {
      MARLUI_LOG_WARN(kTag, "open file fail");
      return false;
    }
    if (LockedByOther(fd)) {
      MARLUI_LOG_WARN(kTag, "lockf file (F_TLOCK) fail. err:{}", std::strerror(EAGAIN));
      ::close(fd);
      return false;
    }
    m_lockFd = fd;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    ::sem_unlink(name.c_str());
    m_pSemaphore = ::sem_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, kSemaphoreMode, 0);
    if (m_pSemaphore != SEM_FAILED || errno != EEXIST) break;
  }
  if (m_pSemaphore == SEM_FAILED) {
    MARLUI_LOG_WARN(kTag, "StartWaitTask sem_open failed. strEventName:{} error:{}.", name, std::strerror(errno));
    return false;
  }
  MARLUI_LOG_INFO(kTag, "sem_open (O_CREAT | O_EXCL| O_RDWR) m_pSemaphore:{}  ", Handle(m_pSemaphore));
  NoteOwnSemaphore(name);
  if (m_bMainApp) {
    struct flock lock = WholeFileLock();
    if (::fcntl(m_lockFd, F_OFD_SETLK, &lock) != 0) {
      MARLUI_LOG_WARN(kTag, "lockf file (F_TLOCK) fail. err:{}", std::strerror(errno));
      CloseSemaphore(name, true);
      ::close(m_lockFd);
      m_lockFd = -1;
      return false;
    }
    MARLUI_LOG_INFO(kTag, "lockf file (F_TLOCK) ok");
  }
  m_waitThread = std::make_shared<std::thread>(&AppSingletonExt::WaitThread, weak_from_this(), m_pSemaphore);
  return true;
}

void AppSingletonExt::NotifySubAppStop() {
  const std::string name = SemaphoreName(m_strSubApp);
  sem_t* sub = ::sem_open(name.c_str(), O_RDWR);
  if (sub == SEM_FAILED) return;
  ::sem_post(sub);
  ::sem_close(sub);
}

bool AppSingletonExt::IsMainAppExits() {
  const std::string name = SemaphoreName(m_strMainApp);
  sem_t* main = ::sem_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, kSemaphoreMode, 0);
  if (main != SEM_FAILED) {
    ::sem_close(main);
    ::sem_unlink(name.c_str());
    MARLUI_LOG_INFO(kTag, "IsMainAppExits -> false");
    return false;
  }
  if (IsDeadMainThread()) {
    ::sem_unlink(name.c_str());
    MARLUI_LOG_INFO(kTag, "IsMainAppExits -> false");
    return false;
  }
  MARLUI_LOG_INFO(kTag, "IsMainAppExits -> true");
  return true;
}

bool AppSingletonExt::IsDeadMainThread() {
  const int fd = OpenLockFile(false);
  MARLUI_LOG_INFO(kTag, "IsDeadMainThread open  fd:{}.", fd);
  if (fd < 0) {
    MARLUI_LOG_WARN(kTag, "IsDeadMainThread open fail.");
    return true;
  }
  const bool locked = LockedByOther(fd);
  ::close(fd);
  if (locked) {
    MARLUI_LOG_WARN(kTag, "IsDeadMainThread lockf F_TEST is lock.");
    return false;
  }
  MARLUI_LOG_INFO(kTag, "IsDeadMainThread lockf F_TEST is not lock.");
  return true;
}

void AppSingletonExt::StopTaskInfo() {
  MARLUI_LOG_INFO(kTag, "StopTaskInfo begin.");
  m_bStopBySelf = true;
  StopWaitTask();
  MARLUI_LOG_INFO(kTag, "StopTaskInfo end.");
}

void AppSingletonExt::StopWaitTask() {
  if (m_pSemaphore == SEM_FAILED) return;
  ::sem_post(m_pSemaphore);
  if (m_waitThread && m_waitThread->joinable()) m_waitThread->join();
  ::sem_close(m_pSemaphore);
  m_pSemaphore = SEM_FAILED;
  m_waitThread.reset();
}

void AppSingletonExt::WaitThread(std::weak_ptr<AppSingletonExt> weak, sem_t* semaphore) {
  if (weak.expired()) return;
  MARLUI_LOG_INFO(kTag, "sem_wait begin. {} ", Handle(semaphore));
  // A signal (no SA_RESTART) interrupts the wait; only a post ends it.
  while (::sem_wait(semaphore) != 0 && errno == EINTR) {
  }
  MARLUI_LOG_INFO(kTag, "sem_wait end.");
  std::thread(&AppSingletonExt::AsyncCallBackThread, std::move(weak)).detach();
}

void AppSingletonExt::AsyncCallBackThread(std::weak_ptr<AppSingletonExt> weak) {
  auto self = weak.lock();
  if (!self) return;
  MARLUI_LOG_INFO(kTag, "AsyncCallBack thread");
  SingletonCallBack callback = self->m_funcCallBack.load();
  if (!callback) return;
  const std::string result = self->m_bStopBySelf ? "Stop by Self" : "Stop by Other";
  MARLUI_LOG_INFO(kTag, "AsyncCallBack m_funcCallBack strResult:{}", result);
  callback(result);
}

}  // namespace APP_SINGLETON_EXT
