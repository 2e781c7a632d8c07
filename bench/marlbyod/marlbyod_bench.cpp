// The BYOD library's hot paths against their anchors in the same run: the
// proxy's capability rewrite (parse, "bl" injected, compact text) against a
// plain nlohmann parse and dump of the same 2 KB text, and the session
// manager's outgoing media hop (640-byte packets) against calling SendData
// directly, both on a real UDP channel of the cast-transfer module to a
// loopback socket, and, to show the hop's own cost, on a channel that drops;
// the RPC links' channel reassembly of mixed messages in uneven reads against
// copying the same reads with memcpy.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/byod/session/rpc_channel.h"
#include "marl/byod/session_manage/session_manage.h"
#include "marl/byod_proxy/core/proxy.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/entry2/entry2.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/udp_ports.h"

#include <unistd.h>

namespace {

// Sends go nowhere, so the measure is the caller's own work.
class DroppingCastTransfer : public beamora::testing::FakeCastTransfer {
 public:
  // The payload is marked as used and success reported, so the caller does its full work and no
  // sending is measured.
  bool SendClientUcpData(int, const std::string&, const std::string& data) override {
    benchmark::DoNotOptimize(data.data());
    return true;
  }
  bool SendData(int, const std::vector<int8_t>& data) override {
    benchmark::DoNotOptimize(data.data());
    return true;
  }
};

// Filed with the module manager for one benchmark.
struct Dropping {
  // The member's initializer has run before this body, so `transfer` is already set when it is
  // filed.
  Dropping() { marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::cast_transfer::CastTransfer), transfer); }
  // Clears every module of the process-wide manager and not just this one, so two of these must
  // not overlap.
  ~Dropping() { marl::base::module::ModuleManager::GetInstance()->Clear(); }
  std::shared_ptr<DroppingCastTransfer> transfer = std::make_shared<DroppingCastTransfer>();
};

// Builds the same text on each call, so the rewrite and its anchor parse identical input. Eight
// devices, alternating between two types, give it nested arrays and objects.
std::string Capability() {
  nlohmann::json devices = nlohmann::json::array();
  for (int i = 0; i < 8; ++i) {
    devices.push_back({{"id", i},
                       {"name", "Corvane Room Device " + std::to_string(i)},
                       {"type", i % 2 ? "MIC" : "SPK"},
                       {"cap", {{{"ar", 32000}, {"ac", 1}, {"ab", 16}}, {{"ar", 48000}, {"ac", 2}, {"ab", 16}}}}});
  }
  nlohmann::json body{{"code", 0},
                      {"uac", true},
                      {"uvc", true},
                      {"enable", true},
                      {"reason", ""},
                      {"video",
                       {{"codec", {"H264", "H265"}},
                        {"transports", {"stp", "trpt"}},
                        {"resolution", {{{"width", 1920}, {"height", 1080}, {"fps", 30}},
                                        {{"width", 1280}, {"height", 720}, {"fps", 30}}}}}},
                      {"audio", {{"codec", {"L16", "OPUS"}}, {"devices", devices}, {"supportEncrypt", true}}}};
  std::string text = body.dump();
  // Pads up to at least 2048 bytes. The first push_back turns the missing "padding" value into an
  // array, and each entry carries the text size so far, which makes the entries differ.
  while (text.size() < 2048) {
    body["padding"].push_back("room-" + std::to_string(text.size()));
    text = body.dump();
  }
  return text;
}

void BM_ProxyCapabilityRewrite(benchmark::State& state) {
  // Declared before the proxy, so the module is filed before Init runs and stays until the proxy
  // is gone.
  Dropping dropping;
  auto proxy = std::make_shared<marl::byod_proxy::Proxy>(11, 22, 201);
  proxy->Init();
  const marl::byod_proxy::ProxyMessage message{"/byod/v1/capability", Capability(), "r"};
  for (auto _ : state) proxy->RecvControlData(11, message);
  // Counts input bytes, as the anchor does, so the two throughput figures can be compared
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.data.size()));
}
BENCHMARK(BM_ProxyCapabilityRewrite);

