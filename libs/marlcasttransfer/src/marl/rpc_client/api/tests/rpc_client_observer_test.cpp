// The observer of the RPC client's signals: slot and member order, delivery
// of all 41 events, and the registration's bookkeeping.

#include <cstddef>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/rpc_client/rpc_client_api.h"
#include "marl/rpc_client/rpc_client_observer.h"
#include "marl/rpc_client/rpc_client_signals.h"
#include "marl/rpc_client/rpc_client_sync_api.h"
#include "rpc_client_api_support.h"

namespace marl::rpc_client::api_test {
namespace {

using namespace std::chrono_literals;
using base::threading::Fiber;

using client_api::test::Slot;

// Distinct arguments for event k, position i, and their text.
template <typename T>
T Sample(int k, int i) {
  // Distinct for each event and position while i stays below 100: event 32 is raised with 3200,
  // 3201 and 3202, so swapped arguments are noticed.
  if constexpr (std::is_same_v<T, int>) {
    return 100 * k + i;
  } else if constexpr (std::is_same_v<T, bool>) {
    // Neighbouring positions and neighbouring events get opposite values.
    return (k + i) % 2 == 0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return fmt::format("s{}.{}", k, i);
  } else if constexpr (std::is_enum_v<T>) {
    // Gives 1 or 2 and never the zero a default would have. Event 38 at position 0 yields 1 + 38 %
    // 2 = 1, which Text writes as "#1".
    return static_cast<T>(1 + (k + i) % 2);
  } else {
    // One field per record type carries the event number. The position is left out, which is
    // enough because no event has two records. Text prints the same field, so the two must be
    // changed together; a record type missing here would be raised with its defaults.
    T record{};
    if constexpr (std::is_same_v<T, MediaInfo>) record.ip = fmt::format("m{}", k);
    if constexpr (std::is_same_v<T, CastStatus>) record.resolution.fps = k;
    if constexpr (std::is_same_v<T, ShareInfo>) record.senderName = fmt::format("sender{}", k);
    if constexpr (std::is_same_v<T, CoopshareStatus>) record.port = k;
    if constexpr (std::is_same_v<T, CoopshareUploadResultInfo>) record.errorcode = k;
    if constexpr (std::is_same_v<T, DeviceResolution>) record.fps = k;
    if constexpr (std::is_same_v<T, ByodInfo>) record.dpx8enable = true;
    if constexpr (std::is_same_v<T, PodShareInfo>) record.touchport = k;
    return record;
  }
}

std::string Text(int v) { return std::to_string(v); }
// Needed beside the int overload, as a bool would otherwise be promoted and printed as a number. A
// string literal would also land here, because pointer to bool ranks above the conversion to
// std::string; pass std::string.
std::string Text(bool v) { return v ? "true" : "false"; }
std::string Text(const std::string& v) { return v; }
// Covers every enumeration at once. As an exact match it is preferred to the int overload even for
// an unscoped enumeration, and the # keeps the text apart from a plain number.
template <typename E>
  requires std::is_enum_v<E>
std::string Text(E v) {
  return "#" + std::to_string(static_cast<int>(v));
}
std::string Text(const MediaInfo& v) { return "media " + v.ip; }
std::string Text(const CastStatus& v) { return "status " + std::to_string(v.resolution.fps); }
std::string Text(const ShareInfo& v) { return "share " + v.senderName; }
std::string Text(const CoopshareStatus& v) { return "coopshare " + std::to_string(v.port); }
std::string Text(const CoopshareUploadResultInfo& v) { return "upload " + std::to_string(v.errorcode); }
std::string Text(const DeviceResolution& v) { return "resolution " + std::to_string(v.fps); }
std::string Text(const ByodInfo& v) { return std::string("byod ") + (v.dpx8enable ? "dpx8" : "-"); }
std::string Text(const PodShareInfo& v) { return "pod " + std::to_string(v.touchport); }

template <typename... A>
std::string Join(const A&... args) {
  // The fold runs left to right and puts a comma before each part once there is text: event 2
  // gives "200,201,media m2".
  std::string text;
  ((text += (text.empty() ? "" : ",") + Text(args)), ...);
  return text;
}

template <typename... A, std::size_t... I>
std::tuple<A...> SampleTuple(int k, std::index_sequence<I...>) {
  return std::tuple<A...>(Sample<A>(k, static_cast<int>(I))...);
}

// Raises member `signal` with the samples of event k; answers their text.
template <typename... A>
std::string Raise(base::threading::AsyncSignal<A...>& signal, int k) {
  // The signal's parameters may be const references; decaying them makes the tuple own its values.
  // The same tuple is raised and turned into text, so the expected text cannot drift from what was
  // sent.
  auto args = SampleTuple<std::decay_t<A>...>(k, std::index_sequence_for<A...>());
  // The tuple dies when Raise returns, while delivery may come later on the callback executor. The
  // recorded text matches only if the signal kept its own copies.
  std::apply([&signal](const auto&... values) { signal(values...); }, args);
  return std::apply([](const auto&... values) { return Join(values...); }, args);
}

// Arguments are kept as text so that one type can hold the deliveries of all events, whatever
// their parameters.
struct Delivery {
  std::string event;
  std::string arguments;
  std::thread::id thread;
};

// Collects deliveries in the order in which they arrive. The callback executor adds while the test
// thread waits and reads, so each access takes the mutex.
class Journal {
 public:
  void Add(std::string event, std::string arguments) {
    std::lock_guard lock(m_mutex);
    // The thread is read here, inside the observer's call, and so names the thread that delivered
    // the event.
    m_all.push_back({std::move(event), std::move(arguments), std::this_thread::get_id()});
    m_cv.notify_all();
  }
  bool WaitCount(std::size_t count, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(m_mutex);
    // Satisfied by count or more. A test that must rule out extra deliveries therefore drains the
    // executor and compares the exact size afterwards.
    return m_cv.wait_for(lock, limit, [&] { return m_all.size() >= count; });
  }
  // Returns a copy, so the test can go through it without the lock while deliveries go on.
  std::vector<Delivery> All() const {
    std::lock_guard lock(m_mutex);
    return m_all;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Delivery> m_all;
};

// Writes each event into the journal under the name of the operation that was called. An event
// wired to the wrong operation thus appears under the wrong name, even if both take the same
// argument types.
class Recorder final : public RpcClientObserver {
 public:
  explicit Recorder(Journal& journal) : m_journal(journal) {}

// The name is spelled by hand in each operation and must equal the operation's own; AllEvents
// supplies the names it is compared with.
#define MARL_RECORD(event, ...) m_journal.Add(#event, Join(__VA_ARGS__))
  void onLoginStateChanged(ConnectState a, int b) override { MARL_RECORD(onLoginStateChanged, a, b); }
  void onCastTransportStateChanged(ConnectState a) override { MARL_RECORD(onCastTransportStateChanged, a); }
  void castSessionInit(int a, int b, const MediaInfo& c) override { MARL_RECORD(castSessionInit, a, b, c); }
  void castStart(int a) override {
    // Thrown before the entry is written, so a failing castStart leaves no trace in the journal.
    if (throwOnCastStart) throw std::runtime_error("observer failure");
    MARL_RECORD(castStart, a);
  }
  void castRestart(int a, const MediaInfo& b) override { MARL_RECORD(castRestart, a, b); }
  void castStop(int a) override { MARL_RECORD(castStop, a); }
  void castReject(int a) override { MARL_RECORD(castReject, a); }
  void keyFrameRequest(int a) override { MARL_RECORD(keyFrameRequest, a); }
  void updateImageQuality(int a, int b) override { MARL_RECORD(updateImageQuality, a, b); }
  void setResolution(ResolutionType a, int b) override { MARL_RECORD(setResolution, a, b); }
  void setIsTalking(bool a) override { MARL_RECORD(setIsTalking, a); }
  void updateVideoCapability(const std::string& a) override { MARL_RECORD(updateVideoCapability, a); }
  void updateStatus(const CastStatus& a) override { MARL_RECORD(updateStatus, a); }
  void shareIncoming(const ShareInfo& a) override { MARL_RECORD(shareIncoming, a); }
  void shareStop(int a) override { MARL_RECORD(shareStop, a); }
  void shareStreamStart(int a, const MediaInfo& b) override { MARL_RECORD(shareStreamStart, a, b); }
  void recvShareReqFailed(int a, RecvError b) override { MARL_RECORD(recvShareReqFailed, a, b); }
  void openCoopshare(const std::string& a, int b, CoopshareType c) override { MARL_RECORD(openCoopshare, a, b, c); }
  void closeCoopshare(int a) override { MARL_RECORD(closeCoopshare, a); }
  void updateCoopshareStatus(const CoopshareStatus& a) override { MARL_RECORD(updateCoopshareStatus, a); }
  void updateCoopshareAvailableStatus(bool a) override { MARL_RECORD(updateCoopshareAvailableStatus, a); }
  void updateApInfo(const std::string& a) override { MARL_RECORD(updateApInfo, a); }
  void coopshareAuthCodeDisplay(bool a, int b) override { MARL_RECORD(coopshareAuthCodeDisplay, a, b); }
  void coopshareAuthResult(int a, const std::string& b, const std::string& c) override {
    MARL_RECORD(coopshareAuthResult, a, b, c);
  }
  void coopshareTokenExpired(const std::string& a) override { MARL_RECORD(coopshareTokenExpired, a); }
  void updateCloudStorageStatus(bool a) override { MARL_RECORD(updateCloudStorageStatus, a); }
  void updateCoopshareUploadingType(CoopshareUploadType a) override { MARL_RECORD(updateCoopshareUploadingType, a); }
  void updateCoopshareUploadResult(const CoopshareUploadResultInfo& a) override {
    MARL_RECORD(updateCoopshareUploadResult, a);
  }
  void updateSessionActive(int a, bool b) override { MARL_RECORD(updateSessionActive, a, b); }
  void updateResolution(const DeviceResolution& a) override { MARL_RECORD(updateResolution, a); }
  void updateByod(const ByodInfo& a) override { MARL_RECORD(updateByod, a); }
  void updateHostByodStatus(ByodStatus a) override { MARL_RECORD(updateHostByodStatus, a); }
  void updateEncodeResolution(int a, int b, int c) override { MARL_RECORD(updateEncodeResolution, a, b, c); }
  void updateByodSwitchEnable(bool a) override { MARL_RECORD(updateByodSwitchEnable, a); }
  void podKeypadClick(bool a) override { MARL_RECORD(podKeypadClick, a); }
  void podCastStart(int a, const PodShareInfo& b) override { MARL_RECORD(podCastStart, a, b); }
  void podCastRestart(int a, const PodShareInfo& b) override { MARL_RECORD(podCastRestart, a, b); }
  void podCastStop(int a) override { MARL_RECORD(podCastStop, a); }
  void onPodTransportStateChanged(ConnectState a) override { MARL_RECORD(onPodTransportStateChanged, a); }
  void onPodDpSupportChanged(bool a) override { MARL_RECORD(onPodDpSupportChanged, a); }
  void onUpgradeStateChanged(int a) override { MARL_RECORD(onUpgradeStateChanged, a); }
#undef MARL_RECORD

