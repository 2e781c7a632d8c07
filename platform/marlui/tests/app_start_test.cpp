/*
 * Checks two start-up helpers, with calls from the test thread and from worker threads. One turns
 * a series of readiness reports into a single change signal on the UI thread; the other signals
 * once when registration has ended and the last registered task is done. Both are shared
 * instances, so their state carries over from step to step and the signal counts add up.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <memory>

#include "beamora/testing/ui.h"
#include "marlui/app_start_helpers.h"

namespace {

using beamora::testing::StaysFalse;
using beamora::testing::WaitUntilUi;
using namespace std::chrono_literals;

void Pump() { QCoreApplication::processEvents(); }

TEST(AppStartTest, ReadinessFromAnotherThreadBecomesOneSignalOnTheUiThread) {
  AppDataReadyHandler* handler = AppDataReadyHandler::GetInstance();
  std::vector<std::pair<bool, QString>> changes;
  bool wrongThread = false;
  QObject context;
  QObject::connect(handler, &AppDataReadyHandler::SigDataReadyStateChange, &context, [&](bool ready, QString m) {
    wrongThread |= QThread::currentThread() != context.thread();
    changes.emplace_back(ready, m);
  });
  // Of these four reports only the second may show up as a change: the first reports no readiness,
  // the third repeats the state, and the failure comes after readiness was reached.
  std::unique_ptr<QThread> framework(QThread::create([handler] {
    emit handler->SigSetDataReady(false, false, "");
    emit handler->SigSetDataReady(true, false, "started");
    emit handler->SigSetDataReady(true, false, "again");
    emit handler->SigSetDataReady(false, true, "late failure");
  }));
  framework->start();
  // This wait runs no event loop, so anything queued for this thread arrives in WaitUntilUi below.
  ASSERT_TRUE(framework->wait(5000));
  ASSERT_TRUE(WaitUntilUi([&] { return !changes.empty(); }));
  // Pumps events for another 50 ms, so that a surplus signal gets the chance to arrive.
  EXPECT_TRUE(StaysFalse([&] { return changes.size() > 1; }, 50ms, Pump));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].first);
  EXPECT_EQ(changes[0].second, "started");
  EXPECT_FALSE(wrongThread);
  EXPECT_TRUE(handler->IsReady());
}

TEST(AppStartTest, AllTasksDoneOnceWhenRegistrationEndedAndTheLastTaskEnds) {
  ThreadAndProcessHelper* helper = ThreadAndProcessHelper::Instance();
  QSignalSpy done(helper, &ThreadAndProcessHelper::SigAllTaskDone);

  ThreadAndProcessHelper::StartRegister();
  ThreadAndProcessHelper::FinishRegister();
  EXPECT_EQ(done.count(), 1) << "no tasks: done at once";
  EXPECT_TRUE(ThreadAndProcessHelper::IsAllTaskFinish());

  ThreadAndProcessHelper::StartRegister();
  ThreadAndProcessHelper::RegisterTask("profile");
  ThreadAndProcessHelper::RegisterTask("oem");
  // A task may end while registration is still open; "oem" is left, so the round is not finished.
  ThreadAndProcessHelper::TaskDone("profile");
  EXPECT_FALSE(ThreadAndProcessHelper::IsAllTaskFinish());
  ThreadAndProcessHelper::FinishRegister();
  // Still the one signal of the empty round above.
  EXPECT_EQ(done.count(), 1);
  std::unique_ptr<QThread> worker(QThread::create([] { ThreadAndProcessHelper::TaskDone("oem"); }));
  worker->start();
  ASSERT_TRUE(worker->wait(5000));
  // QSignalSpy records in the emitting thread, so the second signal is counted without running an
  // event loop.
  EXPECT_EQ(done.count(), 2);
  EXPECT_TRUE(ThreadAndProcessHelper::IsAllTaskFinish());
  ThreadAndProcessHelper::TaskDone("oem");
  EXPECT_EQ(done.count(), 2) << "once per registration";
}

}  // namespace
