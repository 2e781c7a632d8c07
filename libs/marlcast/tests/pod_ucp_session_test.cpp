// The pod UCP session at both of its ends: over the fake cast-transfer module,
// and over 127.0.0.1 with the real module's UCP server and a pod played by a
// msglink client that sends the pod's messages and records what the computer
// sends it. The rows both must show alike run over both (PodUcpEnds).

#include "marl/cast/sessions/pod_ucp_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_touch_control.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/pod_ucp_peer.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "pod_ucp_rows.h"
#include "recorded_calls.h"
#include "session_test_base.h"
#include "test_profile.h"

namespace marl::cast {
namespace {

using beamora::testing::FakeCastTransfer;
using beamora::testing::FakeTouchControl;
using beamora::testing::LogCapture;
using beamora::testing::PodUcpPeer;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using test::ArgsOf;
using test::CountCalls;
using test::Sends;
using namespace std::chrono_literals;

constexpr long long kPod = 77;
constexpr char kCapabilityNotify[] = "/dpxctl/v1/software/capability_notify";

// The fake module: what the session sends is recorded as it is sent.
class PodUcpSessionTest : public test::SessionTestBase {
 protected:
  void SetUp() override {
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    modules->Add(typeid(marl::touch_control::TouchControl), touch);
    transfer->mdnsInfo.localIp = "192.168.137.1";
    // A task exists once it was created. The script may run on the worker
    // executor after the test: it holds its state.
    taskState->task.info.localIp = "192.168.137.1";
    taskState->task.info.localPort = "40123";
    taskState->task.info.enableTls = true;
    touch->SetScript([state = taskState](const FakeTouchControl::Call& call) -> std::any {
      std::lock_guard lock(state->mutex);
      if (call.name == "CreateTouchControlTask") {
        state->task.result = true;
        return true;
      }
      if (call.name == "GetTouchControlTaskInfo") return state->task;
      return {};
    });
  }
  void TearDown() override {
    if (session) OnLogic([&] { session->UnInit(); });
    Settle();
    session.reset();
    SessionTestBase::TearDown();
  }
  void Make(CastType type) {
    session = std::make_shared<PodUcpSession>(kPod, ProtocolTypePodUcp, true);
    test::RecordPodSessionEvents(*session, [this](std::string event) { Add(std::move(event)); });
    session->UpdateCastType(type);
    OnLogic([&] { session->Init(); });
    Settle();
  }
  void PodSends(const std::string& url, const std::string& body, long long from = kPod) {
    transfer->ucpSignals.onRecvData(from, marl::cast_transfer::UcpMessageInfo{body, url, "req-9"});
    Settle();
  }
  // What the pod got, in order, but the touch notice (it comes from the worker
  // executor, at any point); all of it is sent at once.
  Sends PodGot(std::size_t) {
    Sends out;
    for (const auto& send : transfer->UcpSends()) {
      if (send.side == "server" && send.url != kCapabilityNotify) {
        EXPECT_EQ(send.handle, kPod);
        out.emplace_back(send.url, send.data);
      }
    }
    return out;
  }
  void OtherPodSends(const std::string& url, const std::string& body) { PodSends(url, body, kPod + 1); }
  // What the other pod got, once it left.
  std::size_t OtherPodLeaves() {
    std::size_t count = 0;
    for (const auto& send : transfer->UcpSends()) count += send.handle == kPod + 1;
    return count;
  }