void BM_AnchorParseAndDump(benchmark::State& state) {
  const std::string text = Capability();
  for (auto _ : state) {
    // Parse and dump share one statement, so destroying the parsed tree is part of the time too.
    std::string out = nlohmann::json::parse(text).dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AnchorParseAndDump);

// The real module and a UDP channel to a loopback socket that takes the
// datagrams (the kernel drops what the socket does not read).
struct RealChannel {
  // Starts the real modules, then opens the channel and the manager that uses it. If the start
  // doesn't succeed it returns early with `channel` still 0, which the benchmarks test before they
  // use anything else.
  RealChannel() {
    marl::entry2::Entry2::Create();
    std::atomic<int> started{0};
    marl::entry2::Entry2::Start("", [&](int code, const std::string&) { started = code; });
    // Polls every 10 ms, up to 500 times, so a start that never answers is given up after about
    // five seconds.
    for (int i = 0; i < 500 && started == 0; ++i) usleep(10000);
    if (started != 900200) return;
    transfer = marl::base::module::ModuleManager::GetInstance()->Get<marl::cast_transfer::CastTransfer>();
    std::uint16_t sink = 0;
    sinkSocket = beamora::testing::LoopbackUdpSocket(0, &sink);
    marl::cast_transfer::ChannelInfo info;
    info.localIp = "127.0.0.1";
    info.remoteIp = "127.0.0.1";
    // The sink's own port becomes the channel's remote end, so the datagrams stay on this machine.
    info.remotePort = sink;
    channel = transfer->CreateChannel(info);
    manager = std::make_shared<marl::byod::SessionManage>();
    manager->Init();
  }
  // Undoes the constructor in reverse: first the manager, then the channel and this reference to
  // the module, and the modules themselves last. The checks let it run after an early return as
  // well.
  ~RealChannel() {
    manager.reset();
    if (transfer && channel > 0) transfer->ReleaseChannel(channel);
    transfer.reset();
    if (sinkSocket >= 0) close(sinkSocket);
    marl::entry2::Entry2::Stop();
    marl::entry2::Entry2::Destroy();
  }
  // The first member, so it exists before the constructor's body starts the modules and is
  // destroyed after the destructor's body has stopped them.
  beamora::testing::TempProfile profile;
  std::shared_ptr<marl::cast_transfer::CastTransfer> transfer;
  std::shared_ptr<marl::byod::SessionManage> manager;
  int sinkSocket = -1;
  int channel = 0;
};

void BM_ManagerMediaHopUdp(benchmark::State& state) {
  RealChannel real;
  if (real.channel <= 0) {
    state.SkipWithError("no UDP channel");
    return;
  }
  const std::vector<int8_t> packet(640, 1);
  for (auto _ : state) real.manager->OnChannelSendData(real.channel, packet);
}
BENCHMARK(BM_ManagerMediaHopUdp);

// Uses the same setup as the hop, manager included, so the two differ only in who calls SendData.
void BM_AnchorSendDataUdp(benchmark::State& state) {
  RealChannel real;
  if (real.channel <= 0) {
    state.SkipWithError("no UDP channel");
    return;
  }
  const std::vector<int8_t> packet(640, 1);
  for (auto _ : state) real.transfer->SendData(real.channel, packet);
}
BENCHMARK(BM_AnchorSendDataUdp);

void BM_ManagerMediaHop(benchmark::State& state) {
  Dropping dropping;
  auto manager = std::make_shared<marl::byod::SessionManage>();
  manager->Init();
  const std::vector<int8_t> packet(640, 1);
  // The channel number is arbitrary here, as the dropping module ignores it.
  for (auto _ : state) manager->OnChannelSendData(5, packet);
}
BENCHMARK(BM_ManagerMediaHop);

void BM_AnchorSendData(benchmark::State& state) {
  Dropping dropping;
  // Typed as the interface, so the anchor calls SendData the way a user of the module would.
  marl::cast_transfer::CastTransfer& module = *dropping.transfer;
  const std::vector<int8_t> packet(640, 1);
  for (auto _ : state) module.SendData(5, packet);
}
BENCHMARK(BM_AnchorSendData);

// About 1 MB of the room's messages (key, switch, KM3 events and a video
// control) and the reads a TCP socket might cut it into: 1 to 1500 bytes.
struct ChannelStream {
  ChannelStream() {
    namespace rpc = marl::byod::rpc_channel;
    // The fixed seed gives both benchmarks the same messages and the same cuts on every run.
    std::mt19937 random(7);
    const std::size_t lengths[] = {20, 148, 1044, 40};
    // Whole messages are added until 1 048 576 bytes are reached, so the stream may run past that
    // by part of one message.
    while (bytes.size() < (1u << 20)) {
      const std::size_t length = lengths[random() % 4];
      auto message = rpc::DeviceEvent(0, static_cast<std::uint16_t>(random()));
      // Cuts or fills the event to the chosen length, so its length field has to be rewritten
      // below.
      message.resize(length, 0x41);
      // The whole message's length, low byte first: 1044 is 0x0414, so byte 6 gets 0x14 and byte 7
      // gets 0x04.
      message[6] = static_cast<int8_t>(length & 0xff);
      message[7] = static_cast<int8_t>(length >> 8);
      bytes.insert(bytes.end(), message.begin(), message.end());
    }
    for (std::size_t at = 0; at < bytes.size();) {
      // Between 1 and 1500 bytes, capped by what is left, so the reads add up to exactly the
      // stream's size. Cuts fall anywhere, inside headers too.
      const std::size_t read = std::min<std::size_t>(1 + random() % 1500, bytes.size() - at);
      reads.push_back(read);
      at += read;
    }
  }
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> reads;
};

void BM_RpcChannelReassembly(benchmark::State& state) {
  const ChannelStream stream;
  std::size_t messages = 0;
  for (auto _ : state) {
    // A fresh one for each pass, so nothing is carried over and its own setup is part of the time.
    marl::byod::rpc_channel::Reassembler reassembler;
    const std::uint8_t* at = stream.bytes.data();
    for (std::size_t read : stream.reads) {
      // Sums message lengths rather than counting messages, which makes the callback use what it
      // is given.
      reassembler.Push(at, read, [&](const marl::byod::rpc_channel::Message& m) { messages += m.length; });
      at += read;
    }
  }
  benchmark::DoNotOptimize(messages);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.bytes.size()));
}
BENCHMARK(BM_RpcChannelReassembly);

