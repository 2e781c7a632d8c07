// The pod's JSON control over UCP: the real cast-transfer module's UCP server
// on 127.0.0.1 and the pod played by a msglink client that answers what the
// computer asks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/pod_ucp_peer.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/dpx_device/ucp/ucp_dpx_impl.h"

namespace {

using beamora::testing::OnLogic;
using beamora::testing::PodUcpPeer;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using marl::dpx_device::DpxDeviceInfo;
using marl::dpx_device::ucp_impl::ApCheckDelay;
using marl::dpx_device::ucp_impl::DpxConfigRecord;
using marl::dpx_device::ucp_impl::DpxWifiReply;
using marl::dpx_device::ucp_impl::HostApInfo;
using marl::dpx_device::ucp_impl::UcpDpxImpl;
using namespace std::chrono_literals;

constexpr char kInfoReply[] = "/dpxctl/v1/info/query-report";
constexpr char kConfigReply[] = "/dpxctl/v1/config/query-report";

class PodUcp : public ::testing::Test {
 protected:
  void SetUp() override {
    transfer = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
    ASSERT_NE(transfer, nullptr);
    transfer->OnStart();
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    connections.emplace_back(transfer->GetUcpEventSignals().onOpen.Connect(
        [this](int, long long handle) {
          std::lock_guard lock(mutex);
          handles.push_back(handle);
        },
        Fiber::GetCallbackExecutor(), "test.onOpen"));
    marl::cast_transfer::NetInfo server;
    server.enableSsl = false;
    server.ip = "127.0.0.1";
    server.port = beamora::testing::FreeTcpPort();
    server.authType = 0;
    port = static_cast<uint16_t>(server.port);
    serverId = OnLogic([&] { return transfer->StartUcpServer(server); });
    ASSERT_GT(serverId, 0);
    std::string detail;
    ASSERT_TRUE(pod.Connect("127.0.0.1", port, &detail)) << detail;
    ASSERT_TRUE(WaitUntil([&] { return Handles().size() == 1; }));
    ucp = OnLogic([&] {
      auto made = std::make_shared<UcpDpxImpl>(Handles()[0]);
      made->InitInterface();
      return made;
    });
    // Posted behind the control object's own handler of the same message.
    connections.emplace_back(transfer->GetUcpEventSignals().onRecvData.Connect(
        [this](long long, const marl::cast_transfer::UcpMessageInfo&) { ++heard; }, Fiber::GetLogicExecutor(),
        "test.onRecvData"));
    connections.emplace_back(ucp->onDeviceInfoChanged.Connect(
        [this](marl::dpx_device::ucp_impl::UcpDataChangedType, const DpxDeviceInfo& info) {
          std::lock_guard lock(mutex);
          changes.push_back(info);
        },
        Fiber::GetCallbackExecutor(), "test.info"));
    connections.emplace_back(ucp->onHostAPInfoChanged.Connect(
        [this](const HostApInfo& ap) {
          std::lock_guard lock(mutex);
          aps.push_back(ap);
        },
        Fiber::GetCallbackExecutor(), "test.ap"));
  }
  void TearDown() override {
    if (ucp) OnLogic([&] { ucp.reset(); });
    connections.clear();
    pod.Disconnect();
    if (other) other->Disconnect();
    if (serverId > 0) OnLogic([&] { transfer->StopUcpServer(serverId); });
    if (transfer) transfer->OnStop();
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }
  std::vector<long long> Handles() {
    std::lock_guard lock(mutex);
    return handles;
  }
  // The pod answers the next message on `query` with `reply` on `replyPath`.
  std::future<bool> Answer(const std::string& query, const std::string& replyPath, const std::string& reply,
                           PodUcpPeer* from = nullptr) {
    return std::async(std::launch::async, [this, query, replyPath, reply, from] {
      const auto got = pod.Received().WaitFor(query, 5s);
      return got.has_value() && (from ? *from : pod).Send(replyPath, reply);
    });
  }
  // A message the pod sends on its own, once the computer had it.
  void PodSends(const std::string& path, const std::string& body) {
    const int before = heard.load();
    ASSERT_TRUE(pod.Send(path, body));
    ASSERT_TRUE(WaitUntil([&] { return heard.load() > before; }));
  }

