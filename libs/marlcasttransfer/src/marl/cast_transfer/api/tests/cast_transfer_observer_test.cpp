// Observer registration and delivery over the scripted module's signal
// groups, and the virtual slot order of the observer interfaces.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/wait.h"
#include "fake_cast_transfer.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer_api.h"
#include "marl/cast_transfer/cast_transfer_observer.h"
#include "marl/cast_transfer/cast_transfer_sync_api.h"

namespace marl::cast_transfer::api_test {
namespace {

using namespace std::chrono_literals;
using base::threading::Fiber;

using client_api::test::Slot;

// Pins the order of the virtual functions. Callers compiled against the interface reach an
// operation by its slot, so inserting one in the middle or reordering them would send such callers
// to the wrong function.
TEST(CastTransferObserverSlots, OperationsOccupyTheSlotsOfTheirMembersFromZero) {
  EXPECT_EQ(Slot(&UcpEventObserver::onUsbKeyAuth), 0);
  EXPECT_EQ(Slot(&UcpEventObserver::onOpen), 1);
  EXPECT_EQ(Slot(&UcpEventObserver::onReconnect), 2);
  EXPECT_EQ(Slot(&UcpEventObserver::onClose), 3);
  EXPECT_EQ(Slot(&UcpEventObserver::onRecvData), 4);
  EXPECT_EQ(Slot(&UcpEventObserver::onRecvDataFromServer), 5);
  EXPECT_EQ(Slot(&UcpEventObserver::onVnetEvent), 6);
  EXPECT_EQ(Slot(&UcpEventObserver::onWaitingHostCheck), 7);
  EXPECT_EQ(Slot(&UcpEventObserver::onAuthError), 8);
  EXPECT_EQ(Slot(&UcpEventObserver::onClientClose), 9);
  EXPECT_EQ(Slot(&UcpEventObserver::onClientReconnect), 10);
  EXPECT_EQ(Slot(&TransportObserver::onRecvData), 0);
  EXPECT_EQ(Slot(&TransportObserver::onVideoStpEvent), 1);
  EXPECT_EQ(Slot(&TransportObserver::onVideoStpFrame), 2);
  EXPECT_EQ(Slot(&TransportObserver::onConnectStatusChanged), 3);
  EXPECT_EQ(Slot(&DiscoveryObserver::onDeviceDiscoveryFinish), 0);
  EXPECT_EQ(Slot(&DiscoveryObserver::onDeviceInfoUpdate), 1);
  EXPECT_EQ(Slot(&DiscoveryObserver::onDeviceDiscoveryInfoUpdate), 2);
  EXPECT_EQ(Slot(&GadgetObserver::onSystemEvent), 0);
  EXPECT_EQ(Slot(&GadgetObserver::onNetworkEvent), 1);
  EXPECT_EQ(Slot(&GadgetObserver::onKeypadEvent), 2);
  // A virtual destructor would take up slots of its own in the table. Without one, an observer
  // must not be deleted through an interface pointer, and the protected destructor makes the
  // compiler refuse that.
  EXPECT_FALSE(std::has_virtual_destructor_v<UcpEventObserver>);
  EXPECT_FALSE(std::is_destructible_v<GadgetObserver>);  // protected
}

// What reached an observer: the event's name, a text of its arguments and
// whether it ran on the callback executor.
struct Delivery {
  std::string event;
  std::string arguments;
  bool onCallbackExecutor = false;
};

// Collects deliveries from whatever thread they arrive on and lets the test thread wait for a
// number of them. The mutex covers the list; the reference thread id is set in SetUp, before
// events are raised.
class Journal {
 public:
  void Add(std::string event, std::string arguments) {
    std::lock_guard lock(m_mutex);
    // The thread is checked here, inside the observer's own call, because only then is the current
    // thread the one that delivered the event.
    m_deliveries.push_back({std::move(event), std::move(arguments), OnCallbackThread()});
    m_cv.notify_all();
  }
  // Returns false when the limit passes first. The condition is "at least count", so a test that
  // wants an exact number drains the callback executor and then compares the size.
  bool WaitCount(std::size_t count, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return m_deliveries.size() >= count; });
  }
  // Returns a copy, so a test can go through it while further deliveries are added.
  std::vector<Delivery> All() {
    std::lock_guard lock(m_mutex);
    return m_deliveries;
  }

