#pragma once
// Keeps a main-role process and a sub-role process of the same names from
// running side by side. Each role waits on a named semaphore of its own
// ("/<name>", or "/<name>.<scope>" with a scope; mode 0600) in a thread of
// its own; the main role also holds an open-file-description write lock on
// the lock file for as long as the process lives, which tells a live main
// role from a semaphore left by a dead one. A main-role start posts the sub role's semaphore (it stops); a
// sub-role start while a live main role exists answers NEED_QUIT. When the
// own semaphore is posted the callback runs once, on a detached thread,
// with "Stop by Self" (StopTaskInfo) or "Stop by Other".
//
// StartTaskInfo, StopTaskInfo and IsTaskStarted run on the owner's thread;
// the owner calls StopTaskInfo before it releases the object whenever a
// wait runs. Create with make_shared.

#include <semaphore.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace APP_SINGLETON_EXT {

enum StartResult : int { ACTION_FAIL = 0, ALLOW_CONTINUE = 1, NEED_QUIT = 2 };

struct TaskInfo {
  bool bMainApp = false;
  std::string strMainApp;
  std::string strSubApp;
};

using SingletonCallBack = void (*)(const std::string& result);

inline constexpr const char* kDefaultLockPath = "/tmp/AppSingletonExt_Pod.lockfile";

// The scope of this user and data home (marlui's UserScopeKey) and that
// scope's lock file in this user's instance folder: one user's data home
// runs one of each role, as it runs one instance, and never meets another
// user's names.
std::string UserScope();
std::string UserLockPath(const std::string& scope);

class AppSingletonExt : public std::enable_shared_from_this<AppSingletonExt> {
 public:
  // A non-empty `scope` keeps the names apart from the same names of other
  // scopes (other users, other data homes).
  explicit AppSingletonExt(std::string lockPath = kDefaultLockPath, std::string scope = {});
  ~AppSingletonExt();
  AppSingletonExt(const AppSingletonExt&) = delete;
  AppSingletonExt& operator=(const AppSingletonExt&) = delete;

  int StartTaskInfo(const TaskInfo& info, SingletonCallBack callback);
  // Ends the own wait (the callback then gets "Stop by Self"); the main
  // semaphore is closed, not unlinked, and the lock stays held.
  void StopTaskInfo();
  // True after a successful sub-role start.
  bool IsTaskStarted() const { return m_bStarted.load(); }

 private:
  bool StartWaitTask();
  bool IsMainAppExits();
  bool IsDeadMainThread();
  void NotifySubAppStop();
  void StopWaitTask();
  // Opens (creating) the lock file without following a link; -1 with a
  // warning when it cannot be opened or is not a regular file.
  int OpenLockFile(bool create);
  void CloseSemaphore(const std::string& name, bool unlink);
  std::string SemaphoreName(const std::string& name) const;
  static void WaitThread(std::weak_ptr<AppSingletonExt> weak, sem_t* semaphore);
  static void AsyncCallBackThread(std::weak_ptr<AppSingletonExt> weak);

  const std::string m_lockPath;
  const std::string m_scope;
  bool m_bMainApp = false;
  std::string m_strMainApp;
  std::string m_strSubApp;
  std::shared_ptr<std::thread> m_waitThread;
  std::atomic<SingletonCallBack> m_funcCallBack{nullptr};
  std::atomic<bool> m_bStopBySelf{false};
  sem_t* m_pSemaphore = SEM_FAILED;
  int m_lockFd = -1;
  std::atomic<bool> m_bStarted{false};
};

}  // namespace APP_SINGLETON_EXT
