#pragma once

// What a simulated peer received, in order, with waits for the next message
// on a path; and a thread that sends later. Both thread-safe.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "msglink/types.h"

namespace beamora::testing {

struct ReceivedMessage {
  msglink::Handle handle = 0;
  msglink::Message message;
  std::chrono::steady_clock::time_point at;  // when it arrived
};

class MessageLog {
 public:
  void Add(msglink::Handle handle, const msglink::Message& message);
  std::vector<ReceivedMessage> All() const;
  // How many messages arrived on `path`.
  int Count(const std::string& path) const;
  // Waits for the first message on `path` not yet returned by this call.
  std::optional<ReceivedMessage> WaitFor(const std::string& path, std::chrono::milliseconds timeout);

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<ReceivedMessage> m_received;
  std::set<std::size_t> m_taken;
};

// Runs each posted task on its own thread once its delay has passed, in due
// order; the destructor drops what is not due yet.
class DelayedSender {
 public:
  DelayedSender();
  ~DelayedSender();
  DelayedSender(const DelayedSender&) = delete;
  DelayedSender& operator=(const DelayedSender&) = delete;
  void Post(std::chrono::milliseconds delay, std::function<void()> task);

 private:
  struct Task {
    std::chrono::steady_clock::time_point due;
    std::function<void()> run;
  };
  void Run();
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Task> m_tasks;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace beamora::testing