  static void SetCallbackThread(std::thread::id id) { CallbackThread() = id; }

 private:
  // Until SetCallbackThread is called this is the default id, which belongs to no running thread,
  // so deliveries would be marked as not on the callback executor.
  static std::thread::id& CallbackThread() {
    static std::thread::id id;
    return id;
  }
  static bool OnCallbackThread() { return std::this_thread::get_id() == CallbackThread(); }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Delivery> m_deliveries;
};

// Writes each event to the journal as name and arguments joined by commas, so that a test can
// compare whole deliveries as text. The journal is held by reference and has to outlive the
// recorder.
class UcpRecorder final : public UcpEventObserver {
 public:
  explicit UcpRecorder(Journal& journal) : m_journal(journal) {}
  // Replaceable per test, to answer differently, block or throw. The default builds the answer
  // from the message, so data "nonce" gives "key-for-nonce".
  std::function<std::string(const UcpMessageInfo&)> usbKeyAnswer = [](const UcpMessageInfo& info) {
    return "key-for-" + info.data;
  };

  std::string onUsbKeyAuth(const UcpMessageInfo& info) override {
    m_journal.Add("onUsbKeyAuth", info.data);
    // Called after the journal entry, so the delivery is on record even when the answer blocks or
    // throws.
    return usbKeyAnswer(info);
  }
  void onOpen(int id, long long handle) override { m_journal.Add("onOpen", fmt::format("{},{}", id, handle)); }
  void onReconnect(long long handle) override { m_journal.Add("onReconnect", std::to_string(handle)); }
  void onClose(long long handle) override { m_journal.Add("onClose", std::to_string(handle)); }
  void onRecvData(long long handle, const UcpMessageInfo& info) override {
    m_journal.Add("onRecvData", fmt::format("{},{},{},{}", handle, info.data, info.url, info.reqid));
  }
  void onRecvDataFromServer(int id, const UcpMessageInfo& info) override {
    m_journal.Add("onRecvDataFromServer", fmt::format("{},{}", id, info.url));
  }
  void onVnetEvent(VnetEvent event, const DpxVnetInfo& info) override {
    m_journal.Add("onVnetEvent", fmt::format("{},{}", static_cast<int>(event), info.devName));
  }
  void onWaitingHostCheck(int id) override { m_journal.Add("onWaitingHostCheck", std::to_string(id)); }
  void onAuthError(int id, ErrorType error) override {
    m_journal.Add("onAuthError", fmt::format("{},{}", id, static_cast<int>(error)));
  }
  void onClientClose(int id) override { m_journal.Add("onClientClose", std::to_string(id)); }
  void onClientReconnect(int id) override { m_journal.Add("onClientReconnect", std::to_string(id)); }

 private:
  Journal& m_journal;
};

class TransportRecorder final : public TransportObserver {
 public:
  explicit TransportRecorder(Journal& journal) : m_journal(journal) {}
  // A hook that runs inside the delivery, with which a test can hold or fail the observer. The
  // default does nothing.
  std::function<void()> onData = [] {};

  void onRecvData(int id, const std::vector<int8_t>& data) override {
    // Records the size and not the content: three bytes on channel 4 become "4,3".
    m_journal.Add("onRecvData", fmt::format("{},{}", id, data.size()));
    onData();
  }
  void onVideoStpEvent(int id, StpEvent event, const StpEventInfo& info) override {
    m_journal.Add("onVideoStpEvent", fmt::format("{},{},{}", id, static_cast<int>(event), info.bps));
  }
  void onVideoStpFrame(int id, const StpFrame& frame) override {
    m_journal.Add("onVideoStpFrame", fmt::format("{},{}", id, frame.width));
  }
  void onConnectStatusChanged(int id, ConnectStatus status) override {
    m_journal.Add("onConnectStatusChanged", fmt::format("{},{}", id, static_cast<int>(status)));
  }

 private:
  Journal& m_journal;
};

