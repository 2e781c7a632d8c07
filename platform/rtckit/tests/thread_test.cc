/*
 * Drives rtc::Thread with real threads through blocking sends, posted and delayed tasks, clearing,
 * stopping and restarting. Tests take a running thread from StartedThread; where work must stay
 * queued while it is inspected, Block parks that thread until the test sets the returned gate.
 * Handlers and tasks report through counters and vectors owned by the test body. The plain,
 * non-atomic ones are read only after an event was waited for or a Send has returned, which orders
 * the accesses.
 */
#include "rtckit/rtc_base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "beamora/testing/wait.h"
#include "rtckit/rtc_base/event.h"

namespace {

using std::chrono::milliseconds;

// Runs a callable as a message, remembering the thread it ran on.
class FunctorHandler : public rtc::MessageHandler {
 public:
  explicit FunctorHandler(std::function<void(rtc::Message*)> fn) : fn_(std::move(fn)) {}
  void OnMessage(rtc::Message* msg) override {
    ran_on = rtc::Thread::Current();
    ++count;
    fn_(msg);
  }
  // Atomic because the thread under test writes these while the test body may be polling them.
  std::atomic<rtc::Thread*> ran_on{nullptr};
  std::atomic<int> count{0};

 private:
  std::function<void(rtc::Message*)> fn_;
};

// Counts its own destruction so that tests see dropped tasks deleted.
class CountingTask : public webrtc::QueuedTask {
 public:
  // The counters are borrowed and must outlive the task. `delete_after` is what Run answers: true
  // leaves the deletion to the thread, false keeps the task alive after its run.
  CountingTask(std::atomic<int>* runs, std::atomic<int>* deletes, bool delete_after = true)
      : runs_(runs), deletes_(deletes), delete_after_(delete_after) {}
  ~CountingTask() override { ++*deletes_; }
  bool Run() override {
    ++*runs_;
    return delete_after_;
  }

 private:
  std::atomic<int>* runs_;
  std::atomic<int>* deletes_;
  bool delete_after_;
};

class CountingData : public rtc::MessageData {
 public:
  explicit CountingData(std::atomic<int>* deletes) : deletes_(deletes) {}
  ~CountingData() override { ++*deletes_; }

 private:
  std::atomic<int>* deletes_;
};

std::unique_ptr<rtc::Thread> StartedThread() {
  auto thread = rtc::Thread::CreateWithSocketServer();
  // EXPECT rather than ASSERT, since gtest's fatal assertions need a function returning void.
  EXPECT_TRUE(thread->Start());
  return thread;
}

// Blocks `thread` until the returned event is set, so that work queues up.
std::shared_ptr<rtc::Event> Block(rtc::Thread* thread) {
  // The closure shares ownership of both events, so they stay valid after this function returns,
  // whichever side finishes last.
  auto gate = std::make_shared<rtc::Event>();
  auto entered = std::make_shared<rtc::Event>();
  thread->PostTask(RTC_FROM_HERE, [gate, entered] {
    entered->Set();
    gate->Wait(rtc::Event::kForever);
  });
  // Once `entered` is set the blocking task has left the queue, so a later size() counts only what
  // the test posts itself.
  EXPECT_TRUE(entered->Wait(5000));
  return gate;
}

TEST(ThreadTest, SendFromAnotherThreadRunsOnTargetAndWaits) {
  auto thread = StartedThread();
  std::atomic<bool> done{false};
  FunctorHandler handler([&](rtc::Message* msg) {
    EXPECT_EQ(msg->message_id, 7u);
    // Nobody sets this temporary event, so the wait is a plain 50 ms pause; a Send that returned
    // early would find `done` still false.
    rtc::Event().Wait(50);  // Send must wait for this
    done = true;
  });
  thread->Send(RTC_FROM_HERE, &handler, 7);
  EXPECT_TRUE(done);
  EXPECT_EQ(handler.ran_on.load(), thread.get());
  EXPECT_FALSE(thread->IsCurrent());
}

TEST(ThreadTest, SendOnOwnThreadRunsInlineBeforeQueuedWork) {
  auto thread = StartedThread();
  std::vector<int> order;
  FunctorHandler handler([&](rtc::Message*) { order.push_back(2); });
  rtc::Event finished;
  thread->PostTask(RTC_FROM_HERE, [&] {
    EXPECT_TRUE(thread->IsCurrent());
    // Posted before the Send yet expected after it: the running task must finish before the queue
    // is served again, which puts 3 last.
    thread->PostTask(RTC_FROM_HERE, [&] {
      order.push_back(3);
      finished.Set();
    });
    order.push_back(1);
    // Queued behind nothing: a Send queued like a post would deadlock here.
    thread->Send(RTC_FROM_HERE, &handler);
    // Records 21 only if the handler has already run once when Send returns; a Send that merely
    // queued would leave -1 here.
    order.push_back(handler.count.load() == 1 ? 21 : -1);
  });
  ASSERT_TRUE(finished.Wait(5000));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 21, 3}));
}

