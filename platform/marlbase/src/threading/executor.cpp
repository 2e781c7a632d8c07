#include "marl/base/threading/executor.h"

#include <boost/context/detail/exception.hpp>
#include <boost/fiber/all.hpp>

#if defined(__SANITIZE_ADDRESS__)
#include <pthread.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>

#include <unordered_map>
#endif

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <sstream>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "executor_registry.h"
#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/platform/thread_util.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/clock.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/threading/strand_executor.h"
#include "marl/base/threading/thread_pool_executor.h"

namespace marl::base::threading {

namespace {

constexpr const char* kTag = "marl.base.threading";
// Each job's fiber stack; pages are committed on first touch.
constexpr std::size_t kFiberStackSize = 1024 * 1024;
// Ended jobs' stacks an executor keeps per thread for the next jobs.
constexpr std::size_t kKeptStacksPerThread = 4;
constexpr std::chrono::milliseconds kJoinLimit{5000};
// How long the process's exit waits for the threads detached at a stop.
constexpr std::chrono::milliseconds kExitWaitLimit{30000};

// Threads given up at a stop that may still run a job: their code and the
// state they use live in libraries the exit unloads, so exit waits for them.
struct DetachedThreads {
  std::mutex mutex;
  std::vector<std::pair<std::thread::id, std::shared_future<void>>> threads;
};
DetachedThreads& Detached() {
  static auto* detached = new DetachedThreads;  // never destroyed: read at exit
  return *detached;
}

void WaitForDetachedThreads() {
  std::vector<std::pair<std::thread::id, std::shared_future<void>>> threads;
  {
    std::lock_guard<std::mutex> lock(Detached().mutex);
    threads.swap(Detached().threads);
  }
  const auto deadline = std::chrono::steady_clock::now() + kExitWaitLimit;
  for (auto& [id, ended] : threads) {
    if (id == std::this_thread::get_id()) continue;  // exit called from that job
    if (ended.wait_until(deadline) != std::future_status::ready) {
      log::LogManager::GetCommonLogger(kTag)->Warn("exit: a detached executor thread still busy after {} ms",
                                                    kExitWaitLimit.count());
      return;
    }
  }
}

void KeepDetached(std::thread::id id, std::shared_future<void> ended) {
  // Registered at the first detach: it runs before the destructors of what
  // was made earlier, the libraries' ends included.
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(WaitForDetachedThreads); });
  std::lock_guard<std::mutex> lock(Detached().mutex);
  auto& threads = Detached().threads;
  std::erase_if(threads, [](const auto& entry) {
    return entry.second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  threads.emplace_back(id, std::move(ended));
}

thread_local const std::atomic<bool>* t_stopFlag = nullptr;
thread_local const void* t_pool = nullptr;

// The jobs started on the framework's pools and not yet ended.
struct RunningJob {
  const std::string* executor;
  const std::string* name;
  std::thread::id thread;
  Clock::TimePoint since;
};
struct RunningJobs {
  std::mutex mutex;
  std::list<RunningJob> jobs;
};
RunningJobs& GetRunningJobs() {
  static auto* jobs = new RunningJobs;  // never destroyed: used at exit
  return *jobs;
}

// Lists a job for its run.
class RunningJobEntry {
 public:
  RunningJobEntry(const std::string& executor, const std::string& name) {
    auto& running = GetRunningJobs();
    std::lock_guard<std::mutex> lock(running.mutex);
    m_entry = running.jobs.insert(running.jobs.end(),
                                  RunningJob{&executor, &name, std::this_thread::get_id(), Clock::Now()});
  }
  ~RunningJobEntry() {
    auto& running = GetRunningJobs();
    std::lock_guard<std::mutex> lock(running.mutex);
    running.jobs.erase(m_entry);
  }
  RunningJobEntry(const RunningJobEntry&) = delete;
  RunningJobEntry& operator=(const RunningJobEntry&) = delete;

 private:
  std::list<RunningJob>::iterator m_entry;
};

struct Item {
  Executor::Job job;
  std::string name;
  Executor::Job drop;
};

void RunGuarded(const Executor::Job& fn, const std::string& executor, const std::string& task, const char* what) {
  try {
    if (fn) fn();
  } catch (const boost::context::detail::forced_unwind&) {
    throw;
  } catch (...) {
    exception::detail::HandleExceptionInfo(std::current_exception(),
                                           fmt::format("{} executor:[{}] task:[{}]", what, executor, task), kTag);
  }
}

void RunDrop(const Item& item, const std::string& executor) {
  RunGuarded(item.drop, executor, item.name, "Executor drop handler raise");
}

void NameThread(const std::string& name) { platform::SetThreadName(name); }

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer must know the current stack: an exception unpoisons the
// stack between the throw and the catch only when it lies inside the bounds
// the sanitizer believes current. Each executor thread keeps the bounds of
// its main context and of its job fibers, and announces them (a switch from
// the current stack to itself) whenever one of them resumes.
struct StackBounds {
  const void* bottom;
  std::size_t size;
};
thread_local std::unordered_map<const void*, StackBounds>* t_stacks = nullptr;
thread_local StackBounds t_lastAllocated{nullptr, 0};

void AnnounceStack(const StackBounds& bounds) {
  void* fake = nullptr;
  __sanitizer_start_switch_fiber(&fake, bounds.bottom, bounds.size);
  __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
}

const void* CurrentContext() { return boost::fibers::context::active(); }

void RegisterCurrentStack(const StackBounds& bounds) {
  if (!t_stacks) return;
  (*t_stacks)[CurrentContext()] = bounds;
  AnnounceStack(bounds);
}

void ForgetCurrentStack() {
  if (t_stacks) t_stacks->erase(CurrentContext());
}

StackBounds ThreadStack() {
  pthread_attr_t attr;
  void* bottom = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &bottom, &size);
    pthread_attr_destroy(&attr);
  }
  return {bottom, size};
}

