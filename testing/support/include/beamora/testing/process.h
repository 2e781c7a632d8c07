#pragma once
// Ending the child processes a test started (servers, peers), by process id.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace beamora::testing {

// Waits at most `limit` for the child `pid` to end and reaps it. True when it
// ended (its wait status in `*status` when given) or is no child of this
// process any more (status -1, which WIFEXITED refuses); false when it still
// runs at the limit.
bool WaitForExit(pid_t pid, std::chrono::milliseconds limit, int* status = nullptr);

// Ends the child `pid`: SIGTERM, up to `grace` for it to end, then SIGKILL,
// and reaps it. Answers its wait status (0 when there was nothing to reap).
int StopChild(pid_t pid, std::chrono::milliseconds grace);

// Starts `argv` (searched on PATH) with stdin from /dev/null, stdout and
// stderr into `output` (created or truncated; empty: /dev/null) and this
// process's environment plus `extraEnv` ("NAME=value", replacing this
// process's NAME). Answers its pid, -1 when it could not start.
pid_t SpawnLogged(const std::vector<std::string>& argv, const std::string& output,
                  const std::vector<std::string>& extraEnv = {});

// Starts `argv` (searched on PATH) with stdin and stdout on the given
// descriptors (-1: /dev/null) and stderr on /dev/null. Answers its pid, -1
// when it could not start.
pid_t SpawnWithFds(const std::vector<std::string>& argv, int stdinFd, int stdoutFd);

// Reads `fd` (a child's output pipe) until end of file, handing each line
// without its line feed to `onLine`, then closes it.
void ReadLines(int fd, const std::function<void(std::string)>& onLine);

// Starts `argv` as SpawnWithFds does with its stdin and stdout on two new
// pipes: *toChild is the end that writes to its stdin, *fromChild the end
// that reads its stdout (both close-on-exec, the caller's to close). SIGPIPE
// is ignored from then on, so that writing to a peer that ended cannot end
// the test. Answers its pid, -1 when it could not start (both ends -1 when
// no pipe could be made).
pid_t SpawnWithPipes(const std::vector<std::string>& argv, int* toChild, int* fromChild);

// True where this process may make a private mount namespace (root, and
// unshare on PATH).
bool CanMakeMountNamespace();

// The command line that runs `command` in a private mount namespace: `setup`
// (a shell command, its $0 being `arg0`) runs first and then execs `command`,
// so the pid of the started process is the command's.
std::vector<std::string> InMountNamespace(const std::string& setup, const std::string& arg0,
                                          const std::vector<std::string>& command);

// A shell command's standard output (its wait status in `*status`).
std::string ShellOutput(const std::string& command, int* status = nullptr);

// Stops the child whose pid `pid` holds when it goes out of scope, unless the
// test stopped it first (and set `pid` to -1, as Stop does).
class ChildStopper {
 public:
  explicit ChildStopper(pid_t& pid, std::chrono::milliseconds grace = std::chrono::seconds(5))
      : m_pid(pid), m_grace(grace) {}
  ~ChildStopper() { Stop(); }
  ChildStopper(const ChildStopper&) = delete;
  ChildStopper& operator=(const ChildStopper&) = delete;
  void Stop() {
    if (m_pid > 0) StopChild(m_pid, m_grace);
    m_pid = -1;
  }

 private:
  pid_t& m_pid;
  std::chrono::milliseconds m_grace;
};

}  // namespace beamora::testing