TEST(ThreadTest, MutualSendsDoNotDeadlock) {
  auto a = StartedThread();
  auto b = StartedThread();
  std::atomic<int> depth{0};
  FunctorHandler on_a([&](rtc::Message*) { depth = 2; });
  FunctorHandler on_b([&](rtc::Message*) {
    depth = 1;
    a->Send(RTC_FROM_HERE, &on_a);  // `a` is blocked sending to `b`
  });
  // The chain is test to `a`, `a` to `b`, and `b` back to `a`. It ends only if `a` serves incoming
  // sends while it waits for its own, and depth then goes from 1 to 2.
  FunctorHandler start([&](rtc::Message*) { b->Send(RTC_FROM_HERE, &on_b); });
  a->Send(RTC_FROM_HERE, &start);
  EXPECT_EQ(depth.load(), 2);
  EXPECT_EQ(on_a.ran_on.load(), a.get());
  EXPECT_EQ(on_b.ran_on.load(), b.get());
}

TEST(ThreadTest, SendToStoppedThreadReturnsWithoutRunning) {
  auto thread = StartedThread();
  thread->Stop();
  FunctorHandler handler([](rtc::Message*) {});
  thread->Send(RTC_FROM_HERE, &handler);
  EXPECT_EQ(handler.count.load(), 0);
}

TEST(ThreadTest, StopReleasesBlockedSender) {
  auto thread = StartedThread();
  auto gate = Block(thread.get());
  FunctorHandler handler([](rtc::Message*) {});
  std::thread sender([&] { thread->Send(RTC_FROM_HERE, &handler); });
  // The send has to be pending before Stop begins, or the test would only repeat the case of a
  // thread already stopped.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return thread->pending_sends() == 1; }));
  // Stop gets its own thread because the target is still held by the gate, which this body has to
  // open.
  std::thread stopper([&] { thread->Stop(); });
  // Opening the gate before the thread is quitting could let it serve the send, and the count
  // would be 1.
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return thread->IsQuitting(); }));
  gate->Set();
  sender.join();
  stopper.join();
  EXPECT_EQ(handler.count.load(), 0);
}

TEST(ThreadTest, PostedTasksRunInOrderAndAreDeletedWhenRunAnswersTrue) {
  auto thread = StartedThread();
  std::atomic<int> runs{0}, deletes{0};
  // The raw pointer is kept because the thread will not delete this task; the test does so at its
  // end, after `deletes` has been checked.
  auto* keeps_itself = new CountingTask(&runs, &deletes, /*delete_after=*/false);
  thread->PostTask(std::make_unique<CountingTask>(&runs, &deletes));
  thread->PostTask(std::unique_ptr<webrtc::QueuedTask>(keeps_itself));
  std::vector<int> order;
  rtc::Event done;
  for (int i = 0; i < 5; ++i) thread->PostTask(RTC_FROM_HERE, [&order, i] { order.push_back(i); });
  // Posted last, so with tasks run in order its signal means that all earlier ones have finished.
  thread->PostTask(RTC_FROM_HERE, [&] { done.Set(); });
  ASSERT_TRUE(done.Wait(5000));
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(deletes.load(), 1);  // the task answering false owns itself
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  delete keeps_itself;
}

TEST(ThreadTest, DelayedTaskRunsNoEarlierThanItsDelay) {
  auto thread = StartedThread();
  rtc::Event done;
  // Taken before posting, so scheduling delays can only lengthen the measured interval, never
  // shorten it.
  const auto posted = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point ran;
  std::vector<int> order;
  // Both delayed tasks wait 60 ms, so 2 before 3 shows that equal delays keep posting order, while
  // the undelayed task posted last comes first.
  thread->PostDelayedTask(RTC_FROM_HERE, [&] { order.push_back(2); }, 60);
  thread->PostDelayedTask(RTC_FROM_HERE, [&] {
    order.push_back(3);
    ran = std::chrono::steady_clock::now();
    done.Set();
  }, 60);
  thread->PostTask(RTC_FROM_HERE, [&] { order.push_back(1); });
  ASSERT_TRUE(done.Wait(5000));
  EXPECT_GE(ran - posted, milliseconds(60));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ThreadTest, ClearOfAllHandlersDropsPostedAndDelayedTasks) {
  auto thread = StartedThread();
  std::atomic<int> runs{0}, deletes{0}, data_deletes{0};
  FunctorHandler handler([](rtc::Message*) {});
  {
    auto gate = Block(thread.get());
    thread->PostTask(std::make_unique<CountingTask>(&runs, &deletes));
    thread->PostDelayedTask(std::make_unique<CountingTask>(&runs, &deletes), 30);
    thread->PostDelayedTask(std::make_unique<CountingTask>(&runs, &deletes), 160);
    thread->Post(RTC_FROM_HERE, &handler, 1, new CountingData(&data_deletes));
    // One immediate task, two delayed ones and one message make 4; delayed work counts before it
    // is due.
    EXPECT_EQ(thread->size(), 4u);
    thread->Clear(nullptr, rtc::MQID_ANY);
    EXPECT_EQ(thread->size(), 0u);
    // Checked with the gate still closed, so the deletions must have happened inside Clear and not
    // later on the blocked thread.
    EXPECT_EQ(deletes.load(), 3);
    EXPECT_EQ(data_deletes.load(), 1);
    gate->Set();
  }
  // The 220 ms watch outlasts both delays, 30 and 160 ms, so a delayed task that survived Clear
  // would show up.
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return runs.load() != 0 || handler.count.load() != 0; },
                                           milliseconds(220)));
}

