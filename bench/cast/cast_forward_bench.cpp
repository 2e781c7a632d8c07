// The sessions' video forwarding paths, each side by side in the same run with
// its anchor, SendData called directly on the same channel; reported as
// packets per second of each and their ratio (goal >= 0.9):
// - the UCP share session: the video module's encoded-packet signal ->
//   DealVideoDataToTransfer -> the real cast-transfer module's SendData on a
//   stream-transport channel to a loopback sink;
// - the RPC projection session: the video module's RTP-packet signal ->
//   DealVideoDataToTransfer -> SendData on the plain UDP channel the host's
//   start built, to a loopback sink.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_rpc_client.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/video_fake.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast/sessions/rpc_session.h"
#include "marl/cast/sessions/ucp_session.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace {

using marl::base::threading::Fiber;

// The real cast-transfer module and the recording video module, filed once
// for both roads (the module manager keeps the first module of a type).
std::shared_ptr<marl::cast_transfer::CastTransfer> Transfer() {
  static auto* transfer = [] {
    char folder[] = "/tmp/cast_bench_XXXXXX";
    static const std::string root = mkdtemp(folder);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    marl::base::profile::SetProfileFolder(root);
    // As the application logs once started: every line to the log file,
    // nothing on the console. CAST_BENCH_QUIET also drops the sessions'
    // per-500-packet lines.
    marl::base::log::LogManager::SetLogDirectory(root + "/log");
    marl::base::log::LogManager::SetEnableConsole("", false);
    if (std::getenv("CAST_BENCH_QUIET")) {
      for (const char* tag : {"marl.cast.ucp_session", "marl.cast.rpc_session"}) {
        marl::base::log::LogManager::GetCommonLogger(tag)->SetLevel(marl::base::log::Level::kWarn);
      }
    }
    auto module = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
    if (module) {
      module->OnStart();
      marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::cast_transfer::CastTransfer), module);
    }
    return new std::shared_ptr<marl::cast_transfer::CastTransfer>(module);
  }();
  return *transfer;
}

std::shared_ptr<marl::video::test::FakeVideo> Video() {
  static auto* video = [] {
    auto module = std::make_shared<marl::video::test::FakeVideo>();
    marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::video::Video), module);
    return new std::shared_ptr<marl::video::test::FakeVideo>(module);
  }();
  return *video;
}

// A loopback datagram socket nobody reads (kept open); its port.
int LoopbackSink() {
  uint16_t port = 0;
  beamora::testing::LoopbackUdpSocket(0, &port);
  return port;
}

struct Road {
  std::shared_ptr<marl::cast_transfer::CastTransfer> transfer = Transfer();
  std::shared_ptr<marl::video::test::FakeVideo> video = Video();
  int channel = 0;
  int castId = 0;
  bool ready = false;
};

struct UcpRoad : Road {
  std::shared_ptr<marl::cast::UcpSession> session;

  UcpRoad() {
    if (!transfer) return;
    session = std::make_shared<marl::cast::UcpSession>(1, marl::cast::ProtocolTypeUcp2, false);
    marl::cast::ShareMediaInfo info;
    info.ip = "127.0.0.1";
    info.video.codec_name = "H264";
    info.video.enc_key = "1 AES_CM_128_HMAC_SHA1_80 inline:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1e";
    info.video.width = 1920;
    info.video.height = 1080;
    info.video.fps = 30;
    info.video.bitrate = 8000000;
    info.video.port = LoopbackSink();
    Fiber::Sync(
        [&] {
          session->SetBsdType(true);
          session->Init();
          session->SetCastId(marl::cast::CastSession::NextCastId());
          session->DealCastStartInfo("bench", info);
        },
        Fiber::GetLogicExecutor(), "bench.Start");
    castId = session->GetCastId();
    channel = session->GetVideoChannelId();
    ready = channel > 0;
  }
};

// The projection as the host's init and start leave it: a host that sent no
// keys ("MSHARE"), so the video goes out on plain UDP channels.
struct RpcRoad : Road {
  std::shared_ptr<marl::rpc_client::test::FakeRpcClient> rpc =
      std::make_shared<marl::rpc_client::test::FakeRpcClient>();
  std::shared_ptr<beamora::testing::FakeAudio> audio = std::make_shared<beamora::testing::FakeAudio>();
  std::shared_ptr<marl::cast::RpcSession> session;

