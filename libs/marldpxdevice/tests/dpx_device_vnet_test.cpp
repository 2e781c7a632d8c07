// The pod's virtual-network road through the module: the network's readiness
// from its events, the UCP server on the computer's address of that network,
// the pod's sessions on it and what cast connect learns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "beamora/testing/log_capture.h"
#include "pod_module_fixture.h"

namespace {

using namespace pod_module_test;
using marl::cast_transfer::DpxVnetInfo;
using marl::cast_transfer::VnetEvent;

constexpr long long kPod = 55;
constexpr char kInfoQuery[] = "/dpxctl/v1/info/query";

DpxVnetInfo Ready() {
  DpxVnetInfo info;
  info.connectState = 1;
  info.localIp = {192, 168, 100, 2};
  info.serverIp = {192, 168, 100, 100};
  info.gatewayIp = {192, 168, 100, 1};
  info.mac = {2, 0, 0, 0, 0, 9};
  return info;
}

class PodVnet : public PodModule {
 protected:
  // A pod on the virtual network, opened and read; the network not ready yet.
  void PlugVnetPod(const char* devName = "Corvane Pod") {
    PodScenario s;
    s.bSupportVnet = true;
    s.bSupportHardAudio = true;
    s.devName = devName;
    s.localIp = "192.168.100.2";
    s.routerIp = "192.168.100.1";
    s.maskIp = "255.255.255.0";
    s.dpxIp = "192.168.100.100";
    s.hostConf = "tmp.dpx.dev.pcucp=1\ntmp.dpx.dev.tls=1\n";
    castTransfer->dpxVnetInfo = Ready();
    // The pod answers the information query on its UCP session.
    castTransfer->onUcpSend = [this](const beamora::testing::FakeCastTransfer::UcpSend& send) {
      if (send.url == "/dpxctl/v1/config/query") {
        // The access-point check reads the pod's Wi-Fi configuration.
        const auto asked = nlohmann::json::parse(send.data);
        const std::string name = asked.value("name", "");
        const nlohmann::json reply = {{"code", 0}, {"reason", ""}, {"file_name", asked.value("file_name", "")},
                                      {"name", name}, {"value", name == "ssid" ? "Corvane AP" : "ap-key-1"}};
        castTransfer->ucpSignals.onRecvData(send.handle, marl::cast_transfer::UcpMessageInfo{
                                                             reply.dump(), "/dpxctl/v1/config/query-report", "2"});
        return;
      }
      if (send.url != kInfoQuery || !answerInfo) return;
      const nlohmann::json reply = {
          {"basic",
           {{"devname", "Corvane Pod"}, {"devip", "192.168.100.100"}, {"mac", "AA:BB"}, {"sn", "SIM0001"},
            {"hwver", "271.32.1"}, {"swver", "3.0"}, {"hostip", "10.0.0.8"}, {"pcip", "192.168.100.2"},
            {"dp", true}, {"byod_support", false}}},
          {"audio", {{"port", 7000}, {"devices", {{{"id", 4}, {"name", "spk"}, {"type", "share_spk"}}}}}}};
      castTransfer->ucpSignals.onRecvData(send.handle,
                                          marl::cast_transfer::UcpMessageInfo{reply.dump(), std::string(kInfoQuery) + "-report", "1"});
    };
    Plug("pod0", "SIM0001", s);
    StartModule();
    ASSERT_TRUE(Opened());
  }
  std::vector<std::string> CallsNamed(const char* name) {
    std::vector<std::string> out;
    for (const auto& c : CastConnectCalls()) {
      if (c.rfind(name, 0) == 0) out.push_back(c);
    }
    return out;
  }
  std::atomic<bool> answerInfo{true};
};

TEST_F(PodVnet, ServerOnTheNetworkAddressThenTheMainSession) {
  beamora::testing::LogCapture log;
  PlugVnetPod();
  EXPECT_TRUE(castTransfer->StartedServers().empty()) << "the network is not ready yet";
  EXPECT_EQ(CallsNamed("SetHostConfigInfo").size(), 1u);

  castTransfer->ucpSignals.onVnetEvent(VnetEvent::AddressChanged, Ready());
  ASSERT_TRUE(WaitUntil([&] { return castTransfer->StartedServers().size() == 1; }));
  const auto server = castTransfer->StartedServers()[0];
  EXPECT_EQ(server.ip, "192.168.100.2") << "only the computer's address on the pod's network";
  EXPECT_EQ(server.port, 64311);
  EXPECT_TRUE(server.enableSsl);
  EXPECT_TRUE(server.enableUsbKeyAuth);
  EXPECT_EQ(server.socketType, marl::cast_transfer::SocketType::Vnet);
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([this] { return module->UcpChannelId(); }) == 1; }));
  const auto mdns = castTransfer->ClientCalls();
  EXPECT_NE(std::find(mdns.begin(), mdns.end(), "SendMDNS2 192.168.100.100 1 1"), mdns.end());

  // A session of another module's server is not ours.
  castTransfer->ucpSignals.onOpen(7, kPod + 1);
  castTransfer->ucpSignals.onOpen(1, kPod);
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([this] { return module->UcpClientHandle(); }) == kPod; }));
  ASSERT_TRUE(WaitUntil([&] {
    return !CallsNamed("SetDpxUcpHandle").empty() && !CallsNamed("ConnectTarget").empty() &&
           !CallsNamed("SetDpxAudioDeviceInfo").empty();
  }));
  EXPECT_EQ(CallsNamed("ConnectTarget").size(), 1u);
  EXPECT_EQ(CallsNamed("SetDpxAudioDeviceInfo").size(), 1u);
  const auto info = OnLogic([this] { return module->GetDpxDeviceInfo(); });
  EXPECT_EQ(info.strDevIp, "192.168.100.100");
  EXPECT_TRUE(info.bSupportDp);
  EXPECT_TRUE(OnLogic([this] { return module->IsDpxHardCodeType(); }));
  ASSERT_TRUE(WaitUntil([&] { return Events().size() >= 3; }));
  EXPECT_EQ(Events(), (std::vector<std::string>{"device", "state 1", "state 2"}));
  // The access point learnt over UCP reaches cast connect; its key is never logged.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& call : castConnect->Calls()) {
      if (call.name != "SetHostConfigInfo") continue;
      const auto args = std::any_cast<std::tuple<marl::cast_connect::HostDevConfigInfo>>(call.arguments);
      const auto& host = std::get<0>(args);
      if (host.strApSsid == "Corvane AP" && host.strApPassword == "ap-key-1") return true;
    }
    return false;
  }));
  EXPECT_EQ(log.Count("ap-key-1"), 0);
  // The LED mode is replayed to the pod; the UCP channel now carries the LED.
  EXPECT_FALSE(castTransfer->UcpSendsTo("/devctl/v1/system/led/set").empty());
  EXPECT_TRUE(OnLogic([this] { return module->SetDpxLedMode(marl::dpx_device::LedModeTrouble); }));
  const auto leds = castTransfer->UcpSendsTo("/devctl/v1/system/led/set");
  EXPECT_EQ(leds.back().data, R"({"event":"trouble"})");
  EXPECT_EQ(leds.back().handle, kPod);

  // The network goes: the server stops, the requests are withdrawn.
  castTransfer->ucpSignals.onVnetEvent(VnetEvent::DeviceChanged, DpxVnetInfo{});
  ASSERT_TRUE(WaitUntil([&] { return castTransfer->StoppedServers() == std::vector<int>{1}; }));
  ASSERT_TRUE(WaitUntil([&] { return CallsNamed("DisconnectTarget").size() == 1; }));
  EXPECT_EQ(OnLogic([this] { return module->GetConnectState(); }), marl::dpx_device::ConStateNotConnected);
  ASSERT_TRUE(WaitUntil([&] { return Events().size() >= 4; }));
  EXPECT_EQ(Events().back(), "state 0");
  EXPECT_EQ(OnLogic([this] { return module->UcpClientHandle(); }), 0);
}

