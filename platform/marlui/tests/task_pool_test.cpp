#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "beamora/testing/ui.h"
#include "marlui/ui_task_action.h"

namespace {

using beamora::testing::StaysFalse;
using beamora::testing::WaitUntilUi;
using namespace std::chrono_literals;

// Held shut until opened; lets a test keep a worker busy without sleeping.
struct Gate {
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 10s, [&] { return open; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
};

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
    onUiThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
    results.push_back(static_cast<TestTask*>(action)->result);
  }
  std::vector<int> results;
  bool onUiThread = true;
};

class TaskPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { UITaskAction_Init(nullptr, 1, 1800000, 17, 5000); }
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
  ASSERT_TRUE(WaitUntilUi([&] { return record.deleted == 5; }));
  EXPECT_EQ(record.ran, 5);
  EXPECT_FALSE(record.ranOnUiThread);
  EXPECT_EQ(done.results, (std::vector<int>{42, 42, 42, 42})) << "a throwing task completes too";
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
  done.reset();
  gate.Open();
  ASSERT_TRUE(WaitUntilUi([&] { return record.deleted == 1; }));
  EXPECT_EQ(record.ran, 1);
  (void)results;  // freed with the callback; a call would have touched it (ASan)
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
  struct Numbered : TestTask {
    Numbered(Record& r, int n) : TestTask(r), n(n) {}
    void doTask() override { result = n; }
    int n;
  };
  UITaskAction_AddTask(new TestTask(record, &gate), nullptr);
  UITaskAction_AddTask(new Numbered(record, 1), &done, 0);
  UITaskAction_AddTask(new Numbered(record, 2), &done, 5);
  gate.Open();
  ASSERT_TRUE(WaitUntilUi([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

}  // namespace