  // Read on the callback executor without a lock, so set it before the observer is registered.
  bool throwOnCastStart = false;

 private:
  // Only referred to: the journal has to outlive the recorder and any delivery still under way.
  Journal& m_journal;
};

// Event k: its name, the member's offset, the slot of the operation of the
// same name, how it is raised and how many connections the member has.
struct Event {
  int k;
  std::string name;
  std::size_t offset;
  std::ptrdiff_t slot;
  // Raises the event on the given group and answers the text the journal should then hold.
  std::function<std::string(RpcClientSignals&)> raise;
  std::function<std::size_t(RpcClientSignals&)> size;
};

// The number k is pasted into the lambdas as a literal, so they need no capture. Name, offset,
// slot and signal all come from the one member name, which therefore has to exist in both
// RpcClientSignals and RpcClientObserver.
#define MARL_EVENT(k, member)                                                                              \
  Event {                                                                                                  \
    k, #member, offsetof(RpcClientSignals, member), Slot(&RpcClientObserver::member),                      \
        [](RpcClientSignals& s) { return Raise(s.member, k); },                                            \
        [](RpcClientSignals& s) { return s.member.Size(); }                                                \
  }

// The order is part of the contract: k must equal the position in this list, as tests use it to
// index the deliveries. An event inserted in the middle shifts the number of each one after it.
std::vector<Event> AllEvents() {
  return {
      MARL_EVENT(0, onLoginStateChanged),
      MARL_EVENT(1, onCastTransportStateChanged),
      MARL_EVENT(2, castSessionInit),
      MARL_EVENT(3, castStart),
      MARL_EVENT(4, castRestart),
      MARL_EVENT(5, castStop),
      MARL_EVENT(6, castReject),
      MARL_EVENT(7, keyFrameRequest),
      MARL_EVENT(8, updateImageQuality),
      MARL_EVENT(9, setResolution),
      MARL_EVENT(10, setIsTalking),
      MARL_EVENT(11, updateVideoCapability),
      MARL_EVENT(12, updateStatus),
      MARL_EVENT(13, shareIncoming),
      MARL_EVENT(14, shareStop),
      MARL_EVENT(15, shareStreamStart),
      MARL_EVENT(16, recvShareReqFailed),
      MARL_EVENT(17, openCoopshare),
      MARL_EVENT(18, closeCoopshare),
      MARL_EVENT(19, updateCoopshareStatus),
      MARL_EVENT(20, updateCoopshareAvailableStatus),
      MARL_EVENT(21, updateApInfo),
      MARL_EVENT(22, coopshareAuthCodeDisplay),
      MARL_EVENT(23, coopshareAuthResult),
      MARL_EVENT(24, coopshareTokenExpired),
      MARL_EVENT(25, updateCloudStorageStatus),
      MARL_EVENT(26, updateCoopshareUploadingType),
      MARL_EVENT(27, updateCoopshareUploadResult),
      MARL_EVENT(28, updateSessionActive),
      MARL_EVENT(29, updateResolution),
      MARL_EVENT(30, updateByod),
      MARL_EVENT(31, updateHostByodStatus),
      MARL_EVENT(32, updateEncodeResolution),
      MARL_EVENT(33, updateByodSwitchEnable),
      MARL_EVENT(34, podKeypadClick),
      MARL_EVENT(35, podCastStart),
      MARL_EVENT(36, podCastRestart),
      MARL_EVENT(37, podCastStop),
      MARL_EVENT(38, onPodTransportStateChanged),
      MARL_EVENT(39, onPodDpSupportChanged),
      MARL_EVENT(40, onUpgradeStateChanged),
  };
}
#undef MARL_EVENT

// Stands for the size of every member, on the assumption that it does not depend on the signal's
// argument types; the layout test below would fail if it did.
constexpr std::size_t kMemberSize = sizeof(base::threading::AsyncSignal<int>);

TEST(RpcClientObserverLayout, MemberKAndSlotKAreEventK) {
  const auto events = AllEvents();
  ASSERT_EQ(events.size(), 41u);
  // Equality rules out a further member as well as padding between the signals.
  EXPECT_EQ(sizeof(RpcClientSignals), 41 * kMemberSize);
  for (const auto& event : events) {
    SCOPED_TRACE(event.name);
    // Event 3, for example, must lie three member sizes from the start of the group and in slot 3
    // of the observer. Moving a signal or a virtual function changes one of the two numbers and
    // fails under the event's name.
    EXPECT_EQ(event.offset, static_cast<std::size_t>(event.k) * kMemberSize);
    EXPECT_EQ(event.slot, event.k);
  }
}

class RpcClientObserverTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A test may have released m_observer already; this then passes an empty pointer.
    RemoveRpcClientObserver(m_observer);
    // Deliveries already queued finish here, while the journal they write to is still alive.
    Drain(Fiber::GetCallbackExecutor());
  }

