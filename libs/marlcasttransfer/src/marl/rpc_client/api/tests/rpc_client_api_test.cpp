// RpcClientApi and the exported synchronous functions against a scripted
// module filed with the module manager.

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
#include "marl/common/tests/client_api_libraries.h"
#include "marl/rpc_client/rpc_client_api.h"
#include "marl/rpc_client/rpc_client_sync_api.h"

namespace marl::rpc_client::api_test {
namespace {

using client_api::test::ThreadOf;

using namespace std::chrono_literals;
using base::threading::FakeClock;
using base::threading::Fiber;

// How an operation's exported function waits, which picks the expectations in Case. kUnlimited
// must still succeed when the module outlasts the limit, and its monitor threshold is 50 ms.
// kLimited gives up at detail::SyncCallLimit() and has a 10 ms threshold. kCallback takes a
// callback instead of waiting, so the monitor, frame and limit checks of the synchronous form are
// skipped for it.
enum class Wait { kUnlimited, kLimited, kCallback };

// Thrown by the scripted module and expected back unchanged, so it must differ from kSuccess and
// from the codes the API reports on its own account.
constexpr int kFailureCode = 4242;


using client_api::test::MakeCallback;

// What one asynchronous call reported, and where.
template <typename Value>
struct Reported {
  Response<Value> response;  // the raw value, code and message of the callback
  std::thread::id thread;
  bool duringCall = false;  // before the method had returned (meaningful on the caller's thread)
  // A second answer shows up here as 2, which the tests reject.
  int calls = 0;
};

// Runs the asynchronous method and waits (bounded) for its one answer; a
// callback given a clock spends `callbackTime` on it.
template <typename Value, typename Async, typename... A>
Reported<Value> RunAsync(Async async, FakeClock* clock, std::chrono::milliseconds callbackTime, const A&... args) {
  // The state is shared with the callback, which copies these pointers. If the wait below runs
  // out, RunAsync returns while the callback is still pending, and a late answer must not write
  // into a dead stack frame.
  auto reported = std::make_shared<Reported<Value>>();
  auto done = std::make_shared<std::promise<void>>();
  // True until the method has returned. A callback run inside the method reads true on the
  // caller's own thread; on another thread the value depends on timing.
  auto inMethod = std::make_shared<std::atomic<bool>>(true);
  async(args..., MakeCallback<Value>([=](int code, const std::string& message, Value value) {
          reported->response = Response<Value>{value, code, message};
          reported->thread = std::this_thread::get_id();
          reported->duringCall = inMethod->load();
          // Advancing the fake clock makes the callback look slow without sleeping: with 12 ms it
          // passes a 10 ms monitor threshold.
          if (clock) clock->Advance(callbackTime);
          // Set last, so that the waiting thread sees the fields written above. The test for 1
          // matters because a second set_value on the same promise throws.
          if (++reported->calls == 1) done->set_value();
        }));
  inMethod->store(false);
  auto future = done->get_future();
  // A missing answer is reported after three seconds, and the fields are then returned with their
  // defaults, so the caller's checks on calls and code fail too.
  EXPECT_EQ(future.wait_for(3s), std::future_status::ready);
  return *reported;
}

// PodGetStatus's callback form, waited for by the test.
Response<bool> PodGetStatusAnswer() {
  // Held by the callback as well, since the answer may come after this function has given up and
  // returned.
  auto promise = std::make_shared<std::promise<Response<bool>>>();
  rpc_client::PodGetStatus([promise](int code, const std::string& message, bool value) {
    promise->set_value(Response<bool>{value, code, message});
  });
  auto future = promise->get_future();
  // The code -1 turns a missing answer into an ordinary failed comparison in Case instead of a
  // test that hangs.
  if (future.wait_for(3s) != std::future_status::ready) return Response<bool>{false, -1, "no answer"};
  return future.get();
}

// One operation: its exported function and asynchronous method, a value
// other than the default, and arguments other than the defaults.
struct Row {
  std::string name;
  Wait wait;
  // Each check is a std::function so that rows whose value and argument types differ can sit in
  // one vector; the types live on only inside the lambdas built by Case.
  std::function<void(FakeRpcClient&)> answers;
  std::function<void(FakeRpcClient&, FakeClock&)> monitors;
  std::function<void(FakeRpcClient&, FakeClock&)> failsInItsFrame;
  std::function<void(FakeRpcClient&, FakeClock&)> waits;  // under a short limit, with a slow module
};

// Builds a row whose four checks capture the functions, value and arguments by copy, so the row
// outlives this call. A is deduced by value and must match the types the module records, because
// std::any_cast accepts only the exact tuple type. Text therefore has to be passed as std::string:
// a bare literal would be deduced as const char* and the cast would throw.
template <typename Value, typename Sync, typename Async, typename... A>
Row Case(const char* name, Wait wait, Sync sync, Async async, Value value, A... args) {
  Row row{name, wait, {}, {}, {}, {}};
  const std::string op = name;
  row.answers = [=](FakeRpcClient& fake) {
    SCOPED_TRACE(op);
    // Looked up when the check runs, to compare with the thread on which the module was called.
    const auto logic = ThreadOf(Fiber::GetLogicExecutor());
    fake.Answer(value);
    Response<Value> ok = sync(args...);
    EXPECT_EQ(ok.code, base::result::kSuccess);
    EXPECT_EQ(ok.message, "");
    EXPECT_TRUE(Same(ok.value, value));
    // Read before the next script is run, because every further call would become the last one.
    auto call = fake.LastCall();
    EXPECT_EQ(call.name, op);
    EXPECT_EQ(call.thread, logic);
    EXPECT_TRUE(Same(std::any_cast<std::tuple<A...>>(call.arguments), std::make_tuple(args...)));

    // The thrown code and message must come through, while the value falls back to Value{} and not
    // to the answer given just before.
    fake.Throw(kFailureCode, "failed " + op);
    Response<Value> failed = sync(args...);
    EXPECT_EQ(failed.code, kFailureCode);
    EXPECT_EQ(failed.message, "failed " + op);
    EXPECT_TRUE(Same(failed.value, Value{}));

    // Replaces the throwing script; without it the asynchronous call below would fail as well.
    fake.Answer(value);
    auto reported = RunAsync<Value>(async, nullptr, 0ms, args...);
    EXPECT_EQ(reported.response.code, base::result::kSuccess);
    EXPECT_EQ(reported.response.message, "");
    EXPECT_TRUE(Same(reported.response.value, value));
    EXPECT_EQ(reported.calls, 1);
    // Normally the answer is delivered on the logic executor, the thread that called the module.
    // The kCallback operation moves it to the callback executor.
    EXPECT_EQ(reported.thread, wait == Wait::kCallback ? ThreadOf(Fiber::GetCallbackExecutor()) : logic);
  };
  row.monitors = [=](FakeRpcClient& fake, FakeClock& clock) {
    SCOPED_TRACE(op);
    if (wait != Wait::kCallback) {
      const bool unlimited = wait == Wait::kUnlimited;
      // Each delay lies just above its threshold: 60 ms against 50 for the unlimited group, 15 ms
      // against 10 for the limited one. The log must name the threshold of the right group.
      fake.AnswerAfter(clock, unlimited ? 60ms : 15ms, value);
      LogCapture log;
      sync(args...);
      EXPECT_EQ(log.Count({"[marl.rpc_client]", "api:[" + op + "]",
                           unlimited ? "threshold:[50.000]ms" : "threshold:[10.000]ms"}),
                1);
    }
    // An immediate answer again, so that the 12 ms spent in the callback is the only delay left to
    // report.
    fake.Answer(value);
    LogCapture log;
    RunAsync<Value>(async, &clock, 12ms, args...);
    // Waits for the line instead of counting it: RunAsync is released from inside the callback,
    // before the monitor around that callback can have measured its end.
    EXPECT_TRUE(log.WaitFor({"[marl.api.callback]", "api:[rpc_client" + op + "]", "threshold:[10.000]ms"}));
  };
  row.failsInItsFrame = [=](FakeRpcClient& fake, FakeClock& clock) {
    SCOPED_TRACE(op);
    // The number of module calls so far, compared at the end to show that the failing frame never
    // reached the module.
    const auto before = fake.Calls().size();
    // Makes the method fail in its own frame, before a task is posted. The switch stays on for
    // both forms and goes off before the checks, so that the next row starts without it.
    detail::SetMethodFrameFault(true);
    LogCapture log;
    // A slow callback, run inside the method, also shows the method's monitor.
    auto reported = RunAsync<Value>(async, &clock, 12ms, args...);
    // For kCallback a default stands in and is not checked below, as that function returns no
    // Response to compare.
    Response<Value> direct = wait == Wait::kCallback ? Response<Value>{} : sync(args...);
    detail::SetMethodFrameFault(false);
    EXPECT_EQ(reported.calls, 1);
    // Holds only because the answer is given on the calling thread before the method returns, so
    // the flag in RunAsync has not been cleared yet.
    EXPECT_TRUE(reported.duringCall);
    EXPECT_EQ(reported.thread, std::this_thread::get_id());
    EXPECT_EQ(reported.response.code, base::result::kUnfinishedTask);
    EXPECT_EQ(reported.response.message, "std::bad_alloc");
    EXPECT_TRUE(Same(reported.response.value, Value{}));
    // One line per failing call: the asynchronous one, plus the synchronous one where it was made.
    EXPECT_EQ(log.Count({"[marl.rpc_client]", "RpcClientApi::" + op + " code:900599 what:std::bad_alloc"}),
              wait == Wait::kCallback ? 1 : 2);
    // One line even when two calls failed, since only the callback of RunAsync advances the clock,
    // by 12 ms against a threshold of 10. The synchronous call spends no clock time.
    EXPECT_EQ(log.Count({"[marl.rpc_client]", "api:[rpc_client" + op + "]", "threshold:[10.000]ms"}), 1);
    if (wait != Wait::kCallback) {
      EXPECT_EQ(direct.code, base::result::kUnfinishedTask);
      EXPECT_EQ(direct.message, "std::bad_alloc");
      EXPECT_TRUE(Same(direct.value, Value{}));
    }
    // Lets a task that was posted after all run first; otherwise the count below could be compared
    // too early.
    Drain(Fiber::GetLogicExecutor());
    EXPECT_EQ(fake.Calls().size(), before);  // no task ran
  };
  // Relies on the test having shortened the limit to 5 ms, which the 25 ms answer exceeds.
  row.waits = [=](FakeRpcClient& fake, FakeClock& clock) {
    SCOPED_TRACE(op);
    if (wait == Wait::kCallback) return;
    // Tells the scripted module whether the caller has given up. It is shared because the module
    // may still read it after this check has returned.
    auto gaveUp = std::make_shared<std::atomic<bool>>(false);
    if (wait == Wait::kLimited) {
      fake.AnswerLate(clock, 25ms, value, [gaveUp] { return gaveUp->load(); });
    } else {
      fake.AnswerAfter(clock, 25ms, value);
    }
    Response<Value> response = sync(args...);
    // Set only once the synchronous call is back, so a limited call cannot see its answer before
    // its timeout.
    gaveUp->store(true);
    if (wait == Wait::kUnlimited) {
      // An unlimited call gets the value although the same delay makes the limited group time out.
      EXPECT_EQ(response.code, base::result::kSuccess);
      EXPECT_TRUE(Same(response.value, value));
    } else {
      EXPECT_EQ(response.code, base::result::kSyncCallTimeout);
      EXPECT_EQ(response.message, "Sync call timeout");
      EXPECT_TRUE(Same(response.value, Value{}));
    }
  };
  return row;
}

// Takes the row's name, exported function and RpcClientApi method from one identifier, so Name
// must not be overloaded: the types are deduced from its address. The first argument after Name is
// the value to answer, the rest are the call's arguments. In PodMuteAudio, true, true the first
// true is the answer and the second the argument.
#define MARL_ROW(Kind, Name, ...) Case(#Name, Wait::Kind, &rpc_client::Name, &RpcClientApi::Name, __VA_ARGS__)

// Returns an equal record on each call, so a test can change its own copy and still compare with a
// new one. Nested members are set too, to show a copy that stops at the top level.
MediaInfo SomeMedia() {
  MediaInfo media;
  media.ip = "10.0.0.9";
  media.video.rtpPort = 5000;
  media.video.codes.width = 1280;
  media.video.codes.key = "video-key";
  media.audio.channels = 1;
  media.rdp.port = 7000;
  media.supportChangeAudioPort = true;
  return media;
}

// Fills at least one member in each of several nested records and a vector, so that a lost part
// makes the comparison differ.
HostInfo SomeHostInfo() {
  HostInfo info;
  info.version = "2.1";
  info.token = "tok";
  info.conn.keepinterval = 3;
  info.platinfo.deviceName = "Room 4";
  info.services = {64302, 64304};
  info.host_version.sn = "SN9";
  info.stCapability.style = "wide";
  info.dpxnetstate = 2;
  info.ip = "10.0.0.1";
  return info;
}

ClientLoadingInfo SomeLoading() {
  ClientLoadingInfo loading;
  loading.clientInfo.username = "user";
  loading.clientInfo.client_version.build_number = 77;
  loading.platform = 3;
  loading.deviceInfo.hardwareVersion = "hw9";
  return loading;
}

// Differs from the failure defaults where it can be confused with them: id 4 instead of -1, source
// 2 instead of 1, archiveSize 1024 instead of -1, error 0 instead of 6.
ClientBootInfo SomeBoot() {
  ClientBootInfo boot;
  boot.id = 4;
  boot.source = 2;
  boot.archiveSize = 1024;
  boot.md5 = "abc";
  boot.error = 0;
  boot.hardwareVersion = "hw9";
  boot.hardwareVersionPresent = true;
  return boot;
}

std::vector<Row> AllOperations() {
  // The const falls away when Case deduces its arguments by value, so the expected tuple still
  // holds a plain std::string.
  const std::string ip = "10.0.0.2";
  // A new operation needs a row here and new totals in the first test. The sizes 1LL << 33 and 1LL
  // << 34 do not fit in 32 bits, so an argument or value narrowed on its way would be noticed.
  // Rows answering EmptyData carry no value worth comparing; their code, message and arguments do
  // the checking.
  std::vector<Row> rows = {
      MARL_ROW(kUnlimited, Connect, true, ip),
      MARL_ROW(kUnlimited, Disconnect, true),
      MARL_ROW(kUnlimited, CastConnect, true),
      MARL_ROW(kUnlimited, CastReconnect, true),
      MARL_ROW(kLimited, GetLoginState, ConnectState::Reconnecting),
      MARL_ROW(kLimited, GetCastTransportState, ConnectState::ConnectFailed),
      MARL_ROW(kUnlimited, GetHostInfo, SomeHostInfo()),
      MARL_ROW(kUnlimited, Encrypt, std::string("cipher"), std::string("plain text")),
      MARL_ROW(kLimited, CastRequest, EmptyData{}, 7, SomeMedia()),
      MARL_ROW(kLimited, CastRestart, EmptyData{}, 8, SomeMedia()),
      MARL_ROW(kLimited, CastStop, EmptyData{}, 9),
      MARL_ROW(kLimited, EnableHighQuality, EmptyData{}, true),
      MARL_ROW(kLimited, SetResolution, EmptyData{}, ResolutionType::RT_720P, 30),
      MARL_ROW(kLimited, GetStatus, EmptyData{}),
      MARL_ROW(kLimited, RecvShare, EmptyData{}, 10, SomeMedia()),
      MARL_ROW(kLimited, StopShare, EmptyData{}, 11),
      MARL_ROW(kLimited, RequestOpenCoopshare, EmptyData{}),
      MARL_ROW(kLimited, RequestStopCoopshare, EmptyData{}),
      MARL_ROW(kLimited, SyncApInfo, EmptyData{}, std::string("ap-info")),
      MARL_ROW(kLimited, DisplayAuthCode, EmptyData{}, true),
      MARL_ROW(kLimited, CoopshareAuthenticate, EmptyData{}, 12, std::string("code-1")),
      MARL_ROW(kLimited, CoopshareShareFile, EmptyData{}, std::string("file-1"), CoopshareUploadType::email_share,
               std::vector<std::string>{"a@example.org", "b@example.org"}),
      MARL_ROW(kLimited, SetByod, EmptyData{}, true),
      MARL_ROW(kUnlimited, PodControllerConnect, true),
      MARL_ROW(kUnlimited, PodControllerDisconnect, true),
      MARL_ROW(kLimited, GetPodControllerTransportState, ConnectState::Connecting),
      Case("PodGetStatus", Wait::kCallback, &PodGetStatusAnswer, &RpcClientApi::PodGetStatus, true),
      MARL_ROW(kLimited, PodIsSupportDisplay, true),
      MARL_ROW(kLimited, PodGetHostInfo, SomeHostInfo()),
      MARL_ROW(kLimited, PodGetHostWanIp, std::string("203.0.113.5")),
      MARL_ROW(kLimited, PodStartShare, true),
      MARL_ROW(kLimited, PodStopShare, true, 13),
      MARL_ROW(kLimited, PodIsSharingNow, true),
      MARL_ROW(kLimited, PodStartAudio, true, std::string("10.0.0.3"), 5004, 5005, std::string("audio-key")),
      MARL_ROW(kLimited, PodStopAudio, true),
      MARL_ROW(kLimited, PodMuteAudio, true, true),
      MARL_ROW(kLimited, SetGadgetChannelType, EmptyData{}, true),
      MARL_ROW(kLimited, GetGadgetChannelType, true),
      MARL_ROW(kLimited, GetHostWanIpByHostInfoService, std::string("198.51.100.7")),
      MARL_ROW(kLimited, SetGadgetLibInitState, EmptyData{}, true),
      MARL_ROW(kLimited, GetHostShareRouteInfo, ShareRouteInfo{true, "route-1", "en"}, std::string("hw2")),
      MARL_ROW(kLimited, IsSupportProjection, true),
      MARL_ROW(kLimited, EnableKeepAliveTimer, EmptyData{}, true),
      MARL_ROW(kUnlimited, IsSupportPositionVersion, true),
      MARL_ROW(kUnlimited, RequestDownload, DownloadServiceInfo{0, 7005}, DownloadRequestInfo{1, 2, 3, "v1"}),
      MARL_ROW(kUnlimited, GetBootInfo, SomeBoot(), SomeLoading()),
      MARL_ROW(kUnlimited, GetUpgradeIdInfo, UpgradeIdInfo{11, 22, 1}, std::string("hw")),
      MARL_ROW(kUnlimited, GetUpgradeIdInfoByFile, UpgradeIdInfo{3, 4, 1}, std::string("127.0.0.1"), 6000,
               1LL << 33, true),
      MARL_ROW(kLimited, PodCheckUpgrade, true),
      MARL_ROW(kLimited, PodStopCheckUpgrade, EmptyData{}),
      MARL_ROW(kLimited, DownloadFile, 1LL << 34, std::string("127.0.0.1"), 6001, std::string("/tmp/f.bin"),
               1LL << 34, false),
      MARL_ROW(kLimited, GetTransferProgress, TransferProgress{5, 10}),
      MARL_ROW(kLimited, StopTransfer, EmptyData{}),
      MARL_ROW(kLimited, SetIsSupportTls, EmptyData{}, true),
  };
  return rows;
}

using RpcClientApiTest = client_api::test::ClientApiTest<client_api::test::RpcClientLibrary>;

TEST_F(RpcClientApiTest, EveryOperationAnswersItsValueAndOnFailureItsDefault) {
  const auto rows = AllOperations();
  // The table holds 13 unlimited rows, 40 limited ones and the single kCallback row, which makes
  // the 54 below. Moving an operation to another group changes the 13 even if the total stays.
  EXPECT_EQ(AnswerEach(rows, Wait::kUnlimited), 13);
  EXPECT_EQ(rows.size(), 54u);
}

TEST_F(RpcClientApiTest, MonitorsCarryTheFunctionAndOperationNames) {
  FakeClock clock;
  for (const auto& row : AllOperations()) row.monitors(*m_fake, clock);
  // Has to come before the clock leaves scope, since scripts and callbacks refer to it by
  // reference or pointer.
  DrainWhileTheClockLives();
}

TEST_F(RpcClientApiTest, AFailingFrameAnswersOnTheCallersThreadBeforeReturning) {
  FakeClock clock;
  for (const auto& row : AllOperations()) row.failsInItsFrame(*m_fake, clock);
  DrainWhileTheClockLives();
}

TEST_F(RpcClientApiTest, TheFiveSecondGroupGivesUpWhileTheOthersWait) {
  EXPECT_EQ(detail::SyncCallLimit(), std::chrono::nanoseconds(5s));
  // With the default of 5 s, the 40 limited rows would take over three minutes to time out one
  // after another.
  detail::SetSyncCallLimit(5ms);
  EXPECT_EQ(detail::SyncCallLimit(), std::chrono::nanoseconds(5ms));
  {
    FakeClock clock;
    for (const auto& row : AllOperations()) row.waits(*m_fake, clock);
    DrainWhileTheClockLives();
  }
  // Zero is not a limit of its own but brings back the default, as the next line checks.
  detail::SetSyncCallLimit(std::chrono::nanoseconds(0));
  EXPECT_EQ(detail::SyncCallLimit(), std::chrono::nanoseconds(5s));
}

TEST_F(RpcClientApiTest, TimedOutStateReadsConnectedAndTheLateAnswerIsDiscarded) {
  // Long enough to measure against real time, yet far below the five seconds the script can hold
  // out.
  detail::SetSyncCallLimit(100ms);
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  m_fake->SetScript([released](const FakeRpcClient::Call&) -> std::any {
    // Blocks the module until the test releases it. The bound keeps a failed test from holding the
    // logic executor for good.
    released.wait_for(5s);
    return ConnectState::Reconnecting;
  });
  const auto start = std::chrono::steady_clock::now();
  auto state = rpc_client::GetLoginState();
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(state.code, base::result::kSyncCallTimeout);
  EXPECT_EQ(state.message, "Sync call timeout");
  EXPECT_EQ(state.value, ConnectState::Connected);  // meaningless: the code says so
  // The call may not return before its limit, and the upper bound of 2 s shows that it did not
  // simply wait for the script to end at 5 s.
  EXPECT_GE(spent, 100ms);
  EXPECT_LT(spent, 2s);

  release->set_value();
  // The script has to finish first and the logic executor be drained after it; only then is it
  // certain that the late Reconnecting has been dealt with before the state is read again.
  ASSERT_TRUE(m_fake->WaitFinished(1));
  Drain(Fiber::GetLogicExecutor());  // the late answer has been delivered and dropped
  EXPECT_EQ(state.value, ConnectState::Connected);
  // The next call must get its own answer, not the Reconnecting left over from the abandoned one.
  m_fake->Answer(ConnectState::Disconnected);
  auto again = rpc_client::GetLoginState();
  EXPECT_EQ(again.code, base::result::kSuccess);
  EXPECT_EQ(again.value, ConnectState::Disconnected);
}

TEST_F(RpcClientApiTest, FailedAnswersCarryTheRecordDefaults) {
  // One script serves all the calls below, each of which fails with the same code.
  m_fake->Throw(kFailureCode, "down");
  auto boot = rpc_client::GetBootInfo(SomeLoading());
  EXPECT_EQ(boot.code, kFailureCode);
  // These defaults are not zeros, so a value-initialised or partly copied record would differ: id
  // -1, source 1, error 6.
  EXPECT_EQ(std::tie(boot.value.id, boot.value.source, boot.value.archiveSize, boot.value.archiveCRC32,
                     boot.value.error, boot.value.hardwareVersionPresent),
            std::make_tuple(-1, 1, -1, -1, 6, false));
  auto ids = rpc_client::GetUpgradeIdInfo("hw");
  EXPECT_EQ(std::tie(ids.value.hwUpgradeId, ids.value.swUpgradeId, ids.value.ret), std::make_tuple(-1, -1, -1));
  auto download = rpc_client::RequestDownload(DownloadRequestInfo{});
  EXPECT_EQ(std::tie(download.value.error, download.value.port), std::make_tuple(6, -1));
  auto progress = rpc_client::GetTransferProgress();
  EXPECT_EQ(std::tie(progress.value.transferredSize, progress.value.totalSize), std::make_tuple(-1LL, -1LL));
  auto route = rpc_client::GetHostShareRouteInfo("hw");
  EXPECT_FALSE(route.value.success);
  // The plain number has no record default, so a failed download reads 0 and not -1.
  EXPECT_EQ(rpc_client::DownloadFile("h", 1, "p", 2, true).value, 0);
}

TEST_F(RpcClientApiTest, TaskKeepsItsOwnCopiesOfTheArguments) {
  // The first call holds the logic executor while the caller's arguments die.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  m_fake->SetScript([released](const FakeRpcClient::Call& call) -> std::any {
    // Only GetStatus blocks. The two calls posted after it queue behind it on the logic executor
    // and run once it is released.
    if (call.name == "GetStatus") released.wait_for(5s);
    return {};
  });
  RpcClientApi::GetStatus({});
  {
    std::vector<std::string> mails{"a@example.org"};
    MediaInfo media = SomeMedia();
    std::string fileId = "file-9";
    RpcClientApi::CoopshareShareFile(fileId, CoopshareUploadType::qrcode_share, mails, {});
    RpcClientApi::CastRequest(5, media, {});
    // All three originals are overwritten before the queued tasks run and destroyed at the end of
    // the block. A task that kept references would record "changed" or read dead memory.
    mails.assign(3, "changed");
    media.ip = "changed";
    fileId = "changed";
  }
  release->set_value();
  ASSERT_TRUE(m_fake->WaitFinished(3));
  auto calls = m_fake->Calls();
  // Asserted, not just expected, because the lines below index the second and third call. They
  // were posted in that order, after GetStatus.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(Same(std::any_cast<std::tuple<std::string, CoopshareUploadType, std::vector<std::string>>>(
                       calls[1].arguments),
                   std::make_tuple(std::string("file-9"), CoopshareUploadType::qrcode_share,
                                   std::vector<std::string>{"a@example.org"})));
  EXPECT_TRUE(Same(std::any_cast<std::tuple<int, MediaInfo>>(calls[2].arguments), std::make_tuple(5, SomeMedia())));
}

TEST_F(RpcClientApiTest, PodGetStatusReturnsAtOnceAndAnswersLaterOnTheCallbackExecutor) {
  // The module answers only once the function has returned.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  m_fake->SetScript([released](const FakeRpcClient::Call&) -> std::any {
    released.wait_for(5s);
    return true;
  });
  auto answer = std::make_shared<std::promise<std::tuple<int, bool, std::thread::id>>>();
  auto future = answer->get_future();
  rpc_client::PodGetStatus([answer](int code, const std::string&, bool status) {
    answer->set_value({code, status, std::this_thread::get_id()});
  });
  // Cannot fail by timing: the module is held until release is set on the next line, so an answer
  // at this point would be impossible.
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);  // returned before the answer
  release->set_value();
  ASSERT_EQ(future.wait_for(3s), std::future_status::ready);
  auto [code, status, thread] = future.get();
  EXPECT_EQ(code, base::result::kSuccess);
  EXPECT_TRUE(status);
  EXPECT_EQ(thread, ThreadOf(Fiber::GetCallbackExecutor()));
}

}  // namespace
}  // namespace marl::rpc_client::api_test
