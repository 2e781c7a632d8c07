// CastTransferApi and the exported functions against a scripted module
// filed with the module manager.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "marl/base/result_code.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer_api.h"
#include "marl/cast_transfer/cast_transfer_sync_api.h"
#include "marl/common/tests/client_api_libraries.h"

namespace marl::cast_transfer::api_test {
namespace {

using namespace std::chrono_literals;
using base::threading::FakeClock;
using base::threading::Fiber;

// The test's own copy of the two wait groups. It selects the monitor threshold a row expects and
// the rows that AnswerEach has to treat as unlimited.
enum class Wait { kUnlimited, kLimited };

// The number only has to differ from the success code, since the tests check that it travels
// unchanged from the module to the caller.
constexpr int kFailureCode = 4242;

using client_api::test::MakeCallback;

// One operation: its exported function and asynchronous method, a value
// other than the default, and arguments other than the defaults.
struct Row {
  std::string name;
  Wait wait;
  // Calls the exported function twice, once answered and once failing, and compares the response
  // and the recorded call.
  std::function<void(FakeCastTransfer&)> answers;
  // Makes the exported function and then the asynchronous callback slow, and looks for the two
  // kinds of log line.
  std::function<void(FakeCastTransfer&, FakeClock&)> monitors;
};

// Value and A are deduced from the row's literals, and A is deduced by value, so the row's
// arguments define the exact tuple type that the recorded call must hold. Sync and Async are plain
// function pointers with the same leading arguments; Async takes one more, the callback.
template <typename Value, typename Sync, typename Async, typename... A>
Row Case(const char* name, Wait wait, Sync sync, Async async, Value value, A... args) {
  Row row{name, wait, {}, {}};
  const std::string op = name;
  // Captures by copy, because the row is used long after Case has returned and its parameters are
  // gone.
  row.answers = [=](FakeCastTransfer& fake) {
    SCOPED_TRACE(op);
    fake.Answer(value);
    Response<Value> ok = sync(args...);
    EXPECT_EQ(ok.code, base::result::kSuccess);
    EXPECT_EQ(ok.message, "");
    EXPECT_TRUE(Same(ok.value, value));
    auto call = fake.LastCall();
    EXPECT_EQ(call.name, op);
    // any_cast wants the exact type and throws std::bad_any_cast otherwise. A row that passed a
    // string literal would ask for const char* where a std::string was recorded, hence the
    // spelled-out std::string in the rows.
    EXPECT_TRUE(Same(std::any_cast<std::tuple<A...>>(call.arguments), std::make_tuple(args...)));

    // The same operation again, now failing inside the module: code and message must come through
    // unchanged.
    fake.Throw(kFailureCode, "failed " + op);
    Response<Value> failed = sync(args...);
    EXPECT_EQ(failed.code, kFailureCode);
    EXPECT_EQ(failed.message, "failed " + op);
    // Where the row's value differs from the default, this also shows that nothing of the earlier
    // success is left in the response.
    EXPECT_TRUE(Same(failed.value, Value{}));
  };
  row.monitors = [=](FakeCastTransfer& fake, FakeClock& clock) {
    SCOPED_TRACE(op);
    const bool unlimited = wait == Wait::kUnlimited;
    // Each delay lies just above the threshold of its group: 60 ms against 50 ms, and 15 ms
    // against 10 ms. An operation monitored under the wrong group would show the other threshold,
    // or with 15 ms against 50 ms no line at all.
    fake.AnswerAfter(clock, unlimited ? 60ms : 15ms, value);
    {
      // The capture ends with this block, so a line from the exported function cannot satisfy the
      // check on the callback below.
      LogCapture log;
      sync(args...);
      EXPECT_EQ(log.Count({"[marl.cast_transfer]", "api:[" + op + "]",
                           unlimited ? "threshold:[50.000]ms" : "threshold:[10.000]ms"}),
                1);
    }
    // Replaces the delayed script, so that the method is quick and only the callback takes time.
    fake.Answer(value);
    LogCapture log;
    // The callback itself moves the fake clock on by 12 ms, which makes it the slow part. It holds
    // a reference to clock, so it must have run before the clock dies.
    async(args..., MakeCallback<Value>([&clock](int, const std::string&, Value) { clock.Advance(12ms); }));
    // The callback runs later on another thread, so the line is awaited and not counted at once.
    // The logged name has no separator: VnetInit appears as api:[cast_transferVnetInit].
    EXPECT_TRUE(log.WaitFor({"[marl.api.callback]", "api:[cast_transfer" + op + "]"}));
  };
  return row;
}

// The expected value comes first and the call's arguments follow in order; VnetExit, EmptyData{}
// therefore means no arguments. Name serves as text, exported function and asynchronous method, so
// the three cannot drift apart.
#define MARL_ROW(Kind, Name, ...) \
  Case(#Name, Wait::Kind, &cast_transfer::Name, &CastTransferApi::Name, __VA_ARGS__)

// Fills the fields with recognizable values, so that one lost or swapped on the way to the module
// makes Same fail.
NetInfo SomeNetInfo() {
  NetInfo info;
  info.enableSsl = false;
  info.port = 4321;
  info.ip = "10.0.0.2";
  info.socketType = SocketType::Vnet;
  info.enableUsbKeyAuth = true;
  info.authType = 2;
  info.pcClientAuthType = 3;
  info.pinCode = "1234";
  info.shareKey = "share";
  info.sn = "SN1";
  info.devMac = "aa:bb";
  info.ultrasoundKey = "ultra";
  info.localMac = "cc:dd";
  info.connectInCurrentExecutor = true;
  return info;
}

ChannelInfo SomeChannelInfo() {
  ChannelInfo info;
  info.localIp = "127.0.0.1";
  info.localPort = 5000;
  info.remoteIp = "10.0.0.3";
  info.remotePort = 5002;
  info.socketType = SocketType::Gadget;
  info.socketProtocolType = 1;
  info.enableTls = true;
  info.kcpConv = 7;
  info.key = "AES_CM_128_HMAC_SHA1_80 inline:abc";
  info.width = 1920;
  info.height = 1080;
  info.bps = 4000000;
  info.codecType = 1;
  info.transport = 4;
  return info;
}

// The -2 in the list checks that negative numbers survive the copy.
MDNSInfo SomeMdnsInfo() { return MDNSInfo{"10.0.0.4", {1, -2, 3}, {{"_cast._tcp", 64305}}, "POD-SN"}; }

// The literal types have to match the parameters. A handle is long long, so 1LL << 40 is used:
// 1099511627776 does not fit in 32 bits, and a handle narrowed to int on the way would no longer
// compare equal.
std::vector<Row> AllOperations() {
  const std::string url = "/castproxy/v1/x";
  const std::string body = "{\"k\":1}";
  // A new exported function needs a row here under its wait group, and the counts in the test
  // below change with it.
  return {
      MARL_ROW(kUnlimited, VnetInit, true, VnetConfig{"vnet.cfg", {{"pod", 0x1234, 0x5678, 0xff00}}}),
      MARL_ROW(kUnlimited, VnetExit, EmptyData{}),
      MARL_ROW(kUnlimited, StartUcpServer, 17, SomeNetInfo()),
      MARL_ROW(kUnlimited, StartUcpClient, 18, SomeNetInfo()),
      MARL_ROW(kUnlimited, StopUcpServer, EmptyData{}, 7),
      MARL_ROW(kUnlimited, StopUcpClient, EmptyData{}, 8),
      MARL_ROW(kUnlimited, SendUcpData, true, 1LL << 40, url, body),
      MARL_ROW(kUnlimited, SendClientUcpData, true, 9, url, body),
      MARL_ROW(kUnlimited, SyncSendClientUcpData, UcpRequestResponse{true, "answer"}, 10, url, body, 1500),
      MARL_ROW(kUnlimited, UcpReply, true, 42LL, 200, std::string("req-1"), url, body),
      MARL_ROW(kUnlimited, ParseCode, std::string("192.168.1.10"), std::string("ABC 123")),
      MARL_ROW(kUnlimited, GenerateCode, std::string("XYZ789"), std::string("10.1.2.3")),
      MARL_ROW(kUnlimited, SendMDNS, EmptyData{}, std::string("10.0.0.1"), SocketType::Vnet),
      MARL_ROW(kUnlimited, SendMDNS2, EmptyData{}, std::string("10.0.0.1"), SocketType::Vnet, SomeMdnsInfo()),
      MARL_ROW(kUnlimited, StopSendMDNS, EmptyData{}, SocketType::Gadget),
      MARL_ROW(kUnlimited, GetCurrentMDNSInfo, SomeMdnsInfo(), SocketType::Vnet),
      MARL_ROW(kUnlimited, GetDpxVnetInfo, DpxVnetInfo{1, 2, "vnet0", {10, 0, 0, 2}, {10, 0, 0, 1}, {}, {1, 2, 3, 4, 5, 6}}),
      MARL_ROW(kUnlimited, GetClientNetInfo, SomeNetInfo(), 77LL),
      MARL_ROW(kUnlimited, CreateChannel, 21, SomeChannelInfo()),
      MARL_ROW(kUnlimited, ReleaseChannel, EmptyData{}, 21),
      MARL_ROW(kUnlimited, SetRemoteAddr, EmptyData{}, 21, std::string("10.0.0.9"), 5004),
      MARL_ROW(kUnlimited, SendData, true, 21, std::vector<int8_t>{1, -2, 3}),
      MARL_ROW(kUnlimited, RequestKeyFrame, EmptyData{}, 21),
      MARL_ROW(kUnlimited, DetectNetworkReachable, true, std::string("10.0.0.1"), 64305, 5000),
      MARL_ROW(kUnlimited, GetLocalNetworkInfo, NetworkInfo{5000, "127.0.0.1"}, 21),
      MARL_ROW(kUnlimited, UcpConnect, EmptyData{}, 18),
      MARL_ROW(kUnlimited, UcpDisconnect, EmptyData{}, 18),
      MARL_ROW(kUnlimited, SetChannelForward, EmptyData{}, 21, 22),
      MARL_ROW(kUnlimited, GetUcpClientConnectStatus, UcpConnectStatus::Connected, 18),
      MARL_ROW(kUnlimited, SetVnetDHCPOptionMac, EmptyData{}, std::string("a0b1c2d3e4f5")),

      MARL_ROW(kLimited, GetCastDeviceInfo, std::vector<CastDeviceInfo>{{"Room", "10.0.0.5", "AA:BB"}}),
      MARL_ROW(kLimited, GetDeviceDiscoveryInfo, std::vector<DeviceDiscoveryInfo>{{"n", "ip", "mac", 1, 2, 3}}),
      MARL_ROW(kLimited, ClearCastDeviceInfo, EmptyData{}),
      MARL_ROW(kLimited, GadgetInit, true),
      MARL_ROW(kLimited, GadgetExit, EmptyData{}),
      MARL_ROW(kLimited, GadgetSetLed, true, GadgetLedParams{1, GadgetLedType::Red, GadgetLedMode::Breath, 3, 4}),
      MARL_ROW(kLimited, GadgetFactoryReset, true),
      MARL_ROW(kLimited, GadgetExportLog, true, std::string("/tmp/pod-log.tar")),
      MARL_ROW(kLimited, GetGadgetLibInitState, true),
      MARL_ROW(kLimited, GetVnetLibInitState, true),
      MARL_ROW(kLimited, UpgradeDevice, true, std::string("/tmp/fw.bin"), std::string("/data/fw.bin")),
      MARL_ROW(kLimited, GadgetGetSwVer, std::string("1.2.3")),
      MARL_ROW(kLimited, GadgetGetHwVer, std::string("hw2")),
      MARL_ROW(kLimited, GadgetGetMac, std::string("AA:BB:CC:DD:EE:FF")),
      MARL_ROW(kLimited, GadgetGetUpgradeId, 12),
      MARL_ROW(kLimited, GadgetIsSupportTls, true),
      MARL_ROW(kLimited, SetVnetStaticIpInfo, true, DpxVnetStaticInfo{"10.0.0.2", "10.0.0.1", "255.0.0.0", "10.0.0.3"}),
  };
}

using CastTransferApiTest = client_api::test::ClientApiTest<client_api::test::CastTransferLibrary>;

TEST_F(CastTransferApiTest, EveryOperationAnswersItsValueAndOnFailureItsDefault) {
  const auto rows = AllOperations();
  // Pins the size of both groups: 30 unlimited rows out of 47 leave 17 limited ones, the same
  // split as in the exported functions.
  EXPECT_EQ(AnswerEach(rows, Wait::kUnlimited), 30);
  EXPECT_EQ(rows.size(), 47u);
}

TEST_F(CastTransferApiTest, MonitorsCarryTheFunctionAndOperationNames) {
  FakeClock clock;
  for (const auto& row : AllOperations()) row.monitors(*m_fake, clock);
  // The callbacks queued by the rows still refer to the local clock, so they have to finish before
  // this scope ends.
  DrainWhileTheClockLives();
}

TEST_F(CastTransferApiTest, CallbackRunsLaterOnTheLogicExecutor) {
  // Asks the logic executor for its own thread id, which is the reference for the comparison at
  // the end.
  const auto logicThread = Fiber::Sync([] { return std::this_thread::get_id(); }, Fiber::GetLogicExecutor(), "test");
  m_fake->Answer(std::string("10.0.0.8"));
  std::promise<std::tuple<int, std::string, std::string, std::thread::id>> answer;
  // Never on the caller's thread, so never from inside the method.
  CastTransferApi::ParseCode("CODE", [&](int code, const std::string& message, std::string value) {
    answer.set_value({code, message, value, std::this_thread::get_id()});
  });
  auto future = answer.get_future();
  // The limited wait turns a callback that does not come into a failed test instead of a hanging
  // one.
  ASSERT_EQ(future.wait_for(3s), std::future_status::ready);
  auto [code, message, value, thread] = future.get();
  EXPECT_EQ(code, base::result::kSuccess);
  EXPECT_EQ(message, "");
  EXPECT_EQ(value, "10.0.0.8");
  EXPECT_EQ(thread, logicThread);
  EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(CastTransferApiTest, TaskKeepsItsOwnCopiesOfTheArguments) {
  // The first call holds the logic executor while the caller's arguments die.
  auto release = std::make_shared<std::promise<void>>();
  // A shared_future can be copied, which std::function demands of the lambda that captures it; a
  // plain future could not be stored there.
  auto released = release->get_future().share();
  m_fake->SetScript([released](const FakeCastTransfer::Call& call) -> std::any {
    if (call.name == "GadgetInit") {
      // Limited, so that the executor is freed after 5 s even if the test ends before the promise
      // is set.
      released.wait_for(5s);
      return true;
    }
    return {};
  });
  // Becomes calls[0] and occupies the logic executor, so the two calls below stay queued until the
  // release.
  CastTransferApi::GadgetInit({});
  {
    std::vector<int8_t> bytes{5, 6, 7};
    std::string ip = "10.9.8.7";
    CastTransferApi::SendData(3, bytes, {});
    CastTransferApi::SetRemoteAddr(3, ip, 99, {});
    // Overwrites the arguments and then lets them go out of scope. A task that had kept references
    // would now see {0} and "changed", or freed memory.
    bytes.assign(1, 0);
    ip = "changed";
  }
  release->set_value();
  // Three counts the blocking call as well. The recorded arguments are read after this point, when
  // the tasks have run.
  ASSERT_TRUE(m_fake->WaitFinished(3));
  auto calls = m_fake->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(Same(std::any_cast<std::tuple<int, std::vector<int8_t>>>(calls[1].arguments),
                   std::make_tuple(3, std::vector<int8_t>{5, 6, 7})));
  EXPECT_TRUE(Same(std::any_cast<std::tuple<int, std::string, int>>(calls[2].arguments),
                   std::make_tuple(3, std::string("10.9.8.7"), 99)));
}

TEST_F(CastTransferApiTest, CallbackFunctionsHandTheCallbackOnAndReturnAtOnce) {
  m_fake->Answer(true);
  // With an empty callback the method must still reach the module, which the count of finished
  // calls confirms.
  StartDeviceDiscovery({});
  std::promise<std::tuple<int, std::string, bool>> started;
  StartDeviceDiscovery([&](int code, const std::string& message, bool value) { started.set_value({code, message, value}); });
  // Both starts have to be finished before the script changes to Throw, or a late one would pick
  // up the failure meant for the stops.
  ASSERT_TRUE(m_fake->WaitFinished(2));
  std::promise<std::tuple<int, std::string>> stopped;
  m_fake->Throw(kFailureCode, "stop failed");
  StopDeviceDiscovery([&](int code, const std::string& message) { stopped.set_value({code, message}); });
  StopDeviceDiscovery({});

  auto start = started.get_future();
  auto stop = stopped.get_future();
  ASSERT_EQ(start.wait_for(3s), std::future_status::ready);
  ASSERT_EQ(stop.wait_for(3s), std::future_status::ready);
  EXPECT_EQ(start.get(), std::make_tuple(base::result::kSuccess, std::string(), true));
  EXPECT_EQ(stop.get(), std::make_tuple(kFailureCode, std::string("stop failed")));
  ASSERT_TRUE(m_fake->WaitFinished(4));
  auto calls = m_fake->Calls();
  ASSERT_EQ(calls.size(), 4u);
  // Index 0 is the start with the empty callback and index 3 the stop with the empty callback, so
  // both reached the module.
  EXPECT_EQ(calls[0].name, "StartDeviceDiscovery");
  EXPECT_EQ(calls[3].name, "StopDeviceDiscovery");
}

// A bounded call gives up after the limit with its own code, a fixed message and a default value.
// The module's answer still comes later and must not disturb the calls that follow.
TEST_F(CastTransferApiTest, BoundedFunctionAnswersTimeoutAndIgnoresTheLateAnswer) {
  detail::SetSyncCallLimit(100ms);
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  m_fake->SetScript([released](const FakeCastTransfer::Call& call) -> std::any {
    released.wait_for(5s);
    // The script returns a std::any, so it has to hold the type the called operation returns: a
    // string for the version and a vector for the device list.
    if (call.name == "GadgetGetSwVer") return std::string("late");
    return std::vector<CastDeviceInfo>{{"late", "10.0.0.1", "mac"}};
  });
  const auto start = std::chrono::steady_clock::now();
  auto version = cast_transfer::GadgetGetSwVer();
  auto devices = cast_transfer::GetCastDeviceInfo();
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(version.code, base::result::kSyncCallTimeout);
  EXPECT_EQ(version.message, "Sync call timeout");
  EXPECT_EQ(version.value, "");
  EXPECT_EQ(devices.code, base::result::kSyncCallTimeout);
  EXPECT_TRUE(devices.value.empty());
  // Two calls in a row each use up the full 100 ms, which gives the lower bound of 200 ms. Staying
  // below 2 s shows that neither waited for the script's 5 s.
  EXPECT_GE(spent, 200ms);
  EXPECT_LT(spent, 2s);

  release->set_value();
  // Lets both abandoned calls finish under the old script before the new answer is set, so that
  // "late" could still surface in the next call if it were kept.
  ASSERT_TRUE(m_fake->WaitFinished(2));
  m_fake->Answer(std::string("1.0"));
  auto again = cast_transfer::GadgetGetSwVer();
  EXPECT_EQ(again.code, base::result::kSuccess);
  EXPECT_EQ(again.value, "1.0");
}

TEST_F(CastTransferApiTest, UnlimitedFunctionWaitsForALateAnswer) {
  FakeClock clock;
  // The limit is six times shorter than the 300 ms answer, so a bounded wait would be expected to
  // show up as a timeout code.
  detail::SetSyncCallLimit(50ms);  // applies to the bounded group only
  m_fake->AnswerAfter(clock, 300ms, std::string("10.0.0.7"));
  const auto start = clock.Now();
  auto response = cast_transfer::ParseCode("LATE");
  // Measured on the same clock as the scripted delay, so the result does not depend on the speed
  // of the machine.
  EXPECT_GE(clock.Now() - start, 300ms);
  EXPECT_EQ(response.code, base::result::kSuccess);
  EXPECT_EQ(response.value, "10.0.0.7");
}

}  // namespace
}  // namespace marl::cast_transfer::api_test
