/*
 * Starts, watches and stops child processes for tests, and runs shell commands for their output.
 * The functions that start a child set up its standard descriptors and pass them to Spawn, which
 * adds environment and signal mask and returns the pid or -1. The caller then reaps the child with
 * WaitForExit or StopChild; after SpawnWithPipes it also owns two pipe ends, and ReadLines can
 * drain and close the reading one.
 */
#include <cstdio>
#include "beamora/testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace beamora::testing {

// Reaps the child if it ends within the limit. False leaves it unreaped and *status untouched, so
// the caller may wait again.
bool WaitForExit(pid_t pid, std::chrono::milliseconds limit, int* status) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  // The process descriptor becomes readable when the child ends; without it
  // (an old kernel) the wait looks again every few milliseconds.
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  int wstatus = 0;
  bool ended = false;
  for (;;) {
    // Looking before the deadline check lets a limit of 0 still reap a child that has already
    // ended.
    const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      ended = true;
      if (done != pid) wstatus = -1;  // not (or no longer) our child: no exit code
      break;
    }
    // Rounded up, since 0.4 ms left would otherwise become 0 and end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fd{exited, POLLIN, 0};
    ::poll(&fd, exited >= 0 ? 1 : 0, static_cast<int>(exited >= 0 ? left : std::min<long long>(left, 2)));
  }
  if (exited >= 0) ::close(exited);
  if (ended && status) *status = wstatus;
  return ended;
}

int StopChild(pid_t pid, std::chrono::milliseconds grace) {
  // A failed spawn gives -1, and kill would take that as every process it may signal, and 0 as the
  // caller's own group.
  if (pid <= 0) return 0;
  int status = 0;
  ::kill(pid, SIGTERM);
  if (WaitForExit(pid, grace, &status)) return status;
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this wait has no limit; it only repeats when a signal interrupts
  // it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

namespace {

// posix_spawnp with `actions` and this process's environment plus `extraEnv`.
pid_t Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions,
            const std::vector<std::string>& extraEnv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // An extra "NAME=value" replaces this process's NAME.
  auto named = [](const std::string& entry, const std::string& extra) {
    const auto eq = extra.find('=');
    // The comparison includes the '=', so an extra "PATH=/x" replaces "PATH=/bin" but not
    // "PATHEXT=1".
    return eq != std::string::npos && entry.compare(0, eq + 1, extra, 0, eq + 1) == 0;
  };
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& extra : extraEnv) replaced = replaced || named(entry, extra);
    if (!replaced) envStore.push_back(entry);
  }
  envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> env;
  // Pointers are taken only once envStore is complete, because growing it could move the strings.
  for (auto& e : envStore) env.push_back(e.data());
  env.push_back(nullptr);
  // The child starts with no signal blocked, whatever the spawning thread
  // blocks (a thread that takes its signals with sigtimedwait): a child that
  // inherits a blocked SIGTERM outlives every stop.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], actions, &attributes, args.data(), env.data());
  posix_spawnattr_destroy(&attributes);
  // Destroyed here for the callers, on success and failure alike, so they must not use the actions
  // afterwards.
  posix_spawn_file_actions_destroy(actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

bool CanMakeMountNamespace() {
  return ::geteuid() == 0 && std::system("command -v unshare >/dev/null 2>&1") == 0;
}

std::vector<std::string> InMountNamespace(const std::string& setup, const std::string& arg0,
                                          const std::vector<std::string>& command) {
  // The shell takes arg0 as $0 and the command as "$@"; exec puts the command in the shell's
  // place, so the pid stays the same. Private propagation keeps the setup's mounts out of the
  // parent namespace.
  std::vector<std::string> argv{"unshare", "-m", "--propagation", "private", "sh", "-c",
                                setup + " && exec \"$@\"", arg0};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

pid_t SpawnLogged(const std::vector<std::string>& argv, const std::string& output,
                  const std::vector<std::string>& extraEnv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string out = output.empty() ? "/dev/null" : output;
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Runs after stdout is opened, so both streams share one file offset and do not overwrite each
  // other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  return Spawn(argv, &actions, extraEnv);
}

pid_t SpawnWithFds(const std::vector<std::string>& argv, int stdinFd, int stdoutFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) {
    // dup2 clears close-on-exec on the copy, so a descriptor opened with O_CLOEXEC still reaches
    // the child as its standard input.
    posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  return Spawn(argv, &actions, {});
}

std::string ShellOutput(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  const int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

void ReadLines(int fd, const std::function<void(std::string)>& onLine) {
  // Holds an unfinished line between reads: "ab\ncd" delivers "ab" and keeps "cd" until its
  // newline comes. Text with no newline before the end of input is not delivered.
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      onLine(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  ::close(fd);
}

pid_t SpawnWithPipes(const std::vector<std::string>& argv, int* toChild, int* fromChild) {
  *toChild = -1;
  *fromChild = -1;
  int input[2];
  int output[2];
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
  // stdin open and never see its end.
  if (::pipe2(input, O_CLOEXEC) != 0) return -1;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return -1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // The child's ends are closed here after the spawn; while this process held the output's write
  // end, reading would never reach the end. The other two ends go to the caller even when the
  // spawn fails.
  const pid_t pid = SpawnWithFds(argv, input[0], output[1]);
  ::close(input[0]);
  ::close(output[1]);
  *toChild = input[1];
  *fromChild = output[0];
  return pid;
}

}  // namespace beamora::testing