// Overrides the first two operations only, as the application's does.
class DiscoveryRecorder final : public DiscoveryObserver {
 public:
  explicit DiscoveryRecorder(Journal& journal) : m_journal(journal) {}
  void onDeviceDiscoveryFinish(int code, const std::string& message) override {
    m_journal.Add("onDeviceDiscoveryFinish", fmt::format("{},{}", code, message));
  }
  void onDeviceInfoUpdate() override { m_journal.Add("onDeviceInfoUpdate", ""); }

 private:
  Journal& m_journal;
};

class GadgetRecorder final : public GadgetObserver {
 public:
  explicit GadgetRecorder(Journal& journal) : m_journal(journal) {}
  void onSystemEvent(const GadgetEventSysData& data) override {
    m_journal.Add("onSystemEvent", std::to_string(static_cast<int>(data.eEventType)));
  }
  void onNetworkEvent(const GadgetEventNetData& data) override {
    m_journal.Add("onNetworkEvent", fmt::format("{},{}", data.iParam, data.iBandwidth));
  }
  void onKeypadEvent(const GadgetEventKeypadData& data) override {
    m_journal.Add("onKeypadEvent", std::to_string(data.iValue));
  }

 private:
  Journal& m_journal;
};

// Files a scripted module with the module manager for each test. Tests raise events directly on
// the module's signals and read from the journal what the observers received.
class CastTransferObserverTest : public ::testing::Test {
 protected:
  // Runs a small task on the callback executor to learn its thread id, against which the journal
  // then judges deliveries.
  void SetUp() override {
    Journal::SetCallbackThread(
        Fiber::Sync([] { return std::this_thread::get_id(); }, Fiber::GetCallbackExecutor(), "test"));
  }
  void TearDown() override {
    // The wait limit and the log level outlast a single test, so they are set back here for the
    // tests that raised or lowered them.
    detail::SetSyncObserverWaitLimit(std::chrono::nanoseconds(0));
    base::log::LogManager::SetLevel(base::log::Level::kInfo);
    // Lets queued deliveries run out while the journal still exists, since the recorders refer to
    // it and the fixture's members are destroyed after TearDown.
    Drain(Fiber::GetCallbackExecutor());
  }

  UcpEventSignals& Ucp() { return m_fake->GetUcpEventSignals(); }
  TransportSignals& Transport() { return m_fake->GetTransportSignals(); }

  // Declared before m_registered, which is built from it; members are destroyed in reverse, so the
  // registration goes before the module.
  std::shared_ptr<FakeCastTransfer> m_fake = std::make_shared<FakeCastTransfer>();
  RegisteredModule m_registered{m_fake};
  Journal m_journal;
};

