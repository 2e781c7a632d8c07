#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "rtckit/api/task_queue/queued_task.h"
#include "rtckit/rtc_base/location.h"
#include "rtckit/rtc_base/message_handler.h"
#include "rtckit/rtckit_export.h"

namespace rtc {

// Stands for the network I/O a thread may wait on. This kit's threads do no
// socket I/O: only the null server exists, and a thread waits on its queue.
class RTCKIT_EXPORT SocketServer {
 public:
  virtual ~SocketServer() = default;
};

class NullSocketServer : public SocketServer {};

// A thread with a message and task queue.
//
// Order: posted messages and tasks run in FIFO order; a delayed task runs no
// earlier than its delay after posting, delayed tasks of equal due time in
// posting order. A message sent with Send runs before anything posted that is
// still waiting.
//
// Lifetime of pending work: Stop() and the destructor drop (delete) every
// posted task still queued and release every caller blocked in Send without
// running its message. Clear() drops queued work without stopping.
//
// All members may be called from any thread unless stated otherwise.
class RTCKIT_EXPORT Thread {
 public:
  explicit Thread(std::unique_ptr<SocketServer> socket_server);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Stops the thread (see Stop). Must not run on the thread itself.
  virtual ~Thread();

  static std::unique_ptr<Thread> CreateWithSocketServer();
  static std::unique_ptr<Thread> Create();
  // The Thread object running the calling code; null on other threads.
  static Thread* Current();

  // Name used for the system thread (first 15 characters) and diagnostics.
  // Only before Start(); `obj`, when given, is appended as an address.
  bool SetName(const std::string& name, const void* obj);
  const std::string& name() const { return name_; }

  // Starts the system thread. False when it is already running or could not
  // be created. A thread that was stopped may be started again.
  bool Start();
  // Makes the thread leave its loop, drops queued work and joins it. Called
  // on the thread itself it only asks the loop to end (it cannot join).
  void Stop();
  // Alias of Stop for code that quits and joins in two steps.
  void Quit();
  bool IsQuitting() const;
  bool IsRunning() const;
  bool IsCurrent() const { return Current() == this; }

  // Runs `phandler->OnMessage` on this thread and waits for it to finish.
  // Called on this thread itself, the handler runs at once (no queueing).
  // While a thread of this kit waits in Send it keeps serving Sends made to
  // it, so two threads sending to each other do not deadlock. When this
  // thread is not running, or stops before the message runs, nothing runs and
  // the call returns. `pdata` stays owned by the caller.
  void Send(const Location& posted_from, MessageHandler* phandler, uint32_t id = 0,
            MessageData* pdata = nullptr);

  // Queues a message; `pdata` is owned by the queue and deleted after the
  // handler ran or when the message is dropped.
  void Post(const Location& posted_from, MessageHandler* phandler, uint32_t id = 0,
            MessageData* pdata = nullptr);

  // Queues a task. After Run() answers true the task is deleted; after false
  // it is released (the task owns itself). A task dropped unrun is deleted.
  void PostTask(std::unique_ptr<webrtc::QueuedTask> task);
  // Queues a task to run no earlier than `milliseconds` from now.
  void PostDelayedTask(std::unique_ptr<webrtc::QueuedTask> task, uint32_t milliseconds);

  // Convenience forms for callables; same order and lifetime rules.
  template <class Closure>
  void PostTask(const Location& /*posted_from*/, Closure&& closure) {
    PostTask(webrtc::ToQueuedTask(std::forward<Closure>(closure)));
  }
  template <class Closure>
  void PostDelayedTask(const Location& /*posted_from*/, Closure&& closure, uint32_t milliseconds) {
    PostDelayedTask(webrtc::ToQueuedTask(std::forward<Closure>(closure)), milliseconds);
  }

  // Drops queued messages whose handler is `phandler` (null: any handler) and
  // whose id is `id` (MQID_ANY: any id). Clear(nullptr) with any id also drops
  // every posted and delayed task. Work that is already running is not
  // affected. Messages already taken by a Send are not dropped.
  void Clear(MessageHandler* phandler, uint32_t id = MQID_ANY);

  // Number of posted messages and tasks (immediate and delayed) waiting.
  size_t size() const;

  // Number of Sends from other threads waiting to be served.
  size_t pending_sends() const;

  SocketServer* socketserver() { return socket_server_.get(); }

 private:
  struct Impl;
  std::unique_ptr<SocketServer> socket_server_;
  std::string name_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rtc