  RpcClientSignals& Signals() { return m_fake->GetRpcClientSignals(); }
  std::string Address(const void* pointer) { return fmt::format("{}", fmt::ptr(pointer)); }

  // The order of the members matters, as they are destroyed in reverse: the observer goes before
  // the journal it refers to, and the registration before the module it was given.
  std::shared_ptr<FakeRpcClient> m_fake = std::make_shared<FakeRpcClient>();
  RegisteredModule m_registered{m_fake};
  Journal m_journal;
  std::shared_ptr<Recorder> m_observer = std::make_shared<Recorder>(m_journal);
};

TEST_F(RpcClientObserverTest, EveryEventReachesTheOperationOfItsSlotOnTheCallbackExecutor) {
  LogCapture log;
  AddRpcClientObserver(m_observer);
  EXPECT_EQ(log.Count({"[marl.rpc_client]", "addObserver, observer=[" + Address(m_observer.get()) + "]"}), 1);
  const auto events = AllEvents();
  std::vector<std::string> expected;
  for (const auto& event : events) {
    // Exactly one connection per signal: a signal left out would show 0, one wired twice 2.
    EXPECT_EQ(event.size(Signals()), 1u) << event.name;
    expected.push_back(event.raise(Signals()));
  }
  ASSERT_TRUE(m_journal.WaitCount(events.size()));
  // WaitCount is content with 41 or more; draining lets a surplus delivery arrive before the exact
  // comparison.
  Drain(Fiber::GetCallbackExecutor());
  const auto all = m_journal.All();
  ASSERT_EQ(all.size(), events.size());
  // Runs on the callback executor to learn its thread, for comparison with the threads in the
  // journal.
  const auto callbackThread = Fiber::Sync([] { return std::this_thread::get_id(); }, Fiber::GetCallbackExecutor(),
                                          "test.thread");
  for (const auto& event : events) {
    SCOPED_TRACE(event.name);
    // Indexing by k also checks the order: events raised one after another must be delivered in
    // the same order.
    EXPECT_EQ(all[event.k].event, event.name);
    EXPECT_EQ(all[event.k].arguments, expected[event.k]);
    EXPECT_EQ(all[event.k].thread, callbackThread);
  }
  // Event 38 carries one ConnectState.
  EXPECT_EQ(all[38].arguments, "#1");
}

TEST_F(RpcClientObserverTest, DoubleRegistrationDeliversTwiceAndOneRemovalClearsBoth) {
  AddRpcClientObserver(m_observer);
  AddRpcClientObserver(m_observer);
  for (const auto& event : AllEvents()) EXPECT_EQ(event.size(Signals()), 2u) << event.name;
  // A single raise is expected to reach the same observer twice, once for each connection.
  Signals().castStart(7);
  ASSERT_TRUE(m_journal.WaitCount(2));

  LogCapture log;
  RemoveRpcClientObserver(m_observer);
  EXPECT_EQ(log.Count({"[marl.rpc_client]", "removeObserver, observer=[" + Address(m_observer.get()) + "]"}), 1);
  for (const auto& event : AllEvents()) EXPECT_EQ(event.size(Signals()), 0u) << event.name;
  // Raised with nobody connected. After the drain the journal must still hold just the two entries
  // with 7, and none with 8.
  Signals().castStart(8);
  Drain(Fiber::GetCallbackExecutor());
  const auto all = m_journal.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].arguments, "7");
  EXPECT_EQ(all[1].arguments, "7");
}

