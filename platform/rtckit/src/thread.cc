/*
 * Implements a thread that serves blocking sends, posted work and delayed work from one loop.
 * Everything pending sits in Impl under a single mutex, and handlers, tasks and destructors of
 * dropped work run with that mutex free because they may call back in. A sender puts a record on
 * the target's list and sleeps until it is completed, either by the loop after the handler ran or
 * by shutdown without running it. Stopping first takes the pending work out under the lock, then
 * releases the senders, destroys the work and joins.
 */
#include "rtckit/rtc_base/thread.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "rtckit/rtc_base/logging.h"
#include "rtckit/rtc_base/time_utils.h"

namespace rtc {
namespace {

// Set for as long as Loop runs; Current and IsCurrent rest on it.
thread_local Thread* g_current_thread = nullptr;

// Posted work: a message (with owned payload) or a task.
struct QueueItem {
  Message msg;
  std::unique_ptr<webrtc::QueuedTask> task;

  bool is_task() const { return task != nullptr; }
};

// Destroys dropped work outside the queue lock: a payload or task destructor
// may post again.
void DestroyItems(std::vector<QueueItem>& items) {
  for (QueueItem& item : items) {
    delete item.msg.pdata;
    item.msg.pdata = nullptr;
    item.task.reset();
  }
  items.clear();
}

// A task is released before Run because a false answer means it now owns itself. For a message,
// whatever pdata holds after the handler is deleted, so a handler that sets it to null keeps the
// payload.
void RunItem(QueueItem& item) {
  if (item.task) {
    webrtc::QueuedTask* task = item.task.release();
    if (task->Run()) delete task;
    return;
  }
  if (item.msg.phandler) item.msg.phandler->OnMessage(&item.msg);
  delete item.msg.pdata;
  item.msg.pdata = nullptr;
}

}  // namespace

struct Thread::Impl {
  // A Send waiting for its message to run. Lives on the sender's stack.
  struct SendRecord {
    Message msg;
    Impl* waiter = nullptr;  // the sender's own queue, when the sender is a Thread
    bool done = false;       // guarded by the waiter's mutex (or local_mutex)
    std::mutex local_mutex;
    std::condition_variable local_cond;
  };

  mutable std::mutex mutex;
  std::condition_variable cond;
  std::thread thread;
  bool running = false;
  bool quitting = false;
  std::deque<QueueItem> queue;
  // Due time (real monotonic ns) and posting sequence, for FIFO among equals.
  std::multimap<std::pair<int64_t, uint64_t>, QueueItem> delayed;
  uint64_t delayed_seq = 0;
  std::deque<SendRecord*> sends;

  static void Complete(SendRecord* rec) {
    // The flag must be set under the mutex its sender sleeps on, or the sender could miss the
    // notification between its check and its wait. A sender that is a Thread sleeps on its own
    // queue's condition, which lets incoming sends wake it too.
    if (rec->waiter) {
      std::lock_guard<std::mutex> lock(rec->waiter->mutex);
      rec->done = true;
      // Notified with the mutex still held: once it is free the sender may return and take the
      // record with it.
      rec->waiter->cond.notify_all();
    } else {
      std::lock_guard<std::mutex> lock(rec->local_mutex);
      rec->done = true;
      rec->local_cond.notify_all();
    }
  }

  // Runs a sent message; the caller holds `lock`, which is released meanwhile.
  static void ServeSend(std::unique_lock<std::mutex>& lock, SendRecord* rec) {
    lock.unlock();
    if (rec->msg.phandler) rec->msg.phandler->OnMessage(&rec->msg);
    // Called without this thread's mutex, as it locks the sender's. Holding both could deadlock
    // two threads that send to each other.
    Complete(rec);
    lock.lock();
  }

  // Moves due delayed work to the back of the queue; answers the due time of
  // the next delayed item, or -1.
  int64_t PromoteDue(int64_t now_ns) {
    // The key sorts by due time and then by sequence number, so two items due at the same instant
    // are moved in posting order. They line up behind work already queued.
    while (!delayed.empty() && delayed.begin()->first.first <= now_ns) {
      queue.push_back(std::move(delayed.begin()->second));
      delayed.erase(delayed.begin());
    }
    return delayed.empty() ? -1 : delayed.begin()->first.first;
  }

  // Under `mutex`: takes out everything that will never run.
  void TakeAll(std::vector<QueueItem>& dropped, std::vector<SendRecord*>& released) {
    for (QueueItem& item : queue) dropped.push_back(std::move(item));
    queue.clear();
    for (auto& entry : delayed) dropped.push_back(std::move(entry.second));
    delayed.clear();
    // assign replaces the old contents, so Stop can pass the same vector twice without completing
    // a record again.
    released.assign(sends.begin(), sends.end());
    sends.clear();
  }