#else
struct StackBounds {};
inline void RegisterCurrentStack(const StackBounds&) {}
inline void ForgetCurrentStack() {}
#endif

// The fiber stacks an executor's ended jobs leave, kept for its next jobs:
// mapping a stack with its guard page and unmapping it again cost more than
// a short job. A stack may come back on another thread of the executor.
class StackPool {
 public:
  StackPool(std::size_t size, std::size_t kept) : m_inner(size), m_kept(kept) { m_free.reserve(kept); }
  ~StackPool() {
    for (auto& context : m_free) m_inner.deallocate(context);
  }
  StackPool(const StackPool&) = delete;
  StackPool& operator=(const StackPool&) = delete;

  boost::context::stack_context Take() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_free.empty()) {
        auto context = m_free.back();
        m_free.pop_back();
        return context;
      }
    }
    return m_inner.allocate();
  }

  void Give(boost::context::stack_context& context) noexcept {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_free.size() < m_kept) {
        m_free.push_back(context);
        return;
      }
    }
    m_inner.deallocate(context);
  }

 private:
  boost::fibers::protected_fixedsize_stack m_inner;
  const std::size_t m_kept;
  std::mutex m_mutex;
  std::vector<boost::context::stack_context> m_free;
};

// Hands out the executor's pooled stacks; the pool lives as long as the last
// fiber that holds one of its stacks. Under AddressSanitizer it records where
// each stack lies (for RegisterCurrentStack) and clears what a previous job
// left poisoned on a reused stack.
class JobStackAllocator {
 public:
  explicit JobStackAllocator(std::shared_ptr<StackPool> pool) : m_pool(std::move(pool)) {}
  boost::context::stack_context allocate() {
    auto context = m_pool->Take();
#if defined(__SANITIZE_ADDRESS__)
    const auto* top = static_cast<const char*>(context.sp);
    t_lastAllocated = {top - context.size, context.size};
    ASAN_UNPOISON_MEMORY_REGION(top - context.size, context.size);
#endif
    return context;
  }
  void deallocate(boost::context::stack_context& context) noexcept {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(context.sp) - context.size, context.size);
#endif
    m_pool->Give(context);
  }

 private:
  std::shared_ptr<StackPool> m_pool;
};

}  // namespace