// Raises 19 events and expects 18 entries, in the order of raising. The two operations on which
// the raiser waits, onUsbKeyAuth and the transport's onRecvData, are left out here and have tests
// of their own.
TEST_F(CastTransferObserverTest, EveryAsynchronousEventReachesItsObserverOnTheCallbackExecutor) {
  auto ucp = std::make_shared<UcpRecorder>(m_journal);
  auto transport = std::make_shared<TransportRecorder>(m_journal);
  auto discovery = std::make_shared<DiscoveryRecorder>(m_journal);
  auto gadget = std::make_shared<GadgetRecorder>(m_journal);
  AddUcpEventObserver(ucp);
  AddTransportObserver(transport);
  AddDiscoveryObserver(discovery);
  AddGadgetObserver(gadget);

  auto& u = Ucp();
  // 1LL << 33 is 8589934592, beyond 32 bits, so a handle cut to int on its way to the observer
  // would change the recorded text.
  u.onOpen(3, 1LL << 33);
  u.onReconnect(5LL);
  u.onClose(6LL);
  u.onRecvData(7LL, UcpMessageInfo{"body", "/path", "r1"});
  u.onRecvDataFromServer(8, UcpMessageInfo{"b", "/from", ""});
  DpxVnetInfo vnet;
  vnet.devName = "vnet0";
  u.onVnetEvent(VnetEvent::AddressChanged, vnet);
  u.onWaitingHostCheck(9);
  // The cast supplies a known number for the comparison: the recorder writes the error back as an
  // int, giving "10,3".
  u.onAuthError(10, static_cast<ErrorType>(3));
  u.onClientClose(11);
  u.onClientReconnect(12);
  auto& t = Transport();
  t.onVideoStpEvent(13, static_cast<StpEvent>(3), StpEventInfo{800, 5});
  StpFrame frame;
  frame.width = 640;
  t.onVideoStpFrame(14, frame);
  t.onConnectStatusChanged(15, static_cast<ConnectStatus>(2));
  auto& d = m_fake->GetDiscoverySignals();
  d.onDeviceDiscoveryFinish(900408, "Discovery timeout");
  d.onDeviceInfoUpdate();
  // DiscoveryRecorder does not override this operation, so the event must pass without an entry
  // and without trouble.
  d.onDeviceDiscoveryInfoUpdate(std::vector<DeviceDiscoveryInfo>{{}});  // inherited empty operation
  auto& g = m_fake->GetGadgetSignals();
  GadgetEventSysData system;
  system.eEventType = static_cast<GadgetEventType>(3);
  g.onSystemEvent(system);
  g.onNetworkEvent(GadgetEventNetData{static_cast<GadgetEventType>(11), 1, 100});
  g.onKeypadEvent(GadgetEventKeypadData{0, 0, 1});

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"onOpen", "3,8589934592"},
      {"onReconnect", "5"},
      {"onClose", "6"},
      {"onRecvData", "7,body,/path,r1"},
      {"onRecvDataFromServer", "8,/from"},
      {"onVnetEvent", fmt::format("{},vnet0", static_cast<int>(VnetEvent::AddressChanged))},
      {"onWaitingHostCheck", "9"},
      {"onAuthError", "10,3"},
      {"onClientClose", "11"},
      {"onClientReconnect", "12"},
      {"onVideoStpEvent", "13,3,800"},
      {"onVideoStpFrame", "14,640"},
      {"onConnectStatusChanged", "15,2"},
      {"onDeviceDiscoveryFinish", "900408,Discovery timeout"},
      {"onDeviceInfoUpdate", ""},
      {"onSystemEvent", "3"},
      {"onNetworkEvent", "1,100"},
      {"onKeypadEvent", "1"},
  };
  // Fatal on failure, because the loop below indexes both lists by the same position.
  ASSERT_TRUE(m_journal.WaitCount(expected.size()));
  // WaitCount is satisfied by 18 or more; draining first lets a surplus delivery arrive, which the
  // size check then catches.
  Drain(Fiber::GetCallbackExecutor());
  auto all = m_journal.All();
  ASSERT_EQ(all.size(), expected.size());
  // Comparing by position also proves that events of different groups keep their order on the
  // callback executor.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(all[i].event, expected[i].first);
    EXPECT_EQ(all[i].arguments, expected[i].second);
    EXPECT_TRUE(all[i].onCallbackExecutor);
  }

  RemoveUcpEventObserver(ucp);
  RemoveTransportObserver(transport);
  RemoveDiscoveryObserver(discovery);
  RemoveGadgetObserver(gadget);
  // The sizes are unsigned, so a sum of 0 means that each sampled signal is empty. The samples
  // come from all four groups, and include the two synchronous operations.
  EXPECT_EQ(u.onOpen.Size() + u.onUsbKeyAuth.Size() + t.onRecvData.Size() + t.onVideoStpFrame.Size() +
                d.onDeviceDiscoveryFinish.Size() + g.onKeypadEvent.Size(),
            0u);
}

