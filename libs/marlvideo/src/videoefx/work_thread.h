#pragma once

// Named message-loop threads of the effects framework: one per effect group
// and one per started effect. Control calls cross them synchronously, results
// and paced frames as posted tasks.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "rtckit/api/task_queue/queued_task.h"
#include "rtckit/rtc_base/message_handler.h"

namespace rtc {
class Thread;
}

namespace videoefx {

class WorkThread {
 public:
  WorkThread();
  virtual ~WorkThread();
  WorkThread(const WorkThread&) = delete;
  WorkThread& operator=(const WorkThread&) = delete;

  // 0, or -1 when no thread could be made.
  int Init(const std::string& name);
  // Stops the loop and joins it; the object stays usable for logging.
  void Uninit();
  // Runs the handler on the thread and waits for it. On a stopped thread it
  // returns at once with nothing run; from the thread itself it runs inline.
  void SendTask(rtc::MessageHandler* handler, rtc::MessageData* data);
  void PostTask(std::unique_ptr<webrtc::QueuedTask> task);
  void PostDelayedTask(std::unique_ptr<webrtc::QueuedTask> task, uint32_t delayMs);
  bool IsCurrent() const;
  const std::string& Name() const { return m_name; }

  // Counts submissions 1, 2, ... and after 16777214 again 1.
  static int NextCount(int count) { return count + 1 < 0xFFFFFF ? count + 1 : 1; }

 private:
  mutable std::mutex m_mutex;  // guards the thread pointer against Init/Uninit from other threads
  std::unique_ptr<rtc::Thread> m_thread;
  std::string m_name;
  int m_sendCount = 0;
  int m_postCount = 0;
  int m_delayedPostCount = 0;
};

class WorkThreadManager {
 public:
  static WorkThreadManager& Instance();
  virtual ~WorkThreadManager() = default;

  // A new started thread the caller owns, or null.
  WorkThread* GetWorkThread(const std::string& name);
  void ReleaseWorkThread(WorkThread* thread);

 private:
  WorkThreadManager() = default;
  std::mutex m_mutex;
};

}  // namespace videoefx