TEST_F(RpcClientObserverTest, ObserverReleasedBeforeDeliveryIsNotCalled) {
  // Lowered for the line awaited below; the end of the test sets it to kInfo.
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  LogCapture log;
  AddRpcClientObserver(m_observer);
  // Hold the callback executor so that the event is raised before, and
  // delivered after, the owner lets the observer go.
  auto hold = std::make_shared<std::promise<void>>();
  auto held = hold->get_future().share();
  Fiber::GetCallbackExecutor()->Post([held] { held.wait_for(3s); }, "test.hold");
  Signals().castStart(3);
  // Taken before the owner lets go, so that removal can be tried later with a pointer that once
  // named the registered observer.
  std::weak_ptr<RpcClientObserver> weak = m_observer;
  // Drops the last owner. Registration holds the observer weakly, so the delivery queued behind
  // the hold finds it gone.
  m_observer.reset();
  hold->set_value();
  EXPECT_TRUE(log.WaitFor({"[marl.base.threading]", "Async observer nullptr:[RpcClientObserver.castStart]"}));
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_TRUE(m_journal.All().empty());

  // Gone, it can no longer be removed: its connections stay.
  RemoveRpcClientObserver(weak);
  EXPECT_EQ(log.Count({"[marl.rpc_client]", "removeObserver, observer=[0x0]"}), 1);
  // Removal finds connections by the observer's address, which an expired pointer no longer
  // yields, so the signal still counts one although nobody can be reached through it.
  EXPECT_EQ(Signals().castStart.Size(), 1u);
  base::log::LogManager::SetLevel(base::log::Level::kInfo);
}

