// The pod's gadget link end to end: the real libruzeridir.so under the real
// cast-transfer and RPC-client modules, the pod played by the device
// simulator program (a process of its own, found through
// BEAMORA_DEVICE_SIM as a real process finds it), its tunnels bridged to a
// TLS room simulator and a pod host on 127.0.0.1. One library state per
// process, so the rows run in order in one test.

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/process.h"
#include "beamora/testing/room_host.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/wait.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/entry2/entry2.h"
#include "marl/rpc_client/rpc_client.h"

namespace {

using beamora::testing::ReadFile;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using namespace std::chrono_literals;

constexpr int kUcpPodPort = 6800;  // nothing of this computer listens here: only the pod's bridge leads on
constexpr char kShareKey[] = "SHAREKEY7Q";

template <typename F>
decltype(auto) OnLogic(F task) {
  return Fiber::Sync(task, Fiber::GetLogicExecutor(), "test.OnLogic");
}

// How long a call took.
template <typename F>
std::chrono::milliseconds Timed(F call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

struct Seen {
  std::mutex mutex;
  std::vector<int> system, network;
  std::atomic<int> opened{0}, clientClosed{0};
  bool Has(const std::vector<int>& list, int id) {
    std::lock_guard lock(mutex);
    return std::find(list.begin(), list.end(), id) != list.end();
  }
};

TEST(PodGadgetAcceptance, ThePodCarriesUcpRpcAndItsCommandsUntilUnplugged) {
  beamora::testing::TempProfile profile;
  beamora::testing::RoomTrustScope trust;
  beamora::testing::TestPki pki;
  beamora::testing::TempDir dir("pod_gadget_acceptance");
  ASSERT_TRUE(marl::base::profile::ProfileSet("global.ucp_client_trust_anchors", pki.CaCertificate()));
  beamora::testing::LogCapture log;

  // The room (UCP over TLS) and the pod's own services (RPC).
  beamora::testing::RoomSimulatorOptions roomOptions;
  roomOptions.tls.enabled = true;
  roomOptions.tls.certificateFile = pki.Server().certificate;
  roomOptions.tls.privateKeyFile = pki.Server().privateKey;
  beamora::testing::RoomSimulator room(roomOptions);
  std::string detail;
  ASSERT_TRUE(room.Start(&detail)) << detail;
  beamora::testing::RoomHost::Options hostOptions;
  hostOptions.pod = true;
  beamora::testing::RoomHost host(hostOptions);

  // The pod: the simulator program with the bridge's port map.
  nlohmann::json ports;
  ports[std::to_string(kUcpPodPort)] = room.Port();
  for (auto [podPort, name] : {std::pair{65000, "ctrl"}, {65001, "notify"}, {64304, "hostinfo"}, {64305, "login"}})
    ports[std::to_string(podPort)] = host.Port(name);
  std::ofstream(dir.path / "devices.json") << nlohmann::json{{"devices", {{{"name", "pod0"}, {"gadget", {{"ports", ports}}}}}}};
  const std::string control = (dir.path / "control").string();
  const std::string simLog = (dir.path / "devsim.log").string();
  pid_t simulator = beamora::testing::SpawnLogged(
      {BEAMORA_DEVSIM_PROGRAM, "--control", control, "--devices", (dir.path / "devices.json").string()}, simLog);
  ASSERT_GT(simulator, 0);
  beamora::testing::ChildStopper stopper(simulator);
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(simLog).find("ready") != std::string::npos; }, 10s)) << ReadFile(simLog);
  ::setenv("BEAMORA_DEVICE_SIM", control.c_str(), 1);

  auto transfer = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
  auto rpc = beamora::testing::ModuleFromLibrary<marl::rpc_client::RpcClient>(MARLCASTTRANSFER_LIBRARY);
  ASSERT_TRUE(transfer && rpc);
  transfer->OnStart();
  rpc->OnStart();
  Seen seen;
  std::vector<marl::base::threading::ScopedSignalConnection> connections;
  auto executor = Fiber::GetCallbackExecutor();
  auto& gadget = transfer->GetGadgetSignals();
  connections.emplace_back(gadget.onSystemEvent.Connect(
      [&](const marl::cast_transfer::GadgetEventSysData& e) {
        std::lock_guard lock(seen.mutex);
        seen.system.push_back(static_cast<int>(e.eEventType));
      },
      executor, "test.onSystemEvent"));
  connections.emplace_back(gadget.onNetworkEvent.Connect(
      [&](const marl::cast_transfer::GadgetEventNetData& e) {
        std::lock_guard lock(seen.mutex);
        seen.network.push_back(static_cast<int>(e.eEventType));
      },
      executor, "test.onNetworkEvent"));
  auto& ucp = transfer->GetUcpEventSignals();
  connections.emplace_back(ucp.onOpen.Connect([&](int, long long) { ++seen.opened; }, executor, "test.onOpen"));
  connections.emplace_back(ucp.onClientClose.Connect([&](int) { ++seen.clientClosed; }, executor, "test.onClientClose"));

  // plug
  ASSERT_TRUE(OnLogic([&] { return transfer->GadgetInit(); }));
  EXPECT_TRUE(WaitUntil([&] { return seen.Has(seen.system, 3) && seen.Has(seen.network, 11); }, 2s));
  EXPECT_TRUE(OnLogic([&] { return transfer->GetGadgetLibInitState(); }));
  rpc->SetGadgetLibInitState(true);  // as the pod device service does once the library is open

  // UCP over the pod
  marl::cast_transfer::NetInfo info;
  info.enableSsl = true;
  info.ip = "127.0.0.1";
  info.port = kUcpPodPort;
  info.socketType = marl::cast_transfer::SocketType::Gadget;
  info.authType = 1;
  info.pcClientAuthType = 2;
  info.shareKey = kShareKey;
  const int client = OnLogic([&] { return transfer->StartUcpClient(info); });
  ASSERT_GT(client, 0);
  const auto report = room.WaitForMessage(beamora::testing::kAuthReportPath, 10s);
  ASSERT_TRUE(report) << "the room heard nothing through the tunnel";
  const auto body = nlohmann::json::parse(report->message.body);
  EXPECT_EQ(body.at("type"), "pcclient");
  EXPECT_EQ(body.at("sharekey"), kShareKey);
  EXPECT_TRUE(WaitUntil([&] { return seen.opened.load() >= 1; }, 10s));

  // RPC over the pod: the pod controller's connection through the library's tunnels.
  ASSERT_TRUE(rpc->PodControllerConnect());
  EXPECT_TRUE(WaitUntil(
      [&] { return rpc->GetPodControllerTransportState() == marl::rpc_client::ConnectState::Connected; }, 10s))
      << host.Transcript();

  // LED, versions, upgrade
  marl::cast_transfer::GadgetLedParams led;
  led.eType = marl::cast_transfer::GadgetLedType::Orange;
  led.eMode = marl::cast_transfer::GadgetLedMode::Breath;
  EXPECT_TRUE(OnLogic([&] { return transfer->GadgetSetLed(led); }));
  EXPECT_EQ(OnLogic([&] { return transfer->GadgetGetSwVer(); }), "2.6.0.118");
  EXPECT_EQ(OnLogic([&] { return transfer->GadgetGetMac(); }), "A0B1C2D3E4F5");
  std::vector<char> image(3u << 20);
  std::mt19937 gen(5);
  for (auto& b : image) b = static_cast<char>(gen());
  const auto imageFile = dir.path / "image.bin";
  std::ofstream(imageFile, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
  EXPECT_TRUE(OnLogic([&] { return transfer->UpgradeDevice(imageFile.string(), "/tmp/upgrade.bin"); }));
  EXPECT_EQ(OnLogic([&] { return transfer->GadgetGetUpgradeId(); }), -1) << "the simulated pod has no version file";

  // unplug: the simulator program ends and its pod with it
  stopper.Stop();
  EXPECT_TRUE(WaitUntil([&] { return seen.Has(seen.system, 2); }, 3s));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto status = OnLogic([&] { return transfer->GetUcpClientConnectStatus(client); });
        return status != marl::cast_transfer::UcpConnectStatus::Connected;
      },
      5s))
      << "the UCP client closes or reconnects";
  EXPECT_TRUE(WaitUntil(
      [&] { return rpc->GetPodControllerTransportState() != marl::rpc_client::ConnectState::Connected; }, 5s));
  EXPECT_FALSE(OnLogic([&] { return transfer->GadgetSetLed(led); }));
  EXPECT_LT(Timed([&] { OnLogic([&] { transfer->StopUcpClient(client); }); }), 3s);
  EXPECT_LT(Timed([&] { rpc->PodControllerDisconnect(); }), 3s);
  EXPECT_LT(Timed([&] { OnLogic([&] { transfer->GadgetExit(); }); }), 3s);
  EXPECT_FALSE(OnLogic([&] { return transfer->GetGadgetLibInitState(); }));

  // Nothing secret reached the logs.
  EXPECT_FALSE(log.Contains(kShareKey));

  rpc->SetGadgetLibInitState(false);
  connections.clear();
  OnLogic([] { OPENSSL_thread_stop(); });
  rpc->OnStop();
  transfer->OnStop();
  rpc.reset();
  transfer.reset();
  ::unsetenv("BEAMORA_DEVICE_SIM");
  marl::base::profile::ProfileDelete("global.ucp_client_trust_anchors");
  marl::entry2::Entry2::Destroy();
}

}  // namespace