TEST_F(PodVnet, FailedFirstQueryLeavesTheSessionAside) {
  PlugVnetPod();
  castTransfer->ucpSignals.onVnetEvent(VnetEvent::AddressChanged, Ready());
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([this] { return module->UcpChannelId(); }) == 1; }));
  answerInfo = false;
  beamora::testing::LogCapture log;
  castTransfer->ucpSignals.onOpen(1, kPod);
  ASSERT_TRUE(log.WaitFor("DealUcpOnOpen GetDpxBaseInfo fail is mark no main session clientHandle:55"));
  EXPECT_EQ(OnLogic([this] { return module->UcpClientHandle(); }), 0);
  EXPECT_TRUE(CallsNamed("ConnectTarget").empty());
  castTransfer->ucpSignals.onClose(kPod);
  ASSERT_TRUE(log.WaitFor("DealUcpOnClose no main session clientHandle:55"));
}

TEST_F(PodVnet, ServerRefusedWithoutTheComputersNetworkAddress) {
  PlugVnetPod();
  beamora::testing::LogCapture log;
  DpxVnetInfo anyAddress = Ready();
  anyAddress.localIp = {0, 0, 0, 0};
  castTransfer->ucpSignals.onVnetEvent(VnetEvent::AddressChanged, anyAddress);
  ASSERT_TRUE(log.WaitFor("IsVnetReady status:1 strVnetIp:0.0.0.0"));
  EXPECT_TRUE(castTransfer->StartedServers().empty());
}

}  // namespace
