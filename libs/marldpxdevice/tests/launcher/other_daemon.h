#pragma once
// A second process holding the named mutex "daemon_loader", as a running
// daemon does, until Release (or destruction) ends it.

#include <sys/wait.h>
#include <unistd.h>

#include "marl/base/ipc/ipc_channel.h"

namespace quenlo_test {

class OtherDaemon {
 public:
  OtherDaemon() {
    if (::pipe(m_ready) != 0 || ::pipe(m_release) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      marl::base::ipc::IpcMutex mutex;
      const char ok = mutex.Create("daemon_loader") ? 'y' : 'n';
      (void)!::write(m_ready[1], &ok, 1);
      char c;
      (void)!::read(m_release[0], &c, 1);
      ::_exit(0);
    }
    char ok = 0;
    m_holds = m_pid > 0 && ::read(m_ready[0], &ok, 1) == 1 && ok == 'y';
  }
  ~OtherDaemon() {
    Release();
    for (int fd : {m_ready[0], m_ready[1], m_release[0], m_release[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  OtherDaemon(const OtherDaemon&) = delete;
  OtherDaemon& operator=(const OtherDaemon&) = delete;

  bool holds() const { return m_holds; }
  // Ends the holder and waits for it.
  void Release() {
    if (m_pid <= 0) return;
    (void)!::write(m_release[1], "x", 1);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

 private:
  int m_ready[2] = {-1, -1};
  int m_release[2] = {-1, -1};
  pid_t m_pid = -1;
  bool m_holds = false;
};

}  // namespace quenlo_test
