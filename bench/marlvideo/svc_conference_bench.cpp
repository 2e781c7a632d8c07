// Conference latency and switch time of the SVC engine through the loopback
// forwarding unit, each against its anchor in the same run:
// - latency: a picture given to A's engine until B's engine decoded it,
//   against two AVC engines wired to each other in process on the same
//   pictures (p50 of each, by hand-timed iterations); engine_out_p50_ms is
//   when A's engine handed out the picture's last 720p packet, the rest is
//   the two channel hops through the unit and B's decoding;
// - switch time: B's subscription change from 320x180 to 1280x720 until B's
//   first 1280x720 picture, against one key-frame round trip at A (a PLI on
//   A's 720p layer until A sends that layer's IDR), with A's camera at 30 fps;
//   idr_out_p50_ms is when A handed out the IDR the switch asked for.
// Both measure a running conference: they start once every channel (A's and
// B's links and the unit's two) has left the transport's start-up steps,
// during which the send budget follows the step rates (3, 6, 9 Mbit/s) and a
// scheduling sends at most 10240 bytes; startup_s is how long that took.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/loopback_sfu.h"
#include "beamora/testing/test_picture.h"
#include "beamora/testing/wait.h"
#include "rtp/rtcp.h"
#include "svc_conference_client.h"
#include "zrtc/video_engine.h"

