/*
 * Runs the peer as a child process and talks to it in lines of text over two pipes. Commands go
 * out on m_input; a reader thread appends each line that comes back to m_lines under m_mutex and
 * wakes the waiters. Everything a test asks is answered from that growing list: a command counts
 * as done when its acknowledging line appears once more than before. The destructor has to end the
 * child before it joins the reader.
 */
#include "beamora/testing/app_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "beamora/testing/process.h"

namespace beamora::testing {

IpcFolder::IpcFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ipc-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, hence the writable buffer. On failure m_path stays empty
  // and the destructor removes nothing.
  if (::mkdtemp(pattern.data())) m_path = pattern;  // mkdtemp makes it 0700
}

IpcFolder::~IpcFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

AppPeer::AppPeer(Options options, std::chrono::milliseconds limit) {
  std::vector<std::string> argv{BEAMORA_APP_PEER_PROGRAM, "--folder", options.folder, "--name", options.name};
  for (const auto& prefix : options.prefixes) {
    argv.push_back("--serve");
    argv.push_back(prefix);
  }
  for (const auto& [path, text] : options.replies) {
    argv.push_back("--reply");
    argv.push_back(path + "=" + text);
  }
  int fromChild = -1;
  m_pid = SpawnWithPipes(argv, &m_input, &fromChild);
  if (fromChild < 0) return;
  // The reader must run before the wait below, since "ready" reaches m_lines only through it.
  m_reader = std::thread([this, fd = fromChild] { ReadOutput(fd); });
  if (m_pid > 0) WaitForLine("ready", 1, limit);
}

AppPeer::~AppPeer() {
  if (m_pid > 0) StopChild(m_pid, std::chrono::seconds(5));
  if (m_input >= 0) ::close(m_input);
  if (m_reader.joinable()) m_reader.join();  // the pipe ends with the peer
}

bool AppPeer::Started() const { return m_pid > 0 && CountLines("ready") > 0; }

void AppPeer::ReadOutput(int fd) {
  ReadLines(fd, [this](std::string line) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back(std::move(line));
    }
    m_changed.notify_all();
  });
}

// Repeats partial and interrupted writes until the whole line is out. A failed write is not
// reported here; Publish and SetReply notice it when the acknowledgement fails to come within the
// limit.
void AppPeer::Command(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (m_input >= 0 && done < text.size()) {
    const ssize_t n = ::write(m_input, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool AppPeer::Publish(const std::string& path, const std::string& text, std::chrono::milliseconds limit) {
  // Counted before sending, so an older acknowledgement can't satisfy the wait: with two
  // "published" lines for this path already there, it waits for a third.
  const int before = CountLines("published " + path);
  Command("publish " + path + " " + text);
  return WaitForLine("published " + path, before + 1, limit);
}

bool AppPeer::SetReply(const std::string& path, const std::string& text, std::chrono::milliseconds limit) {
  const int before = CountLines("scripted " + path);
  Command("reply " + path + " " + text);
  return WaitForLine("scripted " + path, before + 1, limit);
}

std::vector<std::string> AppPeer::Lines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

std::vector<std::string> AppPeer::Requests(const std::string& path, std::size_t expected,
                                           std::chrono::milliseconds limit) const {
  // The trailing space ends the path, so a request to "/ab" is not taken for one to "/a".
  const std::string head = "request " + path + " ";
  std::vector<std::string> bodies;
  // Rebuilds the list on each wake-up, with the lock held. With `expected` 0 it holds at once, so
  // the call returns what is there without waiting; at the limit it runs a last time, so late
  // lines still count.
  auto collect = [&] {
    bodies.clear();
    for (const auto& line : m_lines) {
      if (line.compare(0, head.size(), head) == 0) bodies.push_back(line.substr(head.size()));
    }
    return bodies.size() >= expected;
  };
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait_for(lock, limit, collect);
  return bodies;
}

int AppPeer::CountLines(const std::string& line) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(std::count(m_lines.begin(), m_lines.end(), line));
}

bool AppPeer::WaitForLine(const std::string& line, int count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, limit, [&] {
    return std::count(m_lines.begin(), m_lines.end(), line) >= count;
  });
}

}  // namespace beamora::testing
