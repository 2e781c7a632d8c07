// Acceptance of the pod device service in the application's start order
// (Start, StartDpxDeviceDetectTask) against the scenario file's pod on the
// in-process device simulator: its KM3 face behind the device seam, its
// gadget face for the pod library (found through BEAMORA_DEVICE_SIM), its
// virtual-network face plugged into the network of the real cast-transfer
// module (BEAMORA_VNET_LINK in the test's folder). The cast-transfer and
// RPC-client modules are the built library's; cast connect records unless a
// case takes the built one. A case's stop leaves the pod library as a new
// process finds it, so the cases also run one after another in one process.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../usblink/tests/hid_descriptors.h"
#include "beamora/os/device_backend.h"
#include "beamora/pod_simulator.h"
#include "beamora/testing/devsim/gadget_device.h"
#include "beamora/testing/devsim/pod_device.h"
#include "beamora/testing/devsim/simulator.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/h264_pattern.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_cast_connect.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/pod_adapter.h"
#include "beamora/testing/pod_ucp_peer.h"
#include "beamora/testing/process.h"
#include "beamora/testing/room_host.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast/cast.h"
#include "marl/cast_connect/cast_connect.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/cast_transfer/vnet/vnet_stream_transport.h"
#include "marl/dpx_device/dpx_device_impl.h"
#include "marl/rpc_client/rpc_client.h"
#include "msglink/transport.h"