  void Loop(Thread* owner) {
    g_current_thread = owner;
    std::unique_lock<std::mutex> lock(mutex);
    while (!quitting) {
      // Checked anew after each item, so a send waits for at most the item now running and other
      // sends, not for the whole queue.
      if (!sends.empty()) {
        SendRecord* rec = sends.front();
        sends.pop_front();
        ServeSend(lock, rec);
        continue;
      }
      const int64_t next_due = PromoteDue(SystemTimeNanos());
      if (!queue.empty()) {
        QueueItem item = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        // Leaves the item owning nothing, so its destruction after relocking runs no outside code.
        RunItem(item);
        lock.lock();
        continue;
      }
      if (next_due < 0) {
        // No predicate is needed: after any wake-up, even a spurious one, the loop examines
        // everything again.
        cond.wait(lock);
      } else {
        // The clock is read again, and a due time that has passed meanwhile skips the wait.
        const int64_t wait_ns = next_due - SystemTimeNanos();
        if (wait_ns > 0) cond.wait_for(lock, std::chrono::nanoseconds(wait_ns));
      }
    }
    g_current_thread = nullptr;
  }
};

Thread::Thread(std::unique_ptr<SocketServer> socket_server)
    : socket_server_(std::move(socket_server)), impl_(std::make_unique<Impl>()) {}

Thread::~Thread() {
  // Returns early for a thread that never started or was stopped from itself, so work still queued
  // is taken out separately below.
  Stop();
  std::vector<QueueItem> never_run;
  std::vector<Impl::SendRecord*> released;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->TakeAll(never_run, released);
  }
  for (Impl::SendRecord* rec : released) Impl::Complete(rec);
  DestroyItems(never_run);
  if (impl_->thread.joinable()) {
    // The thread was stopped from itself and may still be leaving its loop;
    // a thread destroying its own Thread object can only let go of it.
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      impl_->thread.detach();
    } else {
      impl_->thread.join();
    }
  }
}

std::unique_ptr<Thread> Thread::CreateWithSocketServer() {
  return std::make_unique<Thread>(std::make_unique<NullSocketServer>());
}

std::unique_ptr<Thread> Thread::Create() {
  return std::make_unique<Thread>(std::make_unique<NullSocketServer>());
}

Thread* Thread::Current() { return g_current_thread; }

bool Thread::SetName(const std::string& name, const void* obj) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // name() hands out a reference without locking, so the name has to stay fixed while the thread
  // runs.
  if (impl_->running) return false;
  name_ = name;
  if (obj) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), " 0x%p", obj);
    name_ += buf;
  }
  return true;
}

bool Thread::Start() {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  if (impl_->running) return false;
  if (impl_->thread.joinable()) {
    // Stopped from its own thread earlier; the system thread has left its loop.
    if (impl_->thread.get_id() == std::this_thread::get_id()) return false;
    std::thread old = std::move(impl_->thread);
    // The old loop needs this mutex to finish, so joining with it held would deadlock.
    lock.unlock();
    old.join();
    lock.lock();
    // Another caller may have started the thread while the lock was free.
    if (impl_->running) return false;
  }
  // Reset before the new thread is created, since Loop ends as soon as it sees the flag. Loop
  // first has to get the mutex, so it begins only after this function is done with the state.
  impl_->quitting = false;
  try {
    impl_->thread = std::thread([this] { impl_->Loop(this); });
  } catch (const std::system_error& e) {
    RTC_LOG(LS_ERROR) << "Thread start failed: " << e.what();
    return false;
  }
  if (!name_.empty()) {
    pthread_setname_np(impl_->thread.native_handle(), name_.substr(0, 15).c_str());
  }
  impl_->running = true;
  return true;
}

void Thread::Stop() {
  std::vector<QueueItem> dropped;
  std::vector<Impl::SendRecord*> released;
  std::thread to_join;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->running) return;
    impl_->running = false;
    impl_->quitting = true;
    impl_->TakeAll(dropped, released);
    impl_->cond.notify_all();
    // A thread cannot join itself, so its handle stays in impl_ for a later Start or the
    // destructor.
    if (!IsCurrent()) to_join = std::move(impl_->thread);
  }
  // Senders are released before the join: the loop may be in a handler that depends on one of
  // those blocked threads.
  for (Impl::SendRecord* rec : released) Impl::Complete(rec);
  DestroyItems(dropped);
  if (to_join.joinable()) to_join.join();
  // Work posted while the loop was ending never runs.
  std::vector<QueueItem> late;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // If another caller has restarted the thread by now, the queued work belongs to the new run
    // and is left alone.
    if (!impl_->running) impl_->TakeAll(late, released);
  }
  for (Impl::SendRecord* rec : released) Impl::Complete(rec);
  DestroyItems(late);
}

void Thread::Quit() { Stop(); }

bool Thread::IsQuitting() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Stays true after Stop until the next Start, and is false for a thread that never ran.
  return impl_->quitting;
}