  test::TemporaryProfile profile;
  std::shared_ptr<FakeCastTransfer> transfer = std::make_shared<FakeCastTransfer>();
  std::shared_ptr<FakeTouchControl> touch = std::make_shared<FakeTouchControl>();
  std::shared_ptr<PodUcpSession> session;
  struct TaskState {
    std::mutex mutex;
    marl::touch_control::RemoteInputInfoResult task;
  };
  std::shared_ptr<TaskState> taskState = std::make_shared<TaskState>();
};

// The real module and a pod peer over loopback.
class PodUcpPeerTest : public test::SessionTestBase {
 protected:
  void SetUp() override {
    transfer = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
    ASSERT_NE(transfer, nullptr);
    transfer->OnStart();
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    modules->Add(typeid(marl::touch_control::TouchControl), touch);
    // A task is found once it was created; the script may run on the worker
    // executor after the test, so it holds the flag.
    touch->SetScript([created = std::make_shared<std::atomic<bool>>(false)](const FakeTouchControl::Call& call) -> std::any {
      if (call.name == "CreateTouchControlTask") {
        created->store(true);
        return true;
      }
      if (call.name == "GetTouchControlTaskInfo") {
        marl::touch_control::RemoteInputInfoResult task;
        task.result = created->load();
        task.info.localIp = "127.0.0.1";
        task.info.localPort = "40123";
        task.info.enableTls = true;
        return task;
      }
      return {};
    });
    auto& ucp = transfer->GetUcpEventSignals();
    connections.push_back(ucp.onOpen.Connect(
        [this](int id, long long handle) {
          if (id != serverId.load()) return;
          ++opened;
          long long none = 0;
          podHandle.compare_exchange_strong(none, handle);
        },
        Fiber::GetCallbackExecutor(), "test.onOpen"));
    // Runs on the logic executor after the session's own handler was posted.
    connections.push_back(ucp.onRecvData.Connect([this](long long, const marl::cast_transfer::UcpMessageInfo&) { ++heard; },
                                                 Fiber::GetLogicExecutor(), "test.onRecvData"));
    marl::cast_transfer::NetInfo server;
    server.enableSsl = false;
    server.ip = "127.0.0.1";
    server.port = beamora::testing::FreeTcpPort();
    port = static_cast<std::uint16_t>(server.port);
    server.authType = 0;  // the pod opens without authentication
    serverId = Fiber::Sync([&] { return transfer->StartUcpServer(server); }, Fiber::GetLogicExecutor(), "test.server");
    ASSERT_GT(serverId.load(), 0);
    std::string detail;
    ASSERT_TRUE(pod.Connect("127.0.0.1", static_cast<std::uint16_t>(server.port), &detail)) << detail;
    ASSERT_TRUE(WaitUntil([&] { return podHandle.load() > 0; }));
  }
  void TearDown() override {
    if (session) OnLogic([&] { session->UnInit(); });
    Settle();
    session.reset();
    OtherPodLeaves();
    pod.Disconnect();
    connections.clear();
    if (serverId.load() > 0) transfer->StopUcpServer(serverId.load());
    SessionTestBase::TearDown();
    if (transfer) transfer->OnStop();
  }
  void Make(CastType type) {
    session = std::make_shared<PodUcpSession>(podHandle.load(), ProtocolTypePodUcp, true);
    test::RecordPodSessionEvents(*session, [this](std::string event) { Add(std::move(event)); });
    session->UpdateCastType(type);
    OnLogic([&] { session->Init(); });
    Settle();
  }
  // The pod's message, once the session had it.
  void PodSends(const std::string& url, const std::string& body, PodUcpPeer* from = nullptr) {
    const int before = heard.load();
    ASSERT_TRUE((from ? *from : pod).Send(url, body));
    ASSERT_TRUE(WaitUntil([&] { return heard.load() > before; }));
    Settle();
  }
  // What the pod got, in order, but the touch notice, once `count` arrived:
  // notices all, no request among them.
  Sends PodGot(std::size_t count) {
    Sends out;
    WaitUntil([&] {
      out.clear();
      for (const auto& received : pod.Received().All()) {
        if (received.message.path != kCapabilityNotify) out.emplace_back(received.message.path, received.message.body);
      }
      return out.size() >= count;
    });
    for (const auto& received : pod.Received().All()) EXPECT_FALSE(received.message.isRequest) << received.message.path;
    return out;
  }
  // Another pod on the same server.
  void OtherPodSends(const std::string& url, const std::string& body) {
    if (!other) {
      other = std::make_unique<PodUcpPeer>();
      ASSERT_TRUE(other->Connect("127.0.0.1", port));
      ASSERT_TRUE(WaitUntil([&] { return opened.load() == 2; }));
    }
    PodSends(url, body, other.get());
  }
  std::size_t OtherPodLeaves() {
    if (!other) return 0;
    const std::size_t count = other->Received().All().size();
    other->Disconnect();
    other.reset();
    return count;
  }