namespace detail {

void NoteFiberResumed() noexcept {
#if defined(__SANITIZE_ADDRESS__)
  if (!t_stacks) return;
  auto found = t_stacks->find(CurrentContext());
  if (found != t_stacks->end()) AnnounceStack(found->second);
#endif
}

bool CurrentExecutorStopping() noexcept { return t_stopFlag != nullptr && t_stopFlag->load(); }
bool OnExecutorThread() noexcept { return t_stopFlag != nullptr; }
void ThrowIfExecutorStopping() {
  if (CurrentExecutorStopping()) {
    throw exception::MarlException(result::kUnfinishedTaskText, result::kUnfinishedTask);
  }
}

namespace {
struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<StoppableExecutor>> executors;
  bool exitHandler = false;
};
Registry& GetRegistry() {
  static auto* registry = new Registry;  // never destroyed: used at exit
  return *registry;
}
void StopAllAtExit() { StopAllExecutors(); }
}  // namespace

void RegisterExecutor(const std::shared_ptr<StoppableExecutor>& executor) {
  auto& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::erase_if(registry.executors, [](const auto& weak) { return weak.expired(); });
  registry.executors.push_back(executor);
}

void StopAllExecutors() {
  std::vector<std::shared_ptr<StoppableExecutor>> live;
  {
    auto& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (auto& weak : registry.executors) {
      if (auto strong = weak.lock()) live.push_back(std::move(strong));
    }
  }
  for (auto& executor : live) executor->RequestStop();
  for (auto& executor : live) executor->Join();
}

std::string DescribeRunningJobs() {
  auto& running = GetRunningJobs();
  std::lock_guard<std::mutex> lock(running.mutex);
  const auto now = Clock::Now();
  std::string text;
  for (const auto& job : running.jobs) {
    std::ostringstream thread;
    thread << job.thread;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - job.since).count();
    text += fmt::format("executor:[{}] thread:[{}] task:[{}] running for {} ms\n", *job.executor, thread.str(),
                        *job.name, ms);
  }
  return text;
}

void EnsureExitHandler() {
  auto& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (registry.exitHandler) return;
  registry.exitHandler = true;
  // The logging statics must be constructed before the handler is registered,
  // so that they are destroyed after it has stopped the pools.
  log::LogManager::GetCommonLogger(kTag);
  std::atexit(StopAllAtExit);
}

}  // namespace detail

Executor::Executor(std::string name) : m_name(std::move(name)) {}
Executor::~Executor() = default;

namespace {

// Wakes one executor thread. Posting and stopping touch only this and the
// queue's std::mutex, never a fiber primitive, so they work from any thread at
// any time (process exit included, when the poster's fiber state is gone).
struct Wake {
  std::mutex mutex;
  std::condition_variable cv;
  bool work = false;      // the queue or the stop flag changed
  bool notified = false;  // the fiber scheduler was notified (a fiber became ready remotely)
  bool sleeping = false;  // the thread waits on `cv`

  void SignalWork() {
    std::lock_guard<std::mutex> lock(mutex);
    work = true;
    if (sleeping) cv.notify_all();
  }

  // Marks new work for a thread that has not been told of work yet; answers
  // whether that woke the thread from its sleep.
  bool SignalNewWork() {
    std::lock_guard<std::mutex> lock(mutex);
    if (work) return false;
    work = true;
    if (!sleeping) return false;
    cv.notify_all();
    return true;
  }
};

// Round-robin scheduling whose idle thread context can park inside the
// algorithm until work is signalled: the loop that takes jobs sleeps without
// any fiber primitive that a poster would have to touch.
class ExecutorAlgorithm final : public boost::fibers::algo::algorithm {
 public:
  explicit ExecutorAlgorithm(std::shared_ptr<Wake> wake) : m_wake(std::move(wake)) { t_algorithm = this; }
  ~ExecutorAlgorithm() override {
    if (t_algorithm == this) t_algorithm = nullptr;
  }

