#pragma once
// Drives testing/sfu_peer (the Python peer of the media transport, module
// `sfupeer`) from a test: JSON requests on its standard input, one JSON
// answer line each on its standard output; ended by its pid.

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace beamora::testing {

class SfuPeer {
 public:
  // `prefix` goes in front of the interpreter (e.g. "ip netns exec NAME").
  explicit SfuPeer(std::vector<std::string> prefix = {});
  ~SfuPeer();
  SfuPeer(const SfuPeer&) = delete;
  SfuPeer& operator=(const SfuPeer&) = delete;

  // False when python3 or the module is missing; the reason in Why().
  bool Started() const { return m_started; }
  const std::string& Why() const { return m_why; }
  pid_t Pid() const { return m_pid; }

  // One request, its answer; null when the peer gave none within `limit`.
  nlohmann::json Request(const nlohmann::json& request,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  void ReadOutput(int fd);
  bool WriteLine(const std::string& line);

  pid_t m_pid = -1;
  int m_input = -1;
  bool m_started = false;
  std::string m_why;
  std::thread m_reader;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::string> m_lines;
  bool m_closed = false;
};

}  // namespace beamora::testing