namespace {

using beamora::testing::OnLogic;
using beamora::testing::ReadFile;
using beamora::testing::WaitUntil;
using beamora::testing::devsim::GadgetDevice;
using beamora::testing::devsim::PodDevice;
using beamora::testing::devsim::PodScenario;
using beamora::testing::devsim::PodScenarioFile;
using namespace std::chrono_literals;

constexpr char kComputerIp[] = "192.168.100.2";
constexpr uint16_t kUcpPort = 64311;  // the first of the server's port list
constexpr int kPodSocketType = 93;    // msglink over the pod's end of the link
constexpr char kPodName[] = "pod7";
constexpr char kPsk[] = "scenario-key";  // the scenario's access-point key

class PodAcceptance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PodScenarioFile::Read(POD_SCENARIO_FILE, &scenario));
    link = (dir.path / "link").string();
    control = (dir.path / "control").string();
    ::setenv("BEAMORA_VNET_LINK", link.c_str(), 1);
    ASSERT_TRUE(sim.Listen(control));
    ::setenv("BEAMORA_DEVICE_SIM", control.c_str(), 1);
    beamora::os::SetDeviceBackendForTesting(beamora::os::NewSimDeviceBackend([this] { return sim.Connect(); }));
    const auto server = pki.ServerFor(kComputerIp);
    ASSERT_TRUE(marl::base::profile::ProfileSet("global.room_device_management_tool_cert", server.certificate));
    ASSERT_TRUE(marl::base::profile::ProfileSet("global.room_device_management_tool_privatekey", server.privateKey));
    // The rooms behind the pod are the test's own.
    ASSERT_TRUE(marl::base::profile::ProfileSet("global.ucp_client_trust_anchors", pki.CaCertificate()));

    transfer = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
    rpc = beamora::testing::ModuleFromLibrary<marl::rpc_client::RpcClient>(MARLCASTTRANSFER_LIBRARY);
    ASSERT_TRUE(transfer && rpc);
    transfer->OnStart();
    rpc->OnStart();
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    modules->Add(typeid(marl::rpc_client::RpcClient), rpc);
  }

  void TearDown() override {
    if (module) StopModule();
    if (emitter) emitter->Stop();
    if (realConnect) {
      OnLogic([this] {
        realConnect->UnInitModule();
        realConnect->Stop();
      });
      realConnect->OnStop();
    }
    if (realCast) OnLogic([this] { realCast->Stop(); });
    stopResponder = true;
    if (responder.joinable()) responder.join();
    peer.reset();
    if (transportRegistered) msglink::RegisterTransport(kPodSocketType, nullptr);
    vnetPod.reset();
    if (rpc) rpc->OnStop();
    if (transfer) transfer->OnStop();
    marl::base::module::ModuleManager::GetInstance()->Clear();
    if (gadget) sim.SetHandler(GadgetDevice::PathOf(GadgetName()), nullptr);
    gadget.reset();
    km3.reset();
    beamora::os::SetDeviceBackendForTesting(nullptr);
    ::unsetenv("BEAMORA_DEVICE_SIM");
    ::unsetenv("BEAMORA_VNET_LINK");
  }

  static std::string GadgetName() { return std::string(kPodName) + "-gadget"; }

  // The scenario's pod with its KM3 face as `face`; its gadget face too when
  // asked, as the simulator program serves it, its tunnels to the pod's
  // ports bridged to `ports` ({"<pod port>": <port of 127.0.0.1>}).
  void PlugPod(PodScenario face, bool withGadget = false, const nlohmann::json& ports = nlohmann::json::object()) {
    auto model = usblink_test::Pod();
    model.name = kPodName;
    km3 = std::make_unique<PodDevice>(sim, "sim:" + model.name + "/km3", std::move(face));
    if (withGadget) {
      gadget = std::make_unique<GadgetDevice>(sim, GadgetDevice::PathOf(GadgetName()));
      std::string bad;
      nlohmann::json description = scenario.gadget;
      description["ports"] = ports;
      ASSERT_TRUE(gadget->Configure(description, &bad)) << bad;
      sim.SetHandler(GadgetDevice::PathOf(GadgetName()), gadget->Handler());
      sim.Plug(GadgetDevice::Model(GadgetName(), scenario.gadget.value("pid", 0xB022),
                                   scenario.gadget.value("serial", std::string())));
    }
    sim.Plug(model);
  }

  // What the application does at its start, with `connect` (the recording
  // cast connect unless a test gives another) filed first; the module's
  // signals recorded.
  void StartModule(std::shared_ptr<marl::cast_connect::CastConnect> connect = nullptr) {
    marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::cast_connect::CastConnect),
                                                          connect ? connect : castConnect);
    module = std::make_shared<marl::dpx_device::DpxDeviceImpl>();
    OnLogic([this] {
      module->Start();
      auto& s = module->GetSignals();
      const auto logic = marl::base::threading::Fiber::GetLogicExecutor();
      connections.emplace_back(s.onConnectionStateChanged.Connect(
          [this](marl::dpx_device::ConnectionState c) { states.push_back(static_cast<int>(c)); }, logic, "test.state"));
      connections.emplace_back(s.onDeviceChanged.Connect([this] { ++deviceChanges; }, logic, "test.device"));
      return module->StartDpxDeviceDetectTask();
    });
  }

  // The application's end; false when it took longer than a hang would.
  bool StopModule() {
    const auto start = std::chrono::steady_clock::now();
    OnLogic([this] {
      module->StopDpxDeviceDetectTask();
      module->Stop();
      connections.clear();
    });
    module.reset();
    return std::chrono::steady_clock::now() - start < 3s;
  }

  std::string DevName() {
    return OnLogic([this] { return module->GetDpxDeviceInfo().strDevName; });
  }
  std::vector<int> States() {
    return OnLogic([this] { return states; });
  }
  int Called(const std::string& name) {
    int n = 0;
    for (const auto& call : castConnect->Calls()) n += call.name == name;
    return n;
  }

  // The scenario's pod on the virtual-network link, once the module's
  // network listens there; the pod's UCP client over its end of the link.
  void PlugVnetPod() {
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(link); }, 10s)) << "the module's network never started";
    beamora::testing::PodSimulator::Options options;
    ASSERT_TRUE(beamora::testing::PodSimulator::OptionsFromScenario(scenario.vnet, &options));
    options.linkPath = link;
    vnetPod = std::make_unique<beamora::testing::PodSimulator>(options);
    ASSERT_TRUE(vnetPod->Plug(5s));
    msglink::RegisterTransport(kPodSocketType,
                               marl::cast_transfer::vnet::MakeStreamTransport(beamora::testing::PodCalls(*vnetPod)));
    transportRegistered = true;
    msglink::ClientOptions client;
    client.socketType = kPodSocketType;
    client.tls.enabled = true;
    client.tls.trustAnchorsFile = pki.CaCertificate();
    client.tls.expectedPeerName = kComputerIp;
    peer = std::make_unique<beamora::testing::PodUcpPeer>(client);
  }

  // The pod answers every information and configuration query of the
  // computer (the access point as its wpa_supplicant.conf holds it), from a
  // thread of its own until the test ends.
  void AnswerQueries() {
    const auto& k = scenario.km3;
    const nlohmann::json reply = {
        {"basic",
         {{"devname", k.devName}, {"devip", "192.168.100.1"}, {"mac", k.mac}, {"sn", k.serial}, {"hwver", k.hwVersion},
          {"swver", k.fwVersion}, {"hostip", "10.0.0.8"}, {"pcip", kComputerIp}, {"dp", false}, {"byod_support", false}}},
        {"audio", {{"port", 7000}, {"devices", nlohmann::json::array()}}}};
    responder = std::thread([this, info = reply.dump()] {
      while (!stopResponder) {
        if (peer->Received().WaitFor("/dpxctl/v1/info/query", 50ms)) peer->Send("/dpxctl/v1/info/query-report", info);
        const auto config = peer->Received().WaitFor("/dpxctl/v1/config/query", 50ms);
        if (!config) continue;
        const auto asked = nlohmann::json::parse(config->message.body, nullptr, false);
        if (!asked.is_object()) continue;
        const std::string name = asked.value("name", "");
        const nlohmann::json answer = {{"code", 0},
                                       {"reason", ""},
                                       {"file_name", asked.value("file_name", "")},
                                       {"name", name},
                                       {"value", name == "ssid" ? "Corvane AP" : kPsk}};
        peer->Send("/dpxctl/v1/config/query-report", answer.dump());
      }
    });
  }

  // The real cast connect of the built library, started as the application
  // starts it; with the real cast module beside it when asked, whose video
  // is a recording module that encodes a moving pattern for each share
  // session the cast asks for. StartModule files it.
  std::shared_ptr<marl::cast_connect::CastConnect> RealCastConnect(bool withCast) {
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    if (withCast) {
      EXPECT_NE(dlopen(MARLCAST_LIBRARY, RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();  // kept for the process
      realCast = beamora::testing::ModuleFromLibrary<marl::cast::Cast>(MARLCAST_LIBRARY);
      if (!realCast) return nullptr;
      modules->Add(typeid(marl::audio::Audio), audio);
      modules->Add(typeid(marl::video::Video), video);
      video->SetScript([this](const marl::video::test::FakeVideo::Call& call) -> std::any {
        if (call.name == "CreateAvcSession") {
          const auto& [id, type, info] =
              std::any_cast<const std::tuple<int, marl::video::VideoType, marl::video::VideoStreamInfo>&>(
                  call.arguments);
          emitter->Resize(info.remoteCodec.width, info.remoteCodec.height);
          talkId = id;
        } else if (call.name == "RequestKeyFrame") {
          emitter->RequestKeyFrame();
        } else if (call.name == "ReleaseSession" || call.name == "StopVideoSession") {
          talkId = 0;
        }
        return {};
      });
      emitter = std::make_unique<beamora::testing::H264PatternEmitter>(
          640, 360, 30, [this](const std::vector<unsigned char>& frame, bool) {
            if (talkId.load() > 0) {
              video->dataSignals.onSendAvcNetData(talkId.load(), marl::video::VideoType::Share, frame,
                                                  marl::video::NetStreamType::EncodedFrame);
            }
          });
      modules->Add(typeid(marl::cast::Cast), realCast);
      OnLogic([this] {
        realCast->Start();
        realCast->SetCastVideoInfo({640, 360, 30, "bt709_limit"});
      });
    }
    EXPECT_NE(dlopen(MARLCASTCONNECT_LIBRARY, RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
    realConnect = beamora::testing::ModuleFromLibrary<marl::cast_connect::CastConnect>(MARLCASTCONNECT_LIBRARY);
    if (!realConnect) return nullptr;
    realConnect->OnStart();
    EXPECT_TRUE(OnLogic([this] {
      realConnect->Start();
      return realConnect->InitModule();
    }));
    return realConnect;
  }

  // The scenario's pod as a virtual-network pod whose computer may cast:
  // `roomIp` the host address of its net.cfg.
  PodScenario VnetFace(const std::string& roomIp) const {
    PodScenario face = scenario.km3;
    face.bPositionerType = false;
    face.bSupportVnet = true;
    face.hostConf = "tmp.dpx.dev.pcucp=1\ntmp.dpx.dev.tls=1\n";
    face.netCfg = "hostdevice=Room 7\nqdsip=" + roomIp + "\n";
    return face;
  }

  // The application's start with `connect` and the pod of `face` plugged,
  // the room host behind the pod in `*room`: on the pod's side of the virtual
  // network at `roomIp`, on the room's default port, with TLS, handing out
  // the computer's device certificate and playing the share exchange. Then
  // the pod's UCP client connects and answers the computer's queries.
  void StartWithTheRoomBehindThePod(const PodScenario& face, std::shared_ptr<marl::cast_connect::CastConnect> connect,
                                    const std::string& roomIp, std::unique_ptr<beamora::testing::RoomSimulator>* room) {
    PlugPod(face);
    StartModule(std::move(connect));
    ASSERT_TRUE(WaitUntil([&] { return DevName() == face.devName; }, 10s));
    ASSERT_NO_FATAL_FAILURE(PlugVnetPod());
    beamora::testing::RoomSimulatorOptions roomOptions;
    roomOptions.address = roomIp;
    roomOptions.port = 64302;
    roomOptions.socketType = kPodSocketType;
    const auto roomIdentity = pki.ServerFor(roomOptions.address);
    roomOptions.tls.enabled = true;
    roomOptions.tls.certificateFile = roomIdentity.certificate;
    roomOptions.tls.privateKeyFile = roomIdentity.privateKey;
    *room = std::make_unique<beamora::testing::RoomSimulator>(roomOptions);
    beamora::testing::DeviceCertificatePlay play;
    play.sign = [this](const std::string& csr) { return pki.SignCsr(csr, 3); };
    (*room)->PlayDeviceCertificate(play);
    (*room)->PlayShare({});
    std::string detail;
    ASSERT_TRUE((*room)->Start(&detail)) << detail;
    ASSERT_TRUE(WaitUntil([&] { return OnLogic([this] { return module->UcpChannelId(); }) > 0; }, 10s));
    ASSERT_TRUE(peer->Connect(kComputerIp, kUcpPort, &detail)) << detail;
    AnswerQueries();
  }

  // The pod's tunnel ports bridged to the pod services of `host`.
  static nlohmann::json PodServicePorts(const beamora::testing::RoomHost& host) {
    nlohmann::json ports;
    for (auto [podPort, name] : {std::pair{65000, "ctrl"}, {65001, "notify"}, {64304, "hostinfo"}, {64305, "login"}}) {
      ports[std::to_string(podPort)] = host.Port(name);
    }
    return ports;
  }

  beamora::testing::Framework framework;
  beamora::testing::TempDir dir{"pod_acceptance"};
  beamora::testing::TempProfile profile;
  beamora::testing::RoomTrustScope trust;  // before the RPC client makes its TLS factory
  beamora::testing::TestPki pki;
  beamora::testing::devsim::Simulator sim;
  PodScenarioFile scenario;
  std::string link, control;
  std::unique_ptr<PodDevice> km3;
  std::unique_ptr<GadgetDevice> gadget;
  std::unique_ptr<beamora::testing::PodSimulator> vnetPod;
  std::unique_ptr<beamora::testing::PodUcpPeer> peer;
  std::thread responder;
  std::atomic<bool> stopResponder{false};
  bool transportRegistered = false;
  std::shared_ptr<marl::cast_transfer::CastTransfer> transfer;
  std::shared_ptr<marl::rpc_client::RpcClient> rpc;
  std::shared_ptr<beamora::testing::FakeCastConnect> castConnect = std::make_shared<beamora::testing::FakeCastConnect>();
  std::shared_ptr<marl::dpx_device::DpxDeviceImpl> module;
  std::shared_ptr<marl::cast_connect::CastConnect> realConnect;
  std::shared_ptr<marl::cast::Cast> realCast;
  std::shared_ptr<beamora::testing::FakeAudio> audio = std::make_shared<beamora::testing::FakeAudio>();
  std::shared_ptr<marl::video::test::FakeVideo> video = std::make_shared<marl::video::test::FakeVideo>();
  std::unique_ptr<beamora::testing::H264PatternEmitter> emitter;
  std::atomic<int> talkId{0};
  std::vector<marl::base::threading::ScopedSignalConnection> connections;
  std::vector<int> states;  // on the logic executor
  int deviceChanges = 0;    // on the logic executor
};

// The virtual network through to the pod's UCP client: the lease, the server
// on the computer's address of that network only, TLS and the USB-key check
// answered by the pod's HID while a log pull waits there, the information
// query, the feed to cast connect; then the unplug ends it all.
TEST_F(PodAcceptance, VirtualNetworkToThePodsUcpClientThenUnplug) {
  if (access("/usr/bin/ss", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ss is missing (iproute2)");
  beamora::testing::LogCapture log;
  PodScenario face = scenario.km3;
  face.bPositionerType = false;
  face.bSupportVnet = true;
  face.hostConf = "tmp.dpx.dev.pcucp=1\ntmp.dpx.dev.tls=1\n";
  face.tlsReply.assign(64, 0x5A);
  face.collectDelayMs = 4000;  // the pod takes its time to collect its log
  PlugPod(face);
  StartModule();
  ASSERT_TRUE(WaitUntil([&] { return DevName() == face.devName; }, 10s));
  ASSERT_NO_FATAL_FAILURE(PlugVnetPod());

  const int mdns = vnetPod->UdpOpen("192.168.100.1", 5353);
  ASSERT_GE(mdns, 0);
  ASSERT_TRUE(vnetPod->WaitDhcpRequest(1, 10s)) << "the computer's DHCP client";
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([this] { return module->UcpChannelId(); }) > 0; }, 10s))
      << "the UCP server once the lease is in";
  // The server lives in the network's own stack: no socket of this
  // computer's kernel listens on its port, on any address.
  int status = -1;
  const std::string listening = beamora::testing::ShellOutput("ss -Hltn", &status);
  ASSERT_EQ(status, 0) << listening;
  EXPECT_EQ(listening.find(":" + std::to_string(kUcpPort) + " "), std::string::npos) << listening;

  // One announcement datagram reaches the pod; its service record carries
  // the server's port (big-endian in the SRV data).
  vnetPod->SetTimeouts(mdns, 5s);
  std::vector<char> datagram(9000);
  const int got = vnetPod->Net().RecvFrom(mdns, datagram.data(), datagram.size(), 0, nullptr, nullptr);
  ASSERT_GT(got, 0) << "no announcement reached the pod";
  const std::string announced(datagram.data(), static_cast<size_t>(got));
  EXPECT_NE(announced.find(std::string{static_cast<char>(kUcpPort >> 8), static_cast<char>(kUcpPort & 0xFF)}),
            std::string::npos);

  std::string detail;
  ASSERT_TRUE(peer->Connect(kComputerIp, kUcpPort, &detail)) << detail;
  AnswerQueries();
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([this] { return module->UcpClientHandle(); }) != 0; }, 10s))
      << "the pod's session becomes the main one";

  // The pod's USB-key request while a log pull waits for the pod.
  const auto target = (dir.path / "system.tar").string();
  auto pull = std::async(std::launch::async, [&] { return OnLogic([&] { return module->ExportDpxDeviceLog(target); }); });
  ASSERT_TRUE(WaitUntil([&] { return km3->CollectRequests().size() == 1; }));
  const auto started = std::chrono::steady_clock::now();
  const auto answer = peer->RequestUsbKey("/dpxctl/v1/usbkey/auth", "usb key challenge", 5s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(answer.error, msglink::ErrorCode::kOk);
  EXPECT_EQ(answer.body, std::string(face.tlsReply.begin(), face.tlsReply.end()));
  EXPECT_LT(took, 1s) << "the check waited behind the pull";
  EXPECT_EQ(pull.wait_for(0s), std::future_status::timeout);
  const auto sent = km3->LastTlsData();
  ASSERT_EQ(sent.size(), 6168u);
  EXPECT_EQ(std::string(sent.begin() + 8, sent.begin() + 8 + 17), "usb key challenge");
  ASSERT_EQ(pull.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(pull.get());
  EXPECT_EQ(ReadFile(target), "ustar");

  const auto info = OnLogic([this] { return module->GetDpxDeviceInfo(); });
  EXPECT_EQ(info.strDevName, face.devName);
  EXPECT_EQ(info.strMac, face.mac);
  EXPECT_EQ(info.strHwver, face.hwVersion);
  EXPECT_EQ(info.strSwver, face.fwVersion);
  EXPECT_FALSE(info.strSn.empty());
  EXPECT_EQ(info.strHostSiteName, "Corvane HQ");
  EXPECT_EQ(info.strDevIp, "192.168.100.1");
  ASSERT_TRUE(WaitUntil([&] { return Called("ConnectTarget") == 1; }, 10s));
  // The access point learnt over UCP reaches cast connect.
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& call : castConnect->Calls()) {
      if (call.name != "SetHostConfigInfo") continue;
      const auto args = std::any_cast<std::tuple<marl::cast_connect::HostDevConfigInfo>>(call.arguments);
      const auto& host = std::get<0>(args);
      if (host.strApSsid == "Corvane AP" && host.strApPassword == kPsk) return true;
    }
    return false;
  }));
  EXPECT_GT(Called("SetDpxBaseInfo"), 0);
  EXPECT_EQ(States().back(), marl::dpx_device::ConStateConnected);

  // The unplug takes both of the pod's USB functions: the state, the server,
  // its announcement and the requests to cast connect go; nothing blocks the
  // application's end.
  const int mdnsStops = log.Count("StopSendMDNS socketType:1");
  sim.Unplug(kPodName);
  vnetPod->Unplug(true);
  ASSERT_TRUE(WaitUntil([&] { return States().back() == marl::dpx_device::ConStateNotConnected; }, 10s));
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([this] { return module->UcpChannelId(); }) == 0; }, 10s));
  EXPECT_TRUE(WaitUntil([&] { return Called("SetDpxHidConnectState") > 0; }));
  EXPECT_TRUE(WaitUntil([&] { return Called("DisconnectTarget") == 1; }, 10s)) << "the room request withdrawn";
  EXPECT_GT(log.Count("StopSendMDNS socketType:1"), mdnsStops) << "the announcement withdrawn";
  EXPECT_EQ(log.Count(kPsk), 0) << "the access-point key is never logged";
  EXPECT_TRUE(StopModule()) << "the application's end waited on a blocked thread";
}