  beamora::testing::Framework framework;
  beamora::testing::TempProfile profile;
  std::shared_ptr<marl::cast_transfer::CastTransfer> transfer;
  std::vector<marl::base::threading::ScopedSignalConnection> connections;
  int serverId = 0;
  uint16_t port = 0;
  PodUcpPeer pod;
  std::unique_ptr<PodUcpPeer> other;
  std::shared_ptr<UcpDpxImpl> ucp;
  std::mutex mutex;
  std::vector<long long> handles;
  std::vector<DpxDeviceInfo> changes;
  std::vector<HostApInfo> aps;
  std::atomic<int> heard{0};
};

TEST(PodUcpRules, LedEventsAndTheCheckDelays) {
  EXPECT_EQ(marl::dpx_device::ucp_impl::LedEventName(3), "pair_success");
  EXPECT_EQ(marl::dpx_device::ucp_impl::LedEventName(4), "trouble");
  EXPECT_EQ(marl::dpx_device::ucp_impl::LedEventName(9), "");
  const std::pair<int, int> delays[] = {{0, 3}, {19, 3}, {20, 8}, {21, 8}, {39, 8}, {40, 10}, {59, 10}, {60, 5}, {61, 15}, {62, 25}};
  for (const auto& [n, seconds] : delays) EXPECT_EQ(ApCheckDelay(n).count(), seconds) << n;
}

TEST_F(PodUcp, InfoQueryReadsTheRecordAndItsAudioDevices) {
  const nlohmann::json reply = {
      {"basic",
       {{"devname", "Corvane Pod"}, {"devip", "192.168.100.100"}, {"mac", "AA:BB"}, {"sn", "SN1"}, {"hwver", "271.32.1"},
        {"swver", "3.0"}, {"hostip", "10.0.0.8"}, {"dp", true}, {"byod_support", 1}}},  // no "pcip", a number for a bool
      {"audio",
       {{"port", 7000},
        {"codec", {"opus", 5, "pcm"}},
        {"devices", {{{"id", 1}, {"name", "spk"}, {"type", "SHARE_SPK"}, {"cap", {{{"ar", 48000}, {"ac", 2}}}}}, 3,
                     {{"id", 2}, {"name", "mic"}}}}}}};
  beamora::testing::LogCapture log;
  for (int round = 0; round < 2; ++round) {
    auto answered = Answer("/dpxctl/v1/info/query", kInfoReply, reply.dump());
    DpxDeviceInfo info;
    EXPECT_FALSE(OnLogic([&] { return ucp->GetDpxBaseInfo(info); })) << "two keys absent";
    EXPECT_TRUE(answered.get());
    EXPECT_EQ(info.strDevName, "Corvane Pod");
    EXPECT_EQ(info.strDevIp, "192.168.100.100");
    EXPECT_EQ(info.strHostIp, "10.0.0.8");
    EXPECT_TRUE(info.bSupportDp);
    EXPECT_FALSE(info.bByodSupport);
    ASSERT_EQ(info.vecAudioDevices.size(), 2u) << "replaced, not appended";
    EXPECT_EQ(info.vecAudioDevices[0].iPort, 7000);
    EXPECT_EQ(info.vecAudioDevices[0].vecCodecs, (std::vector<std::string>{"opus", "pcm"}));
    EXPECT_EQ(info.vecAudioDevices[0].strType, "SHARE_SPK");
    ASSERT_EQ(info.vecAudioDevices[0].vecCaps.size(), 1u);
    EXPECT_EQ(info.vecAudioDevices[0].vecCaps[0].iAr, 48000);
    EXPECT_EQ(info.vecAudioDevices[0].vecCaps[0].iAb, 0);
    EXPECT_EQ(info.vecAudioDevices[1].strName, "mic");
  }
  EXPECT_GT(log.Count({"GetJsonValue raise exception", "key:[byod_support]"}), 0);
  EXPECT_EQ(pod.Received().Count("/dpxctl/v1/info/query"), 2);
}

TEST_F(PodUcp, RepliesMatchedByPathFromThisPodOnly) {
  other = std::make_unique<PodUcpPeer>();
  ASSERT_TRUE(other->Connect("127.0.0.1", port));
  ASSERT_TRUE(WaitUntil([&] { return Handles().size() == 2; }));
  // Another pod's reply on the same path is not ours; ours then is.
  auto answered = std::async(std::launch::async, [&] {
    if (!pod.Received().WaitFor("/dpxctl/v1/config/query", 5s)) return false;
    return other->Send(kConfigReply, R"({"code":0,"reason":"","file_name":"wpa_supplicant.conf","name":"ssid","value":"evil"})") &&
           pod.Send("/DPXCTL/V1/CONFIG/QUERY-REPORT",
                    R"({"code":0,"reason":"","file_name":"wpa_supplicant.conf","name":"ssid","value":"Corvane AP"})");
  });
  DpxConfigRecord request, reply;
  request.file_name = "wpa_supplicant.conf";
  request.name = "ssid";
  ASSERT_TRUE(OnLogic([&] { return ucp->GetDpxConfig(request, reply); }));
  EXPECT_TRUE(answered.get());
  EXPECT_EQ(reply.value, "Corvane AP");
  const auto sent = pod.Received().All();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().message.body, R"({"file_name": "wpa_supplicant.conf","name": "ssid"})");
}

