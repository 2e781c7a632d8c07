// The UCP client connect session through the session manager against the
// room simulator: the authentication report per request kind, the room's
// waiting and answers, the capability report and the hand-over of the
// channel; a room that refuses; a port that accepts TCP but never speaks.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "connect_road_fixture.h"
#include "marl/base/net/network_info.h"
#include "marl/cast_connect/sessions/ucp_client_session.h"

namespace marl::cast_connect::test {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;

class UcpClientSessionRoad : public ConnectRoad {};

TEST_F(UcpClientSessionRoad, AuthReportCarriesTheRequestKind) {
  struct Row {
    const char* name;
    ConnectInfo info;
    std::string type, authType, authValue, sharekey;
  };
  ConnectInfo share = ShareCodeRequest();
  ConnectInfo discovery = share;
  discovery.pcClientAuthType = 1;
  discovery.deviceMac = "0A1B2C3D4E5F";
  ConnectInfo ultrasound = share;
  ultrasound.pcClientAuthType = 3;
  ultrasound.ultrasoundKey = "US-KEY";
  ConnectInfo device = share;
  device.authType = 2;
  ConnectInfo defaultPort = share;
  defaultPort.remotePort = 0;
  ASSERT_TRUE(base::profile::ProfileSet("ucp.server.port", static_cast<int>(room->Port())));
  // A device asks for its certificate first; the room signs it.
  beamora::testing::DeviceCertificatePlay signing;
  signing.sign = [this](const std::string& csr) { return pki.SignCsr(csr, 3); };
  room->PlayDeviceCertificate(signing);
  const Row rows[] = {
      {"share code", share, "pcclient", "sharekey", "ABCD2345", "ABCD2345"},
      {"discovery", discovery, "pcclient", "discovery", "0A1B2C3D4E5F", "ABCD2345"},
      {"ultrasound", ultrasound, "pcclient", "ultrasound", "US-KEY", "ABCD2345"},
      {"device", device, "device", "", "", ""},
      {"profile port", defaultPort, "pcclient", "sharekey", "ABCD2345", "ABCD2345"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int finished = events.Count("finish 1");
    OnLogic([&] { manager->ConnectTarget(row.info); });
    auto report = room->WaitForMessage(beamora::testing::kAuthReportPath, 10s);
    ASSERT_TRUE(report);
    auto body = nlohmann::json::parse(report->message.body);
    EXPECT_EQ(body["type"], row.type);
    EXPECT_EQ(body["authType"], row.authType);
    EXPECT_EQ(body["authValue"], row.authValue);
    EXPECT_EQ(body["sharekey"], row.sharekey);
    EXPECT_EQ(body["hostip"], "127.0.0.1");
    ASSERT_TRUE(WaitUntil([&] { return events.Count("finish 1") == finished + 1; }, 10s));
    OnLogic([&] { manager->DisconnectTarget(); });
  }
}

TEST_F(UcpClientSessionRoad, WaitingThenAcceptedHandsTheChannelOnAndReports) {
  room->SetAnswerReports(false);
  LogCapture log;
  OnLogic([&] { manager->ConnectTarget(ShareCodeRequest()); });
  auto report = room->WaitForMessage(beamora::testing::kAuthReportPath, 10s);
  ASSERT_TRUE(report);
  ASSERT_TRUE(room->SendEvent(report->handle, "/devctl/certificate/tls-crt/set", "waiting", 0));
  ASSERT_TRUE(events.WaitFor("connecting 0"));
  EXPECT_EQ(events.Count("connected"), 0);
  ASSERT_TRUE(room->SendEvent(report->handle, beamora::testing::kEventNotifyPath, "auth", 0));
  ASSERT_TRUE(events.WaitFor("finish 1"));
  EXPECT_EQ(events.Count("connected"), 1);
  EXPECT_EQ(events.Count("finish 1"), 1);

  auto capability = room->WaitForMessage("/castproxy/v1/capability/report", 5s);
  ASSERT_TRUE(capability);
  const std::string mac = UcpClientSession::PickReportMac(base::net::GetLocalNetworkInfoList());
  EXPECT_EQ(capability->message.body, R"({"capability":["share","byod","audio"],"devname":"Beamora","hwversion":"",)"
                                      R"("hwversion2":"","mac":")" + mac + R"("})");

  const long long channel = OnLogic([&] { return manager->ClientChannel(); });
  ASSERT_GT(channel, 0);
  auto casts = CallsOf(*cast, "SetUcpClient");
  ASSERT_FALSE(casts.empty());
  EXPECT_EQ((std::any_cast<std::tuple<long long, cast::NetType>>(casts.back().arguments)),
            std::make_tuple(channel, cast::NetTypeNormal));
  auto byods = CallsOf(*byod, "SetByodHandle");
  ASSERT_FALSE(byods.empty());
  EXPECT_EQ((std::any_cast<std::tuple<long long, byod::ByodChannelType, std::string>>(byods.back().arguments)),
            std::make_tuple(channel, static_cast<byod::ByodChannelType>(4), std::string("127.0.0.1")));
  auto relays = CallsOf(*relay, "SetUcpClientHandle");
  ASSERT_EQ(relays.size(), 1u);
  EXPECT_EQ(std::any_cast<std::tuple<long long>>(relays[0].arguments), std::make_tuple(channel));
  // The code is a secret of the pairing.
  EXPECT_FALSE(log.Contains("ABCD2345"));
}

TEST_F(UcpClientSessionRoad, RefusedAuthenticationEndsTheRequestOnceWithItsCode) {
  struct Row {
    int roomCode;
    int error;
  } rows[] = {{-2, 902612}, {-7, 902616}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.roomCode);
    const auto before = events.Events().size();
    room->SetAuthCode(row.roomCode);
    LogCapture log;
    const std::string error = "auth " + std::to_string(row.error);
    const int refused = events.Count(error);
    const int failed = events.Count("finish 0");
    OnLogic([&] { manager->ConnectTarget(ShareCodeRequest()); });
    ASSERT_TRUE(WaitUntil([&] { return events.Count(error) > refused && events.Count("finish 0") > failed; }, 10s));
    // Settled: nothing more comes for this request.
    client_api::test::Drain(Fiber::GetLogicExecutor());
    client_api::test::Drain(Fiber::GetCallbackExecutor());
    auto all = events.Events();
    std::vector<std::string> mine(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(std::count(mine.begin(), mine.end(), error), 1);
    EXPECT_EQ(std::count(mine.begin(), mine.end(), "finish 0"), 1);
    EXPECT_EQ(std::count(mine.begin(), mine.end(), "finish 1"), 0);
    // The UCP link stood: no RPC attempt follows a refusal.
    EXPECT_FALSE(log.Contains("CreateSession type:0"));
    EXPECT_EQ(OnLogic([&] { return manager->ClientChannel(); }), 0);
    OnLogic([&] { manager->DisconnectTarget(); });
  }
}

// A listener on another loopback address and the room's port that accepts
// and never speaks.
class SilentListener {
 public:
  SilentListener(const char* address, int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(m_fd, 8) == 0;
  }
  ~SilentListener() { ::close(m_fd); }
  bool ok() const { return m_ok; }

 private:
  int m_fd = -1;
  bool m_ok = false;
};

TEST_F(UcpClientSessionRoad, APortThatNeverSpeaksMovesOnToTheNextCandidateThenToRpc) {
  SilentListener silent("127.0.0.2", room->Port());
  ASSERT_TRUE(silent.ok());
  HostDevConfigInfo host;
  host.strQdsIp = "127.0.0.2";
  OnLogic([&] { manager->SetHostConfigInfo(host); });
  LogCapture log;
  OnLogic([&] { manager->ConnectTarget(ShareCodeRequest()); });
  ASSERT_TRUE(events.WaitFor("finish 1", 30s));
  EXPECT_TRUE(log.Contains("ConnectServer IsVNet false fail"));
  EXPECT_EQ(room->CountMessages(beamora::testing::kAuthReportPath), 1);
  OnLogic([&] { manager->DisconnectTarget(); });

  // Every candidate silent: the RPC kind is tried next.
  host.strQdsIp.clear();
  OnLogic([&] { manager->SetHostConfigInfo(host); });
  ConnectInfo silentOnly = ShareCodeRequest();
  silentOnly.remoteIp = "127.0.0.2";
  LogCapture second;
  OnLogic([&] { manager->ConnectTarget(silentOnly); });
  ASSERT_TRUE(second.WaitFor({"CreateSession type:0"}, 30s));
}

}  // namespace
}  // namespace marl::cast_connect::test
