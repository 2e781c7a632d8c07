// CastConnectApi, the synchronous cast-connect functions and the observer
// registration against a recording module filed with the module manager.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/client_api/generated_arguments.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_cast_connect.h"
#include "beamora/testing/wait.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_connect/api/api_frame.h"
#include "marl/cast_connect/cast_connect_api.h"
#include "marl/cast_connect/cast_connect_sync_api.h"

namespace marl::cast_connect {
namespace {

using namespace std::chrono_literals;
using base::threading::Fiber;
using beamora::testing::FakeCastConnect;
using beamora::testing::LogCapture;
using client_api::test::ApiShape;
using client_api::test::Drain;
using client_api::test::Front;
using client_api::test::Generated;
using client_api::test::MakeArguments;
using client_api::test::RegisteredModule;
using client_api::test::ThreadOf;

// Turns each record into a tuple of references to its members, so two records can be compared
// member by member without an equality operator of their own. A member left out of its tie is
// invisible to every Same below, so a new field must be added here and in Filled.
struct Fields {
  auto operator()(const ConnectInfo& r) const {
    return std::tie(r.remoteIp, r.authType, r.pcClientAuthType, r.shareCode, r.deviceMac, r.ultrasoundKey,
                    r.remotePort);
  }
  auto operator()(const HostDevConfigInfo& r) const {
    return std::tie(r.strDevName, r.strWanIp, r.strQdsIp, r.strApSsid, r.strApPassword, r.bApHiddenState,
                    r.bSupportPCUCP, r.bSupportTls, r.bPcRouteType, r.bSimplifiedChinese, r.bSupportPodPCBYOD,
                    r.supportRx9Codec, r.bHardByod);
  }
  auto operator()(const DpxDevBaseInfo& r) const {
    return std::tie(r.strDevName, r.strMac, r.strHwVer, r.strFwVer, r.bSupportVnet, r.bSupportHardAudio,
                    r.bSupportHardByod, r.bPositionedType, r.strSn);
  }
  auto operator()(const ServiceInfo& r) const { return std::tie(r.serviceName, r.port); }
  auto operator()(const AudioCap& r) const { return std::tie(r.ar, r.ac, r.ab); }
  auto operator()(const AudioInfo& r) const {
    return std::tie(r.support, r.netfieldType, r.ip, r.port, r.mac, r.id, r.name, r.extraInfo, r.codecs, r.caps);
  }
  auto operator()(const HostDevBaseInfo& r) const { return std::tie(r.strDevName); }
  auto operator()(const ScreenRect& r) const { return std::tie(r.left, r.top, r.right, r.bottom); }
};

template <typename T>
bool Same(const T& a, const T& b) {
  return client_api::test::Same(a, b, Fields{});
}

// Records with every member away from its default, so a dropped field shows.
template <typename T>
T Filled(std::size_t position) {
  // The braces fill members in declaration order, so the values must follow the record's own order
  // and not that of the tie in Fields.
  if constexpr (std::is_same_v<T, ConnectInfo>) {
    return {"10.1.2.3", 1, 2, "code", "mac", "key", 64302};
  } else if constexpr (std::is_same_v<T, HostDevConfigInfo>) {
    return {"dev", "wan", "qds", "ssid", "pass", true, true, false, true, true, true, true, 3};
  } else if constexpr (std::is_same_v<T, DpxDevBaseInfo>) {
    return {"pod", "AA", "270.32.0.1", "fw", true, true, true, true, "sn"};
  } else if constexpr (std::is_same_v<T, AudioInfo>) {
    return {true, 2, "ip", 5, "mac", 6, "name", "extra", {"opus"}, {{1, 2, 3}}};
  } else if constexpr (std::is_same_v<T, std::vector<ServiceInfo>>) {
    return {{"cast", 64301}, {"byod", 64302}};
  } else if constexpr (std::is_same_v<T, HostDevBaseInfo>) {
    return {"room"};
  } else if constexpr (std::is_same_v<T, ScreenRect>) {
    return {1, 2, 3, 4};
  } else {
    // Only the types without a branch above depend on the position; the records are the same at
    // every position.
    return Generated<T>(position);
  }
}

template <typename Tuple, std::size_t... I>
Tuple FilledTuple(std::index_sequence<I...>) {
  // Each element is built from nothing but its type and its index, so two calls for the same tuple
  // type give equal arguments.
  return Tuple{Filled<std::tuple_element_t<I, Tuple>>(I)...};
}
template <typename Tuple>
Tuple FilledArguments() {
  return FilledTuple<Tuple>(std::make_index_sequence<std::tuple_size_v<Tuple>>());
}

// Every Method instantiation has its own argument and value types; the void function hides them,
// so all rows fit in one vector.
struct Row {
  std::string name;
  std::function<void()> check;
};

// Must differ from the success code and from the 902007 of a sync timeout, or a lost failure could
// pass for a forwarded one.
constexpr int kFailureCode = 902006;

// One method: its slot, the copies the module got on the logic executor,
// its answer (value through, on the executor of its kind), a module failure
// as code and text, and its waiting function.
template <auto Operation, typename Api, typename Sync>
Row Method(const char* name, std::ptrdiff_t slot, bool answersOnCallback, Api api, Sync sync) {
  // Captures by copy, because the row runs after Method has returned and its parameters are gone.
  return {name, [=] {
            SCOPED_TRACE(name);
            EXPECT_EQ(client_api::test::Slot(Operation), slot) << "slot";
            using Shape = ApiShape<Api>;
            using All = typename Shape::Arguments;
            using ModuleArguments = typename Front<All, std::make_index_sequence<Shape::kCount - 1>>::type;
            using Last = std::tuple_element_t<Shape::kCount - 1, All>;
            using Value = typename client_api::test::CallbackValue<Last>::type;
            using ModuleValue = client_api::ValueOf<Operation>;
            struct Answer {
              int code;
              std::string message;
              Value value;
              std::thread::id thread;
            };
            // Makes one asynchronous call and waits for its answer; an empty optional means that
            // none came within five seconds.
            auto call = [&]() -> std::optional<Answer> {
              // Shared with the callback, so an answer that comes after the wait has given up
              // still finds a living promise.
              auto answered = std::make_shared<std::promise<Answer>>();
              {
                // The inner block destroys the caller's arguments before the wait starts, so a
                // call that kept references instead of copies could not go unnoticed by luck of
                // lifetime.
                auto all = FilledArguments<All>();
                // FilledArguments also filled the last place, the callback; it is replaced here by
                // one that reports to the promise.
                std::get<Shape::kCount - 1>(all) = client_api::test::MakeCallback<Value>(
                    [answered](int code, const std::string& message, Value value) {
                      // A promise takes one value, so a second answer to the same call would throw
                      // here instead of being overlooked.
                      answered->set_value({code, message, std::move(value), std::this_thread::get_id()});
                    });
                std::apply(api, all);
              }
              auto future = answered->get_future();
              if (future.wait_for(5s) != std::future_status::ready) return std::nullopt;
              return future.get();
            };
            const auto logic = ThreadOf(Fiber::GetLogicExecutor());
            // Of the rows below only SetWifiConnectResult answers on the callback executor; the
            // others answer on the logic executor, where the module itself runs.
            const auto answerThread = answersOnCallback ? ThreadOf(Fiber::GetCallbackExecutor()) : logic;

            auto fake = std::make_shared<FakeCastConnect>();
            RegisteredModule<CastConnect> registered(fake);
            const ModuleValue value = Filled<ModuleValue>(3);
            fake->Answer(value);
            auto answer = call();
            // A failed ASSERT leaves only this row's function, so the remaining rows are still
            // checked.
            ASSERT_TRUE(answer.has_value()) << "no answer";
            EXPECT_EQ(answer->code, base::result::kSuccess);
            EXPECT_EQ(answer->message, "");
            EXPECT_EQ(answer->thread, answerThread) << "answer executor";
            // EmptyData carries nothing to compare, so such methods are judged by code, message
            // and thread alone.
            if constexpr (!std::is_same_v<Value, EmptyData>) {
              EXPECT_TRUE(Same(answer->value, value)) << "value";
            }
            // The answer alone does not show that the fake has finished its call, so its records
            // are read after this wait.
            ASSERT_TRUE(fake->WaitFinished(1));
            auto calls = fake->Calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].name, name);
            EXPECT_EQ(calls[0].thread, logic);
            // The pointer form of any_cast gives null unless the stored type matches exactly, so
            // this also checks the argument types, with the callback already taken off the end.
            const auto* copies = std::any_cast<ModuleArguments>(&calls[0].arguments);
            ASSERT_NE(copies, nullptr) << "argument types";
            // The expected values are generated afresh instead of kept from the call: dropping the
            // last argument leaves the other indices as they were, so both tuples hold the same
            // values.
            EXPECT_TRUE(Same(*copies, FilledArguments<ModuleArguments>())) << "arguments";

            fake->Throw(kFailureCode, "function not support");
            auto failed = call();
            ASSERT_TRUE(failed.has_value());
            EXPECT_EQ(failed->code, kFailureCode);
            EXPECT_EQ(failed->message, "function not support");
            // A failure must not carry over the value of the successful call before it; the
            // callback gets a default one.
            EXPECT_TRUE(Same(failed->value, Value{})) << "default";

            // A row without a waiting function passes nullptr, and this branch is then not
            // compiled for it.
            if constexpr (!std::is_same_v<Sync, std::nullptr_t>) {
              using SyncArguments = typename ApiShape<Sync>::Arguments;
              // The fake still throws from the step before, so the answer has to be set again.
              fake->Answer(value);
              auto response = std::apply(sync, FilledArguments<SyncArguments>());
              EXPECT_EQ(response.code, base::result::kSuccess);
              EXPECT_EQ(response.message, "");
              if constexpr (!std::is_same_v<Value, EmptyData>) {
                EXPECT_TRUE(Same(response.value, value)) << "sync value";
              }
              fake->Throw(kFailureCode, "function not support");
              response = std::apply(sync, FilledArguments<SyncArguments>());
              EXPECT_EQ(response.code, kFailureCode);
              EXPECT_EQ(response.message, "function not support");
            }
            // Lets work still queued on the logic executor finish while the fake is alive and
            // registered, so nothing spills over into the next row.
            Drain(Fiber::GetLogicExecutor());
          }};
}