TEST_F(PodUcp, LateReplyTakenByTheNextRequestOfItsPath) {
  DpxConfigRecord request, reply;
  request.file_name = "wpa_supplicant.conf";
  request.name = "ssid";
  EXPECT_FALSE(OnLogic([&] { return ucp->GetDpxConfig(request, reply); })) << "nobody answered";
  // The late answer to "ssid" meets the request for "psk": refused by its names.
  auto late = std::async(std::launch::async, [&] {
    return pod.Received().WaitFor("/dpxctl/v1/config/query", 5s) && pod.Received().WaitFor("/dpxctl/v1/config/query", 5s) &&
           pod.Send(kConfigReply, R"({"code":0,"reason":"","file_name":"wpa_supplicant.conf","name":"ssid","value":"x"})");
  });
  request.name = "psk";
  EXPECT_FALSE(OnLogic([&] { return ucp->GetDpxConfig(request, reply); }));
  EXPECT_TRUE(late.get());
  EXPECT_EQ(reply.name, "ssid");
}

TEST_F(PodUcp, NotificationsChangeTheRecordOncePerFlag) {
  PodSends("/dpxctl/v1/info/notify", R"({"basic":{"dp":true,"byod_support":true,"devname":"ignored"}})");
  PodSends("/dpxctl/v1/info/notify", R"({"basic":{"dp":true,"byod_support":true}})");
  PodSends("/dpxctl/v1/event/notify", R"({"name":"CONFIG_CHANGE","param1":"QDS_WAN_IP=203.0.113.9"})");
  PodSends("/dpxctl/v1/event/notify", R"({"name":"config_change","param1":"qds_wan_ip=203.0.113.9"})");
  beamora::testing::LogCapture log;
  PodSends("/dpxctl/v1/event/notify", R"({"name":"config_change","param1":"setting.site_name=a=b"})");
  PodSends("/dpxctl/v1/event/notify", R"({"name":"config_change","param1":"setting.site_name=Room 7"})");
  PodSends("/dpxctl/v1/info/notify", "not json");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return changes.size() >= 4;
  }));
  std::lock_guard lock(mutex);
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_TRUE(changes[0].bSupportDp);
  EXPECT_FALSE(changes[0].bByodSupport);
  EXPECT_TRUE(changes[1].bByodSupport);
  EXPECT_EQ(changes[1].strDevName, "") << "only the two flags are taken";
  EXPECT_EQ(changes[2].strWanIp, "203.0.113.9");
  EXPECT_EQ(changes[3].strHostSiteName, "Room 7");
  EXPECT_TRUE(log.Contains("ParseDevEventNotifyData config_change param1 value is invaild"));
  EXPECT_TRUE(log.Contains("recv data is not json type.url:/dpxctl/v1/info/notify data:not json"));
}

