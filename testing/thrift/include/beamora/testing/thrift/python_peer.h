#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace beamora::testing::thrift {

// A Thrift peer written in Python (peer.py, run by /usr/bin/python3 with
// Debian's python3-thrift and Python code generated from the same IDL).
//
// The process is started by the constructor with peer.py's arguments, e.g.
// {"serve", "login"} or {"call", "dpxnotify", "<port>"}; its stdout is a pipe
// to this object, its stderr is the test's. The peer ends itself after 30 s
// at the latest. The destructor stops a peer still running by its pid
// (SIGTERM, then SIGKILL) and reaps it. One thread.
class PythonPeer {
 public:
  explicit PythonPeer(const std::vector<std::string>& args);
  ~PythonPeer();
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  pid_t pid() const { return m_pid; }

  // The port a serving peer listens on (its "PORT <n>" line). Throws
  // std::runtime_error when the line does not come within `timeout`.
  int WaitForPort(std::chrono::milliseconds timeout);

  // Waits for the peer to end and returns its exit status; -1 when it ended
  // by a signal, or did not end within `timeout` (it is then stopped).
  int Wait(std::chrono::milliseconds timeout);

 private:
  void Stop();

  pid_t m_pid = -1;
  int m_stdout = -1;
  bool m_reaped = false;
};

}  // namespace beamora::testing::thrift