// The real cast connect's request, made by the module once the pod's
// session is the main one, reaches the room the pod routes to: the host
// address of the pod's net.cfg, over the virtual network with TLS.
TEST_F(PodAcceptance, ConnectTargetReachesTheRoomBehindThePod) {
  auto connect = RealCastConnect(false);
  ASSERT_NE(connect, nullptr);
  // The room's address is a loopback one nothing of this computer serves:
  // should the road over the pod fail, cast connect's direct attempt at it
  // stays on this computer and is refused.
  constexpr char kRoomIp[] = "127.77.0.8";
  std::unique_ptr<beamora::testing::RoomSimulator> room;
  ASSERT_NO_FATAL_FAILURE(StartWithTheRoomBehindThePod(VnetFace(kRoomIp), connect, kRoomIp, &room));
  const auto report = room->WaitForMessage(beamora::testing::kAuthReportPath, 20s);
  ASSERT_TRUE(report) << "the room behind the pod heard nothing";
  const auto body = nlohmann::json::parse(report->message.body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << report->message.body;
  EXPECT_EQ(body.value("type", ""), "device") << "a pod's computer authenticates as the pod's device";
  EXPECT_EQ(body.value("hostip", ""), kRoomIp);
  StopModule();
}

// Casting through the pod: the real cast module beside the real cast
// connect keeps a session of the pod over the pod's UCP client and one of
// the room cast connect reached behind the pod. The pod's button asks for a
// cast, the application starts it, the share's video goes over the virtual
// network to the room's address, and the room's decoder (ffmpeg, behind the
// pod) shows the pictures; the pod hears that the computer's cast runs and
// when it ends.
TEST_F(PodAcceptance, CastThroughThePodIsDecodedAtTheRoom) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing (scripts/setup installs it)");
  beamora::testing::LogCapture log;
  auto connect = RealCastConnect(true);
  ASSERT_NE(connect, nullptr);
  ASSERT_NE(realCast, nullptr);
  std::atomic<int> castRequests{0};
  marl::base::threading::ScopedSignalConnection action = realCast->GetSignals().onCastActionRequest.Connect(
      [&](bool start) { castRequests += start; }, marl::base::threading::Fiber::GetCallbackExecutor(),
      "test.onCastActionRequest");
  constexpr char kRoomIp[] = "127.77.0.9";
  constexpr uint16_t kRoomVideoPort = 5004;  // on the pod's side, forwarded to the room's decoder
  // The pod carries the room's BYOD itself: the computer reaches the room
  // over the pod only.
  PodScenario face = VnetFace(kRoomIp);
  face.hostConf = *face.hostConf + "tmp.dpx.dev.byod_type=1\n";
  std::unique_ptr<beamora::testing::RoomSimulator> room;
  ASSERT_NO_FATAL_FAILURE(StartWithTheRoomBehindThePod(face, connect, kRoomIp, &room));
  // The cast module's session of the pod speaks first with its mute query;
  // its session of the room asks the room for its share information.
  ASSERT_TRUE(peer->Received().WaitFor("/dpxctl/v1/status/query", 20s)) << "no cast session of the pod";
  const auto query = room->WaitForMessage(beamora::testing::kShareInfoQuery, 20s);
  ASSERT_TRUE(query) << "no cast session of the room behind the pod";
  ASSERT_TRUE(WaitUntil(
      [&] { return OnLogic([this] { return realCast->GetConnectionState(); }) == marl::cast::ConStateConnected; },
      10s));

  // The pod's button of a software-coded pod asks the application for a cast.
  ASSERT_TRUE(peer->Send("/dpxctl/v1/status/update", R"({"button_mode":"screen"})"));
  ASSERT_TRUE(WaitUntil([&] { return castRequests.load() == 1; }, 5s)) << "the button reached no one";
  // What the pod is told next of the computer's own cast ("on"/"off"), past
  // its other settings; "" when nothing came.
  auto softScreen = [&] {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      const auto set = peer->Received().WaitFor("/dpxctl/v1/status/set", 100ms);
      if (!set) continue;
      const auto body = nlohmann::json::parse(set->message.body, nullptr, false);
      if (body.is_object() && body.contains("soft_screen")) return body.value("soft_screen", "");
    }
    return std::string();
  };
  const int castId = OnLogic([this] { return realCast->StartCast(); });
  ASSERT_GT(castId, 0);
  ASSERT_TRUE(room->WaitForMessage(beamora::testing::kShareIncoming, 5s));

  beamora::testing::ShareStartTemplate start;
  start.ip = kRoomIp;
  start.port = kRoomVideoPort;
  start.width = 640;
  start.height = 360;
  start.encKey = beamora::testing::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
  beamora::testing::ShareVideoPeer receiver;
  std::string detail;
  ASSERT_TRUE(receiver.Start(ROOM_SIMULATOR_PROGRAM, *start.encKey, &detail)) << detail;
  ASSERT_TRUE(vnetPod->StartUdpForward(kRoomIp, kRoomVideoPort, static_cast<uint16_t>(receiver.Port())));
  ASSERT_TRUE(room->Notify(query->handle, beamora::testing::kShareStart, beamora::testing::StartBody(start)));
  ASSERT_TRUE(room->WaitForMessage(beamora::testing::kShareUpdate, 5s));
  EXPECT_EQ(softScreen(), "on") << "the pod is told that the computer casts";

  // At least 25 pictures at the started size, the first a key frame.
  auto pictures = [&] {
    int n = 0;
    for (const auto& picture : receiver.Pictures()) n += picture.width == start.width && picture.height == start.height;
    return n;
  };
  // A decoder that got the stream without its parameter sets asks for a key
  // frame, back over the pod, once a second until pictures come.
  auto nextPli = std::chrono::steady_clock::now() + 1s;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const int n = pictures();
        if (n == 0 && receiver.Datagrams() > 0 && std::chrono::steady_clock::now() > nextPli) {
          receiver.SendPli();
          nextPli = std::chrono::steady_clock::now() + 1s;
        }
        return n >= 25;
      },
      30s))
      << receiver.FfmpegLog();
  const auto decoded = receiver.Pictures();
  EXPECT_TRUE(decoded.front().key) << receiver.FfmpegLog();
  EXPECT_EQ(pictures(), static_cast<int>(decoded.size())) << "every picture at the started size";

  OnLogic([&] { realCast->StopCast(castId); });
  ASSERT_TRUE(room->WaitForMessage(beamora::testing::kShareRelease, 5s));
  EXPECT_EQ(softScreen(), "off");
  EXPECT_FALSE(log.Contains(start.encKey->substr(start.encKey->find("inline:") + 7))) << "the share key is logged";
  EXPECT_TRUE(StopModule());
}

