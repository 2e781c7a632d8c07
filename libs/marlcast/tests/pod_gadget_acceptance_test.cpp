// The pod's gadget link end to end: the real libruzeridir.so under the real
// cast-transfer and RPC-client modules, the pod played by the device
// simulator program (a process of its own, found through
// BEAMORA_DEVICE_SIM as a real process finds it), its tunnels bridged to a
// TLS room simulator and a pod host on 127.0.0.1. One library state per
// process, so the rows run in order in one test.

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/h264_pattern.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/process.h"
#include "beamora/testing/room_host.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "echo_server.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/cast/core/cast_impl.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/entry2/entry2.h"
#include "marl/rpc_client/rpc_client.h"

namespace {

using beamora::testing::ReadFile;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using namespace std::chrono_literals;

constexpr int kUcpPodPort = 6800;  // nothing of this computer listens here: only the pod's bridge leads on
constexpr int kEchoPodPort = 7000;
constexpr char kShareKey[] = "SHAREKEY7Q";
// What the wrapper asks the pod to run before it pulls the log archive.
constexpr char kLogPackCommand[] = "tar -cf /tmp/log/syslog.tar -C /tmp/log --exclude=syslog.tar .";

// Runs the task on the logic executor and hands back its result, so the caller waits for it.
// decltype(auto) keeps the task's exact return type, including void.
template <typename F>
decltype(auto) OnLogic(F task) {
  return Fiber::Sync(task, Fiber::GetLogicExecutor(), "test.OnLogic");
}

// How long a call took.
template <typename F>
std::chrono::milliseconds Timed(F call) {
  // The steady clock is not moved by changes to the system time, so the limits checked against
  // this stay meaningful.
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// What the signal handlers report, written on the callback executor and read by the test thread.
// The lists are guarded by the mutex and the counters are atomic.
struct Seen {
  std::mutex mutex;
  std::vector<int> system, network;
  std::atomic<int> opened{0}, clientClosed{0};
  // The list must be one of this object's own two, since its mutex protects nothing else.
  bool Has(const std::vector<int>& list, int id) {
    std::lock_guard lock(mutex);
    return std::find(list.begin(), list.end(), id) != list.end();
  }
};

// The cast module's share session over the module's UCP client `client`:
// the room starts a share, the video fake encodes a moving pattern and the
// room's video port (libsrtp2, ffmpeg) decodes it. The share session's
// channel table puts its media on the computer's sockets or the virtual
// network, never on the pod's tunnels; the channels it made are listed.
void CastOverTheClient(const std::shared_ptr<marl::cast_transfer::CastTransfer>& transfer, int client,
                       beamora::testing::RoomSimulator& room, const beamora::testing::LogCapture& log) {
  namespace share = beamora::testing;
  using marl::video::test::FakeVideo;
  auto video = std::make_shared<FakeVideo>();
  auto audio = std::make_shared<beamora::testing::FakeAudio>();
  // Stays 0 until the cast opens an encoding session, and a positive value lets frames through.
  std::atomic<int> talkId{0};
  beamora::testing::H264PatternEmitter emitter(1280, 720, 30, [&](const std::vector<unsigned char>& frame, bool) {
    // A frame that comes before there is a session has no id to be sent under, so it is dropped.
    if (talkId.load() > 0) {
      video->dataSignals.onSendAvcNetData(talkId.load(), marl::video::VideoType::Share, frame,
                                          marl::video::NetStreamType::EncodedFrame);
    }
  });
  video->SetScript([&](const FakeVideo::Call& call) -> std::any {
    if (call.name == "CreateAvcSession") {
      // any_cast needs exactly this tuple type and throws on another, so it has to follow the
      // types the fake stores for this call.
      const auto& [id, type, info] =
          std::any_cast<const std::tuple<int, marl::video::VideoType, marl::video::VideoStreamInfo>&>(call.arguments);
      // The pattern takes the size the remote side asked for before the id is published, since
      // publishing the id is what opens the way for frames.
      emitter.Resize(info.remoteCodec.width, info.remoteCodec.height);
      talkId = id;
    } else if (call.name == "RequestKeyFrame") {
      emitter.RequestKeyFrame();
    }
    // An empty answer for each call, including the two handled above.
    return {};
  });
  auto* modules = marl::base::module::ModuleManager::GetInstance();
  // The modules are registered before the cast object is created and started.
  modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
  modules->Add(typeid(marl::video::Video), video);
  modules->Add(typeid(marl::audio::Audio), audio);
  auto cast = std::make_shared<marl::cast::CastImpl>();
  std::atomic<int> castState{-1};
  // Connected before Start, so that an early state change is not missed.
  marl::base::threading::ScopedSignalConnection state = cast->GetSignals().onCastStateChanged.Connect(
      [&](marl::cast::CastState s) { castState = s; }, Fiber::GetCallbackExecutor(), "test.cast");
  OnLogic([&] {
    cast->Start();
    cast->SetCastVideoInfo({1280, 720, 30, "bt709_limit"});
    cast->SetUcpClient(client, marl::cast::NetTypeNormal);
  });
  // The room's own handle for the connected client, needed below to address the start message to
  // it.
  const auto handle = room.WaitForClient(5s);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(room.WaitForMessage(share::kShareCapabilityNotify, 10s));
  // The cast starts after the room has received the capability notice. The room then waits for the
  // incoming message before it answers with a start.
  const int castId = OnLogic([&] { return cast->StartCast(); });
  ASSERT_GT(castId, 0);
  ASSERT_TRUE(room.WaitForMessage(share::kShareIncoming, 10s));
  share::ShareStartTemplate start;
  // The receiver and the start body must carry the same key line, or the receiver could not
  // decrypt what the session sends.
  start.encKey = share::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
  share::ShareVideoPeer receiver;
  std::string detail;
  ASSERT_TRUE(receiver.Start(ROOM_SIMULATOR_PROGRAM, *start.encKey, &detail)) << detail;
  // The port is known only once the receiver runs, so it goes into the start body after that.
  start.port = receiver.Port();
  ASSERT_TRUE(room.Notify(*handle, share::kShareStart, share::StartBody(start)));
  EXPECT_TRUE(WaitUntil([&] { return castState.load() == marl::cast::CastStateStart; }, 10s));
  // 25 decoded pictures are less than a second of video at 30 frames per second. The 20 seconds
  // leave room for setting up the stream and for a slow machine.
  EXPECT_TRUE(WaitUntil([&] { return receiver.Pictures().size() >= 25; }, 20s)) << receiver.FfmpegLog();
  // "bPatentEvasion:true": the channel is on the computer's own sockets.
  int listed = 0;
  for (const auto& line : log.Lines()) {
    if (line.find("bPatentEvasion:") == std::string::npos) continue;
    std::printf("share session channel: %s\n", line.c_str());
    ++listed;
  }
  EXPECT_GT(listed, 0);
  OnLogic([&] { cast->StopCast(castId); });
  // The emitter's callback uses locals of this function by reference, so it is stopped before they
  // go out of scope.
  emitter.Stop();
  OnLogic([&] { cast->Stop(); });
  // The text after inline: is the key itself, and 7 is the length of that prefix. The key must not
  // appear in the captured log.
  EXPECT_FALSE(log.Contains(start.encKey->substr(start.encKey->find("inline:") + 7)));
  // Assigning an empty connection drops the handler, which writes to the local castState, before
  // the cast object is released.
  state = marl::base::threading::ScopedSignalConnection();
  cast.reset();
  // Drops the manager's references to the fakes and the transfer module. The caller still holds
  // the transfer module and goes on using it.
  modules->Clear();
}

TEST(PodGadgetAcceptance, ThePodCarriesUcpRpcAndItsCommandsUntilUnplugged) {
  // The cast step decodes video with ffmpeg, so its absence is found before a process or server is
  // started.
  if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing (scripts/setup installs it)");
  beamora::testing::TempProfile profile;
  beamora::testing::RoomTrustScope trust;
  beamora::testing::TestPki pki;
  beamora::testing::TempDir dir("pod_gadget_acceptance");
  // The room shows a certificate from this test's own authority, which the UCP client has to trust
  // for the TLS connection to succeed. The key is deleted again at the end.
  ASSERT_TRUE(marl::base::profile::ProfileSet("global.ucp_client_trust_anchors", pki.CaCertificate()));
  // Created before the client and the modules start, so the search for the share key at the end
  // covers their whole run.
  beamora::testing::LogCapture log;

  // The room (UCP over TLS) and the pod's own services (RPC).
  beamora::testing::RoomSimulatorOptions roomOptions;
  roomOptions.tls.enabled = true;
  roomOptions.tls.certificateFile = pki.Server().certificate;
  roomOptions.tls.privateKeyFile = pki.Server().privateKey;
  beamora::testing::RoomSimulator room(roomOptions);
  room.PlayShare({});
  std::string detail;
  ASSERT_TRUE(room.Start(&detail)) << detail;
  beamora::testing::RoomHost::Options hostOptions;
  hostOptions.pod = true;
  beamora::testing::RoomHost host(hostOptions);

  // The pod: the simulator program with the bridge's port map.
  nlohmann::json ports;
  // The keys are port numbers as the pod sees them and the values are the ports really in use
  // here. A connection to 6800 through the pod therefore ends at the room simulator.
  ports[std::to_string(kUcpPodPort)] = room.Port();
  // The four services of the pod host are mapped the same way, so the RPC client can use its fixed
  // port numbers while the host listens wherever it could.
  for (auto [podPort, name] : {std::pair{65000, "ctrl"}, {65001, "notify"}, {64304, "hostinfo"}, {64305, "login"}})
    ports[std::to_string(podPort)] = host.Port(name);
  ruzeridir_test::Echo echo(false);
  ports[std::to_string(kEchoPodPort)] = echo.port();
  // The pod's log archive: a real tar of a folder of logs.
  std::filesystem::create_directories(dir.path / "podlogs");
  // The name messages is looked for again in the exported archive near the end. The stream is a
  // temporary, so the file is closed before tar reads it.
  std::ofstream(dir.path / "podlogs" / "messages") << "pod booted\n";
  int tarStatus = -1;
  beamora::testing::ShellOutput("tar -cf '" + (dir.path / "syslog.tar").string() + "' -C '" +
                                    (dir.path / "podlogs").string() + "' .",
                                &tarStatus);
  ASSERT_EQ(tarStatus, 0);
  // Describes the pod to the simulator: where its ports lead, which local file stands behind the
  // path of its log archive, and an empty output for the packing command.
  const nlohmann::json pod = {{"ports", ports},
                              {"files", {{"/tmp/log/syslog.tar", (dir.path / "syslog.tar").string()}}},
                              {"commands", {{kLogPackCommand, ""}}}};
  // The temporary stream closes at the end of this statement, so the whole file is on disk when
  // the simulator is started with it.
  std::ofstream(dir.path / "devices.json") << nlohmann::json{{"devices", {{{"name", "pod0"}, {"gadget", pod}}}}};
  const std::string control = (dir.path / "control").string();
  const std::string simLog = (dir.path / "devsim.log").string();
  pid_t simulator = beamora::testing::SpawnLogged(
      {BEAMORA_DEVSIM_PROGRAM, "--control", control, "--devices", (dir.path / "devices.json").string()}, simLog);
  ASSERT_GT(simulator, 0);
  // Holds the process for the rest of the test. Stopping it later is how the pod gets unplugged.
  beamora::testing::ChildStopper stopper(simulator);
  // The simulator writes ready to its log, and the libraries are loaded after that. If it fails to
  // start, its log becomes the failure message.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(simLog).find("ready") != std::string::npos; }, 10s)) << ReadFile(simLog);
  ::setenv("BEAMORA_DEVICE_SIM", control.c_str(), 1);

  // Loaded after the environment variable is set, so the variable is there from the library's
  // first use. Both modules come from the same library file.
  auto transfer = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
  auto rpc = beamora::testing::ModuleFromLibrary<marl::rpc_client::RpcClient>(MARLCASTTRANSFER_LIBRARY);
  ASSERT_TRUE(transfer && rpc);
  transfer->OnStart();
  rpc->OnStart();
  Seen seen;
  // The handlers refer to the object declared just before this, so the connections are the first
  // of the two to be destroyed if a failed assertion ends the test early.
  std::vector<marl::base::threading::ScopedSignalConnection> connections;
  auto executor = Fiber::GetCallbackExecutor();
  // The signals are connected before GadgetInit, because the events of plugging in are raised from
  // then on.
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
  // Both lists are filled on another executor, so the test polls for the two events instead of
  // reading them straight after the call.
  EXPECT_TRUE(WaitUntil([&] { return seen.Has(seen.system, 3) && seen.Has(seen.network, 11); }, 2s));
  EXPECT_TRUE(OnLogic([&] { return transfer->GetGadgetLibInitState(); }));
  rpc->SetGadgetLibInitState(true);  // as the pod device service does once the library is open

  // UCP over the pod
  marl::cast_transfer::NetInfo info;
  // The address and port are meant from the pod's side. With the Gadget socket type the connection
  // goes through the tunnel, and the port map leads 6800 to the room.
  info.enableSsl = true;
  info.ip = "127.0.0.1";
  info.port = kUcpPodPort;
  info.socketType = marl::cast_transfer::SocketType::Gadget;
  info.authType = 1;
  info.pcClientAuthType = 2;
  info.shareKey = kShareKey;
  const int client = OnLogic([&] { return transfer->StartUcpClient(info); });
  ASSERT_GT(client, 0);
  // The room receiving this report shows the path working from end to end: tunnel, TLS handshake
  // and the message itself.
  const auto report = room.WaitForMessage(beamora::testing::kAuthReportPath, 10s);
  ASSERT_TRUE(report) << "the room heard nothing through the tunnel";
  const auto body = nlohmann::json::parse(report->message.body);
  EXPECT_EQ(body.at("type"), "pcclient");
  EXPECT_EQ(body.at("sharekey"), kShareKey);
  // The open signal comes through the callback executor and may be counted a little after the room
  // has the report.
  EXPECT_TRUE(WaitUntil([&] { return seen.opened.load() >= 1; }, 10s));

  // cast
  ASSERT_NO_FATAL_FAILURE(CastOverTheClient(transfer, client, room, log));

  // RPC over the pod: the pod controller's connection through the library's tunnels.
  ASSERT_TRUE(rpc->PodControllerConnect());
  // A true result from the connect call is not taken as a finished connection, so the state is
  // polled. On failure the host's transcript is printed.
  EXPECT_TRUE(WaitUntil(
      [&] { return rpc->GetPodControllerTransportState() == marl::rpc_client::ConnectState::Connected; }, 10s))
      << host.Transcript();

  // A TCP channel through the pod, to be broken by the unplug.
  std::atomic<bool> channelBroken{false};
  connections.emplace_back(transfer->GetTransportSignals().onConnectStatusChanged.Connect(
      [&](int, marl::cast_transfer::ConnectStatus s) {
        if (s == marl::cast_transfer::ConnectStatus::Disconnected) channelBroken = true;
      },
      executor, "test.onConnectStatusChanged"));
  marl::cast_transfer::ChannelInfo tcp;
  tcp.socketType = marl::cast_transfer::SocketType::Gadget;
  tcp.socketProtocolType = 1;
  tcp.remoteIp = "127.0.0.1";
  tcp.remotePort = kEchoPodPort;
  const int channel = OnLogic([&] { return transfer->CreateChannel(tcp); });
  ASSERT_GT(channel, 0);
  // The echo server counts the connection, so the channel reached the far end of the tunnel and
  // not just the pod.
  EXPECT_TRUE(WaitUntil([&] { return echo.Accepted() == 1; }));

  // LED, versions, log, upgrade
  marl::cast_transfer::GadgetLedParams led;
  // The same settings are sent again after the unplug, where the call has to fail.
  led.eType = marl::cast_transfer::GadgetLedType::Orange;
  led.eMode = marl::cast_transfer::GadgetLedMode::Breath;
  EXPECT_TRUE(OnLogic([&] { return transfer->GadgetSetLed(led); }));
  EXPECT_EQ(OnLogic([&] { return transfer->GadgetGetSwVer(); }), "2.6.0.118");
  EXPECT_EQ(OnLogic([&] { return transfer->GadgetGetMac(); }), "A0B1C2D3E4F5");
  // 3u << 20 is 3,145,728 bytes. The generator has a fixed seed, so the image has the same content
  // in every run.
  std::vector<char> image(3u << 20);
  std::mt19937 gen(5);
  for (auto& b : image) b = static_cast<char>(gen());
  const auto imageFile = dir.path / "image.bin";
  // The stream is a temporary and closes at the end of the statement, so the upgrade below reads a
  // complete file.
  std::ofstream(imageFile, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
  EXPECT_TRUE(OnLogic([&] { return transfer->UpgradeDevice(imageFile.string(), "/tmp/upgrade.bin"); }));
  EXPECT_EQ(OnLogic([&] { return transfer->GadgetGetUpgradeId(); }), -1) << "the simulated pod has no version file";
  const auto exported = dir.path / "exported.tar";
  ASSERT_TRUE(OnLogic([&] { return transfer->GadgetExportLog(exported.string()); }));
  // Listing the exported file proves it is still a readable archive, and finding ./messages shows
  // that it is the one made at the start.
  const std::string listed = beamora::testing::ShellOutput("tar -tf '" + exported.string() + "'", &tarStatus);
  EXPECT_EQ(tarStatus, 0);
  EXPECT_NE(listed.find("./messages"), std::string::npos) << listed;

  // unplug: the simulator program ends and its pod with it
  stopper.Stop();
  // The simulator has ended. From here the loss must show up separately as a system event, in the
  // UCP client, in the RPC connection and on the TCP channel.
  EXPECT_TRUE(WaitUntil([&] { return seen.Has(seen.system, 2); }, 3s));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto status = OnLogic([&] { return transfer->GetUcpClientConnectStatus(client); });
        // Anything but Connected will do, since the client may be closing or already trying again.
        return status != marl::cast_transfer::UcpConnectStatus::Connected;
      },
      5s))
      << "the UCP client closes or reconnects";
  EXPECT_TRUE(WaitUntil(
      [&] { return rpc->GetPodControllerTransportState() != marl::rpc_client::ConnectState::Connected; }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return channelBroken.load(); }, 3s)) << "the tunnel's channel reports its break";
  // With the pod gone, a command has to report failure.
  EXPECT_FALSE(OnLogic([&] { return transfer->GadgetSetLed(led); }));
  // Releasing and stopping must not hang on a partner that no longer answers, so each of these
  // four calls has to return within 3 seconds.
  EXPECT_LT(Timed([&] { OnLogic([&] { transfer->ReleaseChannel(channel); }); }), 3s);
  EXPECT_LT(Timed([&] { OnLogic([&] { transfer->StopUcpClient(client); }); }), 3s);
  EXPECT_LT(Timed([&] { rpc->PodControllerDisconnect(); }), 3s);
  EXPECT_LT(Timed([&] { OnLogic([&] { transfer->GadgetExit(); }); }), 3s);
  // The state that was true after plugging in must be false again once GadgetExit has run.
  EXPECT_FALSE(OnLogic([&] { return transfer->GetGadgetLibInitState(); }));

  // Nothing secret reached the logs.
  EXPECT_FALSE(log.Contains(kShareKey));

  // Undoes the setting made by hand after GadgetInit.
  rpc->SetGadgetLibInitState(false);
  // Disconnects the handlers while the locals they write to still exist and before the modules are
  // stopped.
  connections.clear();
  // OpenSSL keeps data for each thread that uses it, and this call frees it for the calling thread
  // alone. It therefore has to run on the logic executor, and before the modules are released.
  OnLogic([] { OPENSSL_thread_stop(); });
  // Modules are stopped in the reverse of the order they were started in, and the references are
  // dropped after both have stopped.
  rpc->OnStop();
  transfer->OnStop();
  rpc.reset();
  transfer.reset();
  ::unsetenv("BEAMORA_DEVICE_SIM");
  marl::base::profile::ProfileDelete("global.ucp_client_trust_anchors");
  marl::entry2::Entry2::Destroy();
}

}  // namespace