  static ExecutorAlgorithm* Current() { return t_algorithm; }

  // Called by the thread's main context when the queue is empty: it stays
  // parked (while other fibers run) until work is signalled.
  void Park() {
    m_parking = true;
    boost::this_fiber::yield();
  }

  void awakened(boost::fibers::context* ctx) noexcept override {
    if (m_parking && ctx->is_context(boost::fibers::type::main_context)) {
      m_parking = false;
      m_parked = ctx;
      return;
    }
    ctx->ready_link(m_ready);
  }

  boost::fibers::context* pick_next() noexcept override {
    if (m_parked != nullptr && HasWork()) {
      auto* ctx = m_parked;
      m_parked = nullptr;
      return Announced(ctx);
    }
    if (m_ready.empty()) return nullptr;
    auto* ctx = &m_ready.front();
    m_ready.pop_front();
    return Announced(ctx);
  }

  // The context about to resume, its stack announced to AddressSanitizer
  // first: every switch this thread makes passes here, also those inside
  // fiber primitives that no wrapper of ours returns from.
  static boost::fibers::context* Announced(boost::fibers::context* ctx) noexcept {
#if defined(__SANITIZE_ADDRESS__)
    if (t_stacks) {
      auto found = t_stacks->find(ctx);
      if (found != t_stacks->end()) AnnounceStack(found->second);
    }
#endif
    return ctx;
  }

  bool has_ready_fibers() const noexcept override { return !m_ready.empty() || (m_parked != nullptr && HasWork()); }

  void suspend_until(const std::chrono::steady_clock::time_point& until) noexcept override {
    std::unique_lock<std::mutex> lock(m_wake->mutex);
    auto ready = [&] { return m_wake->notified || (m_parked != nullptr && m_wake->work); };
    m_wake->sleeping = true;
    if (until == std::chrono::steady_clock::time_point::max()) {
      m_wake->cv.wait(lock, ready);
    } else {
      m_wake->cv.wait_until(lock, until, ready);
    }
    m_wake->sleeping = false;
    m_wake->notified = false;
  }

  void notify() noexcept override {
    std::lock_guard<std::mutex> lock(m_wake->mutex);
    m_wake->notified = true;
    if (m_wake->sleeping) m_wake->cv.notify_all();
  }

 private:
  bool HasWork() const noexcept {
    std::lock_guard<std::mutex> lock(m_wake->mutex);
    return m_wake->work;
  }

  static thread_local ExecutorAlgorithm* t_algorithm;

  std::shared_ptr<Wake> m_wake;
  boost::fibers::scheduler::ready_queue_type m_ready;
  boost::fibers::context* m_parked = nullptr;
  bool m_parking = false;
};

thread_local ExecutorAlgorithm* ExecutorAlgorithm::t_algorithm = nullptr;

}  // namespace