TEST(ThreadTest, ClearOfOneHandlerOrIdKeepsOtherWork) {
  auto thread = StartedThread();
  std::atomic<int> runs{0}, deletes{0};
  FunctorHandler first([](rtc::Message*) {});
  FunctorHandler second([](rtc::Message*) {});
  rtc::Event done;
  {
    auto gate = Block(thread.get());
    thread->Post(RTC_FROM_HERE, &first, 1);
    thread->Post(RTC_FROM_HERE, &first, 2);
    thread->Post(RTC_FROM_HERE, &second, 1);
    thread->PostTask(std::make_unique<CountingTask>(&runs, &deletes));
    // Removes only id 2 of `first`, leaving its id 1; the next call names no id and removes
    // whatever `second` has queued. The plain task belongs to neither and still runs.
    thread->Clear(&first, 2);
    thread->Clear(&second);
    thread->PostTask(RTC_FROM_HERE, [&] { done.Set(); });
    gate->Set();
  }
  ASSERT_TRUE(done.Wait(5000));
  EXPECT_EQ(first.count.load(), 1);
  EXPECT_EQ(second.count.load(), 0);
  EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadTest, StopDropsPendingWorkAndThreadCanRestart) {
  auto thread = StartedThread();
  std::atomic<int> runs{0}, deletes{0};
  {
    auto gate = Block(thread.get());
    thread->PostTask(std::make_unique<CountingTask>(&runs, &deletes));
    thread->PostDelayedTask(std::make_unique<CountingTask>(&runs, &deletes), 10000);
    // Started before Stop, which is called from this body while the gate is closed; without a
    // second thread nobody would open it.
    std::thread opener([gate, &thread] {
      EXPECT_TRUE(beamora::testing::WaitUntil([&] { return thread->IsQuitting(); }));
      gate->Set();
    });
    thread->Stop();
    opener.join();
  }
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(deletes.load(), 2);
  EXPECT_FALSE(thread->IsRunning());
  // Posts to a stopped thread are dropped.
  thread->PostTask(std::make_unique<CountingTask>(&runs, &deletes));
  // The dropped task is deleted before PostTask returns, so the count goes from 2 to 3 without
  // waiting.
  EXPECT_EQ(deletes.load(), 3);

  ASSERT_TRUE(thread->Start());
  rtc::Event done;
  thread->PostTask(RTC_FROM_HERE, [&] { done.Set(); });
  EXPECT_TRUE(done.Wait(5000));
}

TEST(ThreadTest, StopFromOwnTaskThenDestroyElsewhere) {
  auto thread = StartedThread();
  rtc::Event stopped;
  thread->PostTask(RTC_FROM_HERE, [&] {
    // A thread cannot join itself, so here Stop has to return with the join still outstanding; the
    // reset below completes it.
    thread->Stop();
    stopped.Set();
  });
  ASSERT_TRUE(stopped.Wait(5000));
  EXPECT_FALSE(thread->IsRunning());
  thread.reset();  // joins the ended thread instead of terminating
}

TEST(ThreadTest, CurrentIsNullOutsideKitThreads) {
  EXPECT_EQ(rtc::Thread::Current(), nullptr);
  auto thread = StartedThread();
  // Needs no atomic: Send returns only after the handler has written it.
  rtc::Thread* seen = nullptr;
  FunctorHandler handler([&](rtc::Message*) { seen = rtc::Thread::Current(); });
  thread->Send(RTC_FROM_HERE, &handler);
  EXPECT_EQ(seen, thread.get());
  EXPECT_FALSE(thread->Start()) << "already running";
}

}  // namespace
