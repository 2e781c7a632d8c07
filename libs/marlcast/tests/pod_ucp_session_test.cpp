#include "marl/cast/sessions/pod_ucp_session.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_touch_control.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "recorded_calls.h"
#include "pod_ucp_rows.h"
#include "session_test_base.h"
#include "test_profile.h"

namespace marl::cast {
namespace {

using beamora::testing::Drain;
using beamora::testing::FakeCastTransfer;
using beamora::testing::FakeTouchControl;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using test::ArgsOf;
using test::CountCalls;
using test::Sends;

constexpr long long kPod = 77;

class PodUcpSessionTest : public test::SessionTestBase {
 protected:
  void SetUp() override {
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    modules->Add(typeid(marl::touch_control::TouchControl), touch);
    transfer->mdnsInfo.localIp = "192.168.137.1";
    // The script may run on the worker executor after the test: it holds its state.
    // A task exists once it was created. The script may run on the worker
    // executor after the test: it holds its state.
    taskState->task.stInfo.localIp = "192.168.137.1";
    taskState->task.stInfo.localPort = "40123";
    taskState->task.stInfo.bEnableTls = true;
    touch->SetScript([state = taskState](const FakeTouchControl::Call& call) -> std::any {
      std::lock_guard lock(state->mutex);
      if (call.name == "CreateTouchControlTask") {
        state->task.bFound = true;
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
  std::vector<std::pair<std::string, std::string>> Sent() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& send : transfer->UcpSends()) {
      if (send.side == "server") {
        EXPECT_EQ(send.handle, kPod);
        out.emplace_back(send.url, send.data);
      }
    }
    return out;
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

TEST_F(PodUcpSessionTest, LiteralBodiesOfTheSenders) {
  Make(HARDWARE_CODED);
  // The type change queries the status; Init the mute state, then the status again.
  EXPECT_EQ(Sent(), (Sends{test::kPodStatusQuery, test::kPodMuteQuery, test::kPodStatusQuery}));
  AudioInfo audio;
  audio.support = true;
  session->SetDpxAudioInfo(audio);
  LogCapture log;
  OnLogic([&] { test::RunEverySender(*session); });
  auto sent = Sent();
  sent.erase(sent.begin(), sent.begin() + 3);
  // The touch notice of the start's task comes from the worker executor, at any point.
  std::erase_if(sent, [](const auto& send) { return send.first == "/dpxctl/v1/software/capability_notify"; });
  EXPECT_EQ(sent, test::EverySenderBodies());
  EXPECT_FALSE(log.Contains(test::kPodAudioKey));
  // StopCast(false) still reports Idle: the update is forced.
  Events();
  OnLogic([&] { session->StopCast(false); });
  EXPECT_EQ(Events(), std::vector<std::string>{"state:" + ToString(CastStateIdle)});
}

TEST_F(PodUcpSessionTest, UpdateContainsWhileQueryReportIsExact) {
  Make(HARDWARE_CODED);
  Events();
  for (const auto& row : test::kPodStateRows) {
    SCOPED_TRACE(std::string(row.url) + " " + row.body);
    PodSends(row.url, row.body);
    EXPECT_EQ(session->GetCastState(), row.started ? CastStateStart : CastStateIdle);
  }
  auto events = Events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("castId:", 0) == 0; }),
            test::kPodStateRowCastIds);
  // Already started: no new id, nothing emitted.
  PodSends("/dpxctl/v1/status/update", R"({"screen_state":"start"})");
  EXPECT_EQ(Events(), std::vector<std::string>{});
  // Another handle, another path, a body that is no object: ignored.
  PodSends("/dpxctl/v1/status/update", R"({"screen_state":"stop"})", kPod + 1);
  PodSends("/dpxctl/v1/status/other", R"({"screen_state":"stop"})");
  PodSends("/dpxctl/v1/status/update", R"(["screen_state","stop"])");
  PodSends("/dpxctl/v1/status/update", R"({"screen_state":7,"screen_width":1280})");
  EXPECT_EQ(session->GetCastState(), CastStateStart);
  EXPECT_EQ(session->GetScreenWidth(), 1920);
  PodSends("/dpxctl/v1/status/update", R"({"screen_width":1280,"screen_height":720})");
  EXPECT_EQ(session->GetScreenWidth(), 1280);
  EXPECT_EQ(session->GetScreenHeight(), 720);
  // Link reports; the mute report always signalled.
  PodSends("/dpxctl/v1/status/update", R"({"share_ucp":"Disconnect"})");
  PodSends("/dpxctl/v1/status/update", R"({"share_ucp":"connect"})");
  for (const char* report : test::kPodMuteReports) PodSends("/dpxctl/v1/status/query-report", report);
  EXPECT_EQ(Events(), (std::vector<std::string>{"conn:" + ToString(ConStateNotConnected2),
                                                "conn:" + ToString(ConStateConnected), "voice:0", "voice:0",
                                                "voice:1"}));
  // A toggle requested against the pod's last report is warned about.
  LogCapture log;
  OnLogic([&] { session->StartCast(); });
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
  EXPECT_EQ(info.eProtocolType, 1);
  EXPECT_EQ(info.eProtocolVer, marl::touch_control::PcClientV2);
  EXPECT_EQ(info.localIp, "192.168.137.1");
  EXPECT_EQ(info.codeWidth, 1920);
  EXPECT_EQ(info.codeHeight, 1080);
  EXPECT_TRUE(info.bEnableTls);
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

}  // namespace
}  // namespace marl::cast
