/*
 * Runs periodic modules and a FIFO queue of tasks on one background thread. A pass of the loop
 * drains the tasks, calls the modules that are due, and then sleeps until the earliest deadline or
 * a wake-up. One mutex guards the shared state and is released around tasks and module calls, so
 * these may call back into the object. Modules learn of the thread coming and going through
 * ProcessThreadAttached, which is also called without the lock.
 */
#include "rtckit/modules/utility/include/process_thread.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtckit/rtc_base/logging.h"
#include "rtckit/rtc_base/time_utils.h"

namespace webrtc {
namespace {

int64_t NowMs() { return rtc::SystemTimeNanos() / rtc::kNumNanosecsPerMillisec; }

class ProcessThreadImpl final : public ProcessThread {
 public:
  explicit ProcessThreadImpl(const char* thread_name) : name_(thread_name ? thread_name : "") {}
  ~ProcessThreadImpl() override {
    Stop();
    // Stop does not join when called on the loop thread, and destroying a joinable std::thread
    // ends the process, so any leftover is collected here.
    JoinEnded();
  }

  void Start() override {
    JoinEnded();
    std::vector<Module*> attach;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (thread_.joinable() || running_) return;
      for (ModuleCallback& m : modules_) {
        // Deadlines from an earlier run are stale, so modules are asked afresh.
        m.needs_query = true;
        attach.push_back(m.module);
      }
      stop_ = false;
      running_ = true;
    }
    // Done before the thread exists, so these modules are attached before the loop can call them.
    for (Module* m : attach) m->ProcessThreadAttached(this);
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error& e) {
      running_ = false;
      RTC_LOG(LS_ERROR) << "ProcessThread " << name_ << " start failed: " << e.what();
      return;
    }
    // Linux accepts at most 15 characters plus the terminator and rejects longer names.
    pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
  }