struct ThreadPoolExecutor::Impl final : public detail::StoppableExecutor,
                                        public std::enable_shared_from_this<ThreadPoolExecutor::Impl> {
  std::string name;
  std::mutex mutex;
  std::deque<Item> queue;
  std::atomic<bool> stopping{false};
  std::vector<std::shared_ptr<Wake>> wakes;  // one per thread, fixed before the threads start
  std::shared_ptr<StackPool> stacks;

  struct Running {
    std::thread thread;
    std::shared_future<void> ended;  // ready once the thread's jobs are all over
  };
  std::mutex threadsMutex;
  std::vector<Running> threads;

  void SignalAll() {
    for (auto& wake : wakes) wake->SignalWork();
  }

  // Tells the threads not yet told of work, up to the first one this wakes
  // from its sleep: that one takes the job if no busy thread gets to it first.
  void SignalPosted() {
    for (auto& wake : wakes) {
      if (wake->SignalNewWork()) return;
    }
  }

  void RequestStop() override {
    std::deque<Item> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
      dropped.swap(queue);
    }
    SignalAll();
    for (auto& item : dropped) RunDrop(item, name);
  }

  // Joins the threads; one that has not ended after kJoinLimit (a job blocked
  // outside the framework's primitives) is detached with a warning, so that
  // shutdown and process exit never hang.
  void Join() override {
    std::vector<Running> mine;
    {
      std::lock_guard<std::mutex> lock(threadsMutex);
      mine.swap(threads);
    }
    const auto deadline = std::chrono::steady_clock::now() + kJoinLimit;
    for (auto& running : mine) {
      if (!running.thread.joinable()) continue;
      if (running.thread.get_id() == std::this_thread::get_id()) {
        running.thread.detach();
      } else if (running.ended.wait_until(deadline) == std::future_status::ready) {
        running.thread.join();
      } else {
        log::LogManager::GetCommonLogger(kTag)->Warn("executor:[{}] thread still busy after {} ms, detached", name,
                                                      kJoinLimit.count());
        KeepDetached(running.thread.get_id(), running.ended);
        running.thread.detach();
      }
    }
  }

  static void ThreadMain(std::shared_ptr<Impl> self, std::shared_ptr<Wake> wake,
                         std::shared_ptr<std::promise<void>> ended) {
    NameThread(self->name);
    boost::fibers::use_scheduling_algorithm<ExecutorAlgorithm>(wake);
    ExecutorAlgorithm* algorithm = ExecutorAlgorithm::Current();
    t_stopFlag = &self->stopping;
    t_pool = self.get();
#if defined(__SANITIZE_ADDRESS__)
    std::unordered_map<const void*, StackBounds> stacks;
    t_stacks = &stacks;
    RegisterCurrentStack(ThreadStack());
#endif

    boost::fibers::mutex liveMutex;
    boost::fibers::condition_variable liveDone;
    int live = 0;

    for (;;) {
      {
        std::lock_guard<std::mutex> lock(wake->mutex);
        wake->work = false;
      }
      Item item;
      bool taken = false;
      {
        std::lock_guard<std::mutex> lock(self->mutex);
        if (self->stopping) break;
        if (!self->queue.empty()) {
          item = std::move(self->queue.front());
          self->queue.pop_front();
          taken = true;
        }
      }
      if (!taken) {
        algorithm->Park();
        detail::NoteFiberResumed();
        continue;
      }
      ++live;
      // dispatch: the job starts at once; this loop resumes when it suspends
      // or ends, so jobs start in the order they were taken.
      boost::fibers::fiber(boost::fibers::launch::dispatch, std::allocator_arg,
                           JobStackAllocator(self->stacks),
                           [&liveMutex, &liveDone, &live, &executor = self->name, item = std::move(item)]() mutable {
#if defined(__SANITIZE_ADDRESS__)
                             RegisterCurrentStack(t_lastAllocated);
#endif
                             {
                               RunningJobEntry entry(executor, item.name);
                               RunGuarded(item.job, executor, item.name, "Executor task raise");
                             }
                             item = Item{};
                             ForgetCurrentStack();
                             std::lock_guard<boost::fibers::mutex> lock(liveMutex);
                             if (--live == 0) liveDone.notify_all();
                           })
          .detach();
      detail::NoteFiberResumed();
    }
    // Suspended jobs see the stop within one poll interval and unwind.
    {
      std::unique_lock<boost::fibers::mutex> lock(liveMutex);
      liveDone.wait(lock, [&] { return live == 0; });
    }
    detail::NoteFiberResumed();
#if defined(__SANITIZE_ADDRESS__)
    t_stacks = nullptr;
#endif
    t_stopFlag = nullptr;
    t_pool = nullptr;
    ended->set_value();
  }
};

