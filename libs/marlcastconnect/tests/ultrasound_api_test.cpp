// The ultrasound client API, its exported functions and the observer
// registration against a recording module filed with the module manager.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/client_api/api_table.h"
#include "beamora/testing/client_api/event_recorder.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_cast_connect.h"
#include "beamora/testing/module_fakes/fake_ultrasound.h"
#include "beamora/testing/wait.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_connect/api/api_frame.h"
#include "marl/cast_connect/cast_connect_sync_api.h"
#include "marl/ultrasound/ultrasound_api.h"
#include "marl/ultrasound/ultrasound_sync_api.h"

namespace marl::ultrasound::test {
namespace {

using namespace std::chrono_literals;
using base::threading::Fiber;
using beamora::testing::FakeCastConnect;
using beamora::testing::FakeUltrasound;
using beamora::testing::LogCapture;
using client_api::test::Drain;
using client_api::test::NoFields;
using client_api::test::RegisteredModule;
using client_api::test::TableRow;
using client_api::test::ThreadOf;

// Handed to the row and forwarder helpers as a plain function pointer, so they can turn the hook
// on and off themselves. The hook object is reached through a shared accessor and outlives any one
// test, so whoever enables it must disable it again.
void SetFault(bool enabled) { cast_connect::detail::Hooks().SetMethodFrameFault(enabled); }

// The two values for the Where column of MARL_US_ROW. The four kCallback rows are the same four
// operations that the forwarder test covers, and the nine kLogic rows are the ones with a
// synchronous function.
constexpr bool kLogic = false;
constexpr bool kCallback = true;

// One token yields the operation's name, its expected strings and both member pointers, so a row
// cannot pair one operation's name with another's function. InitDetector, for example, gives
// "ultrasoundInitDetector" and "UltrasoundApi::InitDetector".
#define MARL_US_ROW(Name, Slot, Where)                                                                   \
  client_api::test::MethodRow<FakeUltrasound, Ultrasound, &Ultrasound::Name, NoFields>(                  \
      {#Name, "ultrasound" #Name, "marl.ultrasound", "UltrasoundApi::" #Name, Slot, Where}, &UltrasoundApi::Name, \
      SetFault)

// Slots 0-5 are the module base's, 6 GetSignals.
TEST(UltrasoundApiMethods, EachReachesItsSlotWithCopiesAndAnswersOnItsExecutor) {
  // The slot numbers run from 7 to 19 without a gap, directly after the seven slots that belong to
  // the base and GetSignals. An operation inserted in the middle of the interface shifts the
  // number of every row after it.
  const std::vector<TableRow> rows{
      MARL_US_ROW(SetUltrasoundSendEnable, 7, kCallback),
      MARL_US_ROW(SetUltrasoundRecvEnable, 8, kLogic),
      MARL_US_ROW(SetShareConfirmEnable, 9, kLogic),
      MARL_US_ROW(GetUltrasoundSendEnable, 10, kCallback),
      MARL_US_ROW(GetUltrasoundRecvEnable, 11, kLogic),
      MARL_US_ROW(GetShareConfirmEnable, 12, kLogic),
      MARL_US_ROW(StartUltrasoundDetect, 13, kCallback),
      MARL_US_ROW(StopUltrasoundDetect, 14, kCallback),
      MARL_US_ROW(GetShareDeviceInfo, 15, kLogic),
      MARL_US_ROW(ClearShareDeviceInfo, 16, kLogic),
      MARL_US_ROW(GetDetectInfo, 17, kLogic),
      MARL_US_ROW(ClearDetectInfo, 18, kLogic),
      MARL_US_ROW(InitDetector, 19, kLogic),
  };
  // 13 is 19 - 7 + 1, so a row dropped from the table fails here instead of quietly leaving its
  // operation unchecked.
  ASSERT_EQ(rows.size(), 13u);
  for (const auto& row : rows) row.check();
}

// Pairs the interface member with the free function of the same name in marl::ultrasound. It suits
// functions that return their answer; the four that take a callback need the forwarding rows
// instead.
#define MARL_US_SYNC_ROW(Name)                                                                   \
  client_api::test::SyncRow<FakeUltrasound, Ultrasound, &Ultrasound::Name, NoFields>(#Name, "marl.ultrasound", \
                                                                                     true, &marl::ultrasound::Name)

TEST(UltrasoundSyncFunctions, EachHandsTheModulesValueThroughUnderItsMonitor) {
  const std::vector<TableRow> rows{
      MARL_US_SYNC_ROW(SetUltrasoundRecvEnable), MARL_US_SYNC_ROW(SetShareConfirmEnable),
      MARL_US_SYNC_ROW(GetUltrasoundRecvEnable), MARL_US_SYNC_ROW(GetShareConfirmEnable),
      MARL_US_SYNC_ROW(GetShareDeviceInfo),      MARL_US_SYNC_ROW(ClearShareDeviceInfo),
      MARL_US_SYNC_ROW(GetDetectInfo),           MARL_US_SYNC_ROW(ClearDetectInfo),
      MARL_US_SYNC_ROW(InitDetector),
  };
  for (const auto& row : rows) row.check();
}

// The four forwarding functions: the caller's callback reaches the method
// (answered on the callback executor) under the function's own monitor.
TEST(UltrasoundSyncFunctions, ForwardersHandTheCallbackOnAndAnswerOnTheCallbackExecutor) {
  // Turns the int sink of a forwarding row into the callback type three of the functions take,
  // dropping the message. The sink is captured by copy because the callback may run after the
  // row's lambda has returned.
  const auto result = [](const std::function<void(int)>& sink) {
    return ResultCallback([sink](int code, const std::string&) { sink(code); });
  };
  // GetUltrasoundSendEnable writes its callback out because it takes a further bool that the
  // shared adapter has no place for. The rows hold the adapter by reference, so they must not
  // outlive this test body.
  const std::vector<client_api::test::ForwardRow> rows{
      {"SetUltrasoundSendEnable", [&](const auto& sink) { SetUltrasoundSendEnable(true, result(sink)); }},
      {"GetUltrasoundSendEnable",
       [&](const auto& sink) {
         GetUltrasoundSendEnable([sink](int code, const std::string&, bool) { sink(code); });
       }},
      {"StartUltrasoundDetect", [&](const auto& sink) { StartUltrasoundDetect(result(sink)); }},
      {"StopUltrasoundDetect", [&](const auto& sink) { StopUltrasoundDetect(result(sink)); }},
  };
  client_api::test::ExpectForwarded<FakeUltrasound, Ultrasound>(rows, "marl.ultrasound", "UltrasoundApi", SetFault);
}

// Registers a fresh recording module for each test. The fake is declared before its registration,
// which is built from it, and members are destroyed in reverse order, so the registration ends
// while the fixture still holds the fake.
class UltrasoundApiTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The time-out case sets this limit to 50 ms on the shared hooks. Setting it back to zero
    // here, and not at the end of that case, also covers a test that an ASSERT ended early.
    cast_connect::detail::Hooks().SetSyncCallLimit(std::chrono::nanoseconds(0));
    // The logic executor goes first because a job there can still post an answer to the callback
    // executor. Draining in the other order could leave that answer running after the fixture's
    // members are gone.
    Drain(Fiber::GetLogicExecutor());
    Drain(Fiber::GetCallbackExecutor());
  }

