/*
 * Tests the delivery rules of the event bus. A handler is subscribed to a topic together with a
 * context object, and the thread of that context decides whether a dispatch runs the handler
 * directly or through the event loop. The bus is shared by the whole process, so each test uses
 * topic names of its own.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

#include "beamora/testing/ui.h"
#include "marlui/zx_event_bus.h"

namespace {

using beamora::testing::WaitUntilUi;
using ZXEventBus::Event;
using ZXEventBus::EventBus;

void Dispatch(const QString& topic, const QVariant& parameter) {
  Event event(topic);
  event.setParameter(parameter);
  event.dispatch();
}

TEST(EventBusTest, SameThreadIsDirectAndInSubscriptionOrder) {
  QObject context;
  std::vector<QString> seen;
  EventBus::getInstance()->subscribeEvt("bus.direct", &context, [&](const Event& e) {
    seen.push_back("a" + e.getParameter().toString());
  });
  EventBus::getInstance()->subscribeEvt("bus.direct", &context, [&](const Event& e) {
    seen.push_back("b" + e.getParameter().toString());
  });
  EventBus::getInstance()->subscribeEvt("bus.other", &context, [&](const Event&) { seen.push_back("other"); });
  // Dispatched from the context's own thread, so both handlers have run by the time it returns:
  // "a1" and "b1" come before the second dispatch starts.
  Dispatch("bus.direct", 1);
  Dispatch("bus.direct", 2);
  EXPECT_EQ(seen, (std::vector<QString>{"a1", "b1", "a2", "b2"}));
}

TEST(EventBusTest, QueuedSubscriptionWaitsForTheEventLoop) {
  QObject context;
  std::vector<QString> seen;
  // The trailing true asks for queued delivery even within one thread. This handler subscribes
  // first yet runs last, which shows that it was the queue that held it back.
  EventBus::getInstance()->subscribeEvt("bus.queued", &context, [&](const Event&) { seen.push_back("queued"); }, true);
  EventBus::getInstance()->subscribeEvt("bus.queued", &context, [&](const Event&) { seen.push_back("direct"); });
  Dispatch("bus.queued", 1);
  EXPECT_EQ(seen, std::vector<QString>{"direct"});
  ASSERT_TRUE(beamora::testing::WaitUntilUi([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen.back(), "queued");
}

TEST(EventBusTest, OtherThreadDeliversOnContextThreadInOrder) {
  QObject context;
  std::vector<int> seen;
  bool wrongThread = false;
  EventBus::getInstance()->subscribeEvt("bus.cross", &context, [&](const Event& e) {
    // The flag and the vector need no lock as long as the handler runs in this thread, which is
    // what the flag checks.
    wrongThread |= QThread::currentThread() != context.thread();
    seen.push_back(e.getParameter().toInt());
  });
  std::unique_ptr<QThread> sender(QThread::create([] {
    // The test thread is blocked in wait meanwhile, so deliveries pile up and the order check
    // covers the queue.
    for (int i = 0; i < 100; ++i) Dispatch("bus.cross", i);
  }));
  sender->start();
  ASSERT_TRUE(sender->wait(5000));
  ASSERT_TRUE(WaitUntilUi([&] { return seen.size() == 100; }));
  EXPECT_FALSE(wrongThread);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(EventBusTest, DestroyedContextEndsSubscriptionAndDropsQueuedEvents) {
  std::atomic<int> calls{0};
  // On the heap, so that it can be destroyed in the middle of the test.
  auto context = std::make_unique<QObject>();
  EventBus::getInstance()->subscribeEvt("bus.gone", context.get(), [&](const Event&) { ++calls; });
  EXPECT_EQ(EventBus::getInstance()->subscriberCount("bus.gone"), 1);

  // Queued from another thread, then the context goes before the loop runs.
  std::unique_ptr<QThread> sender(QThread::create([] { Dispatch("bus.gone", 0); }));
  sender->start();
  ASSERT_TRUE(sender->wait(5000));
  // Destroying the context has two effects to check: the subscription goes, taking the count from
  // 1 to 0, and the delivery already queued is dropped.
  context.reset();
  EXPECT_EQ(EventBus::getInstance()->subscriberCount("bus.gone"), 0);
  // From this thread the delivery would be direct, so a leftover subscription would raise calls at
  // once.
  Dispatch("bus.gone", 1);
  // Gives the event queued earlier its chance to run.
  QCoreApplication::processEvents();
  EXPECT_EQ(calls.load(), 0);
}

TEST(EventBusTest, ThrowingHandlerDoesNotStopTheOthers) {
  QObject context;
  int after = 0;
  EventBus::getInstance()->subscribeEvt("bus.throw", &context, [](const Event&) { throw std::runtime_error("boom"); });
  // Subscribed after the throwing handler and therefore run after it; an exception that ended the
  // dispatch would leave after at 0.
  EventBus::getInstance()->subscribeEvt("bus.throw", &context, [&](const Event&) { ++after; });
  Dispatch("bus.throw", {});
  EXPECT_EQ(after, 1);
}

}  // namespace