// The gadget road of a PC BYOD pod: the pod library opened, the pod
// controller logged in through the pod's tunnels to the pod's services,
// LED and versions answered by the pod's vendor interface, the log exported
// through it when the HID collection fails; the factory reset reaches the
// pod over HID.
TEST_F(PodAcceptance, GadgetRoadOfAPcByodPod) {
  beamora::testing::RoomHost::Options hostOptions;
  hostOptions.pod = true;
  hostOptions.extraArgs = {"--no-display"};  // no DP: the LED is the module's to drive
  beamora::testing::RoomHost host(hostOptions);
  const nlohmann::json ports = PodServicePorts(host);
  PodScenario face = scenario.km3;
  face.bPositionerType = false;
  face.hwVersion = "270.32.0.5";
  face.hostConf = "tmp.dpx.dev.pcbyod=1\ntmp.dpx.dev.tls=1\n";
  face.collectStatus = 1;  // the pod fails to collect over HID
  std::atomic<bool> podConnected{false};
  marl::base::threading::ScopedSignalConnection events = transfer->GetGadgetSignals().onSystemEvent.Connect(
      [&](const marl::cast_transfer::GadgetEventSysData& e) {
        if (e.eEventType == marl::cast_transfer::GadgetEventType::GG_EVENTID_SYS_CONNECT) podConnected = true;
      },
      marl::base::threading::Fiber::GetCallbackExecutor(), "test.onSystemEvent");
  PlugPod(face, true, ports);
  StartModule();
  ASSERT_TRUE(WaitUntil([&] { return DevName() == face.devName; }, 10s));
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([this] { return transfer->GetGadgetLibInitState(); }); }, 10s));
  ASSERT_TRUE(WaitUntil([&] { return podConnected.load(); }, 10s)) << "the pod library reached the pod";
  EXPECT_TRUE(WaitUntil(
      [&] { return rpc->GetPodControllerTransportState() == marl::rpc_client::ConnectState::Connected; }, 10s))
      << "the module's pod controller on the pod's connect event\n" << host.Transcript();
  EXPECT_EQ(OnLogic([this] { return transfer->GadgetGetSwVer(); }), "2.4.0");
  EXPECT_EQ(OnLogic([this] { return transfer->GadgetGetHwVer(); }), "271.32.1");
  EXPECT_EQ(OnLogic([this] { return transfer->GadgetGetMac(); }), "020000000007");

  // LEDSET (type 10: +20 led, +24 mode, +28 value, +32 value2), which the
  // pod answers none of, so its frames are waited for. The normal light the
  // module sets on the pod controller's connection ends orange on at 7000;
  // the trouble light is the seven resets, the trouble light on and orange on.
  constexpr int kLedSet = 10;
  using Frame = std::vector<uint32_t>;
  auto frames = [this] {
    std::vector<Frame> out;
    for (const auto& r : gadget->RequestsOf(kLedSet)) out.push_back({r.Word(20), r.Word(24), r.Word(28), r.Word(32)});
    return out;
  };
  ASSERT_TRUE(WaitUntil([&] {
    const auto seen = frames();
    return !seen.empty() && seen.back() == Frame{4, 0, 1, 7000};
  })) << "the normal light once connected";
  EXPECT_TRUE(OnLogic([this] { return module->SetDpxLedMode(marl::dpx_device::LedModeTrouble); }));
  std::vector<Frame> seen;
  ASSERT_TRUE(WaitUntil([&] {
    seen = frames();
    return std::find(seen.begin(), seen.end(), Frame{4, 0, 1, 0}) != seen.end();
  })) << seen.size();
  const auto end = static_cast<size_t>(std::find(seen.begin(), seen.end(), Frame{4, 0, 1, 0}) - seen.begin());
  ASSERT_GE(end, 8u);
  EXPECT_EQ(seen[end - 1], (Frame{3, 0, 1, 0}));
  for (size_t i = end - 8; i < end - 1; ++i) EXPECT_EQ(seen[i][2], 0u) << "a reset at " << i;
  EXPECT_TRUE(km3->LedModes().empty()) << "not over HID on the gadget road";

  const auto target = (dir.path / "system.tar").string();
  ASSERT_TRUE(OnLogic([&] { return module->ExportDpxDeviceLog(target); }));
  EXPECT_EQ(ReadFile(target), "ustar") << "the archive the gadget face keeps";

  EXPECT_TRUE(OnLogic([this] { return module->SetDpxFactory(); }));
  EXPECT_TRUE(WaitUntil([&] { return km3->Resets() == std::vector<uint32_t>{3}; }));
}

