// The hard and RPC sessions over real sockets on 127.0.0.1: the pod's hard
// BYOD through a UCP client channel of the real cast-transfer module, and a
// room host's BYOD server over the module's TCP channel, the room writing its
// messages split and merged.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "beamora/testing/byod_peers.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/udp_ports.h"
#include "byod_network_fixture.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::byod::test {
namespace {

using namespace std::chrono_literals;
using beamora::testing::PodByodPeer;
using beamora::testing::RpcByodRoom;
using beamora::testing::RpcChannelBytes;
using beamora::testing::RpcChannelMessage;
using nlohmann::json;

class ByodOverSockets : public ByodOverUcp {
 protected:
  void SetUp() override {
    ByodOverUcp::SetUp();
    SetSessionFactory(nullptr);  // the library's own kinds
    driver->SetScript([this](const FakeDriver::Call& call) -> std::any {
      if (call.name == "GetCameraInfo") return CameraInfo{1280, 720, cameraState, 3};
      if (call.name == "GetSpkVol" || call.name == "GetMicVol") return spkVol.load();
      if (call.name == "SetSpkVol") spkVol = std::get<0>(std::any_cast<std::tuple<int>>(call.arguments));
      return {};
    });
    observer = std::make_shared<RecordingObserver>();
    marl::byod::AddObserver(observer);
    transfer = base::module::ModuleManager::GetInstance()->Get<cast_transfer::CastTransfer>();
  }
  void TearDown() override {
    marl::byod::RemoveObserver(observer);
    ByodOverUcp::TearDown();
  }
  ByodState State() { return OnLogic([&] { return byod->GetByodState(); }); }
  ByodAvailableState Availability() { return OnLogic([&] { return byod->GetByodAvailableState(); }); }
  bool Saw(const std::string& line) {
    return WaitUntil([&] {
      for (const auto& l : observer->Lines()) {
        if (l == line) return true;
      }
      return false;
    });
  }

