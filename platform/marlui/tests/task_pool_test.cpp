/*
 * Checks two ways of running work away from the UI thread: the UITaskAction functions, which share
 * one pool, and ActionPool objects, which a test makes for itself. A task is created with new and
 * handed over; a worker runs it, its completion is delivered on the UI thread, and the task is
 * then deleted. Because deletion comes last, most waits are on Record::deleted, after which the
 * other counts can be read. Gates keep a worker busy, so that later tasks are known to be still
 * queued.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "beamora/testing/ui.h"
#include "marlui/action_pool.h"
#include "marlui/ui_task_action.h"

namespace {

using beamora::testing::kDefaultWaitLimit;
using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using beamora::testing::WaitUntilUi;
using namespace std::chrono_literals;

// Held shut until opened; lets a test keep a worker busy without sleeping.
struct Gate {
  // The flag is set under the mutex, so a worker cannot check it and then miss the wake-up. A gate
  // stays open, and later passes go straight through.
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mutex);
    // The limit keeps a gate that is never opened from hanging the run; after 10 seconds the task
    // simply goes on.
    cv.wait_for(lock, 10s, [&] { return open; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
};

// Written by workers while the test thread polls, hence the atomics. It must outlive the tasks,
// since their destructors still count into it.
struct Record {
  std::atomic<int> ran{0}, deleted{0};
  std::atomic<bool> ranOnUiThread{false};
};

class TestTask : public qTaskAction {
 public:
  TestTask(Record& record, Gate* gate = nullptr, bool fail = false) : m_record(record), m_gate(gate), m_fail(fail) {}
  ~TestTask() override { ++m_record.deleted; }
  QString GetTaskName() const override { return "TestTask"; }
  int result = 0;

 protected:
  void doTask() override {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) m_record.ranOnUiThread = true;
    if (m_gate) m_gate->Pass();
    ++m_record.ran;
    // Set before the throw, so a failing task also shows 42 to its callback. It is a plain int:
    // the pool's hand-over has to make it visible to the UI thread.
    result = 42;
    if (m_fail) throw std::runtime_error("task failure");
  }

 private:
  Record& m_record;
  Gate* m_gate;
  bool m_fail;
};

class Completions : public qTaskCallBack {
 public:
  void OnTaskFinish(qTaskAction* action) override {
    // Once false it stays false, so a single call on the wrong thread is not hidden by later ones.
    onUiThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
    // The action is still alive during this call. The cast holds only while TestTask objects alone
    // are queued with this callback.
    results.push_back(static_cast<TestTask*>(action)->result);
  }
  std::vector<int> results;
  bool onUiThread = true;
};

class TaskPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { UITaskAction_Init(nullptr, 1, 1800000, 17, 5000); }
  // Waits for a running task to end, then processes events so that completions already posted are
  // delivered and their tasks deleted before the next test.
  void TearDown() override {
    UITaskAction_ClearTask(true);
    QCoreApplication::processEvents();
  }
};

TEST_F(TaskPoolTest, WorkOffTheUiThreadCompletionOnItThenTheActionIsDeleted) {
  Record record;
  Completions done;
  for (int i = 0; i < 3; ++i) UITaskAction_AddTask(new TestTask(record), &done);
  UITaskAction_AddTask(new TestTask(record, nullptr, true), &done);
  UITaskAction_AddTask(new TestTask(record), nullptr);
  // Five tasks are added: three plain, one throwing, one without a callback. All five run and are
  // deleted, but only four results arrive.
  ASSERT_TRUE(WaitUntilUi([&] { return record.deleted == 5; }));
  EXPECT_EQ(record.ran, 5);
  EXPECT_FALSE(record.ranOnUiThread);
  EXPECT_EQ(done.results, (std::vector<int>{42, 42, 42, 42})) << "a throwing task completes too";
  EXPECT_TRUE(done.onUiThread);
}

// The UI thread takes the completion straight from its queue, not from a
// wait in the event loop (whose wake-up the thread sanitizer would see):
// what the task wrote and the completion itself reach it through the pool's
// own hand-over.
TEST_F(TaskPoolTest, ACompletionTakenStraightFromTheQueueSeesWhatTheTaskWrote) {
  Record record;
  Completions done;
  UITaskAction_AddTask(new TestTask(record), &done);
  // Delivers only queued calls, by hand and without entering the event loop.
  ASSERT_TRUE(WaitUntil([&] { return record.deleted == 1; }, kDefaultWaitLimit,
                        [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }));
  EXPECT_EQ(done.results, std::vector<int>{42});
  EXPECT_TRUE(done.onUiThread);
}

TEST_F(TaskPoolTest, ClearDropsQueuedTasksUnrun) {
  Record record;
  Gate gate;
  Completions done;
  UITaskAction_AddTask(new TestTask(record, &gate), &done);
  for (int i = 0; i < 3; ++i) UITaskAction_AddTask(new TestTask(record), &done);
  ASSERT_TRUE(WaitUntilUi([&] { return record.deleted == 0; }));
  UITaskAction_ClearTask(false);
  // Checked without processing events, so the clear itself deletes the queued tasks. They get no
  // completion either, which leaves one result at the end, from the gated task.
  EXPECT_EQ(record.deleted, 3) << "queued ones are gone at once";
  gate.Open();
  ASSERT_TRUE(WaitUntilUi([&] { return record.deleted == 4; }));
  EXPECT_EQ(record.ran, 1);
  EXPECT_EQ(done.results.size(), 1u);
}

TEST_F(TaskPoolTest, DestroyedCallbackIsNotCalled) {
  Record record;
  Gate gate;
  auto done = std::make_unique<Completions>();
  std::vector<int>* results = &done->results;
  UITaskAction_AddTask(new TestTask(record, &gate), done.get());
  // The callback goes while its task is held at the gate, so the pool must find out that it is
  // gone before completing. The task still runs and is deleted.
  done.reset();
  gate.Open();
  ASSERT_TRUE(WaitUntilUi([&] { return record.deleted == 1; }));
  EXPECT_EQ(record.ran, 1);
  (void)results;  // freed with the callback; a call would have touched it (ASan)
}

TEST_F(TaskPoolTest, ACompletionDroppedWithItsHomeStillDeletesTheAction) {
  Record record;
  Completions done;
  auto* home = new QObject;
  // Makes `home` the receiver of completions for this test; the next SetUp goes back to none.
  UITaskAction_Init(home, 1, 1800000, 17, 5000);
  UITaskAction_AddTask(new TestTask(record), &done);
  UITaskAction_ClearTask(true);  // ran, its completion posted to `home`
  EXPECT_EQ(record.ran, 1);
  // The work is done, but no events have been processed, so the posted completion still keeps the
  // action alive.
  EXPECT_EQ(record.deleted, 0);
  delete home;  // removes the posted completion unrun
  EXPECT_EQ(record.deleted, 1);
  QCoreApplication::processEvents();
  EXPECT_TRUE(done.results.empty());
}

TEST_F(TaskPoolTest, HigherPriorityRunsFirst) {
  Record record;
  Gate gate;
  std::vector<int> order;
  struct Ordered : qTaskCallBack {
    explicit Ordered(std::vector<int>& o) : order(o) {}
    void OnTaskFinish(qTaskAction* action) override { order.push_back(static_cast<TestTask*>(action)->result); }
    std::vector<int>& order;
  } done(order);
  // Replaces the work without passing a gate or counting a run; the number is what the callback
  // records.
  struct Numbered : TestTask {
    Numbered(Record& r, int n) : TestTask(r), n(n) {}
    void doTask() override { result = n; }
    int n;
  };
  // Occupies the worker while the next two are queued, so the order comes from priority: 2 was
  // added last, but with 5 against 0 it runs first. This task has no callback and leaves no entry
  // in `order`.
  UITaskAction_AddTask(new TestTask(record, &gate), nullptr);
  UITaskAction_AddTask(new Numbered(record, 1), &done, 0);
  UITaskAction_AddTask(new Numbered(record, 2), &done, 5);
  gate.Open();
  ASSERT_TRUE(WaitUntilUi([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

// The ActionPool counterpart of TestTask. The run is counted before the throw, so a throwing
// action still shows up in `ran`.
class PoolAction : public AsyncAction {
 public:
  PoolAction(Record& record, Gate* gate = nullptr, bool doThrow = false)
      : m_record(record), m_gate(gate), m_throw(doThrow) {}
  ~PoolAction() override { ++m_record.deleted; }
  void DoWork() override {
    if (m_gate) m_gate->Pass();
    ++m_record.ran;
    if (m_throw) throw std::runtime_error("boom");
  }

 private:
  Record& m_record;
  Gate* m_gate;
  bool m_throw;
};

// A process that exits while a pooled task still runs: the pool waits for
// the task before its own settings and home object go, which the task reads
// as it finishes (the sanitizer build tells a read of freed memory).
TEST(TaskPoolExitTest, ATaskRunningAtExitEndsBeforeThePoolGoes) {
  QProcess child;
  // Sanitizer reports go to standard error, so both streams are merged for the search below.
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QStringLiteral(MARLUI_TASK_EXIT_CHILD), QStringList());
  ASSERT_TRUE(child.waitForFinished(30000));
  const QByteArray output = child.readAll();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
  EXPECT_EQ(child.exitCode(), 0) << output.constData();
  EXPECT_FALSE(output.contains("Sanitizer")) << output.constData();
}

TEST(ActionPoolTest, RunsOwnsAndDeletesOnItsThread) {
  Record record;
  ActionPool pool(nullptr, 2);
  // Only the address of this variable marks the group; its value does not matter.
  int groupA = 0;
  const int first = pool.Start(new PoolAction(record), 0, &groupA);
  const int second = pool.Start(new PoolAction(record, nullptr, true), 0, &groupA);
  EXPECT_GT(first, 0);
  EXPECT_GT(second, first);
  // A null action is refused with -1, which cannot be mistaken for a real number, as those are
  // above zero.
  EXPECT_EQ(pool.Start(nullptr, 0, &groupA), -1);
  ASSERT_TRUE(WaitUntilUi([&] { return record.deleted == 2; }));
  EXPECT_EQ(record.ran, 2) << "a throwing action is contained";
  EXPECT_EQ(pool.PendingCount(), 0);

  auto* twice = new PoolAction(record);
  ActionPool other;
  ASSERT_GT(pool.Start(twice, 0, &groupA), 0);
  EXPECT_EQ(other.Start(twice, 0, &groupA), -1) << "one pool per action";
  ASSERT_TRUE(WaitUntilUi([&] { return record.deleted == 3; }));
}

TEST(ActionPoolTest, CancelDropsQueuedAsksRunningAndKeepsOtherGroups) {
  Record record;
  Gate gate;
  ActionPool pool(nullptr, 1);
  int groupA = 0, groupB = 0;
  // Stays in its work until it sees the cancel request, then counts its run. A request alone does
  // not stop a running action.
  struct Waiting : PoolAction {
    using PoolAction::PoolAction;
    void DoWork() override {
      started = true;
      while (!IsCanceled() && !released) QThread::yieldCurrentThread();
      PoolAction::DoWork();
    }
    std::atomic<bool> started{false}, released{false};
  };
  auto* running = new Waiting(record);
  const int runningId = pool.Start(running, 0, &groupA);
  // Without this wait the first action might still be queued and be dropped by the group cancel
  // instead of being asked to stop.
  ASSERT_TRUE(WaitUntilUi([&] { return running->started.load(); }));
  const int queuedA = pool.Start(new PoolAction(record), 0, &groupA);
  const int queuedB = pool.Start(new PoolAction(record, &gate), 0, &groupB);
  pool.Cancel(queuedB, false, &groupA);
  // The count includes the running action: running, queuedA and queuedB make 3. Dropping queuedA
  // leaves 2, and ending group A leaves only queuedB, which the gate holds in place while that is
  // checked.
  EXPECT_EQ(pool.PendingCount(), 3) << "another group's number cancels nothing";
  pool.Cancel(queuedA, false, &groupA);
  EXPECT_EQ(pool.PendingCount(), 2);
  pool.CancelGroup(&groupA, true);
  EXPECT_EQ(pool.PendingCount(), 1) << "the running action was asked and waited for";
  EXPECT_EQ(runningId, 1);
  gate.Open();
  ASSERT_TRUE(WaitUntilUi([&] { return record.deleted == 3; }));
  EXPECT_EQ(record.ran, 2) << "the dropped one never ran";
}

TEST(ActionPoolTest, DestructionCancelsAndWaits) {
  Record record;
  Gate gate;
  {
    ActionPool pool(nullptr, 1);
    int group = 0;
    pool.Start(new PoolAction(record, &gate), 0, &group);
    pool.Start(new PoolAction(record), 0, &group);
    // Opened before the pool's destructor runs, which would otherwise wait for the gate to time
    // out. Whether the second action ran is left open; only its deletion is required.
    gate.Open();
  }
  EXPECT_EQ(record.deleted, 2) << "nothing leaks past the pool";
}

}  // namespace
