// app_singleton_probe main|sub MAIN SUB LOCK [SCOPE]: one cross-process
// singleton start with the given names, lock file and scope of the names
// ("user" for either: the application's own, this user's and data home's). Prints "result N", then
// "callback <text>" when its wait ends (ending on "Stop by Other" and after a
// refusal), every log line of the
// singleton on stdout. SIGTERM or SIGINT: StopTaskInfo and end; SIGUSR2:
// StopTaskInfo and go on ("stopped"); SIGUSR1 interrupts the wait thread.
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/app_singleton_ext.h"
#include "marlui/log.h"

namespace {

class StdoutLog : public marlui::log::LogWrapperInterface {
 public:
  void WriteLog(int level, std::string_view tag, std::string_view, const std::string& text) override {
    std::printf("log %d %.*s %s\n", level, static_cast<int>(tag.size()), tag.data(), text.c_str());
    std::fflush(stdout);
  }
};

std::mutex g_mutex;
std::condition_variable g_calledChanged;
bool g_called = false;

// Another process's stop ends the probe, as it ends the application.
void OnCallback(const std::string& result) {
  std::printf("callback %s\n", result.c_str());
  std::fflush(stdout);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_called = true;
  }
  g_calledChanged.notify_all();
  if (result == "Stop by Other") ::kill(::getpid(), SIGTERM);
}

extern "C" void OnUsr1(int) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s main|sub MAIN SUB LOCK [SCOPE]\n", argv[0]);
    return 2;
  }
  static StdoutLog log;
  marlui::log::LogWrapperManager::registerLogWrapperImpl(&log);
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, SIGINT);
  sigaddset(&waited, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &waited, nullptr);
  struct sigaction action {};
  action.sa_handler = OnUsr1;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait in progress is interrupted
  sigaction(SIGUSR1, &action, nullptr);

  const std::string scope = argc == 6 ? (std::strcmp(argv[5], "user") == 0 ? APP_SINGLETON_EXT::UserScope() : argv[5]) : "";
  const std::string lock = std::strcmp(argv[4], "user") == 0 ? APP_SINGLETON_EXT::UserLockPath(scope) : argv[4];
  auto singleton = std::make_shared<APP_SINGLETON_EXT::AppSingletonExt>(lock, scope);
  APP_SINGLETON_EXT::TaskInfo info;
  info.bMainApp = std::strcmp(argv[1], "main") == 0;
  info.strMainApp = argv[2];
  info.strSubApp = argv[3];
  const int result = singleton->StartTaskInfo(info, &OnCallback);
  // Only the wait thread (made above) takes SIGUSR1 from now on.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  std::printf("result %d started %d\n", result, singleton->IsTaskStarted() ? 1 : 0);
  std::fflush(stdout);
  if (result == APP_SINGLETON_EXT::NEED_QUIT) {
    // Refused: ends once its own stop was reported (at most 2 s).
    std::unique_lock<std::mutex> lock(g_mutex);
    g_calledChanged.wait_for(lock, std::chrono::seconds(2), [] { return g_called; });
    return 0;
  }
  for (;;) {
    int received = 0;
    sigwait(&waited, &received);
    singleton->StopTaskInfo();
    if (received != SIGUSR2) break;
    std::printf("stopped\n");
    std::fflush(stdout);
  }
  return 0;
}