TEST_F(CastTransferObserverTest, DeadObserverIsSkippedAndExpiredRegistrationConnectsNothing) {
  // Presumes that the add, remove and gone-observer lines are written at debug level, which the
  // kInfo level restored by TearDown would hide.
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  LogCapture log;
  {
    // The temporary shared_ptr dies at the end of this statement, so the weak_ptr is already
    // expired when it is registered.
    std::weak_ptr<UcpEventObserver> expired = std::make_shared<UcpRecorder>(m_journal);
    AddUcpEventObserver(expired);
    EXPECT_EQ(log.Count({"[marl.cast_transfer]", "addObserver, observer=[0x0]"}), 1);
    // Adding an expired observer leaves no dead connection behind; the call is logged with address
    // 0x0 and connects nothing.
    EXPECT_EQ(Ucp().onOpen.Size(), 0u);
    RemoveUcpEventObserver(expired);
    EXPECT_EQ(log.Count({"removeObserver, observer=[0x0]"}), 1);
  }

  auto observer = std::make_shared<UcpRecorder>(m_journal);
  AddUcpEventObserver(observer);
  EXPECT_EQ(log.Count({"addObserver, observer=[" + fmt::format("{}", fmt::ptr(observer.get())) + "]"}), 1);
  // The registration holds no ownership, so this destroys the observer while its connection is
  // still in place.
  observer.reset();
  // The event is raised without waiting, and that the observer is gone is found out when the
  // delivery runs, hence WaitFor on the log.
  Ucp().onOpen(1, 2LL);
  EXPECT_TRUE(log.WaitFor({"[marl.base.threading]", "Async observer nullptr:[UcpEventObserver.onOpen]"}));
  // The gone USB-key observer answers empty without a word (transport data
  // of a gone observer is logged, see TransportDataHoldsTheReceiver...).
  EXPECT_EQ(Ucp().onUsbKeyAuth(UcpMessageInfo{"k", "", ""}), std::vector<std::string>{""});
  EXPECT_EQ(log.Count({"Sync observer nullptr:"}), 0);
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_TRUE(m_journal.All().empty());
}

TEST_F(CastTransferObserverTest, DoubleAddDeliversTwiceAndOneRemoveClearsBoth) {
  auto observer = std::make_shared<UcpRecorder>(m_journal);
  AddUcpEventObserver(observer);
  AddUcpEventObserver(observer);
  EXPECT_EQ(Ucp().onUsbKeyAuth.Size(), 2u);
  // onUsbKeyAuth and onClientReconnect are the first and last operation of the interface, so the
  // pair shows that an add connects the group from end to end.
  EXPECT_EQ(Ucp().onClientReconnect.Size(), 2u);
  Ucp().onClose(4LL);
  ASSERT_TRUE(m_journal.WaitCount(2));

  // A single remove has to undo both adds. If it removed one connection, the sizes below would be
  // 1 and the second onClose would add a third entry.
  RemoveUcpEventObserver(observer);
  EXPECT_EQ(Ucp().onUsbKeyAuth.Size(), 0u);
  EXPECT_EQ(Ucp().onOpen.Size(), 0u);
  EXPECT_EQ(Ucp().onClientReconnect.Size(), 0u);
  // Raised after the removal; the drain gives a stray delivery time to arrive before the count is
  // compared with the earlier 2.
  Ucp().onClose(5LL);
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(m_journal.All().size(), 2u);
}

// One object observing two groups: removal from one leaves the other.
class BothRecorder final : public UcpEventObserver, public TransportObserver {
 public:
  explicit BothRecorder(Journal& journal) : m_journal(journal) {}
  void onClose(long long handle) override { m_journal.Add("ucp.onClose", std::to_string(handle)); }
  void onConnectStatusChanged(int id, ConnectStatus) override {
    m_journal.Add("transport.onConnectStatusChanged", std::to_string(id));
  }

 private:
  Journal& m_journal;
};

TEST_F(CastTransferObserverTest, GroupsKeepSeparateRegistrations) {
  auto both = std::make_shared<BothRecorder>(m_journal);
  // The casts pick the base through which the object is registered, since each group identifies
  // its observers by its own interface.
  AddUcpEventObserver(std::static_pointer_cast<UcpEventObserver>(both));
  AddTransportObserver(std::static_pointer_cast<TransportObserver>(both));
  RemoveUcpEventObserver(std::static_pointer_cast<UcpEventObserver>(both));
  // No longer registered in this group, so this event must leave no entry; the single entry
  // expected below comes from the transport group.
  Ucp().onClose(1LL);
  Transport().onConnectStatusChanged(2, static_cast<ConnectStatus>(3));
  ASSERT_TRUE(m_journal.WaitCount(1));
  Drain(Fiber::GetCallbackExecutor());
  auto all = m_journal.All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].event, "transport.onConnectStatusChanged");
  RemoveTransportObserver(std::static_pointer_cast<TransportObserver>(both));
  EXPECT_EQ(Transport().onConnectStatusChanged.Size(), 0u);
}

