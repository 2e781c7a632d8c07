// The media send path per datagram: a 1200-byte unit through the media
// send transport (experimental sender with its copies, caches and FEC, the
// pass-through policy, the send context's scheduling pass) into one gathered
// sendmsg to a loopback port, against one raw sendmsg of the 1227 bytes a
// channel's datagram carries, in the same run.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <memory>

#include "CmThread.h"
#include "beamora/testing/bench_ratio.h"
#include "nov_send_trpt_context.h"

namespace {

using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;

struct Port {
  Port() {
    rx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(to);
    getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len);
    tx = socket(AF_INET, SOCK_DGRAM, 0);
  }
  ~Port() {
    close(rx);
    close(tx);
  }
  // Drains what arrived so that the receive queue never fills.
  void Drain() const {
    char buf[2048];
    while (recv(rx, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
  int rx;
  int tx;
  sockaddr_in to{};
};

// The channel's part: the channel header and one gathered datagram.
struct GatherSink : nov::ITrptSendSink {
  explicit GatherSink(const Port& p) : port(p) {}
  int SendTrptPacket(CCmMessageBlock& pdu) override {
    iovec iov[8];
    static const unsigned char header[3] = {0x23, 0x12, 0x34};
    iov[0] = {const_cast<unsigned char*>(header), sizeof header};
    const uint32_t n = pdu.FillIov(iov + 1, 7);
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&port.to);
    msg.msg_namelen = sizeof(port.to);
    msg.msg_iov = iov;
    msg.msg_iovlen = n + 1;
    return sendmsg(port.tx, &msg, MSG_NOSIGNAL) > 0 ? 0 : -1;
  }
  void OnSuspend() override {}
  void OnResume(uint32_t, nov::NOV_PBW_INDIACTION) override {}
  void OnUpdateRate(uint32_t, nov::NOV_PBW_INDIACTION) override {}
  void OnSendBlocked(int) override {}
  void OnSendRateNotice(uint32_t) override {}
  void OnNetworkRateIndication(int, uint32_t) override {}
  const Port& port;
};

struct IdleTimer : nov::ITrptTimer {
  int Schedule(int, int, uint32_t, nov::ITrptTimerSink*) override { return 0; }
  void Cancel() override {}
};
struct IdlePlatform : nov::IPlatformApi {
  void CreateTimer(std::unique_ptr<nov::ITrptTimer>& t) override { t = std::make_unique<IdleTimer>(); }
};

void BM_Media_SendDataThroughTheTransport(benchmark::State& state) {
  Port port;
  GatherSink sink(port);
  IdlePlatform platform;
  CCmComAutoPtr<nov::ISendTrptContextApi> ctx;
  nov::ISendTrptContextApi::CreateInstance(ctx, {}, {0x111, 0});
  CCmComAutoPtr<nov::ITrptSendApi> trpt;
  ctx->CreateDataTrpt(trpt, nov::MEDTRPT_APP_VIDEO);
  nov::SendTrptConfig cfg;
  cfg.appsender = true;
  cfg.psendenabled = false;
  cfg.sink = &sink;
  cfg.platform = &platform;
  cfg.maxpktlen = 1224;
  nov::RateConfig rc;
  rc._maxrate = 20480000;
  trpt->Start(rc, cfg);
  trpt->RecvLossAck(5, 0);  // FEC on, as under a little loss
  CCmMessageBlock unit(1200);
  unit.AdvanceChainedWritePtr(1200);
  int64_t now = 0;
  uint64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(trpt->SendData(unit, {}, ++now));
    if (++n % 64 == 0) port.Drain();
  }
  state.SetItemsProcessed(state.iterations());
  trpt->Stop();
  ctx->DestroyDataTrpt(trpt);
}
BENCHMARK(BM_Media_SendDataThroughTheTransport);

void BM_Media_RawSendmsg(benchmark::State& state) {
  Port port;
  char bytes[1227] = {0x23, 0x12, 0x34};
  iovec iov{bytes, sizeof(bytes)};
  msghdr msg{};
  msg.msg_name = &port.to;
  msg.msg_namelen = sizeof(port.to);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  uint64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sendmsg(port.tx, &msg, MSG_NOSIGNAL));
    if (++n % 64 == 0) port.Drain();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Media_RawSendmsg);

}  // namespace

int main(int argc, char** argv) {
  CCmThreadManager::Instance();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Packets per second: the inverse ratio of the time per packet.
  PrintRatio("media send path (time per packet; goal is >= 0.25x the packets per second)",
             "BM_Media_SendDataThroughTheTransport", "BM_Media_RawSendmsg", "<= 4x");
  return 0;
}
