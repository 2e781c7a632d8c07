#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zrtc/audio_engine.h"

namespace zrtc {

// Raw 16-bit PCM dumps ("<name>.<rate>.<channels>.pcm", mode 0600) written by
// a thread of their own from a bounded queue: at most 1 s per file waits, the
// oldest goes (counted). Start takes an absolute, existing folder only.
class AudioDump {
 public:
  AudioDump() = default;
  ~AudioDump();
  AudioDump(const AudioDump&) = delete;
  AudioDump& operator=(const AudioDump&) = delete;

  bool Start(const std::string& folder);
  // Writes what is queued and ends the thread.
  void Stop();
  bool Running() const { return m_running; }
  void Add(const char* name, const AudioDataEx& frame);
  int64_t Dropped() const;

 private:
  struct Block {
    std::string file;
    std::vector<int16_t> samples;
  };
  void Run();

  std::string m_folder;
  bool m_running = false;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Block> m_queue;
  std::map<std::string, int> m_queuedPerFile;  // blocks of 10 ms
  bool m_stop = false;
  int64_t m_dropped = 0;
  std::thread m_thread;
};

}  // namespace zrtc