// The raise blocks until the observers have answered and returns their answers in the order of
// registration.
TEST_F(CastTransferObserverTest, UsbKeyAuthWaitsForTheFirstObserversAnswer) {
  auto first = std::make_shared<UcpRecorder>(m_journal);
  auto second = std::make_shared<UcpRecorder>(m_journal);
  second->usbKeyAnswer = [](const UcpMessageInfo&) { return std::string("second"); };
  AddUcpEventObserver(first);
  AddUcpEventObserver(second);
  // Raised on the test thread while the observers run on the callback executor. With data "nonce"
  // the first answers "key-for-nonce" and the second its fixed text.
  auto answers = Ucp().onUsbKeyAuth(UcpMessageInfo{"nonce", "/usbkey", "7"});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], "key-for-nonce");
  EXPECT_EQ(answers[1], "second");
  // No WaitCount is needed here, as the entries are made before the answers are given.
  auto all = m_journal.All();  // both answered before the raise returned
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].onCallbackExecutor);
  EXPECT_TRUE(all[1].onCallbackExecutor);
  RemoveUcpEventObserver(first);
  RemoveUcpEventObserver(second);
}

// Raiser and observer need the same executor here. If the raise blocked its thread, the observer
// could not run there and the answer would not come, so the raise has to suspend its fiber.
TEST_F(CastTransferObserverTest, UsbKeyAuthRaisedOnTheCallbackExecutorSuspendsInsteadOfBlocking) {
  auto observer = std::make_shared<UcpRecorder>(m_journal);
  AddUcpEventObserver(observer);
  const auto start = std::chrono::steady_clock::now();
  auto answers = Fiber::Sync([this] { return Ucp().onUsbKeyAuth(UcpMessageInfo{"x", "", ""}); },
                             Fiber::GetCallbackExecutor(), "test.raise");
  EXPECT_EQ(answers, std::vector<std::string>{"key-for-x"});
  // Separates a direct answer from one that came about after some wait limit ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  RemoveUcpEventObserver(observer);
}

TEST_F(CastTransferObserverTest, UsbKeyAuthOfAStuckObserverIsEmptyAfterTheBound) {
  // Short enough for a quick test and far below the 5 s for which the observer holds out.
  detail::SetSyncObserverWaitLimit(200ms);
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto observer = std::make_shared<UcpRecorder>(m_journal);
  // Blocks the thread of the callback executor until the release. Its answer "too late" must not
  // reach the raiser.
  observer->usbKeyAnswer = [released](const UcpMessageInfo&) {
    released.wait_for(5s);
    return std::string("too late");
  };
  AddUcpEventObserver(observer);
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  auto answers = Ucp().onUsbKeyAuth(UcpMessageInfo{"nonce", "", ""});
  const auto spent = std::chrono::steady_clock::now() - start;
  // The list still has one entry per observer; the one without an answer contributes an empty
  // string.
  EXPECT_EQ(answers, std::vector<std::string>{""});
  EXPECT_GE(spent, 200ms);
  EXPECT_LT(spent, 2s);
  EXPECT_EQ(log.Count({"Sync observer gave no answer within 200 ms:[UcpEventObserver.onUsbKeyAuth]"}), 1);
  // Frees the stuck observer, and the drain waits until its task has left the executor before the
  // observer is removed.
  release->set_value();
  Drain(Fiber::GetCallbackExecutor());
  RemoveUcpEventObserver(observer);
}

// An exception thrown by the observer on the callback executor crosses over to the raising thread
// with its code and text intact.
TEST_F(CastTransferObserverTest, UsbKeyAuthRethrowsTheObserversException) {
  auto observer = std::make_shared<UcpRecorder>(m_journal);
  observer->usbKeyAnswer = [](const UcpMessageInfo&) -> std::string {
    throw base::exception::MarlException("no key", 902614);
  };
  AddUcpEventObserver(observer);
  LogCapture log;
  try {
    Ucp().onUsbKeyAuth(UcpMessageInfo{});
    // Reached when nothing was thrown. ADD_FAILURE records the failure and does not throw, so the
    // catch below does not mistake it for the expected exception.
    ADD_FAILURE() << "no exception";
  } catch (const base::exception::MarlException& error) {
    EXPECT_EQ(error.Code(), 902614);
    EXPECT_STREQ(error.what(), "no key");
  }
  EXPECT_EQ(log.Count({"[marl.base.fiber]", "Fiber::Await task raise"}), 1);
  RemoveUcpEventObserver(observer);
}