// A positioner pod: connected as soon as its base is read.
TEST_F(PodAcceptance, PositionerIsConnectedAtOnce) {
  PlugPod(scenario.km3);
  StartModule();
  ASSERT_TRUE(WaitUntil([&] { return DevName() == scenario.km3.devName; }, 10s));
  ASSERT_TRUE(WaitUntil([&] { return !States().empty(); }));
  EXPECT_EQ(States().back(), marl::dpx_device::ConStateConnected);
  EXPECT_EQ(Called("SetDpxHidConnectState"), 1);
  sim.Unplug(kPodName);
  ASSERT_TRUE(WaitUntil([&] { return States().back() == marl::dpx_device::ConStateNotConnected; }, 10s));
  EXPECT_TRUE(StopModule());
}

// The pod-controller road of a positioner pod: connected once its base is
// read; the pod library, which the companion launcher starts for such a pod,
// reports the pod's connection, and on it the module's pod controller logs
// in through the pod's tunnels to the pod's services. Its connection replays
// the last LED mode over HID; the unplug ends the connection and the
// controller's transport.
TEST_F(PodAcceptance, PositionerPodControllerLogsInThroughThePodsTunnel) {
  beamora::testing::RoomHost::Options hostOptions;
  hostOptions.pod = true;
  beamora::testing::RoomHost host(hostOptions);
  std::atomic<bool> podConnected{false};
  marl::base::threading::ScopedSignalConnection events = transfer->GetGadgetSignals().onSystemEvent.Connect(
      [&](const marl::cast_transfer::GadgetEventSysData& e) {
        if (e.eEventType == marl::cast_transfer::GadgetEventType::GG_EVENTID_SYS_CONNECT) podConnected = true;
      },
      marl::base::threading::Fiber::GetCallbackExecutor(), "test.onSystemEvent");
  ASSERT_TRUE(scenario.km3.bPositionerType);
  PlugPod(scenario.km3, true, PodServicePorts(host));
  StartModule();
  ASSERT_TRUE(WaitUntil([&] { return DevName() == scenario.km3.devName; }, 10s));
  ASSERT_TRUE(WaitUntil([&] { return !States().empty(); }));
  EXPECT_EQ(States().back(), marl::dpx_device::ConStateConnected);
  EXPECT_FALSE(OnLogic([this] { return transfer->GetGadgetLibInitState(); })) << "not this module's on a positioner";
  ASSERT_TRUE(OnLogic([this] { return module->SetDpxLedMode(marl::dpx_device::LedModeTrouble); }));
  ASSERT_EQ(km3->LedModes(), std::vector<int>{marl::dpx_device::LedModeTrouble}) << "a positioner's LED is on HID";

  // The launcher's part: the pod library comes up.
  ASSERT_TRUE(OnLogic([this] {
    const bool up = transfer->GadgetInit();
    rpc->SetGadgetLibInitState(up);
    return up;
  }));
  ASSERT_TRUE(WaitUntil([&] { return podConnected.load(); }, 10s)) << "the pod library reached the pod";
  ASSERT_TRUE(WaitUntil(
      [&] { return rpc->GetPodControllerTransportState() == marl::rpc_client::ConnectState::Connected; }, 10s))
      << "the module's pod controller on the pod's connect event\n" << host.Transcript();
  EXPECT_FALSE(host.WaitFor("CONN ctrl", 5s).empty()) << host.Transcript();
  EXPECT_TRUE(WaitUntil([&] { return km3->LedModes().size() == 2; })) << "the LED mode replayed once connected";
  EXPECT_EQ(km3->LedModes().back(), marl::dpx_device::LedModeTrouble);
  EXPECT_EQ(States().back(), marl::dpx_device::ConStateConnected);

  sim.Unplug(GadgetName());
  sim.Unplug(kPodName);
  ASSERT_TRUE(WaitUntil([&] { return States().back() == marl::dpx_device::ConStateNotConnected; }, 10s));
  EXPECT_TRUE(WaitUntil(
      [&] { return rpc->GetPodControllerTransportState() != marl::rpc_client::ConnectState::Connected; }, 10s))
      << "the pod controller outlived the pod";
  EXPECT_TRUE(StopModule());
  OnLogic([this] {
    rpc->SetGadgetLibInitState(false);
    transfer->GadgetExit();
  });
}

}  // namespace