  std::shared_ptr<FakeUltrasound> m_fake = std::make_shared<FakeUltrasound>();
  RegisteredModule<Ultrasound> m_registered{m_fake};
};

TEST_F(UltrasoundApiTest, ListsFailuresAndTimeOuts) {
  {
    SCOPED_TRACE("both lists handed through whole");
    // The fake returns these values as they are and no code is decoded here, so the comparison
    // checks only that count, order and fields survive the trip through the API.
    const std::vector<DetectInfo> rooms{{"192.168.1.20", "06085044e"}, {"10.0.0.255", "55a555577"}};
    m_fake->Answer(rooms);
    const auto heard = GetDetectInfo();
    EXPECT_EQ(heard.code, base::result::kSuccess);
    EXPECT_EQ(heard.message, "");
    EXPECT_EQ(heard.value, rooms);
    const std::vector<ShareDeviceInfo> devices{{"a", "b", "c", "1234"}};
    m_fake->Answer(devices);
    const auto shared = GetShareDeviceInfo();
    EXPECT_EQ(shared.code, base::result::kSuccess);
    EXPECT_EQ(shared.value, devices);
  }
  {
    SCOPED_TRACE("a throwing operation: its code and text with false or an empty list");
    // The scripted failure stays in force for the three operations that follow, until the next
    // Answer replaces it. Its text, "moduleNotInit", differs from the "module not init" the API
    // gives when no module is registered, so the two origins cannot be confused.
    m_fake->Throw(base::result::kModuleNotInit, "moduleNotInit");
    const auto recv = GetUltrasoundRecvEnable();
    EXPECT_EQ(recv.code, base::result::kModuleNotInit);
    EXPECT_EQ(recv.message, "moduleNotInit");
    EXPECT_FALSE(recv.value);
    const auto heard = GetDetectInfo();
    EXPECT_EQ(heard.code, base::result::kModuleNotInit);
    EXPECT_TRUE(heard.value.empty());
    // Stopping answers through a callback, so the result has to be waited for. Capturing the
    // promise by reference works because get() blocks this scope until the callback has set the
    // value.
    std::promise<std::pair<int, std::string>> stopped;
    StopUltrasoundDetect([&](int code, const std::string& message) { stopped.set_value({code, message}); });
    EXPECT_EQ(stopped.get_future().get(), std::make_pair(int(base::result::kModuleNotInit), std::string("moduleNotInit")));
  }
  {
    SCOPED_TRACE("an empty callback still runs the operation");
    // Without a callback there is nothing to wait on except the fake's own count of finished
    // calls. That count includes the calls of the earlier blocks, hence the starting value plus
    // two.
    const auto before = m_fake->Calls().size();
    m_fake->Answer(std::vector<DetectInfo>{{"10.1.1.1", "x"}});
    UltrasoundApi::GetDetectInfo({});
    UltrasoundApi::GetShareDeviceInfo({});
    ASSERT_TRUE(m_fake->WaitFinished(before + 2));
  }
  {
    SCOPED_TRACE("time-out: 902007, an empty list, the late answer discarded");
    cast_connect::detail::Hooks().SetSyncCallLimit(50ms);
    std::promise<void> release;
    // The script is stored as a copyable function object, so it needs a copyable future; a plain
    // std::future could not be captured there by copy.
    auto released = release.get_future().share();
    m_fake->SetScript([released](const FakeUltrasound::Call&) -> std::any {
      released.wait();
      return std::vector<DetectInfo>{{"10.0.0.1", "late"}};
    });
    const auto before = m_fake->Calls().size();
    // Returns on this thread after about 50 ms while the operation is still blocked inside the
    // script. The list must therefore be empty, and the "late" entry must not turn up in it.
    const auto heard = GetDetectInfo();
    EXPECT_EQ(heard.code, base::result::kSyncCallTimeout);
    EXPECT_EQ(heard.message, "Sync call timeout");
    EXPECT_TRUE(heard.value.empty());
    // Must come before WaitFinished, since the script does not return until the promise is set.
    // The drain that follows lets the discarded answer run its course within this test.
    release.set_value();
    ASSERT_TRUE(m_fake->WaitFinished(before + 1));
    Drain(Fiber::GetLogicExecutor());
  }
}

// Uses plain TEST because the fixture would register a module. The lower-case "module not init" is
// the API's own text for this state.
TEST(UltrasoundApiWithoutModule, AnswersModuleNotInitAndConnectsNothing) {
  const auto recv = GetUltrasoundRecvEnable();
  EXPECT_EQ(recv.code, base::result::kModuleNotInit);
  EXPECT_EQ(recv.message, "module not init");
  EXPECT_FALSE(recv.value);
  const auto heard = GetDetectInfo();
  EXPECT_EQ(heard.code, base::result::kModuleNotInit);
  EXPECT_TRUE(heard.value.empty());
  EXPECT_EQ(InitDetector().code, base::result::kModuleNotInit);
  std::promise<std::pair<int, std::thread::id>> started;
  StartUltrasoundDetect([&started](int code, const std::string&) {
    started.set_value({code, std::this_thread::get_id()});
  });
  auto future = started.get_future();
  // The bounded wait turns a callback that never comes into a test failure instead of a hang. The
  // thread is compared as well: even this early failure has to arrive on the callback executor,
  // not on the caller's thread.
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  const auto [code, thread] = future.get();
  EXPECT_EQ(code, base::result::kModuleNotInit);
  EXPECT_EQ(thread, ThreadOf(Fiber::GetCallbackExecutor()));
  LogCapture log;
  struct Quiet : UltrasoundObserver {};
  auto observer = std::make_shared<Quiet>();
  AddObserver(observer);
  // Two different lines are told apart by their case: "UltrasoundApi::AddObserver" shows that the
  // call was entered, and the absence of "addObserver, observer=[0x" shows that it stopped before
  // registering anything.
  EXPECT_GT(log.Count({"[marl.ultrasound]", "UltrasoundApi::AddObserver"}), 0);
  EXPECT_EQ(log.Count("addObserver, observer=[0x"), 0) << "nothing registered";
  RemoveObserver(observer);
}

// Each handler records its own name and arguments. The names must match the member names that
// MARL_US_EVENT turns into strings, because the delivery check compares records with rows.
struct UltrasoundRecorder : UltrasoundObserver, client_api::test::EventRecorder {
  void onUltrasoundDetectFinish(int a, const std::string& b) override { Record("onUltrasoundDetectFinish", a, b); }
  void onShareDeviceInfoUpdate() override { Record("onShareDeviceInfoUpdate"); }
  void onDetectInfoUpdate() override { Record("onDetectInfoUpdate"); }
  void onRetryDetect() override { Record("onRetryDetect"); }
};

TEST_F(UltrasoundApiTest, ObserverMemberKReachesEventKOnTheCallbackExecutor) {
  auto& s = m_fake->signals;
#define MARL_US_EVENT(k, member) \
  client_api::test::MakeEventRow<NoFields>(#member, k, s, &UltrasoundSignals::member, &UltrasoundObserver::member)
  const std::vector<client_api::test::EventRow> rows{
      MARL_US_EVENT(0, onUltrasoundDetectFinish),
      MARL_US_EVENT(1, onShareDeviceInfoUpdate),
      MARL_US_EVENT(2, onDetectInfoUpdate),
      MARL_US_EVENT(3, onRetryDetect),
  };
#undef MARL_US_EVENT
  auto observer = std::make_shared<UltrasoundRecorder>();
  // Raised before the capture so that the line written after each observer call can appear. The
  // level belongs to the log manager and not to this test, so it is put back to info once those
  // lines have been seen.
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  LogCapture log;
  AddObserver(observer);
  EXPECT_GT(log.Count({"[marl.ultrasound]", "addObserver, observer=[0x"}), 0);
  client_api::test::ExpectEventsDelivered(rows, *observer, ThreadOf(Fiber::GetCallbackExecutor()));
  for (const auto& row : rows) {
    // The line is written on the callback executor after the handler has returned, so it may come
    // later than the record itself; hence a wait and not a plain count.
    EXPECT_TRUE(log.WaitFor("Observer finish async call:[UltrasoundObserver." + row.event + "]")) << row.event;
  }
  base::log::LogManager::SetLevel(base::log::Level::kInfo);
  RemoveObserver(observer);
  EXPECT_GT(log.Count({"[marl.ultrasound]", "removeObserver, observer=[0x"}), 0);
  // Both events are raised after the removal. Draining gives a wrongly kept connection time to
  // deliver, and the total must still be four, one record for each row.
  s.onDetectInfoUpdate();
  s.onUltrasoundDetectFinish(900200, "detect finish");
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(observer->Records().size(), rows.size());
}

// One object observing two APIs: removal from this API leaves the other's
// registrations, each API keeping its own registry.
struct TwoApiObserver : UltrasoundObserver, cast_connect::CastConnectEventObserver {
  // Atomic because the handlers count on the callback executor while the test thread polls the
  // values.
  std::atomic<int> retries{0};
  std::atomic<int> connected{0};
  void onRetryDetect() override { ++retries; }
  void onConnected() override { ++connected; }
};

TEST_F(UltrasoundApiTest, RemovalLeavesOtherApisAndADeadObserverIsSkipped) {
  auto castConnect = std::make_shared<FakeCastConnect>();
  RegisteredModule<cast_connect::CastConnect> other(castConnect);
  auto both = std::make_shared<TwoApiObserver>();
  AddObserver(std::weak_ptr<UltrasoundObserver>(both));
  cast_connect::AddCastConnectEventObserver(std::weak_ptr<cast_connect::CastConnectEventObserver>(both));
  m_fake->signals.onRetryDetect();
  castConnect->signals.onConnected();
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return both->retries == 1 && both->connected == 1; }));
  RemoveObserver(std::weak_ptr<UltrasoundObserver>(both));
  // The second round raises both events again. Seeing connected reach 2 proves that the other
  // registry still delivers, and the drain then flushes any stray retry before retries is compared
  // with 1.
  m_fake->signals.onRetryDetect();
  castConnect->signals.onConnected();
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return both->connected == 2; }));
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(both->retries, 1);
  cast_connect::RemoveCastConnectEventObserver(std::weak_ptr<cast_connect::CastConnectEventObserver>(both));

  {
    SCOPED_TRACE("an expired observer connects nothing");
    LogCapture log;
    AddObserver(std::weak_ptr<UltrasoundObserver>());
    EXPECT_GT(log.Count({"[marl.ultrasound]", "addObserver, observer=[0x0]"}), 0);
  }
  {
    SCOPED_TRACE("released without removal: each event only logs its connection name");
    auto gone = std::make_shared<UltrasoundRecorder>();
    AddObserver(gone);
    // Taken before the reset because RemoveObserver needs something to be called with afterwards.
    // By then the pointer has expired, so the removal logs the address as 0x0. Registering did not
    // keep the object alive.
    std::weak_ptr<UltrasoundObserver> weak(gone);
    gone.reset();
    // The skipped-observer line comes from the threading logger, so that logger's own level is
    // raised for this block and lowered again afterwards.
    auto threading = base::log::LogManager::GetCommonLogger("marl.base.threading");
    threading->SetLevel(base::log::Level::kDebug);
    LogCapture log;
    m_fake->signals.onRetryDetect();
    EXPECT_TRUE(log.WaitFor("Async observer nullptr:[UltrasoundObserver.onRetryDetect]"));
    threading->SetLevel(base::log::Level::kInfo);
    RemoveObserver(weak);
    EXPECT_TRUE(log.Contains("removeObserver, observer=[0x0]"));
  }
}

// The exported surface of marl::ultrasound, as the checked-in list names it.
TEST(UltrasoundApiExports, TheLibraryExportsExactlyTheListedFunctions) {
  // UltrasoundApi: 13 operations and the observer pair; the registration;
  // the functions: 15.
  std::ifstream listed(ULTRASOUND_EXPORTED_API);
  // Counts line ends, so the last entry needs one too: 13 + 2 + 1 + 15 = 31. The 15 functions are
  // the 13 operations plus AddObserver and RemoveObserver. A list that cannot be opened counts as
  // 0 and fails here.
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(listed), {}, '\n'), 13 + 2 + 1 + 15);
  client_api::test::ExpectExportsListed(MARLCASTCONNECT_LIBRARY, ULTRASOUND_EXPORTED_API, {"marl::ultrasound::"});
}

}  // namespace
}  // namespace marl::ultrasound::test
