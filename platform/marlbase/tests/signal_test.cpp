/*
 * Pins down how signals deliver. A Signal calls its slots in turn and returns their results, while
 * an AsyncSignal queues a job per connection on the executor given at Connect. Connections decide
 * which slots are still called, and they may outlive their signal. BindWeak, RelaySignal and the
 * observer connectors build on this and hold their target weakly, so once it is gone later calls
 * no longer reach it. The executors created here have one thread each, and the tests rely on that
 * job order to hold work back or drain it before checking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/bind_weak.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/signal.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/detail/observer_forward.h"
#include "marl/detail/observer_manager.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"

using namespace std::chrono_literals;
using namespace marl::base::threading;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;

// For 3 the slots give 3 + 1, 3 * 10 and -3. Disconnecting the middle one removes its entry from
// the result and leaves no gap. The connections returned for the other two are discarded at once,
// which does not disconnect their slots.
TEST(Signal, CallsSlotsInConnectionOrderAndReturnsTheirResults) {
  Signal<int(int)> signal;
  signal.Connect([](int x) { return x + 1; });
  auto second = signal.Connect([](int x) { return x * 10; });
  signal.Connect([](int x) { return -x; });
  EXPECT_EQ(signal(3), (std::vector<int>{4, 30, -3}));
  EXPECT_TRUE(second.Connected());
  second.Disconnect();
  EXPECT_FALSE(second.Connected());
  EXPECT_EQ(signal(3), (std::vector<int>{4, -3}));
}

TEST(Signal, DisconnectDuringEmissionKeepsThatEmissionsCopy) {
  Signal<void()> signal;
  std::vector<int> calls;
  // Declared ahead of the first slot, which captures it by reference, and assigned only once the
  // second slot is connected.
  SignalConnection later;
  signal.Connect([&] {
    calls.push_back(1);
    later.Disconnect();
  });
  later = signal.Connect([&] { calls.push_back(2); });
  signal();
  signal();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 1}));
}

// Emissions read the published slot list without a lock while another thread
// connects and disconnects: every emission sees a whole list (the steady slot
// always runs, a slot connected during an emission waits for the next one).
TEST(Signal, EmissionsStayWholeWhileAnotherThreadConnectsAndDisconnects) {
  Signal<void()> signal;
  std::atomic<int> steady{0};
  std::atomic<int> churned{0};
  std::atomic<int> added{0};
  signal.Connect([&] { ++steady; });
  SignalConnection fromSlot;
  // Connects to the signal that is calling it, so Connect must work from inside an emission.
  // fromSlot is touched by the emitting thread alone and needs no lock.
  signal.Connect([&] {
    if (!fromSlot.Connected()) fromSlot = signal.Connect([&] { ++added; });
  });
  std::atomic<bool> done{false};
  std::thread churn([&] {
    for (int i = 0; i < 2000; ++i) {
      auto connection = signal.Connect([&] { ++churned; });
      connection.Disconnect();
    }
    done = true;
  });
  int emissions = 0;
  // Goes on until the other thread is done, and for at least 100 rounds should that thread finish
  // early.
  while (!done.load() || emissions < 100) {
    signal();
    ++emissions;
  }
  churn.join();
  EXPECT_EQ(steady.load(), emissions);
  EXPECT_EQ(added.load(), emissions - 1);  // not in the emission that connected it
  // The steady slot, the connecting slot and the one it added. The join above makes sure that the
  // last churned slot is gone before the count.
  EXPECT_EQ(signal.Size(), 3u);
}

// An exception leaves the emission at the slot that threw, so the slot behind it is not reached
// and after stays 0. An empty function is accepted by Connect and fails only when the signal is
// emitted.
TEST(Signal, HandlerExceptionPropagatesAndEmptySlotThrows) {
  Signal<void(int)> signal;
  int after = 0;
  signal.Connect([](int) { throw std::runtime_error("slot"); });
  signal.Connect([&](int) { ++after; });
  EXPECT_THROW(signal(1), std::runtime_error);
  EXPECT_EQ(after, 0);
  Signal<void()> empty;
  empty.Connect(std::function<void()>());
  EXPECT_THROW(empty(), std::bad_function_call);
}

TEST(Signal, ConnectionOutlivesItsSignalAndScopedOnesDisconnect) {
  SignalConnection survivor;
  {
    Signal<void()> signal;
    survivor = signal.Connect([] {});
    int calls = 0;
    {
      // Unlike a plain connection, this one disconnects when the block ends, so the emission below
      // leaves calls at 0 and survivor's slot is the one still counted.
      ScopedSignalConnection scoped = signal.Connect([&] { ++calls; });
      SignalConnection copy = survivor;  // dropping a copy changes nothing
    }
    signal();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(signal.Size(), 1u);
  }
  EXPECT_FALSE(survivor.Connected());
  survivor.Disconnect();  // harmless
}

TEST(AsyncSignal, DeliversOneJobPerConnectionOnItsExecutor) {
  auto first = std::make_shared<ThreadPoolExecutor>("test.async.a", 1);
  auto second = std::make_shared<ThreadPoolExecutor>("test.async.b", 1);
  AsyncSignal<int, const std::string&> signal;
  std::atomic<int> sum{0};
  std::atomic<bool> rightThreads{true};
  signal.Connect(
      [&](int value, const std::string& text) {
        if (!first->IsCurrentThread()) rightThreads = false;
        sum += value * static_cast<int>(text.size());
      },
      first, "test.async.first");
  auto dropped = signal.Connect([&](int, const std::string&) { sum += 1000; }, second, "test.async.dropped");
  signal.Connect(
      [&](int value, const std::string&) {
        if (!second->IsCurrentThread()) rightThreads = false;
        sum += value;
      },
      second, "test.async.second");
  // Disconnected before the emission; had its slot run all the same, 1000 would show up in the
  // sum.
  dropped.Disconnect();
  std::string text = "abc";
  signal(2, text);
  text.clear();  // the emission copied it
  // The first slot adds 2 * 3 for "abc" and the second adds 2, which makes 8. Had the jobs seen
  // the cleared text, the sum would stop at 2.
  ASSERT_TRUE(WaitUntil([&] { return sum == 8; }));
  // The wait above ends as soon as the sum is 8. Draining both executors lets a surplus job run
  // too, so that the second check would notice it.
  beamora::testing::Drain(first);
  beamora::testing::Drain(second);
  EXPECT_EQ(sum, 8);
  EXPECT_TRUE(rightThreads);

  AsyncSignal<void()> none;
  std::promise<void> called;
  ScopedSignalConnection scoped = none.Connect([&] { called.set_value(); }, first, "test.async.none");
  none();
  EXPECT_EQ(called.get_future().wait_for(5s), std::future_status::ready);

  SignalConnection outliving;
  {
    AsyncSignal<int> shortLived;
    outliving = shortLived.Connect([](int) {}, first, "test.async.outliving");
    EXPECT_TRUE(outliving.Connected());
  }
  EXPECT_FALSE(outliving.Connected());
  outliving.Disconnect();

  // A job queued before its signal went does not call a slot disconnected
  // after the signal went.
  std::promise<void> release;
  auto held = release.get_future().share();
  // Occupies the executor's single thread, so the job emitted below stays queued until release is
  // set.
  first->Post([held] { held.wait(); }, "test.async.hold");
  std::atomic<int> late{0};
  SignalConnection queued;
  {
    AsyncSignal<int> gone;
    queued = gone.Connect([&](int value) { late += value; }, first, "test.async.queued");
    gone(5);
  }
  // The order matters: the signal is already gone, the job is still queued, and the slot is
  // disconnected before the thread is let go. A late of 5 would mean that the job called it
  // regardless.
  queued.Disconnect();
  release.set_value();
  beamora::testing::Drain(first);
  EXPECT_EQ(late, 0);
}

namespace {

struct RelayOwner {
  struct Set {
    AsyncSignal<int, std::string> changed;
  } signals;
};

}  // namespace

// BindWeak calls through only while the object lives, with the object held
// for the call; RelaySignal re-emits the source's values on the owner's
// signal until the owner goes.
TEST(AsyncSignal, BindWeakAndRelayStopWithTheirOwner) {
  auto owner = std::make_shared<int>(7);
  std::vector<int> seen;
  auto call = BindWeak(std::weak_ptr<int>(owner), [&](const std::shared_ptr<int>& self, int add) {
    // The weak pointer inside the wrapper does not count, so 2 also shows that the wrapper keeps
    // no strong reference of its own between calls.
    EXPECT_EQ(self.use_count(), 2);  // the owner and this call
    seen.push_back(*self + add);
  });
  call(1);
  owner.reset();
  call(2);
  EXPECT_EQ(seen, (std::vector<int>{8}));

  auto executor = std::make_shared<ThreadPoolExecutor>("test.relay", 1);
  auto relayOwner = std::make_shared<RelayOwner>();
  AsyncSignal<int, std::string> source;
  std::mutex mutex;
  std::vector<std::string> relayed;
  ScopedSignalConnection target = relayOwner->signals.changed.Connect(
      [&](int value, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        relayed.push_back(std::to_string(value) + text);
      },
      executor, "test.relay.target");
  // A value takes two jobs on the same executor: one carries it from source to the owner's signal,
  // whose emission then queues the other for the target slot.
  ScopedSignalConnection relay = RelaySignal(source, std::weak_ptr<RelayOwner>(relayOwner), &RelayOwner::signals,
                                             &RelayOwner::Set::changed, executor, "test.relay");
  source(1, std::string("a"));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return relayed.size() == 1;
  }));
  // The copy shares its connections with the original, so the target slot stays connected. A
  // missing "2b" is then due to the relay stopping and not to the target having vanished.
  auto kept = relayOwner->signals.changed;  // the target signal outlives its owner
  relayOwner.reset();
  source(2, std::string("b"));
  // One drain for each hop: the first gets past the relay job, the second past a target job which
  // that one could have queued.
  beamora::testing::Drain(executor);
  beamora::testing::Drain(executor);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(relayed, (std::vector<std::string>{"1a"}));
}

namespace {

class Observer {
 public:
  virtual void onValue(int value) { values.push_back(value); }
  virtual std::string onQuestion(const std::string& question) {
    asked.push_back(question);
    // Thrown after the question is recorded; the test expects the exception to reach whoever
    // emitted the signal.
    if (question == "fail") throw marl::base::exception::MarlException("observer failed", 902003);
    return "answer:" + question;
  }
  virtual ~Observer() = default;
  std::vector<int> values;
  std::vector<std::string> asked;
};

}  // namespace

TEST(ObserverForwarding, ThreeKindsAndTheManager) {
  LogCapture log;
  // The logger is looked up by name and outlives this test, so the level is set back to kInfo at
  // the end.
  marl::base::log::LogManager::GetCommonLogger("marl.base.threading")->SetLevel(marl::base::log::Level::kDebug);
  AsyncSignal<int> valueSignal;
  Signal<std::string(const std::string&)> questionSignal;
  Signal<void(int)> directSignal;
  marl::detail::ObserverManager manager;
  auto observer = std::make_shared<Observer>();
  std::weak_ptr<Observer> weak = observer;
  // Taken while the observer lives, because Key gives 0 for an expired one. The stored number goes
  // on identifying the connections after that.
  const long long key = marl::detail::ObserverManager::Key(weak);
  ASSERT_NE(key, 0);
  manager.ConnectSignal(key, marl::detail::ConnectAsyncObserver(valueSignal, weak, &Observer::onValue, "Obs.onValue"));
  manager.ConnectSignal(key,
                        marl::detail::ConnectSyncObserver(questionSignal, weak, &Observer::onQuestion, "Obs.onQuestion"));
  manager.ConnectSignal(key,
                        marl::detail::ConnectDirectObserver(directSignal, weak, &Observer::onValue, "Obs.onDirect"));
  EXPECT_EQ(manager.Count(key), 3u);

  // The question waits for its answer behind the queued 7, so 7 is stored before the direct call
  // adds 9. This order also keeps two threads from writing to the observer's values at once.
  valueSignal(7);
  EXPECT_EQ(questionSignal("why"), (std::vector<std::string>{"answer:why"}));
  directSignal(9);
  // The synchronous call ran on the callback executor after the queued async one.
  ASSERT_TRUE(WaitUntil([&] { return log.Count("Observer finish async call:[Obs.onValue]") == 1; }));
  EXPECT_EQ(observer->values, (std::vector<int>{7, 9}));
  EXPECT_EQ(log.Count("Observer finish sync call:[Obs.onQuestion]"), 1);
  EXPECT_THROW(questionSignal("fail"), marl::base::exception::MarlException);
  EXPECT_EQ(log.Count("Fiber::Await task raise"), 1);

  // Clearing the key disconnects every kind.
  manager.ClearSignals(key);
  EXPECT_EQ(manager.Count(key), 0u);
  valueSignal(1);
  // With no slot connected the result has no entries. A connected slot whose observer has expired
  // differs: it still contributes one default value, the empty string expected further down.
  EXPECT_TRUE(questionSignal("gone").empty());
  directSignal(2);
  // Lets a job that was queued in spite of the clearing run first, so that a stray 1 would show in
  // the values.
  beamora::testing::Drain(marl::base::threading::Fiber::GetCallbackExecutor());
  EXPECT_EQ(observer->values, (std::vector<int>{7, 9}));

  // An expired observer: logged, not called.
  manager.ConnectSignal(key, marl::detail::ConnectAsyncObserver(valueSignal, weak, &Observer::onValue, "Obs.onValue"));
  manager.ConnectSignal(key,
                        marl::detail::ConnectSyncObserver(questionSignal, weak, &Observer::onQuestion, "Obs.onQuestion"));
  // The connections hold the observer weakly, so this reset destroys it although both are still
  // registered under the key.
  observer.reset();
  EXPECT_EQ(marl::detail::ObserverManager::Key(weak), 0);
  valueSignal(3);
  EXPECT_EQ(questionSignal("late"), (std::vector<std::string>{""}));
  ASSERT_TRUE(WaitUntil([&] { return log.Count("Async observer nullptr:[Obs.onValue]") == 1; }));
  EXPECT_EQ(log.Count("Sync observer nullptr:[Obs.onQuestion]"), 1);
  manager.ClearSignals(key);
  marl::base::log::LogManager::GetCommonLogger("marl.base.threading")->SetLevel(marl::base::log::Level::kInfo);
}