TEST_F(PodUcp, AccessPointCheckReadsTheConfigAndNeverLogsTheKey) {
  beamora::testing::LogCapture log;
  auto answered = std::async(std::launch::async, [&] {
    return pod.Received().WaitFor("/dpxctl/v1/config/query", 5s) &&
           pod.Send(kConfigReply, R"({"code":0,"reason":"","file_name":"wpa_supplicant.conf","name":"ssid","value":"Corvane AP"})") &&
           pod.Received().WaitFor("/dpxctl/v1/config/query", 5s) &&
           pod.Send(kConfigReply, R"({"code":0,"reason":"","file_name":"wpa_supplicant.conf","name":"psk","value":"psk-7f3a9"})");
  });
  OnLogic([&] { ucp->DealCheckHostApInfoTimeOut(); });
  EXPECT_TRUE(answered.get());
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return aps.size() == 1;
  }));
  EXPECT_EQ(aps[0].strSsid, "Corvane AP");
  EXPECT_EQ(aps[0].strPassword, "psk-7f3a9");
  EXPECT_TRUE(log.Contains("get host ap info success, strAPSsid:Corvane AP"));

  // An unsolicited Wi-Fi reply with the same values changes nothing; another key does.
  PodSends("/dpxctl/v1/wifi-info/query-report", R"({"code":0,"name":"Corvane AP","password":"psk-7f3a9"})");
  PodSends("/dpxctl/v1/wifi-info/query-report", R"({"code":0,"name":"Corvane AP","password":"psk-8e2b0"})");
  PodSends("/dpxctl/v1/wifi-info/query-report", "{broken psk-8e2b0");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return aps.size() == 2;
  }));
  EXPECT_EQ(log.Count("psk-7f3a9"), 0);
  EXPECT_EQ(log.Count("psk-8e2b0"), 0);
  EXPECT_EQ(OnLogic([&] { return ucp->RetryCount(); }), 0);
}

TEST_F(PodUcp, LedRequestsAndNoHandle) {
  ASSERT_TRUE(OnLogic([&] { return ucp->SetDpxLedMode(3); }));
  ASSERT_TRUE(OnLogic([&] { return ucp->SetDpxLedMode(9); }));
  const auto first = pod.Received().WaitFor("/devctl/v1/system/led/set", 5s);
  const auto second = pod.Received().WaitFor("/devctl/v1/system/led/set", 5s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->message.body, R"({"event":"pair_success"})");
  EXPECT_EQ(second->message.body, R"({"event":""})");

  beamora::testing::LogCapture log;
  OnLogic([&] { ucp->SetClientHandle(0); });
  DpxDeviceInfo info;
  EXPECT_FALSE(OnLogic([&] { return ucp->GetDpxBaseInfo(info); }));
  EXPECT_FALSE(OnLogic([&] { return ucp->SetDpxLedMode(1); }));
  EXPECT_TRUE(log.Contains("SyncReqData fail m_handle:0"));
  EXPECT_TRUE(log.Contains("SetDpxLedMode fail m_handle:0"));
  EXPECT_EQ(pod.Received().Count("/dpxctl/v1/info/query"), 0);
}

TEST_F(PodUcp, RefusedSendStillWaitsForTheReply) {
  // A handle the server does not know: the send is refused, yet the reply
  // (which a peer may still send) is waited for the full time.
  OnLogic([&] { ucp->SetClientHandle(Handles()[0] + 1000); });
  beamora::testing::LogCapture log;
  DpxDeviceInfo info;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(OnLogic([&] { return ucp->GetDpxBaseInfo(info); }));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 2900ms);
  EXPECT_TRUE(log.Contains("sendUcpData result[false]")) << log.All();
  EXPECT_TRUE(log.Contains("sync req data fail. future_status")) << log.All();
}

}  // namespace
