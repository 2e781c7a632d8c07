// The pod UCP session over 127.0.0.1: the real cast-transfer module's UCP
// server and a pod played by a msglink client that sends the pod's messages
// and records what the computer sends it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_touch_control.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/pod_ucp_peer.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/cast/sessions/pod_ucp_session.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "pod_ucp_rows.h"
#include "session_test_base.h"
#include "test_profile.h"

namespace marl::cast {
namespace {

using beamora::testing::FakeTouchControl;
using beamora::testing::LogCapture;
using beamora::testing::PodUcpPeer;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using test::Sends;
using namespace std::chrono_literals;

// This notice is sent when a touch task is there, at a moment the tests do not control. Received()
// leaves it out so that the other messages can be compared in order.
constexpr char kCapabilityNotify[] = "/dpxctl/v1/software/capability_notify";

// Fixture with the real transfer module running a UCP server on the loopback address, a pod client
// connected to it, and a faked touch control. SetUp() ends once the pod's handle is known, because
// Make() builds the session on that handle.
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
      // Until a task was created bFound is false and the session answers that it has no reverse
      // control. Afterwards the address, port and TLS flag given here turn up in the capability
      // notice.
      if (call.name == "GetTouchControlTaskInfo") {
        marl::touch_control::RemoteInputInfoResult task;
        task.bFound = created->load();
        task.stInfo.localIp = "127.0.0.1";
        task.stInfo.localPort = "40123";
        task.stInfo.bEnableTls = true;
        return task;
      }
      return {};
    });
    // Connected before the server starts, so the pod's open event cannot be missed.
    auto& ucp = transfer->GetUcpEventSignals();
    connections.push_back(ucp.onOpen.Connect(
        [this](int id, long long handle) {
          // `serverId` is set before the pod connects, so an open event of this server passes and
          // those of others are dropped.
          if (id != serverId.load()) return;
          ++opened;
          long long none = 0;
          // Only the first pod replaces the 0. A second one finds the value taken and raises just
          // `opened`, so the handle keeps naming the pod the session was made for.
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
    // The server is started on the logic executor, and Sync hands back its id. An id of 0 or less
    // means that it did not start.
    serverId = Fiber::Sync([&] { return transfer->StartUcpServer(server); }, Fiber::GetLogicExecutor(), "test.server");
    ASSERT_GT(serverId.load(), 0);
    std::string detail;
    ASSERT_TRUE(pod.Connect("127.0.0.1", static_cast<std::uint16_t>(server.port), &detail)) << detail;
    ASSERT_TRUE(WaitUntil([&] { return podHandle.load() > 0; }));
  }
  // The session goes first, while server and pod are still there. The signal connections follow,
  // since their handlers use this fixture, then the server, and the module itself is stopped last.
  void TearDown() override {
    if (session) OnLogic([&] { session->UnInit(); });
    Settle();
    session.reset();
    pod.Disconnect();
    connections.clear();
    if (serverId.load() > 0) transfer->StopUcpServer(serverId.load());
    SessionTestBase::TearDown();
    if (transfer) transfer->OnStop();
  }
  void Make(CastType type) {
    session = std::make_shared<PodUcpSession>(podHandle.load(), ProtocolTypePodUcp, true);
    test::RecordPodSessionEvents(*session, [this](std::string event) { Add(std::move(event)); });
    // The type is set before Init() because the queries sent there depend on it: a hardware-coded
    // session sends three, a software-coded one a single query for the mute state.
    session->UpdateCastType(type);
    OnLogic([&] { session->Init(); });
    Settle();
  }
  // The pod's message, once the session had it.
  void PodSends(const std::string& url, const std::string& body, PodUcpPeer* from = nullptr) {
    // The count is taken before sending. Taken afterwards it could already include this message,
    // and the wait would then run out.
    const int before = heard.load();
    ASSERT_TRUE((from ? *from : pod).Send(url, body));
    ASSERT_TRUE(WaitUntil([&] { return heard.load() > before; }));
    Settle();
  }
  // What the pod got, in order, but the touch notice, once `count` arrived.
  Sends Received(std::size_t count) {
    // The list is rebuilt on each poll. If fewer than `count` messages arrive in time, those that
    // did are returned, and the caller's comparison shows what is absent.
    Sends out;
    WaitUntil([&] {
      out.clear();
      for (const auto& received : pod.Received().All()) {
        if (received.message.path != kCapabilityNotify) out.emplace_back(received.message.path, received.message.body);
      }
      return out.size() >= count;
    });
    return out;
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
  std::shared_ptr<PodUcpSession> session;
};

// Compares paths and bodies as plain text, so a change in spacing or key order fails here even if
// the JSON means the same.
TEST_F(PodUcpPeerTest, LiteralBodiesReachThePodByteForByte) {
  Make(HARDWARE_CODED);
  EXPECT_EQ(Received(3), (Sends{test::kPodStatusQuery, test::kPodMuteQuery, test::kPodStatusQuery}));
  AudioInfo audio;
  audio.support = true;
  session->SetDpxAudioInfo(audio);
  LogCapture log;
  OnLogic([&] { test::RunEverySender(*session); });
  // Twelve are awaited: the three queries from Init() and nine from the senders. The three are
  // then cut off, so the rest can be compared with the expected bodies.
  auto sent = Received(12);
  sent.erase(sent.begin(), sent.begin() + 3);
  EXPECT_EQ(sent, test::EverySenderBodies());
  EXPECT_FALSE(log.Contains(test::kPodAudioKey));
  for (const auto& received : pod.Received().All()) EXPECT_FALSE(received.message.isRequest) << received.message.path;
  // StopCast(false) still reports Idle: the update is forced.
  Events();
  OnLogic([&] { session->StopCast(false); });
  EXPECT_EQ(Events(), std::vector<std::string>{"state:" + ToString(CastStateIdle)});
}

TEST_F(PodUcpPeerTest, UpdateContainsWhileQueryReportIsExact) {
  Make(HARDWARE_CODED);
  Events();
  // One session goes through all the rows and keeps its state from one to the next, so their order
  // matters. The last row has to leave it started at width 1920 for the checks further down.
  for (const auto& row : test::kPodStateRows) {
    SCOPED_TRACE(std::string(row.url) + " " + row.body);
    PodSends(row.url, row.body);
    EXPECT_EQ(session->GetCastState(), row.started ? CastStateStart : CastStateIdle);
  }
  auto events = Events();
  // rfind with position 0 matches only at the start of the string, so this counts the events that
  // begin with "castId:".
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("castId:", 0) == 0; }),
            test::kPodStateRowCastIds);
  // Another pod on the same server, another path, a body that is no object: ignored.
  PodUcpPeer other;
  ASSERT_TRUE(other.Connect("127.0.0.1", port));
  ASSERT_TRUE(WaitUntil([&] { return opened.load() == 2; }));
  // The session is bound to the first pod's handle, so a stop sent by the other pod must not end
  // the share.
  PodSends("/dpxctl/v1/status/update", R"({"screen_state":"stop"})", &other);
  PodSends("/dpxctl/v1/status/other", R"({"screen_state":"stop"})");
  PodSends("/dpxctl/v1/status/update", R"(["screen_state","stop"])");
  // A screen_state that is not a string makes the session drop the whole body, the valid width
  // included, so the width stays 1920.
  PodSends("/dpxctl/v1/status/update", R"({"screen_state":7,"screen_width":1280})");
  EXPECT_EQ(session->GetCastState(), CastStateStart);
  EXPECT_EQ(session->GetScreenWidth(), 1920);
  EXPECT_EQ(other.Received().All().size(), 0u);
  other.Disconnect();
  // A body without screen_state is accepted and changes the size alone.
  PodSends("/dpxctl/v1/status/update", R"({"screen_width":1280,"screen_height":720})");
  EXPECT_EQ(session->GetScreenWidth(), 1280);
  EXPECT_EQ(session->GetScreenHeight(), 720);
  // The mute report is signalled each time, the same state again too.
  for (const char* report : test::kPodMuteReports) PodSends("/dpxctl/v1/status/query-report", report);
  EXPECT_EQ(Events(), test::kPodMuteEvents);
  // The toggle requested against the pod's last report is warned about.
  LogCapture log;
  OnLogic([&] { session->StartCast(); });
  EXPECT_TRUE(log.Contains(test::kPodToggleWarning));
}

