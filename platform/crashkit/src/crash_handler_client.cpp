/*
 * Launches a separate handler process joined by a socket pair and, on a fatal signal, sends it the
 * registers and waits while it records the crash. StartHandler spawns the process, publishes its
 * socket and pid in globals and only then installs the signal handlers, which read those globals
 * without a lock. A detached watcher may replace the process and swap the socket. Once the first
 * crash sets g_crashing, other crashing threads park and the watcher stops restarting.
 * AddSensitiveText fills a static buffer whose address and used size travel with the request.
 */
#include "crashkit/crash_handler_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "crash_request.h"

extern char** environ;

namespace crashkit {
namespace {

using detail::CrashRequest;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Needs whole seconds: AwaitReply divides it by 1000, so 500 would mean no wait at all.
constexpr int kReplyLimitMs = 20000;
constexpr int kRestartsPerMinute = 3;

// Shared with the signal handler: only atomics and static storage.
std::atomic<int> g_socket{-1};
std::atomic<pid_t> g_handlerPid{-1};
std::atomic<int> g_restarts{0};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_crashing{false};
struct sigaction g_previous[65];
// Static, so the signal handler needs neither the heap nor a large stack frame; the exchange on
// g_crashing admits a single writer.
CrashRequest g_request;
// Sensitive texts, each ended by a NUL; the handler reads the first
// g_sensitiveUsed bytes from this process's memory at a crash.
char g_sensitive[detail::kSensitiveCapacity];
std::atomic<std::size_t> g_sensitiveUsed{0};
// Orders the writers only. The signal handler reads without it, since a crash may interrupt the
// very thread that holds it.
std::mutex g_sensitiveMutex;

std::mutex g_startMutex;
bool g_started = false;

struct Launch {
  std::vector<std::string> argv;
};
// Kept for restarts. Written before the watcher thread starts and only read afterwards, so it
// needs no lock.
Launch g_launch;

// The nanosecond part may be negative and then corrects the seconds: from 10.9 s to 12.1 s it is 2
// * 1000 - 800 = 1200 ms.
long RemainingMs(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
}

// Async-signal-safe: waits for the handler's answer (skipping its ready byte).
void AwaitReply(int fd) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // One fixed deadline, so interrupted polls and a skipped ready byte do not lengthen the wait.
  deadline.tv_sec += kReplyLimitMs / 1000;
  for (;;) {
    const long left = RemainingMs(deadline);
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    char reply = 0;
    const ssize_t got = recv(fd, &reply, 1, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // The ready byte is still unread after an asynchronous start or a restart and keeps the loop
    // going; a closed socket or another reply ends it.
    if (got <= 0 || reply != detail::kReplyReady) return;
  }
}

void OnFatalSignal(int signo, siginfo_t* info, void* context) {
  const int saved = errno;
  if (!g_crashing.exchange(true)) {
    const int fd = g_socket.load();
    if (fd >= 0) {
      g_request.magic = detail::kRequestMagic;
      g_request.signo = signo;
      g_request.tid = static_cast<pid_t>(syscall(SYS_gettid));
      std::memcpy(&g_request.info, info, sizeof(siginfo_t));
      auto* uc = static_cast<ucontext_t*>(context);
      std::memcpy(&g_request.context, uc, sizeof(ucontext_t));
      // fpregs points into this process and means nothing in the handler's, so the bytes
      // themselves are copied.
      if (uc->uc_mcontext.fpregs) std::memcpy(g_request.fpstate, uc->uc_mcontext.fpregs, sizeof(g_request.fpstate));
      g_request.sensitiveTexts = reinterpret_cast<std::uint64_t>(g_sensitive);
      g_request.sensitiveSize = g_sensitiveUsed.load();
      // A SOCK_SEQPACKET socket sends the request as one record. MSG_NOSIGNAL turns a dead handler
      // into an error instead of a SIGPIPE.
      if (send(fd, &g_request, sizeof(g_request), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(g_request))) {
        AwaitReply(fd);
      }
    }
  } else {
    // Another thread is being recorded; this one waits for the process to end.
    for (;;) pause();
  }
  // Must come before the signal is raised again, or it would land in this handler once more and
  // stop at pause().
  sigaction(signo, &g_previous[signo], nullptr);
  // A signal sent by a process or by abort() is sent again; a fault repeats
  // when the instruction runs again.
  if (info->si_code <= 0 || signo == SIGABRT) syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signo);
  errno = saved;
}

void InstallHandlers() {
  if (g_installed.exchange(true)) return;
  // Gives the handler room to run when the fault is an exhausted stack.
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof(altStack);
  sigaltstack(&ss, nullptr);
  struct sigaction action {};
  action.sa_sigaction = &OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signo : kSignals) sigaction(signo, &action, &g_previous[signo]);
}