  int cameraState = 0;
  std::atomic<int> spkVol{50};
  std::shared_ptr<RecordingObserver> observer;
  std::shared_ptr<cast_transfer::CastTransfer> transfer;
};

TEST_F(ByodOverSockets, ThePodsHardByodFollowsItsReportsOverAUcpLink) {
  // The pod reaches a UCP server of the computer; cast connect hands its
  // handle to the module.
  const int port = beamora::testing::FreeTcpPort();
  ASSERT_GT(port, 0);
  cast_transfer::NetInfo server;
  server.enableSsl = false;
  server.ip = "127.0.0.1";
  server.port = port;
  std::atomic<long long> handle{0};
  auto opened = transfer->GetUcpEventSignals().onOpen.Connect(
      [&](int, long long h) { handle = h; }, Fiber::GetCallbackExecutor(), "test.onOpen");
  const int channel = OnLogic([&] { return transfer->StartUcpServer(server); });
  ASSERT_GT(channel, 0);
  PodByodPeer pod;
  std::string detail;
  ASSERT_TRUE(pod.Connect("127.0.0.1", static_cast<uint16_t>(port), &detail)) << detail;
  ASSERT_TRUE(WaitUntil([&] { return handle != 0; }));
  OnLogic([&] { byod->SetByodHandle(handle, ChannelHard, HostInfo{"127.0.0.1", 0}); });

  // Init: the capability and the state query.
  auto notify = pod.WaitForMessage("/dpxctl/v1/capabilities_notify");
  ASSERT_TRUE(notify);
  EXPECT_EQ(json::parse(notify->body), json::parse(R"({"byod_state_query":"v2"})"));
  auto query = pod.WaitForMessage("/dpxctl/v1/status/query");
  ASSERT_TRUE(query);
  EXPECT_EQ(json::parse(query->body), json::parse(R"({"byod_mode":"on"})"));

  // The pod's idle answer: available; the session's state (off) unchanged.
  ASSERT_TRUE(pod.Report("/dpxctl/v1/status/query-report", "idle"));
  ASSERT_TRUE(WaitUntil([&] { return Availability() == Available; }));
  EXPECT_NE(State(), ByodStateOn);

  // The user's start: off, then on at the pod, running at once.
  OnLogic([&] { byod->StartByod("127.0.0.1"); });
  auto on = pod.WaitForMessage("/dpxctl/v1/status/set", 2);
  ASSERT_TRUE(on);
  EXPECT_EQ(json::parse(pod.WaitForMessage("/dpxctl/v1/status/set", 1)->body)["byod_mode"], "off");
  EXPECT_EQ(json::parse(on->body)["byod_mode"], "on");
  EXPECT_EQ(State(), ByodStateOn);
  ASSERT_TRUE(pod.Report("/dpxctl/v1/status/update", "on"));
  EXPECT_TRUE(Saw("availableState 1"));
  EXPECT_EQ(State(), ByodStateOn);

  // The pod's query is answered with the query report of the host flag.
  ASSERT_TRUE(pod.Report("/dpxctl/v1/status/query", "on"));
  auto report = pod.WaitForMessage("/dpxctl/v1/status/query-report");
  ASSERT_TRUE(report);
  EXPECT_EQ(json::parse(report->body),
            json::parse(R"({"byod_mode":"on","code":0,"reason":"","upgrade_check":true})"));

  // Off at the pod, then busy with its kind, then the pod's end.
  ASSERT_TRUE(pod.Report("/dpxctl/v1/status/update", "off"));
  ASSERT_TRUE(WaitUntil([&] { return State() == ByodStateOff; }));
  ASSERT_TRUE(pod.Report("/dpxctl/v1/status/update", "busy", "calling"));
  ASSERT_TRUE(Saw("stateEx 5 2"));
  ASSERT_TRUE(pod.Report("/dpxctl/v1/event/notify", "disconnect"));
  ASSERT_TRUE(WaitUntil([&] { return Availability() == AvailableDisconnect; }));
  EXPECT_EQ(State(), ByodStateOff);

  OnLogic([&] { byod->SetByodHandle(0, ChannelHard, HostInfo{}); });
  EXPECT_EQ(SessionCount(), 0u);
  pod.Disconnect();
  OnLogic([&] { transfer->StopUcpServer(channel); });
}

std::vector<uint8_t> Join(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST_F(ByodOverSockets, AnRpcRoomsSplitAndMergedMessagesDriveTheRpcSession) {
  beamora::testing::LogCapture log;
  RpcByodRoom room;
  std::string detail;
  ASSERT_TRUE(room.Start(&detail)) << detail;
  OnLogic([&] { byod->SetByodHandle(1, ChannelRpc, HostInfo{"127.0.0.1", room.Port()}); });
  ASSERT_TRUE(room.WaitForConnection());

  // The room's video switch, split in three writes: its key and availability.
  const std::string key = "1 AES_CM_128_HMAC_SHA1_80 inline:room-key-text-7c1";
  ASSERT_TRUE(room.Write(RpcChannelBytes(1024, 1, 0, 148, key), {7, 90}));
  ASSERT_TRUE(Saw("availableState 1"));

  // Start with the camera closed: the six device events, no video control.
  OnLogic([&] { byod->StartByod("127.0.0.1"); });
  ASSERT_TRUE(WaitUntil([&] { return room.Received().size() >= 6; }));
  auto events = [&] {
    std::vector<std::pair<uint32_t, uint16_t>> out;
    for (const RpcChannelMessage& m : room.Received()) out.emplace_back(m.event, m.wparam);
    return out;
  };
  EXPECT_EQ(events(), (std::vector<std::pair<uint32_t, uint16_t>>{
                          {1, 1}, {257, 1}, {261, 1}, {258, 0}, {259, 0}, {260, 50}}));
  for (const RpcChannelMessage& m : room.Received()) EXPECT_EQ(m.length, 20);

  // The audio switch names the room's port: the devices again.
  ASSERT_TRUE(room.Write(RpcChannelBytes(1025, 1, 61600, 148), {3, 147}));
  ASSERT_TRUE(WaitUntil([&] { return room.Received().size() >= 9; }));
  EXPECT_EQ(room.Received()[6].event, 1u);
  EXPECT_EQ(room.Received()[7].event, 257u);

  // Two key events in one write, after garbage: volume up by 2 x 3.
  ASSERT_TRUE(room.Write(Join({{0xde, 0xad, 0x37}, RpcChannelBytes(0, 1, 3, 20), RpcChannelBytes(0, 3, 1, 20)})));
  ASSERT_TRUE(WaitUntil([&] { return spkVol == 56; }));
  ASSERT_TRUE(WaitUntil([&] {
    return OnLogic([&] { return byod->GetByodCapability().status.micMute; });
  }));

  // Stop: the room's stream holds only whole messages of the computer.
  OnLogic([&] { byod->StopByod(); });
  EXPECT_TRUE(WaitUntil([&] { return State() == ByodStateOff; }));
  EXPECT_EQ(room.Unframed(), 0u);
  EXPECT_TRUE(log.Contains("byod switch event:1024 state:1"));
  EXPECT_FALSE(log.Contains("room-key-text-7c1"));
  OnLogic([&] { byod->SetByodHandle(0, ChannelRpc, HostInfo{}); });
}

}  // namespace
}  // namespace marl::byod::test
