/*
 * Runs the Python peer as a child process and turns each request into one line written and one
 * line read back. The constructor spawns it, starts a reader thread and counts it as started once
 * a hello is answered. The reader queues lines under the mutex and Request takes the oldest, so
 * answers pair with requests by order alone.
 */
#include "beamora/testing/sfu_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "beamora/testing/process.h"

namespace beamora::testing {

SfuPeer::SfuPeer(std::vector<std::string> prefix) {
  if (!std::filesystem::exists("/usr/bin/python3")) {
    m_why = "python3 is not installed";
    return;
  }
  std::vector<std::string> argv = std::move(prefix);
  argv.insert(argv.end(), {"env", "PYTHONPATH=" BEAMORA_SFU_PEER_DIR, "/usr/bin/python3", "-u", "-m", "sfupeer"});
  int fromChild = -1;
  m_pid = SpawnWithPipes(argv, &m_input, &fromChild);
  if (fromChild < 0) {
    m_why = "pipe failed";
    return;
  }
  m_reader = std::thread([this, fd = fromChild] { ReadOutput(fd); });
  if (m_pid <= 0) {
    m_why = "the peer did not start";
    return;
  }
  const auto hello = Request({{"op", "hello"}});
  m_started = !hello.is_null();
  if (!m_started) m_why = "the peer did not answer (python3 module sfupeer)";
}

SfuPeer::~SfuPeer() {
  if (m_input >= 0) {
    WriteLine(R"({"op": "quit"})");
    ::close(m_input);
  }
  // Closing the input first gives the peer an end of file even if the quit line was not written.
  if (m_pid > 0 && !WaitForExit(m_pid, std::chrono::seconds(2))) StopChild(m_pid, std::chrono::seconds(2));
  if (m_reader.joinable()) m_reader.join();  // the pipe ends with the peer
}

bool SfuPeer::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (m_input >= 0 && done < text.size()) {
    // A pipe may take only part of the text, so the loop goes on from `done`.
    const ssize_t n = ::write(m_input, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return done == text.size();
}

void SfuPeer::ReadOutput(int fd) {
  ReadLines(fd, [this](std::string line) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back(std::move(line));
    }
    m_changed.notify_all();
  });
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Wakes a waiting Request at once when the peer ends, instead of after its full limit.
    m_closed = true;
  }
  m_changed.notify_all();
}

nlohmann::json SfuPeer::Request(const nlohmann::json& request, std::chrono::milliseconds limit) {
  if (!WriteLine(request.dump())) return nullptr;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_changed.wait_for(lock, limit, [&] { return !m_lines.empty() || m_closed; }) || m_lines.empty()) return nullptr;
  const std::string line = m_lines.front();
  m_lines.pop_front();
  // With exceptions off, a line that is not JSON gives a discarded value, which is not null.
  return nlohmann::json::parse(line, nullptr, false);
}

}  // namespace beamora::testing
