#pragma once
// Drives testing/app_peer, a second process on the real app-communication
// module, from a test: starts it on a folder and application name, reads what
// it prints, sends it commands, and ends it by its pid.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/wait.h"

namespace beamora::testing {

// A fresh 0700 folder for the helpers of one test, removed with everything in it.
class IpcFolder {
 public:
  IpcFolder();
  ~IpcFolder();
  IpcFolder(const IpcFolder&) = delete;
  IpcFolder& operator=(const IpcFolder&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

class AppPeer {
 public:
  struct Options {
    std::string folder;                         // the helpers' shared private folder
    std::string name;                           // the peer's application name ("" serves as "main")
    std::vector<std::string> prefixes;          // path prefixes it serves
    std::map<std::string, std::string> replies; // scripted reply per exact path
  };

  // Starts the peer and waits (real time, `limit`) until it serves; Started()
  // tells whether it did.
  explicit AppPeer(Options options, std::chrono::milliseconds limit = kDefaultWaitLimit);
  // Ends the peer by its pid.
  ~AppPeer();
  AppPeer(const AppPeer&) = delete;
  AppPeer& operator=(const AppPeer&) = delete;

  bool Started() const;
  pid_t Pid() const { return m_pid; }

  // Publishes `text` (one line) under `path` and waits until the peer has sent it.
  bool Publish(const std::string& path, const std::string& text,
               std::chrono::milliseconds limit = kDefaultWaitLimit);
  // Scripts the reply of `path` from now on; true once the peer took it.
  // The text "<end>" makes the peer end, unanswered, at the next request.
  bool SetReply(const std::string& path, const std::string& text,
                std::chrono::milliseconds limit = kDefaultWaitLimit);

  // Every line the peer printed so far.
  std::vector<std::string> Lines() const;
  // The bodies of the requests to `path`, in arrival order, once there are
  // `expected` of them (or at the limit: what there is).
  std::vector<std::string> Requests(const std::string& path, std::size_t expected = 0,
                                    std::chrono::milliseconds limit = kDefaultWaitLimit) const;
  // Waits until the peer printed `line` `count` times.
  bool WaitForLine(const std::string& line, int count = 1, std::chrono::milliseconds limit = kDefaultWaitLimit) const;
  int CountLines(const std::string& line) const;

 private:
  void Command(const std::string& line);
  void ReadOutput(int fd);

  pid_t m_pid = -1;
  int m_input = -1;
  std::thread m_reader;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

}  // namespace beamora::testing