ThreadPoolExecutor::ThreadPoolExecutor(std::string name, int threads)
    : Executor(name), m_impl(std::make_shared<Impl>()) {
  detail::EnsureExitHandler();
  m_impl->name = std::move(name);
  const int count = threads < 1 ? 1 : threads;
  for (int i = 0; i < count; ++i) m_impl->wakes.push_back(std::make_shared<Wake>());
  m_impl->stacks = std::make_shared<StackPool>(kFiberStackSize, kKeptStacksPerThread * static_cast<std::size_t>(count));
  {
    std::lock_guard<std::mutex> lock(m_impl->threadsMutex);
    for (int i = 0; i < count; ++i) {
      auto ended = std::make_shared<std::promise<void>>();
      Impl::Running running;
      running.ended = ended->get_future().share();
      running.thread = std::thread(&Impl::ThreadMain, m_impl, m_impl->wakes[i], ended);
      m_impl->threads.push_back(std::move(running));
    }
  }
  detail::RegisterExecutor(m_impl);
}

ThreadPoolExecutor::~ThreadPoolExecutor() { Stop(); }

bool ThreadPoolExecutor::Post(Job job, const std::string& name, Job dropHandler) {
  Item item{std::move(job), name, std::move(dropHandler)};
  bool accepted = false;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (!m_impl->stopping) {
      m_impl->queue.push_back(std::move(item));
      accepted = true;
    }
  }
  if (accepted) {
    m_impl->SignalPosted();
    return true;
  }
  RunDrop(item, m_impl->name);
  return false;
}

void ThreadPoolExecutor::Stop() {
  m_impl->RequestStop();
  m_impl->Join();
}

bool ThreadPoolExecutor::Stopped() const { return m_impl->stopping; }

bool ThreadPoolExecutor::IsCurrentThread() const { return t_pool == m_impl.get(); }

size_t ThreadPoolExecutor::QueuedJobs() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->queue.size();
}

struct StrandExecutor::Impl : public std::enable_shared_from_this<StrandExecutor::Impl> {
  std::string name;
  std::shared_ptr<Executor> base;
  std::mutex mutex;
  std::deque<Item> queue;
  bool scheduled = false;
  bool stopped = false;

  // Posts the turn of the front job; called with `scheduled` just set.
  void Schedule() {
    auto self = shared_from_this();
    base->Post([self] { self->RunFront(); }, name, [self] { self->DropAll(); });
  }

  void RunFront() {
    Item item;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (queue.empty()) {
        scheduled = false;
        return;
      }
      item = std::move(queue.front());
      queue.pop_front();
    }
    RunGuarded(item.job, name, item.name, "Executor task raise");
    item = Item{};
    bool more = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      more = !queue.empty() && !stopped;
      scheduled = more;
    }
    if (more) Schedule();
  }

  void DropAll() {
    std::deque<Item> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopped = true;
      scheduled = false;
      dropped.swap(queue);
    }
    for (auto& item : dropped) RunDrop(item, name);
  }
};

StrandExecutor::StrandExecutor(std::string name, std::shared_ptr<Executor> executor)
    : Executor(name), m_impl(std::make_shared<Impl>()) {
  m_impl->name = std::move(name);
  m_impl->base = std::move(executor);
  if (!m_impl->base) m_impl->stopped = true;
}

StrandExecutor::~StrandExecutor() { Stop(); }

bool StrandExecutor::Post(Job job, const std::string& name, Job dropHandler) {
  Item item{std::move(job), name, std::move(dropHandler)};
  bool schedule = false;
  bool accepted = false;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (!m_impl->stopped) {
      m_impl->queue.push_back(std::move(item));
      accepted = true;
      schedule = !m_impl->scheduled;
      m_impl->scheduled = true;
    }
  }
  if (!accepted) {
    RunDrop(item, m_impl->name);
    return false;
  }
  if (schedule) m_impl->Schedule();
  return true;
}

void StrandExecutor::Stop() { m_impl->DropAll(); }

bool StrandExecutor::Stopped() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->stopped;
}

}  // namespace marl::base::threading