namespace {

namespace svc = marl::business::talk::media::zrtc_video_engine::svc_test;
using Clock = std::chrono::steady_clock;
using beamora::testing::WaitUntil;

constexpr int kWidth = 1280, kHeight = 720, kPictures = 30;
constexpr uint32_t kLayer720 = 11 * 16 + 2;

const std::vector<std::unique_ptr<beamora::testing::Picture>>& Pictures() {
  static const auto pictures = [] {
    std::vector<std::unique_ptr<beamora::testing::Picture>> out;
    for (int n = 0; n < kPictures; ++n) out.push_back(std::make_unique<beamora::testing::Picture>(kWidth, kHeight, n));
    return out;
  }();
  return pictures;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Hand-timed iterations of `once` (seconds, negative: failed); the p50 goes
// to the ratio table under `name`.
void TimeEach(benchmark::State& state, const char* name, const std::function<double()>& once) {
  std::vector<double> times;
  for (auto _ : state) {
    const double t = once();
    if (t < 0) {
      state.SkipWithError("no picture arrived");
      return;
    }
    times.push_back(t);
    state.SetIterationTime(t);
  }
  const double p50 = Median(times);
  state.counters["p50_ms"] = p50 * 1e3;
  beamora::testing::RatioReporter::Times()[name] = p50;
}

// Two SVC engines in a conference through the unit, B subscribing A.
struct Conference {
  Conference() : a(1, 11, sfu), b(2, 22, sfu) {
    ok = a.connected && b.connected && a.talk.engine->Join(a.talk.Param(11)) == 0 &&
         b.talk.engine->Join(b.talk.Param(22)) == 0 && WaitUntil([&] { return sfu.Joined().size() == 2; });
  }
  std::shared_ptr<zrtc::IVideoEngine> EngineA() { return a.talk.engine->GetVideoEngine(); }
  // Every channel's estimate is past the last start-up step.
  bool Settled() const {
    constexpr uint32_t kLastStartupStep = 9437184;
    return a.estimate > kLastStartupStep && b.estimate > kLastStartupStep && sfu.EstimateTo(11) > kLastStartupStep &&
           sfu.EstimateTo(22) > kLastStartupStep;
  }
  Clock::time_point started = Clock::now();  // before the channels start
  beamora::testing::LoopbackSfu sfu;
  svc::Client a, b;
  bool ok = false;
};

void BM_SvcConferenceLatency(benchmark::State& state) {
  Conference c;
  if (!c.ok || c.b.talk.engine->UpdateSubscribe({svc::Item(11, kWidth, kHeight, 30)}, {}) != 0) {
    state.SkipWithError("the conference did not start");
    return;
  }
  auto engine = c.EngineA();
  int n = 0;
  // Until B decodes A at full size and the channels left their start-up.
  if (!WaitUntil(
          [&] {
            engine->SendVideoFrame(Pictures()[n++ % kPictures].get());
            std::this_thread::sleep_for(std::chrono::milliseconds(33));  // the camera's pace
            return c.b.talk.frames->Of(11, kWidth) >= 10 && c.Settled();
          },
          std::chrono::seconds(30))) {
    state.SkipWithError("the channels did not leave their start-up");
    return;
  }
  state.counters["startup_s"] = std::chrono::duration<double>(Clock::now() - c.started).count();
  // When A's engine handed out the last packet of a 720p picture.
  std::atomic<int64_t> lastTopPacketNs{0};
  auto top = c.a.talk.engine->onSendVideoNetData.Connect([&](const marl::video::MediaDataFrame& f) {
    for (const auto& d : f.datas) {
      const uint8_t* p = svc::Ptr(d.data);
      if (d.size < 12 || !(p[1] & 0x80)) continue;
      const uint32_t ssrc = (uint32_t{p[8]} << 24) | (uint32_t{p[9]} << 16) | (uint32_t{p[10]} << 8) | p[11];
      if (ssrc == kLayer720) lastTopPacketNs = Clock::now().time_since_epoch().count();
    }
  });
  std::vector<double> encodes;
  TimeEach(state, "svc_latency", [&] {
    const size_t before = c.b.talk.frames->Of(11, kWidth);
    const auto start = Clock::now();
    lastTopPacketNs = 0;
    engine->SendVideoFrame(Pictures()[n++ % kPictures].get());
    if (!WaitUntil([&] { return c.b.talk.frames->Of(11, kWidth) > before; }, std::chrono::seconds(2))) return -1.0;
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    if (const int64_t out = lastTopPacketNs.load(); out != 0) {
      encodes.push_back(std::chrono::duration<double>(Clock::duration(out) - start.time_since_epoch()).count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(33) - std::chrono::duration<double>(t));
    return t;
  });
  state.counters["engine_out_p50_ms"] = Median(encodes) * 1e3;
}
BENCHMARK(BM_SvcConferenceLatency)->UseManualTime()->Iterations(150)->Unit(benchmark::kMillisecond);

// Two AVC engines, A sending to B in process.
class Loop final : public zrtc::IExtTransport, public zrtc::IEventSink {
 public:
  bool SendData(const uint8_t* data, int32_t length) override { return to && to->InputRtp(data, length) == 0; }
  bool SendSignal(const uint8_t* data, int32_t length) override { return to && to->InputRtcp(data, length) == 0; }
  void OnEvent(uint32_t, int, const void*) override {}
  zrtc::IVideoEngine* to = nullptr;
};

void BM_AvcInProcessLatency(benchmark::State& state) {
  Loop toB, toA;
  auto frames = std::make_shared<svc::Frames>();
  auto config = [&](uint32_t ssrc, Loop& transport) {
    zrtc::VideoEngineConfig c;
    c.ssrc = ssrc;
    c.videoType = 1;
    c.bitrate = 2048000;
    c.transport = &transport;
    c.eventSink = &transport;
    c.frameSink = frames.get();
    return c;
  };
  auto a = zrtc::IVideoEngine::Create(config(1, toB));
  auto b = zrtc::IVideoEngine::Create(config(2, toA));
  if (!a || !b) {
    state.SkipWithError("no AVC engine");
    return;
  }
  toB.to = b.get();
  toA.to = a.get();
  const zrtc::Codec h264{96, 90000, "H264", 0, {{zrtc::kMaxFps, "30"}, {zrtc::kPolicy, zrtc::kPolicyQualityPreferred}}};
  zrtc::StreamDesc send, recv;
  send.localSsrc = recv.remoteSsrc = 1;
  send.remoteSsrc = recv.localSsrc = 2;
  send.direction = 1;
  recv.direction = 2;
  send.sendCodecs = send.recvCodecs = recv.sendCodecs = recv.recvCodecs = {h264};
  a->UpdateStreamDesc(send);
  b->UpdateStreamDesc(recv);
  auto count = [&] {
    std::lock_guard lock(frames->mutex);
    size_t all = 0;
    for (const auto& [user, sizes] : frames->sizes) all += sizes.size();
    return all;
  };
  int n = 0;
  WaitUntil(
      [&] {
        a->SendVideoFrame(Pictures()[n++ % kPictures].get());
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
        return count() >= 10;
      },
      std::chrono::seconds(20));
  std::vector<double> encodes;
  TimeEach(state, "avc_latency", [&] {
    const size_t before = count();
    const auto start = Clock::now();
    a->SendVideoFrame(Pictures()[n++ % kPictures].get());
    encodes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!WaitUntil([&] { return count() > before; }, std::chrono::seconds(2))) return -1.0;
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(33) - std::chrono::duration<double>(t));
    return t;
  });
  state.counters["encode_p50_ms"] = Median(encodes) * 1e3;
  a->Stop();
  b->Stop();
  a->ReleaseResources();
  b->ReleaseResources();
}
BENCHMARK(BM_AvcInProcessLatency)->UseManualTime()->Iterations(150)->Unit(benchmark::kMillisecond);

// A's camera at 30 fps for the switch and key-frame measurements.
struct Camera {
  explicit Camera(std::shared_ptr<zrtc::IVideoEngine> engine) : thread([this, engine] {
    for (int n = 0; !stop; ++n) {
      engine->SendVideoFrame(Pictures()[n % kPictures].get());
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
  }) {}
  ~Camera() {
    stop = true;
    thread.join();
  }
  std::atomic<bool> stop{false};
  std::thread thread;
};

void BM_SvcSwitchAndKeyFrameRoundTrip(benchmark::State& state) {
  Conference c;
  if (!c.ok) {
    state.SkipWithError("the conference did not start");
    return;
  }
  // IDRs A sends on its 720p layer.
  std::atomic<int> idrs{0};
  std::atomic<int64_t> lastIdrNs{0};
  auto watch = c.a.talk.engine->onSendVideoNetData.Connect([&](const marl::video::MediaDataFrame& f) {
    if (!f.keyFlag || f.datas.empty() || f.datas[0].size < 12) return;
    const uint8_t* p = svc::Ptr(f.datas[0].data);
    const uint32_t ssrc = (uint32_t{p[8]} << 24) | (uint32_t{p[9]} << 16) | (uint32_t{p[10]} << 8) | p[11];
    if (ssrc == kLayer720) {
      lastIdrNs = Clock::now().time_since_epoch().count();
      ++idrs;
    }
  });
  Camera camera(c.EngineA());
  auto& sub = *c.b.talk.engine;
  sub.UpdateSubscribe({svc::Item(11, 320, 180, 30)}, {});
  if (!WaitUntil([&] { return c.b.talk.frames->Of(11, 320) >= 10; }, std::chrono::seconds(20))) {
    state.SkipWithError("B got no 320x180 pictures");
    return;
  }
  if (!WaitUntil([&] { return c.Settled(); }, std::chrono::seconds(30))) {
    state.SkipWithError("the channels did not leave their start-up");
    return;
  }
  state.counters["startup_s"] = std::chrono::duration<double>(Clock::now() - c.started).count();
  std::vector<double> switches, roundTrips, idrOut;
  for (auto _ : state) {
    // The switch up.
    const size_t big = c.b.talk.frames->Of(11, kWidth);
    const int idrsBefore = idrs.load();
    auto start = Clock::now();
    sub.UpdateSubscribe({svc::Item(11, kWidth, kHeight, 30)}, {});
    if (!WaitUntil([&] { return c.b.talk.frames->Of(11, kWidth) > big; }, std::chrono::seconds(5))) {
      state.SkipWithError("no 1280x720 picture after the switch");
      return;
    }
    switches.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (idrs.load() > idrsBefore) {
      idrOut.push_back(std::chrono::duration<double>(Clock::duration(lastIdrNs.load()) - start.time_since_epoch()).count());
    }
    state.SetIterationTime(switches.back());
    // One key-frame round trip at A while the 720p layer runs.
    WaitUntil([&] { return c.b.talk.frames->Of(11, kWidth) > big + 5; }, std::chrono::seconds(5));
    std::vector<uint8_t> pli;
    rtp::AppendPli(22 * 16, kLayer720, pli);
    const int before = idrs.load();
    start = Clock::now();
    c.EngineA()->InputRtcp(pli.data(), static_cast<int32_t>(pli.size()));
    if (!WaitUntil([&] { return idrs.load() > before; }, std::chrono::seconds(5))) {
      state.SkipWithError("no IDR after the PLI");
      return;
    }
    roundTrips.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // Back down for the next switch.
    const size_t small = c.b.talk.frames->Of(11, 320);
    sub.UpdateSubscribe({svc::Item(11, 320, 180, 30)}, {});
    WaitUntil([&] { return c.b.talk.frames->Of(11, 320) > small + 5; }, std::chrono::seconds(5));
  }
  state.counters["switch_p50_ms"] = Median(switches) * 1e3;
  state.counters["key_round_trip_p50_ms"] = Median(roundTrips) * 1e3;
  // When A handed out the first packet of the 720p IDR the switch asked for;
  // the rest is that IDR through the two channel hops and B's decoding.
  state.counters["idr_out_p50_ms"] = Median(idrOut) * 1e3;
  beamora::testing::RatioReporter::Times()["svc_switch"] = Median(switches);
  beamora::testing::RatioReporter::Times()["key_round_trip"] = Median(roundTrips);
}
BENCHMARK(BM_SvcSwitchAndKeyFrameRoundTrip)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  beamora::testing::PrintRatio("Conference latency p50 (SVC through the unit vs AVC in process)", "svc_latency",
                               "avc_latency", 1.3);
  beamora::testing::PrintRatio("Switch time p50 (subscription change vs key-frame round trip)", "svc_switch",
                               "key_round_trip", 1.5);
  benchmark::Shutdown();
  return 0;
}