  test::TemporaryProfile profile;
  std::shared_ptr<marl::cast_transfer::CastTransfer> transfer;
  std::shared_ptr<FakeTouchControl> touch = std::make_shared<FakeTouchControl>();
  std::vector<marl::base::threading::SignalConnection> connections;
  std::atomic<int> serverId{0};
  std::atomic<long long> podHandle{0};  // the first pod's
  std::atomic<int> opened{0};
  std::uint16_t port = 0;
  std::atomic<int> heard{0};
  PodUcpPeer pod;
  std::unique_ptr<PodUcpPeer> other;
  std::shared_ptr<PodUcpSession> session;
};

// The rows both ends must show alike: the fake module that records what the
// session sends, and the real module's UCP server with a pod peer on loopback.
template <typename End>
class PodUcpEnds : public End {};

struct EndNames {
  template <typename End>
  static std::string GetName(int) {
    return std::is_same_v<End, PodUcpPeerTest> ? "PodUcpPeerTest" : "PodUcpSessionTest";
  }
};
using Ends = ::testing::Types<PodUcpSessionTest, PodUcpPeerTest>;
TYPED_TEST_SUITE(PodUcpEnds, Ends, EndNames);

TYPED_TEST(PodUcpEnds, LiteralBodiesOfTheSenders) {
  this->Make(HARDWARE_CODED);
  // The type change queries the status; Init the mute state, then the status again.
  EXPECT_EQ(this->PodGot(3), (Sends{test::kPodStatusQuery, test::kPodMuteQuery, test::kPodStatusQuery}));
  AudioInfo audio;
  audio.support = true;
  this->session->SetDpxAudioInfo(audio);
  LogCapture log;
  this->OnLogic([&] { test::RunEverySender(*this->session); });
  auto sent = this->PodGot(12);
  sent.erase(sent.begin(), sent.begin() + 3);
  EXPECT_EQ(sent, test::EverySenderBodies());
  EXPECT_FALSE(log.Contains(test::kPodAudioKey));
  // StopCast(false) still reports Idle: the update is forced.
  this->Events();
  this->OnLogic([&] { this->session->StopCast(false); });
  EXPECT_EQ(this->Events(), std::vector<std::string>{"state:" + ToString(CastStateIdle)});
}

TYPED_TEST(PodUcpEnds, UpdateContainsWhileQueryReportIsExact) {
  this->Make(HARDWARE_CODED);
  this->Events();
  for (const auto& row : test::kPodStateRows) {
    SCOPED_TRACE(std::string(row.url) + " " + row.body);
    this->PodSends(row.url, row.body);
    EXPECT_EQ(this->session->GetCastState(), row.started ? CastStateStart : CastStateIdle);
  }
  auto events = this->Events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("castId:", 0) == 0; }),
            test::kPodStateRowCastIds);
  // Already started: no new id, nothing emitted.
  this->PodSends("/dpxctl/v1/status/update", R"({"screen_state":"start"})");
  EXPECT_EQ(this->Events(), std::vector<std::string>{});
  // Another pod, another path, a body that is no object: ignored.
  this->OtherPodSends("/dpxctl/v1/status/update", R"({"screen_state":"stop"})");
  this->PodSends("/dpxctl/v1/status/other", R"({"screen_state":"stop"})");
  this->PodSends("/dpxctl/v1/status/update", R"(["screen_state","stop"])");
  this->PodSends("/dpxctl/v1/status/update", R"({"screen_state":7,"screen_width":1280})");
  EXPECT_EQ(this->session->GetCastState(), CastStateStart);
  EXPECT_EQ(this->session->GetScreenWidth(), 1920);
  EXPECT_EQ(this->OtherPodLeaves(), 0u);
  this->PodSends("/dpxctl/v1/status/update", R"({"screen_width":1280,"screen_height":720})");
  EXPECT_EQ(this->session->GetScreenWidth(), 1280);
  EXPECT_EQ(this->session->GetScreenHeight(), 720);
  // Link reports; the mute report is signalled each time, the same state again too.
  this->PodSends("/dpxctl/v1/status/update", R"({"share_ucp":"Disconnect"})");
  this->PodSends("/dpxctl/v1/status/update", R"({"share_ucp":"connect"})");
  for (const char* report : test::kPodMuteReports) this->PodSends("/dpxctl/v1/status/query-report", report);
  auto expected = std::vector<std::string>{"conn:" + ToString(ConStateNotConnected2), "conn:" + ToString(ConStateConnected)};
  expected.insert(expected.end(), test::kPodMuteEvents.begin(), test::kPodMuteEvents.end());
  EXPECT_EQ(this->Events(), expected);
  // A toggle requested against the pod's last report is warned about.
  LogCapture log;
  this->OnLogic([&] { this->session->StartCast(); });
  EXPECT_TRUE(log.Contains(test::kPodToggleWarning));
}