TEST_F(RpcClientObserverTest, ExpiredObserverConnectsNothingAndAStrangerClearsNothing) {
  LogCapture log;
  // The recorder is destroyed at the end of this statement, which leaves the weak pointer expired
  // from the start.
  std::weak_ptr<RpcClientObserver> expired = std::make_shared<Recorder>(m_journal);
  AddRpcClientObserver(expired);
  AddRpcClientObserver(std::weak_ptr<RpcClientObserver>());
  // The expired pointer and the one that never had an object are logged alike, hence two lines.
  EXPECT_EQ(log.Count({"[marl.rpc_client]", "addObserver, observer=[0x0]"}), 2);
  EXPECT_EQ(Signals().onLoginStateChanged.Size(), 0u);

  AddRpcClientObserver(m_observer);
  // Alive but never registered. Its removal is logged with its own address and must leave the
  // connection of m_observer in place.
  auto stranger = std::make_shared<Recorder>(m_journal);
  RemoveRpcClientObserver(stranger);
  EXPECT_EQ(log.Count({"removeObserver, observer=[" + Address(stranger.get()) + "]"}), 1);
  EXPECT_EQ(Signals().onUpgradeStateChanged.Size(), 1u);
}

TEST_F(RpcClientObserverTest, AThrowingObserverLeavesTheOtherEventsDelivered) {
  m_observer->throwOnCastStart = true;
  AddRpcClientObserver(m_observer);
  Signals().castStart(1);
  // Raised after the throwing event on the same executor: it arrives only if the exception was
  // contained in the first delivery.
  Signals().castStop(2);
  ASSERT_TRUE(m_journal.WaitCount(1));
  Drain(Fiber::GetCallbackExecutor());
  const auto all = m_journal.All();
  // The one entry is castStop, since the recorder throws before it notes castStart.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].event, "castStop");
}

