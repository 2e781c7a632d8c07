/*
 * Writes PCM blocks to files from a background thread, so that Add does not wait for the disk.
 * Start launches the thread, Add queues a copy of the frame under m_mutex, Run writes it with the
 * lock released, and Stop lets the queue drain before it joins. m_running is read without the
 * lock, so Start, Stop and Add need callers that take turns; the engine calls them under its own
 * mutex.
 */
#include "audio_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "log.h"

namespace zrtc {

AudioDump::~AudioDump() { Stop(); }

bool AudioDump::Start(const std::string& folder) {
  std::error_code error;
  const std::filesystem::path path(folder);
  if (!path.is_absolute() || !std::filesystem::is_directory(path, error)) return false;
  // Comes after the checks, so a refused folder leaves a running dump untouched.
  Stop();
  m_folder = folder;
  m_stop = false;
  m_running = true;
  m_thread = std::thread([this] { Run(); });
  return true;
}

void AudioDump::Stop() {
  if (!m_running) return;
  {
    // Set under the lock, or Run could test its condition, miss the flag and sleep through the
    // notification. The lock must be gone again before the join, because Run needs it to finish.
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  m_running = false;
}

void AudioDump::Add(const char* name, const AudioDataEx& frame) {
  if (!m_running) return;
  Block block;
  block.file = std::string(name) + "." + std::to_string(frame.sampleRate) + "." + std::to_string(frame.channels) + ".pcm";
  block.samples.assign(frame.data, frame.data + frame.samplesPerChannel * frame.channels);
  bool log = false;
  int64_t dropped = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_queuedPerFile[block.file] >= 100) {
      // Over 1 s waiting for this file: the oldest of its blocks goes.
      auto it = std::find_if(m_queue.begin(), m_queue.end(), [&](const Block& b) { return b.file == block.file; });
      if (it != m_queue.end()) m_queue.erase(it);
      --m_queuedPerFile[block.file];
      dropped = ++m_dropped;
      log = marl::base::log::LogThinning::ShouldLog(static_cast<uint64_t>(dropped));
    }
    // Counted before the push, which moves block.file away.
    ++m_queuedPerFile[block.file];
    m_queue.push_back(std::move(block));
  }
  if (log) LogWarning("audio dump queue full, dropped " + std::to_string(dropped));
  m_wake.notify_one();
}

int64_t AudioDump::Dropped() const {
  std::lock_guard lock(m_mutex);
  return m_dropped;
}

void AudioDump::Run() {
  std::map<std::string, int> files;
  std::unique_lock lock(m_mutex);
  while (true) {
    m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
    if (m_queue.empty() && m_stop) break;
    Block block = std::move(m_queue.front());
    m_queue.pop_front();
    --m_queuedPerFile[block.file];
    lock.unlock();
    auto it = files.find(block.file);
    if (it == files.end()) {
      const std::string path = m_folder + "/" + block.file;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
      // A failed open is remembered as -1, so that file is neither retried nor warned about again
      // in this run.
      it = files.emplace(block.file, fd).first;
      if (fd < 0) LogWarning("audio dump file cannot be opened: " + block.file);
    }
    if (it->second >= 0) {
      const auto* bytes = reinterpret_cast<const char*>(block.samples.data());
      size_t left = block.samples.size() * sizeof(int16_t);
      while (left > 0) {
        const ssize_t n = ::write(it->second, bytes, left);
        // An error gives up the rest of this block; the next block tries again.
        if (n <= 0) break;
        bytes += n;
        left -= static_cast<size_t>(n);
      }
    }
    lock.lock();
  }
  lock.unlock();
  for (auto& [name, fd] : files) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace zrtc