// For methods that answer on the logic executor and have both forms: one name gives the expected
// call name, the module operation, the callback form and the waiting form.
#define MARL_ROW(Name, Slot) \
  Method<&CastConnect::Name>(#Name, Slot, false, &CastConnectApi::Name, &marl::cast_connect::Name)

TEST(CastConnectApiMethods, EachReachesItsSlotAndAnswersOnItsExecutor) {
  const std::vector<Row> rows = {
      MARL_ROW(InitModule, 7),
      MARL_ROW(UnInitModule, 8),
      MARL_ROW(ConnectTarget, 9),
      MARL_ROW(DisconnectTarget, 10),
      Method<&CastConnect::SetWifiConnectResult>("SetWifiConnectResult", 11, true,
                                                 &CastConnectApi::SetWifiConnectResult, nullptr),
      MARL_ROW(SetHostConfigInfo, 12),
      MARL_ROW(SetDpxBaseInfo, 13),
      MARL_ROW(SetDpxHidConnectState, 14),
      MARL_ROW(SetDpxUcpServerPortInfo, 15),
      MARL_ROW(SetDpxUcpHandle, 16),
      MARL_ROW(SetDpxDpSupportState, 17),
      MARL_ROW(SetHostTlsSupportState, 18),
      MARL_ROW(SetDpxAudioDeviceInfo, 19),
      MARL_ROW(SetDpxByodSupportState, 20),
      MARL_ROW(GetHostBaseInfo, 21),
      MARL_ROW(SetDpxMonitorInfo, 22),
      MARL_ROW(StartProxyConnect, 23),
      MARL_ROW(StopProxyConnect, 24),
      MARL_ROW(GetNeedPatentByPass, 25),
      MARL_ROW(Start, 26),
      MARL_ROW(Stop, 27),
  };
  // GetSignals has no client function and so no row; it takes the slot right before InitModule's
  // 7. A method inserted between them would shift every number in the table.
  EXPECT_EQ(client_api::test::Slot(&CastConnect::GetSignals), 6);
  for (const auto& row : rows) row.check();
}

TEST(CastConnectApiMethods, SetWifiConnectResultForwardsTheCallbackAndReturnsBeforeTheModuleRuns) {
  auto fake = std::make_shared<FakeCastConnect>();
  RegisteredModule<CastConnect> registered(fake);
  std::promise<void> release;
  // A shared future can be copied into the script, which a plain future cannot.
  auto gate = release.get_future().share();
  // Holds the module call at the gate, so the test decides when the module may finish.
  fake->SetScript([gate](const auto&) -> std::any {
    gate.wait();
    return {};
  });
  auto answered = std::make_shared<std::promise<std::thread::id>>();
  int answers = 0;
  // This is the free function, which takes a callback like the CastConnectApi one; the table
  // covers only the latter.
  SetWifiConnectResult(true, [answered, &answers](int code, const std::string&) {
    ++answers;
    EXPECT_EQ(code, base::result::kSuccess);
    answered->set_value(std::this_thread::get_id());
  });
  auto future = answered->get_future();
  // A zero wait only polls. The module is still at the gate, so no answer can exist yet; had the
  // function waited for the module, the test would hang before this line.
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout) << "returned before the module ran";
  release.set_value();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), ThreadOf(Fiber::GetCallbackExecutor()));
  // A second callback already queued would run before the drain ends, so the count below would
  // show it.
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(answers, 1);
}

