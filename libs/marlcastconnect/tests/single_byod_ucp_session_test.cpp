// The single-BYOD UCP session against the room simulator: the link it
// builds is announced to the BYOD module, handed over with a "byod","audio"
// report once the room opens it; BYOD availability counts only for its own
// link.

#include <atomic>

#include <nlohmann/json.hpp>

#include "beamora/testing/wait.h"
#include "connect_road_fixture.h"
#include "marl/cast_connect/sessions/single_byod_ucp_session.h"

namespace marl::cast_connect::test {
namespace {

using namespace std::chrono_literals;
using beamora::testing::WaitUntil;

class SingleByodUcpSessionRoad : public ConnectRoad {
 protected:
  bool WithManager() const override { return false; }
};

TEST_F(SingleByodUcpSessionRoad, AnnouncesHandsOverAndReportsItsLink) {
  ASSERT_TRUE(base::profile::ProfileSet("ucp.server.port", static_cast<int>(room->Port())));
  std::atomic<int> results{0};
  std::atomic<int> failures{0};
  std::string reported;
  std::mutex mutex;
  auto session = OnLogic([&] {
    auto s = std::make_shared<SingleByodUcpSession>();
    ConnectInfo info;
    info.remoteIp = "127.0.0.1";
    info.authType = 1;
    info.pcClientAuthType = 2;
    info.shareCode = "ABCD2345";
    s->SetConnectInfo(info);
    DpxDevBaseInfo pod;
    pod.strHwVer = "270.32.0.1";
    s->SetDpxBaseInfo(pod);
    return s;
  });
  auto c1 = session->onConnectTaskResult.Connect([&](bool r) { ++(r ? results : failures); },
                                                 Fiber::GetCallbackExecutor(), "test.result");
  auto c2 = session->onCapabilityReport.Connect([&](int, const std::string& text) {
    std::lock_guard lock(mutex);
    reported = text;
  });
  // Availability of another link before this one is built does not count.
  OnLogic([&] { session->Init(); });
  byod->signals.onByodAvailableState(static_cast<byod::ByodAvailableState>(1));
  client_api::test::Drain(Fiber::GetLogicExecutor());
  OnLogic([&] { session->StartConnectTask(); });
  ASSERT_TRUE(WaitUntil([&] { return results.load() == 1; }, 10s));
  const long long channel = session->GetClientChannel();
  ASSERT_GT(channel, 0);

  auto connecting = CallsOf(*byod, "SetByodConnectingHandle");
  ASSERT_EQ(connecting.size(), 1u);
  EXPECT_EQ((std::any_cast<std::tuple<long long, byod::ByodChannelType>>(connecting[0].arguments)),
            std::make_tuple(channel, static_cast<byod::ByodChannelType>(4)));
  auto handles = CallsOf(*byod, "SetByodHandle");
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_EQ((std::any_cast<std::tuple<long long, byod::ByodChannelType, std::string>>(handles[0].arguments)),
            std::make_tuple(channel, static_cast<byod::ByodChannelType>(4), std::string("127.0.0.1")));
  EXPECT_EQ(CallsOf(*relay, "SetUcpClientHandle").size(), 1u);
  const std::string body = R"({"capability":["byod","audio"],"devname":"Beamora","hwversion":"270.32.0.1","hwversion2":"270.2.0.1"})";
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(reported, body);
  }
  auto sent = room->WaitForMessage("/castproxy/v1/capability/report", 5s);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->message.body, body);
  auto auth = room->WaitForMessage(beamora::testing::kAuthReportPath, 5s);
  ASSERT_TRUE(auth);
  EXPECT_EQ(nlohmann::json::parse(auth->message.body)["authValue"], "ABCD2345");

  // Its own link's availability counts as well: the task's second success
  // (the manager ends the task on the first).
  byod->signals.onByodAvailableState(static_cast<byod::ByodAvailableState>(1));
  client_api::test::Drain(Fiber::GetLogicExecutor());
  client_api::test::Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(results.load(), 2);
  EXPECT_EQ(failures.load(), 0);

  OnLogic([&] { session->StopConnectTask(true); });
  EXPECT_EQ(session->GetClientChannel(), 0);
  handles = CallsOf(*byod, "SetByodHandle");
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<long long, byod::ByodChannelType, std::string>>(handles[1].arguments)),
            0);
  c1.Disconnect();
  c2.Disconnect();
  OnLogic([&] { session.reset(); });
}

TEST_F(SingleByodUcpSessionRoad, NoCandidateLeftClearsTheConnectingHandle) {
  std::atomic<int> failures{0};
  auto session = OnLogic([&] { return std::make_shared<SingleByodUcpSession>(); });
  auto c = session->onConnectTaskResult.Connect([&](bool r) { failures += !r; }, Fiber::GetCallbackExecutor(),
                                                "test.result");
  OnLogic([&] {
    session->Init();
    session->StartConnectTask();
  });
  ASSERT_TRUE(WaitUntil([&] { return failures.load() == 1; }));
  auto connecting = CallsOf(*byod, "SetByodConnectingHandle");
  ASSERT_EQ(connecting.size(), 1u);
  EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<long long, byod::ByodChannelType>>(connecting[0].arguments)), 0);
  c.Disconnect();
  OnLogic([&] { session.reset(); });
}

}  // namespace
}  // namespace marl::cast_connect::test