  RpcRoad() {
    if (!transfer) return;
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    manager->Add(typeid(marl::rpc_client::RpcClient), rpc);
    manager->Add(typeid(marl::audio::Audio), audio);
    rpc->SetScript([](const marl::rpc_client::test::FakeRpcClient::Call& call) -> std::any {
      if (call.name == "GetHostInfo") {
        marl::rpc_client::HostInfo host;
        host.ip = "127.0.0.1";
        host.platinfo.deviceName = "MSHARE";
        return host;
      }
      if (call.name == "CastConnect") return true;
      return {};
    });
    marl::rpc_client::MediaInfo peer;
    peer.ip = "127.0.0.1";
    peer.video.rtpPort = LoopbackSink();
    peer.video.rtcpPort = LoopbackSink();
    peer.video.codes.name = "H264";
    peer.video.codes.width = 1920;
    peer.video.codes.height = 1080;
    peer.audio.ip = "127.0.0.1";
    peer.audio.rtpPort = LoopbackSink();
    peer.audio.rtcpPort = LoopbackSink();
    session = std::make_shared<marl::cast::RpcSession>(0, 0, false);
    Fiber::Sync(
        [&] {
          session->Init();
          rpc->signals.onCastTransportStateChanged(marl::rpc_client::ConnectState::Connected);
        },
        Fiber::GetLogicExecutor(), "bench.Init");
    Fiber::Sync(
        [&] {
          session->SetCastId(marl::cast::CastSession::NextCastId());
          session->StartCast();
          session->DealCastSessionInit(session->GetCastId(), 42, peer);
          session->DealCastStart(42);
        },
        Fiber::GetLogicExecutor(), "bench.Start");
    castId = session->GetCastId();
    channel = session->GetVideoRtpChannelId();
    ready = session->GetCastState() == marl::cast::CastStateStart && channel > 0;
  }
};

template <typename R>
R& TheRoad() {
  static R* road = new R;
  return *road;
}

// One encoded frame of about one datagram.
std::vector<unsigned char> Frame() {
  std::vector<unsigned char> frame{0, 0, 0, 1, 0x65};
  frame.resize(1100, 0x5a);
  return frame;
}

// One RTP packet of an H.264 slice (payload type 102), about one datagram.
std::vector<unsigned char> RtpPacket() {
  std::vector<unsigned char> packet{0x80, 102, 0, 1, 0, 0, 0, 0, 0x5e, 0xed, 0, 1, 0x65};
  packet.resize(1100, 0x5a);
  return packet;
}

// Bursts of `emit` (one packet through the session each) and of SendData on
// the same channel, alternated so neither side always meets the fuller
// socket queue.
template <typename Emit>
void AgainstDirectSend(benchmark::State& state, Road& road, const std::vector<unsigned char>& frame, Emit emit) {
  if (!road.ready) {
    state.SkipWithError("no channel to forward on");
    return;
  }
  const std::vector<int8_t> packet(frame.begin(), frame.end());
  constexpr int kBurst = 200;
  std::chrono::nanoseconds viaSession{0}, direct{0};
  long long packets = 0;
  auto sessionBurst = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i) emit();
    viaSession += std::chrono::steady_clock::now() - t0;
  };
  auto directBurst = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i) benchmark::DoNotOptimize(road.transfer->SendData(road.channel, packet));
    direct += std::chrono::steady_clock::now() - t0;
  };
  bool sessionFirst = true;
  for (auto _ : state) {
    if (sessionFirst) {
      sessionBurst();
      directBurst();
    } else {
      directBurst();
      sessionBurst();
    }
    sessionFirst = !sessionFirst;
    packets += kBurst;
  }
  const double sessionPps = packets / std::chrono::duration<double>(viaSession).count();
  const double directPps = packets / std::chrono::duration<double>(direct).count();
  state.counters["session_pps"] = sessionPps;
  state.counters["direct_pps"] = directPps;
  state.counters["ratio"] = sessionPps / directPps;
}

void BM_SessionForwardAgainstDirectSend(benchmark::State& state) {
  auto& road = TheRoad<UcpRoad>();
  const auto frame = Frame();
  AgainstDirectSend(state, road, frame, [&] {
    road.video->dataSignals.onSendAvcNetData(road.castId, marl::video::VideoType::Share, frame,
                                             marl::video::NetStreamType::EncodedFrame);
  });
}
BENCHMARK(BM_SessionForwardAgainstDirectSend)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RpcForwardAgainstDirectSend(benchmark::State& state) {
  auto& road = TheRoad<RpcRoad>();
  const auto packet = RtpPacket();
  AgainstDirectSend(state, road, packet, [&] {
    road.video->dataSignals.onSendAvcNetData(road.castId, marl::video::VideoType::Share, packet,
                                             marl::video::NetStreamType::Data);
  });
}
BENCHMARK(BM_RpcForwardAgainstDirectSend)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
