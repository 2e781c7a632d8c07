// The share session's video forwarding path (the video module's encoded-packet
// signal -> DealVideoDataToTransfer -> the real cast-transfer module's SendData
// on a stream-transport channel to a loopback sink), side by side in the same
// run with its anchor: SendData called directly on the same channel. Reported
// as packets per second of each and their ratio (goal >= 0.9).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/video_fake.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast/sessions/ucp_session.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace {

using marl::base::threading::Fiber;

struct Road {
  std::shared_ptr<marl::cast_transfer::CastTransfer> transfer;
  std::shared_ptr<marl::video::test::FakeVideo> video = std::make_shared<marl::video::test::FakeVideo>();
  std::shared_ptr<marl::cast::UcpSession> session;
  int sink = -1;
  int channel = 0;
  int castId = 0;
  bool ready = false;

  Road() {
    if (std::getenv("CAST_BENCH_QUIET")) {
      marl::base::log::LogManager::GetCommonLogger("marl.cast.ucp_session")->SetLevel(marl::base::log::Level::kWarn);
    }
    char folder[] = "/tmp/cast_bench_XXXXXX";
    marl::base::profile::SetProfileFolder(mkdtemp(folder));
    transfer = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
    if (!transfer) return;
    transfer->OnStart();
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    manager->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    manager->Add(typeid(marl::video::Video), video);

    sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(sink, reinterpret_cast<sockaddr*>(&address), &length);

    session = std::make_shared<marl::cast::UcpSession>(1, marl::cast::ProtocolTypeUcp2, false);
    marl::cast::ShareMediaInfo info;
    info.ip = "127.0.0.1";
    info.video.codec_name = "H264";
    info.video.enc_key = "1 AES_CM_128_HMAC_SHA1_80 inline:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1e";
    info.video.width = 1920;
    info.video.height = 1080;
    info.video.fps = 30;
    info.video.bitrate = 8000000;
    info.video.port = ntohs(address.sin_port);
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

Road& TheRoad() {
  static Road* road = new Road;
  return *road;
}

// One encoded frame of about one datagram.
std::vector<unsigned char> Frame() {
  std::vector<unsigned char> frame{0, 0, 0, 1, 0x65};
  frame.resize(1100, 0x5a);
  return frame;
}

void BM_SessionForwardAgainstDirectSend(benchmark::State& state) {
  Road& road = TheRoad();
  if (!road.ready) {
    state.SkipWithError("no stream-transport channel");
    return;
  }
  const auto frame = Frame();
  const std::vector<int8_t> packet(frame.begin(), frame.end());
  constexpr int kBurst = 200;
  std::chrono::nanoseconds viaSession{0}, direct{0};
  long long packets = 0;
  auto sessionBurst = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i) {
      road.video->dataSignals.onSendAvcNetData(road.castId, marl::video::VideoType::Share, frame,
                                               marl::video::NetStreamType::EncodedFrame);
    }
    viaSession += std::chrono::steady_clock::now() - t0;
  };
  auto directBurst = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i) benchmark::DoNotOptimize(road.transfer->SendData(road.channel, packet));
    direct += std::chrono::steady_clock::now() - t0;
  };
  bool sessionFirst = true;
  for (auto _ : state) {
    // Alternate the order so neither side always meets the fuller socket queue.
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
BENCHMARK(BM_SessionForwardAgainstDirectSend)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