TEST_F(PodUcpPeerTest, CapabilityBeforeATouchTaskThenTheNotice) {
  Make(SOFTWARE_CODED);
  EXPECT_EQ(Received(1), (Sends{{"/dpxctl/v1/status/query", R"({"screen_mute": "on"})"}}));
  // Unlike Send(), this waits for a reply. The fake has no task yet at this point, so the session
  // answers reverse_control false and reports the change later in a notice.
  auto reply = pod.Request("/dpxctl/v1/software/capability", "{}");
  ASSERT_EQ(reply.error, msglink::ErrorCode::kOk);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"code":0,"reverse_control":false})");
  auto notice = pod.Received().WaitFor(kCapabilityNotify, 5s);
  ASSERT_TRUE(notice);
  EXPECT_FALSE(notice->message.isRequest);
  // The notice is parsed and only some fields are checked. The path joins localIp and localPort
  // from the fake's task, and tls is 1 because bEnableTls was true.
  const auto body = nlohmann::json::parse(notice->message.body);
  EXPECT_EQ(body["reverse_control"], true);
  EXPECT_EQ(body["iocontrol"]["touch"]["path"], "127.0.0.1:40123");
  EXPECT_EQ(body["iocontrol"]["keyboard"]["mode"], "socket");
  EXPECT_EQ(body["iocontrol"]["keyboard"]["tls"], 1);
}

}  // namespace
}  // namespace marl::cast