// Starts the handler with one end of a new socket pair as its fd 3; answers
// its pid and this process's end, or -1 with `error`.
pid_t Spawn(const std::vector<std::string>& argv, int* clientEnd, std::string* error) {
  int fds[2];
  // Close-on-exec matters on the client's end: a copy inherited by the handler would keep its recv
  // from ever seeing the client close.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    *error = std::string("socketpair: ") + std::strerror(errno);
    return -1;
  }
  // dup2 onto itself would keep close-on-exec.
  int handlerEnd = fds[1];
  if (handlerEnd == 3) {
    // Asking for 10 or higher rules out 3, so the dup2 in the child makes a real copy, without the
    // close-on-exec flag.
    handlerEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    close(fds[1]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, handlerEnd, 3);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Returns the error number itself, hence strerror(rc) below and not errno.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without this close, the handler's death would not show as end of file on fds[0].
  close(handlerEnd);
  if (rc != 0) {
    close(fds[0]);
    *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return -1;
  }
  // Without Yama this fails harmlessly.
  prctl(PR_SET_PTRACER, static_cast<unsigned long>(pid), 0, 0, 0);
  *clientEnd = fds[0];
  return pid;
}

bool AwaitReady(int fd, int limitMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, limitMs) <= 0) return false;
  char reply = 0;
  return recv(fd, &reply, 1, 0) == 1 && reply == detail::kReplyReady;
}

// Restarts the handler whenever it dies, at most kRestartsPerMinute a minute.
void Watch(pid_t first) {
  std::deque<std::chrono::steady_clock::time_point> restarts;
  pid_t pid = first;
  for (;;) {
    // A pidfd becomes readable when the process exits. Where none can be opened, the waitpid below
    // does the waiting; either way it reaps the child.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      while (poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      close(pidfd);
    }
    waitpid(pid, nullptr, 0);
    if (g_crashing.load()) return;
    g_handlerPid.store(-1);
    const auto now = std::chrono::steady_clock::now();
    while (!restarts.empty() && now - restarts.front() > std::chrono::minutes(1)) restarts.pop_front();
    // After restarts at 0, 10 and 20 s, a death at 25 s waits until 60 s; the entry from 0 s then
    // makes room for the new one.
    if (static_cast<int>(restarts.size()) >= kRestartsPerMinute) {
      // Wait until the oldest restart leaves the window.
      std::this_thread::sleep_until(restarts.front() + std::chrono::minutes(1));
      restarts.pop_front();
    }
    int fd = -1;
    std::string error;
    pid = Spawn(g_launch.argv, &fd, &error);
    if (pid <= 0) return;
    restarts.push_back(std::chrono::steady_clock::now());
    // Published before the old one is closed, so g_socket never names a closed descriptor here.
    const int old = g_socket.exchange(fd);
    if (old >= 0) close(old);
    g_handlerPid.store(pid);
    g_restarts.fetch_add(1);
  }
}

}  // namespace

CrashHandlerClient::CrashHandlerClient() = default;
CrashHandlerClient::~CrashHandlerClient() = default;

pid_t CrashHandlerClient::HandlerPid() { return g_handlerPid.load(); }
int CrashHandlerClient::RestartCount() { return g_restarts.load(); }

void CrashHandlerClient::AddSensitiveText(std::string_view text) {
  // A NUL inside the text would split it into two entries.
  if (text.size() < detail::kSensitiveMinimum || text.find('\0') != std::string_view::npos) return;
  std::lock_guard<std::mutex> lock(g_sensitiveMutex);
  const std::size_t used = g_sensitiveUsed.load();
  // Steps from NUL to NUL: "abcd" and "secret" take bytes 0 to 4 and 5 to 11, so used is 12.
  for (std::size_t at = 0; at < used;) {
    const std::size_t size = std::strlen(g_sensitive + at);
    if (std::string_view(g_sensitive + at, size) == text) return;
    at += size + 1;
  }
  if (used + text.size() + 1 > sizeof(g_sensitive)) return;
  std::memcpy(g_sensitive + used, text.data(), text.size());
  g_sensitive[used + text.size()] = '\0';
  // Published after the bytes: a crash meanwhile sends only whole texts.
  g_sensitiveUsed.store(used + text.size() + 1);
}

bool CrashHandlerClient::StartHandler(const std::string& handler, const std::string& database,
                                      const std::string& metricsDir, const std::string& url,
                                      const std::map<std::string, std::string>& annotations,
                                      const std::vector<std::string>& arguments, bool restartable,
                                      bool asynchronous) {
  std::lock_guard<std::mutex> lock(g_startMutex);
  if (g_started) {
    m_error = "a crash handler is already started";
    return false;
  }
  if (access(handler.c_str(), X_OK) != 0) {
    m_error = "no crash handler at " + handler;
    return false;
  }
  std::vector<std::string> argv{handler, "--database=" + database, "--metrics-dir=" + metricsDir};
  if (!url.empty()) argv.push_back("--url=" + url);
  for (const auto& [key, value] : annotations) argv.push_back("--annotation=" + key + "=" + value);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Follows the caller's arguments; crash_reporter keeps the last value of a repeated option, so
  // this one wins.
  argv.push_back("--client-fd=3");

  int fd = -1;
  const pid_t pid = Spawn(argv, &fd, &m_error);
  if (pid <= 0) return false;
  // Nothing is published yet, so a failed start only has to close, kill and reap, and StartHandler
  // may be called again.
  if (!asynchronous && !AwaitReady(fd, 5000)) {
    m_error = "the crash handler did not get ready";
    close(fd);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
  }
  g_launch.argv = argv;
  // Stored before InstallHandlers, because OnFatalSignal records nothing while g_socket is -1.
  g_socket.store(fd);
  g_handlerPid.store(pid);
  g_started = true;
  InstallHandlers();
  if (restartable) {
    std::thread(Watch, pid).detach();
  }
  return true;
}

}  // namespace crashkit