bool Thread::IsRunning() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->running;
}

void Thread::Send(const Location& posted_from, MessageHandler* phandler, uint32_t id,
                  MessageData* pdata) {
  Message msg;
  msg.posted_from = posted_from;
  msg.phandler = phandler;
  msg.message_id = id;
  msg.pdata = pdata;
  // Queueing here would wait for a loop that is busy with this very call.
  if (IsCurrent()) {
    if (phandler) phandler->OnMessage(&msg);
    return;
  }
  Impl::SendRecord rec;
  rec.msg = msg;
  Thread* sender = Current();
  rec.waiter = sender ? sender->impl_.get() : nullptr;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->running || impl_->quitting) {
      RTC_LOG(LS_WARNING) << "Thread::Send to a thread that is not running, from "
                          << posted_from.function_name() << "@" << posted_from.file_and_line();
      return;
    }
    // The queue now points into this stack frame, so the function must not return until done is
    // set, by ServeSend or by the release in Stop or the destructor.
    impl_->sends.push_back(&rec);
  }
  impl_->cond.notify_all();
  if (rec.waiter) {
    Impl* self = rec.waiter;
    std::unique_lock<std::mutex> lock(self->mutex);
    while (!rec.done) {
      // While waiting, this thread still answers sends made to it. If A sends to B while B sends
      // to A, each runs the other's message here and both finish. Posted work is not touched and
      // waits for the loop.
      if (!self->sends.empty() && !self->quitting) {
        Impl::SendRecord* incoming = self->sends.front();
        self->sends.pop_front();
        Impl::ServeSend(lock, incoming);
        continue;
      }
      self->cond.wait(lock);
    }
  } else {
    std::unique_lock<std::mutex> lock(rec.local_mutex);
    rec.local_cond.wait(lock, [&rec] { return rec.done; });
  }
}

void Thread::Post(const Location& posted_from, MessageHandler* phandler, uint32_t id,
                  MessageData* pdata) {
  QueueItem item;
  item.msg.posted_from = posted_from;
  item.msg.phandler = phandler;
  item.msg.message_id = id;
  item.msg.pdata = pdata;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Only a stopping or stopped thread refuses work; messages posted before the first Start are
    // kept for it.
    if (!impl_->quitting) {
      impl_->queue.push_back(std::move(item));
      queued = true;
    }
  }
  // Woken after the mutex is free, so the woken loop does not run into it.
  if (queued) {
    impl_->cond.notify_all();
    return;
  }
  // The payload was handed over by the caller, so a refused one is deleted here.
  delete pdata;
}

void Thread::PostTask(std::unique_ptr<webrtc::QueuedTask> task) {
  if (!task) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->quitting) return;  // dropped: `task` is deleted after the lock is released
    QueueItem item;
    item.task = std::move(task);
    impl_->queue.push_back(std::move(item));
  }
  impl_->cond.notify_all();
}

void Thread::PostDelayedTask(std::unique_ptr<webrtc::QueuedTask> task, uint32_t milliseconds) {
  if (!task) return;
  // Widened before multiplying: 5000 ms is 5,000,000,000 ns, which does not fit in 32 bits.
  const int64_t due = SystemTimeNanos() + static_cast<int64_t>(milliseconds) * kNumNanosecsPerMillisec;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->quitting) return;
  QueueItem item;
  item.task = std::move(task);
  // The growing sequence number keeps equal due times in posting order.
  impl_->delayed.emplace(std::make_pair(due, impl_->delayed_seq++), std::move(item));
  impl_->cond.notify_all();
}

void Thread::Clear(MessageHandler* phandler, uint32_t id) {
  std::vector<QueueItem> dropped;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto matches = [phandler, id](const QueueItem& item) {
      // Tasks carry no handler or id, so only a Clear without any filter matches them.
      if (item.is_task()) return phandler == nullptr && id == MQID_ANY;
      return (phandler == nullptr || item.msg.phandler == phandler) &&
             (id == MQID_ANY || item.msg.message_id == id);
    };
    for (auto it = impl_->queue.begin(); it != impl_->queue.end();) {
      if (matches(*it)) {
        // Moved out rather than destroyed on the spot, because a destructor may post to this
        // thread and would block on the mutex.
        dropped.push_back(std::move(*it));
        it = impl_->queue.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = impl_->delayed.begin(); it != impl_->delayed.end();) {
      if (matches(it->second)) {
        dropped.push_back(std::move(it->second));
        it = impl_->delayed.erase(it);
      } else {
        ++it;
      }
    }
  }
  DestroyItems(dropped);
}

size_t Thread::size() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // An item is removed from its queue before it runs, so the one being executed is not counted.
  return impl_->queue.size() + impl_->delayed.size();
}

size_t Thread::pending_sends() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // A send whose handler has begun has already left the list.
  return impl_->sends.size();
}

}  // namespace rtc
