/*
 * Exercises the fiber executors and the primitives built on them: waits that suspend a job and
 * free its thread, stops that drop queued jobs and unwind suspended ones, strands that keep order,
 * and asynchronous calls that bring back a result or a failure. Many tests use an executor with
 * one thread, so a wait that held the thread would keep the job that ends it from running. Jobs
 * mostly report through a std::promise, on which the test's plain thread waits with a limit, so a
 * lost job shows up as a failure and not as a hang.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/threading/promise.h"
#include "marl/base/threading/strand_executor.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/response.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"

using namespace std::chrono_literals;
using marl::base::exception::MarlException;
using namespace marl::base::threading;
namespace result = marl::base::result;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;

namespace {

// Runs `fn` as a job of `executor` and waits for it from this plain thread.
template <typename F>
void RunOn(const std::shared_ptr<Executor>& executor, F fn) {
  std::promise<void> done;
  executor->Post(
      [&] {
        // If fn throws, set_value is skipped and the caller sees the five-second limit pass, not
        // the exception.
        fn();
        done.set_value();
      },
      "test.run");
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace

// The first logic job awaits a worker job that waits for the gate, and only the second logic job
// opens the gate. If the await held a lone logic thread, the gate would time out after 3000 ms,
// opened would be false and "second" would come last.
TEST(Executor, WaitingTaskLetsLaterTaskRunOnOneThread) {
  auto logic = Fiber::GetLogicExecutor();
  Promise<void> gate;
  std::mutex orderMutex;
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(orderMutex);
    order.push_back(what);
  };
  std::promise<bool> firstDone;
  logic->Post(
      [&] {
        note("first.start");
        // The worker waits for the second logic task: only a yielding wait
        // here lets it run.
        bool opened = Fiber::Await([&] { return gate.Wait(3000ms); }, Fiber::GetWorkerExecutor(), "test.gate");
        note("first.end");
        firstDone.set_value(opened);
      },
      "test.first");
  logic->Post(
      [&] {
        note("second");
        gate.SetValue();
      },
      "test.second");
  auto future = firstDone.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(future.get());
  EXPECT_EQ(order, (std::vector<std::string>{"first.start", "second", "first.end"}));
}

// Both jobs share one thread. The flipper gets its turn within the 200 ms only if the sleep
// suspends the fiber; sleeping the thread itself would leave the flag false when it is read.
TEST(Executor, FiberSleepLetsAnotherTaskFlipAFlag) {
  ThreadPoolExecutor executor("test.sleep", 1);
  std::atomic<bool> flag{false};
  std::promise<bool> seen;
  executor.Post(
      [&] {
        Fiber::SleepFor(200ms);
        seen.set_value(flag.load());
      },
      "test.sleeper");
  executor.Post([&] { flag = true; }, "test.flipper");
  auto future = seen.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(future.get());
}

// A stopped executor takes no jobs, so Await must fail with kUnfinishedTask and not wait for a
// result that cannot come. The task body must not run, whether the caller is a plain thread or a
// fiber.
TEST(Executor, AwaitOnStoppedExecutorEndsWithUnfinishedTask) {
  auto executor = std::make_shared<ThreadPoolExecutor>("test.stopped", 1);
  executor->Stop();
  bool ran = false;
  try {
    Fiber::Await([&] { ran = true; }, executor, "test.never");
    FAIL() << "Await returned";
  } catch (const MarlException& e) {
    EXPECT_EQ(e.Code(), result::kUnfinishedTask);
    EXPECT_STREQ(e.what(), "unfinished task handle!");
  }
  EXPECT_FALSE(ran);
  // From a fiber of another executor as well.
  RunOn(Fiber::GetLogicExecutor(), [&] {
    EXPECT_THROW(Fiber::Await([] {}, executor, "test.never"), MarlException);
  });
}

TEST(Executor, AwaitRethrowsTheTaskExceptionReportedOnce) {
  LogCapture log;
  try {
    Fiber::Await([]() -> int { throw std::runtime_error("awaited boom"); }, Fiber::GetWorkerExecutor(),
                 "test.boom");
    FAIL() << "Await returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "awaited boom");
  }
  // The exception passes from the worker to the caller with its type kept, and that hand-over must
  // not log the same failure a second time.
  EXPECT_EQ(log.Count("Fiber::Await task raise"), 1) << log.All();
  EXPECT_EQ(Fiber::Await([] { return 41 + 1; }, Fiber::GetWorkerExecutor(), "test.value"), 42);
  EXPECT_EQ(Fiber::Sync([] { return std::string("x"); }, Fiber::GetLogicExecutor(), "test.sync"), "x");
}

TEST(Executor, ThrowingTaskDoesNotEndItsExecutor) {
  LogCapture log;
  ThreadPoolExecutor executor("test.throwing", 1);
  executor.Post([] { throw MarlException("task failed", 902003); }, "test.thrower");
  // An int is no std::exception, so the executor needs a handler for such values too. With a
  // single thread, the job posted after this one runs only if the thread survived both throws.
  executor.Post([] { throw 7; }, "test.thrower2");
  std::promise<void> after;
  executor.Post([&] { after.set_value(); }, "test.after");
  ASSERT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
  // "test.thrower" is also the beginning of "test.thrower2", so one search finds the lines of both
  // jobs.
  EXPECT_EQ(log.Count("test.thrower"), 2) << log.All();
  EXPECT_NE(log.All().find("task failed"), std::string::npos);
}

// Four jobs suspend, each in a different kind of wait, then two more hold both threads and one
// stays in the queue. Stop has to unwind the four with kUnfinishedTask and call the queued job's
// drop handler in place of the job. Because Stop waits for the threads, another thread must
// release the two blockers.
TEST(Executor, StoppedExecutorRunsDropHandlersAndEndsSuspendedFibers) {
  auto executor = std::make_shared<ThreadPoolExecutor>("test.shutdown", 2);
  auto never = std::make_shared<Promise<void>>();
  FiberMutex mutex;
  FiberConditionVariable cv;
  std::atomic<int> started{0};
  std::atomic<int> unwound{0};
  auto wait = [&](std::function<void()> how) {
    // The callable is copied into the job because this helper returns before the job runs. The
    // counters captured by reference belong to the test and outlive the stop.
    executor->Post(
        [&, how] {
          ++started;
          try {
            how();
          } catch (const MarlException& e) {
            if (e.Code() == result::kUnfinishedTask) ++unwound;
            // Rethrown so that the executor sees the unwinding just as it would from a job without
            // a handler.
            throw;
          }
        },
        "test.waiter");
  };
  wait([&] { never->Get(); });
  // An hour is far beyond the test's limits, so only the stop can end this sleep; the 3600000 ms
  // wait below works the same way.
  wait([&] { Fiber::SleepFor(1h); });
  wait([&] {
    std::unique_lock<FiberMutex> lock(mutex);
    // The predicate never holds, so waking the fiber is not enough: it would go back to waiting.
    // The stop has to break the wait with an exception, which also releases the lock on its way
    // out.
    cv.Wait(lock, [] { return false; });
  });
  wait([&] { never->Wait(3600000ms); });
  // Two threads can start four such jobs only if earlier ones gave their thread back while
  // waiting.
  ASSERT_TRUE(WaitUntil([&] { return started == 4; }));
  // Queue more than the threads can take while everything is suspended: the
  // new jobs start too (waits yield), so block a thread for real first.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> blocking{0};
  for (int i = 0; i < 2; ++i) {
    executor->Post(
        [released, &blocking] {
          ++blocking;
          released.wait();
        },
        "test.blocker");
  }
  std::atomic<int> dropped{0};
  std::atomic<bool> ranQueued{false};
  // Both threads must be held before the next post, or an idle one could run the job that is meant
  // to stay queued.
  ASSERT_TRUE(WaitUntil([&] { return blocking == 2; }));
  executor->Post([&] { ranQueued = true; }, "test.queued", [&] { ++dropped; });
  // Released once Stop has dropped the queue and waits for the threads.
  std::thread releaser([&] {
    EXPECT_TRUE(WaitUntil([&] { return dropped == 1; }));
    release.set_value();
  });
  const auto before = std::chrono::steady_clock::now();
  executor->Stop();
  releaser.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  EXPECT_EQ(unwound, 4);
  EXPECT_EQ(dropped, 1);
  EXPECT_FALSE(ranQueued);
  // Posting after the stop drops at once.
  EXPECT_FALSE(executor->Post([] {}, "test.late", [&] { ++dropped; }));
  // The queued job made it 1 and the late one makes it 2. The handler has already run when Post
  // returns, so no wait is needed here.
  EXPECT_EQ(dropped, 2);
}

// Four threads each post 200 numbered jobs to one strand on top of the worker executor. No two
// jobs may overlap and each poster's numbers must arrive in ascending order, while the order
// between posters is left open.
TEST(Executor, StrandKeepsPostingOrderUnderConcurrentPosters) {
  auto strand = std::make_shared<StrandExecutor>("test.strand", Fiber::GetWorkerExecutor());
  constexpr int kPosters = 4;
  constexpr int kEach = 200;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::map<int, std::vector<int>> seen;  // touched only inside the strand
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        strand->Post(
            [&, p, i] {
              // The counter is raised on entry and lowered after the work, so a second job
              // entering in between reads 2 and sets the flag.
              if (++inside != 1) overlapped = true;
              // The jobs numbered 0, 50, 100 and 150 of each poster sleep, which makes 16 of 800
              // that suspend in the middle of their work.
              if (i % 50 == 0) Fiber::SleepFor(1ms);  // a suspended job keeps the strand
              seen[p].push_back(i);
              --inside;
              ++done;
            },
            "test.strand.job");
      }
    });
  }
  for (auto& t : posters) t.join();
  // Raising done is a job's last step, so at 800 no job touches the map any more and this thread
  // may read it without a lock.
  ASSERT_TRUE(WaitUntil([&] { return done == kPosters * kEach; }, 10000ms));
  EXPECT_FALSE(overlapped);
  for (auto& [poster, order] : seen) {
    ASSERT_EQ(order.size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(order[i], i) << "poster " << poster;
  }
}

TEST(Executor, StrandDropsItsQueueWhenItsExecutorStops) {
  auto base = std::make_shared<ThreadPoolExecutor>("test.strandbase", 1);
  StrandExecutor strand("test.strand2", base);
  base->Stop();
  int dropped = 0;
  strand.Post([] {}, "a", [&] { ++dropped; });
  strand.Post([] {}, "b", [&] { ++dropped; });
  // Checked without waiting: the base executor is already stopped, so each Post calls its drop
  // handler before it returns.
  EXPECT_EQ(dropped, 2);
  EXPECT_TRUE(strand.Stopped());
}

// On the one thread the steps run 1, 2, 3: the holder locks and suspends, the releaser sets the
// promise, the holder resumes and unlocks. The contender is queued ahead of the releaser, so if it
// blocked the thread on the mutex, the releaser would never run.
TEST(Executor, FiberMutexWaiterYieldsItsThread) {
  ThreadPoolExecutor executor("test.mutex", 1);
  FiberMutex mutex;
  Promise<void> holderGo;
  std::atomic<int> step{0};
  std::promise<void> done;
  executor.Post(
      [&] {
        FiberLockGuard guard(mutex);
        step = 1;
        holderGo.Get();  // suspends holding the lock
        // Written while the lock is still held; a contender let in too early would read 1 or 2.
        step = 3;
      },
      "test.holder");
  executor.Post(
      [&] {
        FiberLockGuard guard(mutex);  // suspends until the holder lets go
        EXPECT_EQ(step, 3);
        done.set_value();
      },
      "test.contender");
  executor.Post(
      [&] {
        step = 2;
        holderGo.SetValue();
      },
      "test.releaser");
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  // Used from the test's plain thread, outside any fiber. The second Lock by the same owner must
  // return at once, and every Lock is matched by an Unlock.
  FiberRecursiveMutex recursive;
  recursive.Lock();
  recursive.Lock();
  recursive.Unlock();
  recursive.Unlock();
}

TEST(Promise, PlainThreadBlocksAndTimedWaitTimesOut) {
  Promise<int> promise;
  EXPECT_FALSE(promise.Wait(30ms));
  std::atomic<bool> getting{false};
  // The setter spins until the flag goes up just before Get, so the value tends to arrive while
  // this thread is already blocked. The result is the same if it comes first.
  std::thread setter([&] {
    while (!getting) std::this_thread::yield();
    EXPECT_TRUE(promise.SetValue(5));
  });
  getting = true;
  EXPECT_EQ(promise.Get(), 5);
  setter.join();
  // The first value stays: a second SetValue is refused and says so by returning false.
  EXPECT_FALSE(promise.SetValue(6));

  Promise<void> failed;
  failed.SetException(std::make_exception_ptr(MarlException("bad", 902003)));
  auto [switcher, future] = failed.GetFuture();
  switcher->Wait();
  EXPECT_THROW(future.get(), MarlException);
}

namespace {

// One row of the table below: a task and the answer Async must give for it. A non-empty message
// need only occur in the answer, while an empty one demands an empty answer. On failure the value
// is int's default, 0.
struct AsyncCase {
  const char* label;
  std::function<int()> task;
  int code;
  std::string message;
  int value;
};

}  // namespace

// The task is passed without an executor, so Async itself must bring it to the logic executor,
// while the callback must run on the one given. Exceptions of the Marl types keep their code;
// others become kUnfinishedTask with their what() text, or with a fixed text if they have none.
TEST(FiberAsync, AnswersOnTheCallbackExecutorAfterRunningOnLogic) {
  auto logic = std::dynamic_pointer_cast<ThreadPoolExecutor>(Fiber::GetLogicExecutor());
  auto answers = std::make_shared<ThreadPoolExecutor>("test.answers", 1);
  ASSERT_TRUE(logic);
  const AsyncCase cases[] = {
      {"value", [] { return 42; }, result::kSuccess, "", 42},
      {"marl", []() -> int { throw MarlException("not support", 902006); }, 902006, "not support", 0},
      {"answer", []() -> int { throw marl::base::exception::MarlAnswerException("nothing newer", 902058); }, 902058,
       "nothing newer", 0},
      {"foreign", []() -> int { throw std::out_of_range("range"); }, result::kUnfinishedTask, "range", 0},
      {"unknown", []() -> int { throw 5; }, result::kUnfinishedTask, "unknown exception", 0},
      {"empty", {}, result::kUnfinishedTask, "bad_function_call", 0},
  };
  LogCapture log;
  for (const auto& c : cases) {
    std::atomic<bool> taskOnLogic{false};
    std::function<int()> task;
    // An empty function stays empty. Wrapping it would hand Async a callable one, and the "empty"
    // row would no longer test what it is for.
    if (c.task) {
      task = [&, inner = c.task] {
        taskOnLogic = logic->IsCurrentThread();
        return inner();
      };
    }
    std::promise<std::tuple<int, std::string, int, bool>> answered;
    Fiber::Async<int>(
        task,
        [&](int code, const std::string& message, int value) {
          answered.set_value({code, message, value, answers->IsCurrentThread()});
        },
        "test.async", answers);
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready) << c.label;
    auto [code, message, value, onAnswers] = future.get();
    EXPECT_EQ(code, c.code) << c.label;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.label << ": " << message;
    // Searching for an empty text succeeds in any message, so the success row needs this exact
    // comparison.
    if (c.message.empty()) {
      EXPECT_EQ(message, "") << c.label;
    }
    EXPECT_EQ(value, c.value) << c.label;
    EXPECT_TRUE(onAnswers) << c.label;
    if (c.task) {
      EXPECT_TRUE(taskOnLogic) << c.label;
    }
  }
  // The four errors are the rows "marl", "foreign", "unknown" and "empty". MarlAnswerException is
  // logged as info, and the "value" row raises nothing.
  EXPECT_EQ(log.Count({"[error]", "Fiber::Async task raise"}), 4) << log.All();
  EXPECT_EQ(log.Count({"[info]", "Fiber::Async task raise", "nothing newer"}), 1) << log.All();

  std::promise<int> plain;
  Fiber::Async([] {}, [&](int code, const std::string&) { plain.set_value(code); }, "test.async.void", answers);
  EXPECT_EQ(plain.get_future().get(), result::kSuccess);
}

// The task would answer 1, but its callback belongs on an executor that is already stopped.
// Dropping the callback must still release the waiter, with kUnfinishedTask and the default 0 in
// place of the 1.
TEST(FiberAsync, DroppedAnswerReachesAnUnlimitedWaiter) {
  auto stopped = std::make_shared<ThreadPoolExecutor>("test.dropanswer", 1);
  stopped->Stop();
  marl::ResponseInvoker<int> invoker;
  Fiber::Async<int>([] { return 1; }, invoker.GetCallback(), "test.drop", stopped);
  auto response = marl::WaitResponse(invoker, 0ns);
  EXPECT_EQ(response.code, result::kUnfinishedTask);
  EXPECT_EQ(response.message, "unfinished task handle!");
  EXPECT_EQ(response.value, 0);
}

TEST(FiberInvokeAsyncApi, AnswersOnceWithResultOrFailure) {
  auto executor = Fiber::GetLogicExecutor();
  std::vector<marl::Any> arguments{marl::Any(20), marl::Any(std::string("x"))};
  Fiber::ApiTask add = [](std::vector<marl::Any>& args) {
    return marl::Any(args[0].Get<int>() + static_cast<int>(args[1].Get<std::string>().size()));
  };
  std::promise<std::pair<int, int>> typed;
  Fiber::InvokeAsyncApi(add, arguments,
                        Fiber::GetCallback<int>(std::function<void(int, const std::string&, int)>(
                            [&](int code, const std::string&, int value) { typed.set_value({code, value}); })),
                        executor, "test.invoke");
  // The caller may clear its vector as soon as the call returns, so the job needs arguments of its
  // own. 20 plus the one character of "x" then still gives 21.
  arguments.clear();
  auto answer = typed.get_future().get();
  EXPECT_EQ(answer.first, result::kSuccess);
  EXPECT_EQ(answer.second, 21);

  std::promise<std::pair<int, std::string>> failed;
  Fiber::InvokeAsyncApi([](std::vector<marl::Any>&) -> marl::Any { throw MarlException("module not init", 902001); },
                        {},
                        Fiber::GetCallback([&](int code, const std::string& message) {
                          failed.set_value({code, message});
                        }),
                        executor, "test.invoke.fail");
  EXPECT_EQ(failed.get_future().get(), (std::pair<int, std::string>{902001, "module not init"}));

  std::promise<int> typedDefault;
  Fiber::InvokeAsyncApi([](std::vector<marl::Any>&) -> marl::Any { throw std::runtime_error("x"); }, {},
                        Fiber::GetCallback<std::string>(std::function<void(int, const std::string&, std::string)>(
                            [&](int code, const std::string&, std::string value) {
                              // After a failure a typed callback receives a default-constructed
                              // value. A string that is not empty would turn the code into -1 and
                              // fail the check.
                              typedDefault.set_value(value.empty() ? code : -1);
                            })),
                        executor, "test.invoke.default");
  EXPECT_EQ(typedDefault.get_future().get(), result::kUnfinishedTask);

  std::promise<int> none;
  // Without an executor the task must not run, and add would index an empty vector if it did. The
  // callback is still called, with kUnfinishedTask.
  Fiber::InvokeAsyncApi(add, {}, [&](int code, const std::string&, const std::string&, const marl::Any&) {
    none.set_value(code);
  }, nullptr, "test.invoke.none");
  EXPECT_EQ(none.get_future().get(), result::kUnfinishedTask);
}

TEST(Executor, FiberConditionVariableWakesAWaiterOnTheSameThread) {
  ThreadPoolExecutor executor("test.cv", 1);
  FiberMutex mutex;
  FiberConditionVariable cv;
  bool ready = false;
  std::promise<std::pair<bool, bool>> result;
  executor.Post(
      [&] {
        std::unique_lock<FiberMutex> lock(mutex);
        // The notifier is queued behind this job on the same thread and begins its 50 ms only once
        // this wait suspends. The 20 ms therefore run out first and WaitFor returns false.
        const bool timedOut = !cv.WaitFor(lock, 20ms);  // nobody notifies yet
        cv.Wait(lock, [&] { return ready; });           // suspends: the notifier below runs
        result.set_value({timedOut, ready});
      },
      "test.cv.waiter");
  executor.Post(
      [&] {
        Fiber::SleepFor(50ms);
        {
          // Setting the flag under the mutex keeps the change from falling between the waiter's
          // check and its suspension, where the notification would be lost.
          std::unique_lock<FiberMutex> lock(mutex);
          ready = true;
        }
        cv.NotifyAll();
      },
      "test.cv.notifier");
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::pair<bool, bool>{true, true}));
}

TEST(Executor, JobsBlockingTheirThreadsLeaveLaterJobsToTheIdleThreads) {
  // Each blocker holds its thread outside any fiber primitive until all have
  // started: that happens only if every post wakes a thread of its own.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::promise<void> allStarted;
  ThreadPoolExecutor executor("test.wake", 3);  // joined before the above go
  for (int i = 0; i < 3; ++i) {
    executor.Post(
        [&started, &allStarted, released] {
          // Only the third job to arrive sets the promise, since a second set_value would throw.
          if (++started == 3) allStarted.set_value();
          released.wait();
        },
        "test.wake.blocker");
  }
  const bool ok = allStarted.get_future().wait_for(5s) == std::future_status::ready;
  // Done before the result is checked and whatever it is, because the executor's destructor joins
  // threads that wait for this.
  release.set_value();
  EXPECT_TRUE(ok);
}

// A job still running when its executor gave its thread up (detached after
// the join limit) ends before the process does: exit waits for it, since its
// code and the state it uses go at exit.
// Set by an exit handler that runs before the executor's own, so the job
// below is still running when the process starts to exit.
static std::atomic<bool> g_exitBegun{false};

// The child's exit code alone would not show the wait. The job's line on stderr does, as it is
// missing if the process ends first.
TEST(ExecutorDeathTest, ExitWaitsForAThreadDetachedAtAStop) {
  // This style starts the test binary anew for the child, which then carries no threads or locks
  // over from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto executor = std::make_shared<ThreadPoolExecutor>("test.detached", 1);
        executor->Post(
            [started] {
              *started = true;
              // Wakes the main thread, which calls Stop only once the job is known to be running.
              started->notify_all();
              g_exitBegun.wait(false);  // blocked outside the framework until exit begins
              std::fputs("the detached job ended\n", stderr);
            },
            "test.detached.job");
        started->wait(false);
        executor->Stop();  // gives up after the join limit
        // Registered after the executor's handler, so it runs first.
        std::atexit([] {
          g_exitBegun = true;
          g_exitBegun.notify_all();
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "the detached job ended");
}

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

TEST(Executor, ReusedFiberStackCarriesNoPoisonIntoTheNextJob) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "stack poisoning exists only under AddressSanitizer";
#else
  auto executor = std::make_shared<ThreadPoolExecutor>("test.stacks", 1);
  // The poisoned span reaches from 256 KiB to 192 KiB below the frame, deep enough to stay clear
  // of the calls the job itself makes.
  constexpr std::ptrdiff_t kBelow = 256 * 1024, kSpan = 64 * 1024;
  // The first job leaves part of its stack below its frame poisoned, as a job
  // that switched away from deeper frames without returning them would.
  char* firstFrame = nullptr;
  RunOn(executor, [&] {
    firstFrame = static_cast<char*>(__builtin_frame_address(0));
    ASAN_POISON_MEMORY_REGION(firstFrame - kBelow, kSpan);
  });
  ASSERT_NE(firstFrame, nullptr);
  // A later job on the same stack finds that region usable.
  bool sameStack = false;
  const void* poisoned = nullptr;
  // Which stack a job gets is the executor's choice, so up to 50 jobs are tried until one has its
  // frame within 64 KiB of the first.
  for (int attempt = 0; attempt < 50 && !sameStack; ++attempt) {
    RunOn(executor, [&] {
      auto* frame = static_cast<char*>(__builtin_frame_address(0));
      sameStack = frame > firstFrame - kSpan && frame < firstFrame + kSpan;
      // Returns the address of the first poisoned byte, or null if the whole span is usable.
      if (sameStack) poisoned = __asan_region_is_poisoned(firstFrame - kBelow, kSpan);
    });
  }
  // Without this check, never meeting the first stack again would leave the pointer null and the
  // test would pass without having looked.
  ASSERT_TRUE(sameStack);
  EXPECT_EQ(poisoned, nullptr);
  executor->Stop();
#endif
}