TEST(CastConnectSyncFunctions, TimeOutWithoutModuleAndOnAnExecutorThread) {
  {
    // A module that answers after the bound: 902007 and the default value.
    auto fake = std::make_shared<FakeCastConnect>();
    RegisteredModule<CastConnect> registered(fake);
    std::promise<void> release;
    auto gate = release.get_future().share();
    fake->SetScript([gate](const auto&) -> std::any {
      gate.wait();
      return HostDevBaseInfo{"late"};
    });
    // Set for this one call and put to zero right after it, so the short limit does not reach the
    // later calls.
    detail::Hooks().SetSyncCallLimit(200ms);
    auto response = GetHostBaseInfo();
    detail::Hooks().SetSyncCallLimit(0ns);
    // Must come after the response is taken, or the module could answer in time, and before the
    // waits below, which would otherwise wait for a script that never ends.
    release.set_value();
    EXPECT_EQ(response.code, 902007);
    EXPECT_EQ(response.message, "Sync call timeout");
    // The value is the default, not the "late" that the script returns afterwards.
    EXPECT_EQ(response.value.strDevName, "");
    // The overdue call still runs to its end; the fake must outlive it.
    ASSERT_TRUE(fake->WaitFinished(1));
    Drain(Fiber::GetLogicExecutor());
  }
  {
    // No module registered: the lookup's 902001.
    auto response = DisconnectTarget();
    // The fake of the block above is no longer registered here, as its registration ended with
    // that scope.
    EXPECT_EQ(response.code, 902001);
    EXPECT_FALSE(response.value);
  }
  {
    auto fake = std::make_shared<FakeCastConnect>();
    RegisteredModule<CastConnect> registered(fake);
    // Waiting on the logic executor for work that needs the same executor would never end, so the
    // call is refused at once and the module sees nothing.
    auto response = Fiber::Sync([] { return InitModule(); }, Fiber::GetLogicExecutor(), "test.sync");
    EXPECT_EQ(response.code, base::result::kBadRequest);
    EXPECT_TRUE(fake->Calls().empty());
  }
}