  void Stop() override {
    std::thread to_join;
    std::deque<std::unique_ptr<QueuedTask>> dropped;
    std::vector<Module*> detach;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_) return;
      running_ = false;
      stop_ = true;
      cond_.notify_all();
      // The loop thread cannot join itself; thread_ then stays in place for JoinEnded to pick up.
      if (thread_.get_id() != std::this_thread::get_id()) to_join = std::move(thread_);
    }
    if (to_join.joinable()) to_join.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dropped.swap(queue_);
      for (ModuleCallback& m : modules_) detach.push_back(m.module);
    }
    // Destroyed without the lock, since a task's destructor may call back into this object.
    dropped.clear();
    for (Module* m : detach) m->ProcessThreadAttached(nullptr);
  }

  void WakeUp(Module* module) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ModuleCallback& m : modules_) {
      if (m.module == module) m.needs_query = true;
    }
    // Remembered in a flag because the loop may be busy in a module call, where a bare
    // notification would be lost.
    wake_ = true;
    cond_.notify_all();
  }

  void PostTask(std::unique_ptr<QueuedTask> task) override {
    if (!task) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;  // dropped: deleted after the lock is released
    // Tasks posted before the first Start are kept, as stop_ begins false; after Stop they are
    // refused until the next Start.
    queue_.push_back(std::move(task));
    cond_.notify_all();
  }

  void RegisterModule(Module* module, const rtc::Location& from) override {
    if (!module) return;
    bool attach = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const ModuleCallback& m : modules_) {
        if (m.module == module) {
          RTC_LOG(LS_WARNING) << "ProcessThread " << name_ << ": module registered twice, from "
                              << from.function_name() << "@" << from.file_and_line();
          return;
        }
      }
      attach = running_;
    }
    // Attach before the first cycle can run, as the module may set up state
    // for it there.
    if (attach) module->ProcessThreadAttached(this);
    std::lock_guard<std::mutex> lock(mutex_);
    // needs_query makes the first pass ask the module for its delay, so the 0 deadline is not
    // acted upon.
    modules_.push_back(ModuleCallback{module, from, 0, true});
    wake_ = true;
    cond_.notify_all();
  }

  void DeRegisterModule(Module* module) override {
    bool found = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto it = std::find_if(modules_.begin(), modules_.end(),
                             [module](const ModuleCallback& m) { return m.module == module; });
      if (it != modules_.end()) {
        modules_.erase(it);
        found = true;
      }
      // Other threads wait out a call in progress, so the module is not in use by the loop
      // afterwards. On the loop thread that wait would be for itself and never end.
      if (std::this_thread::get_id() != loop_thread_id_) {
        cond_.wait(lock, [this, module] { return busy_module_ != module; });
      }
    }
    if (found) module->ProcessThreadAttached(nullptr);
  }

 private:
  // Joins a thread that Stop, called on the thread itself, could not join.
  void JoinEnded() {
    std::thread ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (running_ || !thread_.joinable()) return;
      if (thread_.get_id() == std::this_thread::get_id()) {
        // The ending thread is the caller, so it can only be let go.
        thread_.detach();
        return;
      }
      ended = std::move(thread_);
    }
    ended.join();
  }

  struct ModuleCallback {
    Module* module;
    rtc::Location location;
    int64_t next_callback_ms;
    bool needs_query;
  };

  // Must be repeated after each unlocked call: the entry may have been erased meanwhile, and an
  // old pointer would dangle.
  ModuleCallback* Find(Module* module) {
    for (ModuleCallback& m : modules_) {
      if (m.module == module) return &m;
    }
    return nullptr;
  }

  // Calls into `module` with the lock released, marking it busy so that
  // DeRegisterModule waits for the call to return.
  template <typename Fn>
  auto CallUnlocked(std::unique_lock<std::mutex>& lock, Module* module, Fn fn) {
    busy_module_ = module;
    lock.unlock();
    auto result = fn();
    lock.lock();
    busy_module_ = nullptr;
    // Wakes a DeRegisterModule that waits for busy_module_ to change.
    cond_.notify_all();
    return result;
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    loop_thread_id_ = std::this_thread::get_id();
    while (!stop_) {
      // Cleared before the work, so a wake-up during this pass still prevents the sleep at its
      // end.
      wake_ = false;
      while (!queue_.empty() && !stop_) {
        std::unique_ptr<QueuedTask> task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // Released first, because a task whose Run answers false owns itself and must not be
        // deleted here.
        QueuedTask* raw = task.release();
        if (raw->Run()) delete raw;
        lock.lock();
      }
      if (stop_) break;

      // Without an earlier deadline the loop sleeps for at most a minute.
      int64_t next_checkpoint = NowMs() + 60 * 1000;
      std::vector<Module*> snapshot;
      // The list can change while the lock is released, so the pass walks a copy of the pointers
      // and looks each one up again.
      for (const ModuleCallback& m : modules_) snapshot.push_back(m.module);
      for (Module* module : snapshot) {
        if (stop_) break;
        ModuleCallback* m = Find(module);
        if (!m) continue;
        int64_t now = NowMs();
        if (m->needs_query) {
          // Cleared before the call, so a WakeUp arriving during it asks for another query.
          m->needs_query = false;
          const int64_t wait = CallUnlocked(lock, module, [module] { return module->TimeUntilNextProcess(); });
          if (!(m = Find(module))) continue;
          // A negative delay means due now: at time 1000 a delay of -5 gives 1000 and Process runs
          // in this pass, while 20 gives 1020.
          m->next_callback_ms = now + std::max<int64_t>(wait, 0);
        }
        if (m->next_callback_ms <= now) {
          CallUnlocked(lock, module, [module] {
            module->Process();
            return 0;
          });
          if (!(m = Find(module))) continue;
          // Read again so the delay counts from the end of Process. A call lasting from 1000 to
          // 1030 with a delay of 20 is next due at 1050, not 1020.
          now = NowMs();
          const int64_t wait = CallUnlocked(lock, module, [module] { return module->TimeUntilNextProcess(); });
          if (!(m = Find(module))) continue;
          m->next_callback_ms = now + std::max<int64_t>(wait, 0);
        }
        next_checkpoint = std::min(next_checkpoint, m->next_callback_ms);
      }
      if (stop_) break;
      const int64_t wait_ms = next_checkpoint - NowMs();
      if (wait_ms > 0 && queue_.empty() && !wake_) {
        cond_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                       [this] { return stop_ || wake_ || !queue_.empty(); });
      }
    }
    // Thread ids can be reused, so a later thread must not be taken for the loop.
    loop_thread_id_ = std::thread::id();
  }

  const std::string name_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::thread thread_;
  std::thread::id loop_thread_id_;
  bool running_ = false;
  bool stop_ = false;
  bool wake_ = false;
  Module* busy_module_ = nullptr;
  std::list<ModuleCallback> modules_;
  std::deque<std::unique_ptr<QueuedTask>> queue_;
};

}  // namespace

std::unique_ptr<ProcessThread> ProcessThread::Create(const char* thread_name) {
  return std::make_unique<ProcessThreadImpl>(thread_name);
}

}  // namespace webrtc