// A receiving thread must not go on before the observer has finished with the data. The second
// half checks that data for an observer that is gone is dropped with a log line.
TEST_F(CastTransferObserverTest, TransportDataHoldsTheReceiverUntilTheObserverReturns) {
  auto observer = std::make_shared<TransportRecorder>(m_journal);
  std::atomic<bool> entered{false};
  std::atomic<bool> returned{false};
  std::atomic<bool> receiverDone{false};
  std::promise<void> release;
  auto released = release.get_future().share();
  // The flags are captured by reference and the shared future by copy, so the hook holds its own
  // handle on the release.
  observer->onData = [&, released] {
    entered = true;
    released.wait_for(5s);
    returned = true;
  };
  AddTransportObserver(observer);
  // The raise blocks, so it needs a thread of its own while the test thread watches and then
  // releases it.
  std::thread receiver([&] {
    Transport().onRecvData(4, std::vector<int8_t>{1, 2, 3});
    receiverDone = true;
  });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return entered.load(); }));
  // The observer is known to be inside the hook, so a receiver that did not wait would set its
  // flag during these 20 ms.
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return receiverDone.load(); }, 20ms));
  release.set_value();
  receiver.join();
  // The hook sets this after the release and before it returns, so finding it set after the join
  // shows that the raise outlasted the hook.
  EXPECT_TRUE(returned);
  auto all = m_journal.All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].arguments, "4,3");
  EXPECT_TRUE(all[0].onCallbackExecutor);

  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  LogCapture log;
  // The callback task that ran the first delivery may still hold its
  // locked reference a moment after the receiver returned.
  std::weak_ptr<TransportRecorder> gone = observer;
  // Drops the test's own reference; the wait below continues until the last one is gone, since
  // otherwise the next raise could still reach the observer.
  observer.reset();
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return gone.expired(); }));
  Transport().onRecvData(4, std::vector<int8_t>{9});
  EXPECT_EQ(log.Count({"Sync observer nullptr:[TransportObserver.onRecvData]"}), 1);
  // Still the single entry from the first delivery, so the second packet was not recorded.
  EXPECT_EQ(m_journal.All().size(), 1u);
}

// The raiser waits for this operation, so the observer's exception comes out of the raise instead
// of ending on the callback executor.
TEST_F(CastTransferObserverTest, TransportDataOfAThrowingObserverReachesTheRaiser) {
  auto observer = std::make_shared<TransportRecorder>(m_journal);
  observer->onData = [] { throw std::runtime_error("observer failed"); };
  AddTransportObserver(observer);
  EXPECT_THROW(Transport().onRecvData(1, std::vector<int8_t>{0}), std::runtime_error);
  RemoveTransportObserver(observer);
}

// Uses TEST without the fixture, so no module is filed with the manager. Adding must then log the
// method's name and return without an exception.
TEST(CastTransferObserverNoModule, AddConnectsNothingAndLogsTheMethod) {
  FakeCastTransfer unregistered;
  Journal journal;
  auto observer = std::make_shared<DiscoveryRecorder>(journal);
  LogCapture log;
  CastTransferApi::AddDiscoveryObserver(observer);
  EXPECT_EQ(log.Count({"CastTransferApi::AddDiscoveryObserver"}), 1);
  // The fake exists but was not registered, so its signals must stay untouched.
  EXPECT_EQ(unregistered.GetDiscoverySignals().onDeviceDiscoveryFinish.Size(), 0u);
  // Removing without a module has to return normally as well.
  CastTransferApi::RemoveDiscoveryObserver(observer);
}

}  // namespace
}  // namespace marl::cast_transfer::api_test