TEST_F(PodUcpSessionTest, SoftwareCodedButtonAndTheTouchCapability) {
  Make(SOFTWARE_CODED);
  EXPECT_EQ(transfer->UcpSends().size(), 1u);  // the mute query only
  Events();
  PodSends("/dpxctl/v1/status/update", R"({"button_mode":"screen","screen_state":"start"})");
  EXPECT_EQ(Events(), std::vector<std::string>{"button"});
  EXPECT_EQ(session->GetCastState(), CastStateIdle);
  OnLogic([&] { EXPECT_FALSE(session->StartCast()); });

  // Capability before any touch task: reverse_control false, then the task and its notice.
  PodSends("/dpxctl/v1/software/capability", "{}");
  auto replies = transfer->UcpSendsTo("/dpxctl/v1/software/capability");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].side, "reply");
  EXPECT_EQ(replies[0].code, 200);
  EXPECT_EQ(replies[0].reqid, "req-9");
  EXPECT_EQ(replies[0].data, R"({"code":0,"reverse_control":false})");
  ASSERT_TRUE(WaitUntil([&] { return !transfer->UcpSendsTo("/dpxctl/v1/software/capability_notify").empty(); }));
  auto created = ArgsOf<std::tuple<int, marl::touch_control::RemoteInputInfo>>(*touch, "CreateTouchControlTask");
  ASSERT_EQ(created.size(), 1u);
  const auto& info = std::get<1>(created[0]);
  EXPECT_EQ(info.socketType, 1);
  EXPECT_EQ(info.eProtocolVer, marl::touch_control::PcClientV2);
  EXPECT_EQ(info.localIp, "192.168.137.1");
  EXPECT_EQ(info.codeWidth, 1920);
  EXPECT_EQ(info.codeHeight, 1080);
  EXPECT_TRUE(info.enableTls);
  const auto notice = nlohmann::json::parse(transfer->UcpSendsTo("/dpxctl/v1/software/capability_notify")[0].data);
  EXPECT_EQ(notice["reverse_control"], true);
  EXPECT_EQ(notice["iocontrol"]["touch"]["path"], "192.168.137.1:40123");
  EXPECT_EQ(notice["iocontrol"]["keyboard"]["mode"], "socket");
  EXPECT_EQ(notice["iocontrol"]["keyboard"]["tls"], 1);
  EXPECT_EQ(notice["iocontrol"]["touch"]["netfield"], 0);
  // A touch request for an older cast is dropped.
  OnLogic([&] { session->SetCastId(9); });
  session->DealReqTouchControlAction(8, true);
  EXPECT_EQ(CountCalls(*touch, "CreateTouchControlTask"), 1);
}

TEST_F(PodUcpSessionTest, VoiceWithoutPodAudioSendsNothing) {
  Make(SOFTWARE_CODED);
  Events();
  const auto before = transfer->UcpSends().size();
  bool ok = true;
  OnLogic([&] { ok = session->SetEnableCastVoice(true); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(Events(), std::vector<std::string>{"voice:1"});
  EXPECT_EQ(transfer->UcpSends().size(), before);
}

TEST_F(PodUcpPeerTest, CapabilityBeforeATouchTaskThenTheNotice) {
  Make(SOFTWARE_CODED);
  EXPECT_EQ(PodGot(1), (Sends{{"/dpxctl/v1/status/query", R"({"screen_mute": "on"})"}}));
  auto reply = pod.Request("/dpxctl/v1/software/capability", "{}");
  ASSERT_EQ(reply.error, msglink::ErrorCode::kOk);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"code":0,"reverse_control":false})");
  auto notice = pod.Received().WaitFor(kCapabilityNotify, 5s);
  ASSERT_TRUE(notice);
  EXPECT_FALSE(notice->message.isRequest);
  const auto body = nlohmann::json::parse(notice->message.body);
  EXPECT_EQ(body["reverse_control"], true);
  EXPECT_EQ(body["iocontrol"]["touch"]["path"], "127.0.0.1:40123");
  EXPECT_EQ(body["iocontrol"]["keyboard"]["mode"], "socket");
  EXPECT_EQ(body["iocontrol"]["keyboard"]["tls"], 1);
}

}  // namespace
}  // namespace marl::cast
