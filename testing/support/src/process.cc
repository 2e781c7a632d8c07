#include "beamora/testing/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace beamora::testing {

bool WaitForExit(pid_t pid, std::chrono::milliseconds limit, int* status) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  // The process descriptor becomes readable when the child ends; without it
  // (an old kernel) the wait looks again every few milliseconds.
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  int wstatus = 0;
  bool ended = false;
  for (;;) {
    const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      ended = true;
      if (done != pid) wstatus = -1;  // not (or no longer) our child: no exit code
      break;
    }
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
  if (pid <= 0) return 0;
  int status = 0;
  ::kill(pid, SIGTERM);
  if (WaitForExit(pid, grace, &status)) return status;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace beamora::testing
