#pragma once
// CPU time, resident memory and identity of this process or of a child, for the
// benchmarks that measure themselves against another program and the tests
// that bound what a flood may keep.

#include <sys/types.h>

#include <string>

namespace beamora::testing {

// User plus system CPU seconds of `pid` (0: this process); -1 when unreadable.
double CpuSeconds(pid_t pid = 0);

// User plus system CPU seconds of this process's thread `tid` alone; -1
// when there is no such thread.
double ThreadCpuSeconds(pid_t tid);

// The scheduler state of this process's thread `tid` as /proc shows it ('R'
// running or runnable, 'S' asleep in the kernel, ...); 0 when there is no
// such thread.
char ThreadState(pid_t tid);

// The id of this process's thread named `name` (its comm, at most 15
// characters); 0 when none is.
pid_t ThreadNamed(const std::string& name);

// Peak resident set (VmHWM) of `pid` (0: this process) in KiB; -1 when
// unreadable.
long PeakRssKb(pid_t pid = 0);

// Current resident set (VmRSS) of `pid` (0: this process) in KiB; -1 when
// unreadable.
long RssKb(pid_t pid = 0);

// A process as seen while it ran: its id and the kernel's start time of it,
// so that a later look is not misled by the id given to another process
// meanwhile (ids come round again once the counter wraps).
struct RunningProcess {
  pid_t pid = -1;
  unsigned long long startTime = 0;  // 0: it did not run when looked at
};
RunningProcess LookAtProcess(pid_t pid);
// Whether that same process still runs (a zombie has ended).
bool StillRuns(const RunningProcess& process);

}  // namespace beamora::testing