// Events are noted on the callback executor while the test thread polls for them, so the list is
// guarded by the mutex.
struct RecordingObserver : CastConnectEventObserver {
  std::mutex mutex;
  std::vector<std::string> events;
  std::thread::id thread;
  // Keeps only the thread of the latest event, not one for each.
  void Note(const std::string& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
    thread = std::this_thread::get_id();
  }
  void onRequestConnectionWifiInfo(const WifiInfo& info) override { Note("wifi " + info.ssid); }
  // The mode is written as its number, so Trouble is noted as "led 4"; onConnecting does the same,
  // and WaitingHostCheck becomes "connecting 0".
  void onRequestLedModeChanged(LedWorkMode mode) override { Note("led " + std::to_string(mode)); }
  void onNotifyConnectTaskFinish(bool result) override { Note(std::string("finish ") + (result ? "1" : "0")); }
  void onConnecting(ConnectingState state) override { Note("connecting " + std::to_string(state)); }
  void onConnected() override { Note("connected"); }
  void onAuthError(int code) override { Note("auth " + std::to_string(code)); }
  // Returns a copy made under the lock, so callers can compare it while more events arrive.
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
};

TEST(CastConnectObserver, MemberKReachesSlotKOnTheCallbackExecutor) {
  auto fake = std::make_shared<FakeCastConnect>();
  RegisteredModule<CastConnect> registered(fake);
  auto observer = std::make_shared<RecordingObserver>();
  AddCastConnectEventObserver(observer);
  auto& s = fake->signals;
  s.onRequestConnectionWifiInfo(WifiInfo{"room-ap", "secret", true});
  s.onRequestLedModeChanged(Trouble);
  s.onNotifyConnectTaskFinish(true);
  s.onConnecting(WaitingHostCheck);
  s.onConnected();
  s.onAuthError(902616);
  // The signals are raised on this thread but handled on another, so the events are awaited before
  // their order is compared.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->Events().size() == 6; }));
  EXPECT_EQ(observer->Events(), (std::vector<std::string>{"wifi room-ap", "led 4", "finish 1", "connecting 0",
                                                          "connected", "auth 902616"}));
  EXPECT_EQ(observer->thread, ThreadOf(Fiber::GetCallbackExecutor()));

  RemoveCastConnectEventObserver(observer);
  s.onConnected();
  // Without the drain the count would still be 6 simply because a wrongly delivered event had not
  // run yet.
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(observer->Events().size(), 6u);
  // Removal is not final: the same observer can be added again and gets the next event as its
  // seventh.
  AddCastConnectEventObserver(observer);
  s.onConnected();
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->Events().size() == 7; }));
  RemoveCastConnectEventObserver(observer);
}

TEST(CastConnectObserver, ADeadObserverIsLoggedAndNotCalled) {
  auto fake = std::make_shared<FakeCastConnect>();
  RegisteredModule<CastConnect> registered(fake);
  LogCapture log;
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  {
    // The block holds the only strong reference in the test, so the observer dies at its end while
    // its registration stays.
    auto observer = std::make_shared<RecordingObserver>();
    AddCastConnectEventObserver(observer);
  }
  // Raising the signal must neither fail nor keep silent: the log names the observer type and the
  // member that was not called.
  fake->signals.onConnected();
  EXPECT_TRUE(log.WaitFor({"Async observer nullptr:[CastConnectEventObserver.onConnected]"}));
  base::log::LogManager::SetLevel(base::log::Level::kInfo);
  // An empty weak pointer is accepted as well and logged as the null address; the level is back at
  // info by then, so that line does not depend on debug logging.
  std::weak_ptr<CastConnectEventObserver> expired;
  AddCastConnectEventObserver(expired);
  EXPECT_TRUE(log.WaitFor({"addObserver, observer=[0x0]"}));
}

}  // namespace
}  // namespace marl::cast_connect