// Copies the same pieces in the same order into a buffer allocated before timing, so it pays for
// the small reads but not for finding message borders.
void BM_AnchorMemcpyReads(benchmark::State& state) {
  const ChannelStream stream;
  std::vector<std::uint8_t> copy(stream.bytes.size());
  for (auto _ : state) {
    const std::uint8_t* at = stream.bytes.data();
    std::uint8_t* to = copy.data();
    for (std::size_t read : stream.reads) {
      std::memcpy(to, at, read);
      benchmark::ClobberMemory();
      at += read;
      to += read;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.bytes.size()));
}
BENCHMARK(BM_AnchorMemcpyReads);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Set before anything runs, so log lines below warning level don't weigh on the timings.
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kWarn);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Looks the results up by name in what the reporter gathered, so it has to follow the run, and
  // the strings must match the registered benchmark names; the compiler won't notice a rename.
  beamora::testing::PrintRatio("proxy capability rewrite", "BM_ProxyCapabilityRewrite", "BM_AnchorParseAndDump", 1.3);
  beamora::testing::PrintRatio("outgoing media hop on a UDP channel", "BM_ManagerMediaHopUdp", "BM_AnchorSendDataUdp",
                               1.2);
  // Takes text in place of a numeric limit, because the hop here is set against a send that does
  // next to nothing.
  beamora::testing::PrintRatio("outgoing media hop on a dropping channel", "BM_ManagerMediaHop", "BM_AnchorSendData",
                               "none: the hop's own cost");
  beamora::testing::PrintRatio("RPC channel reassembly time per byte", "BM_RpcChannelReassembly",
                               "BM_AnchorMemcpyReads", "<= 5.0x, at least 0.2x of memcpy's rate");
  benchmark::Shutdown();
  return 0;
}