TEST_F(RpcClientObserverTest, RegistrationWorksOnAGroupOfItsOwn) {
  // A group that belongs to no module. It is local, so the test waits for its delivery and removes
  // the observer before the group goes out of scope.
  RpcClientSignals group;
  RpcClientSignalsRegister_AddObserver(group, m_observer);
  EXPECT_EQ(group.podCastStop.Size(), 1u);
  EXPECT_EQ(Signals().podCastStop.Size(), 0u);
  group.podCastStop(9);
  ASSERT_TRUE(m_journal.WaitCount(1));
  // Takes no group: the registration itself has to remember where the observer was connected,
  // which the empty signal below confirms.
  RpcClientSignalsRegister_RemoveObserver(m_observer);
  EXPECT_EQ(group.podCastStop.Size(), 0u);
}

TEST(RpcClientObserverNoModule, AddConnectsNothingAndLogsTheMethod) {
  // Exists but is not filed with the module manager, so AddRpcClientObserver has no module to
  // connect to and its signals must stay empty.
  FakeRpcClient unregistered;
  Journal journal;
  auto observer = std::make_shared<Recorder>(journal);
  LogCapture log;
  RpcClientApi::AddRpcClientObserver(observer);
  EXPECT_EQ(log.Count({"[marl.rpc_client]", "RpcClientApi::AddRpcClientObserver code:902001"}), 1);
  EXPECT_EQ(unregistered.GetRpcClientSignals().castStart.Size(), 0u);
  // Has no check of its own; the test passes if removal without a module simply returns.
  RpcClientApi::RemoveRpcClientObserver(observer);
}

}  // namespace
}  // namespace marl::rpc_client::api_test
