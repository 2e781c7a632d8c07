// The sound-share road's latency: a 5 ms burst written into the default sink
// of a private sound server until the first datagram of a talk sharing the
// computer's sound whose payload (unprotected here with libsrtp2) carries it,
// over the real device wrapper, state module, loopback source, engine and
// session. Anchor: the sum of the road's buffers — the burst's playback
// latency as the server reports it at the write, the loopback recording's
// 10 ms fragment, the share source's 10 ms frame and the 10 ms packet time.
// Each burst is written just after a silent packet left, once the road is
// quiet again.
#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <srtp2/srtp.h>
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "beamora/testing/module_fakes/fake_audio_device.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/temp_profile.h"
#include "marl/audio/audio_impl.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager_impl.h"
#include "marl/business/talk/media/audio_state/src/audio_state_impl.h"
#include "marl/webrtcdevice/webrtc_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using marl::base::threading::Fiber;
using namespace std::chrono_literals;
using namespace marl::business::talk::media;

constexpr int kTalk = 90;
constexpr int kBurstRate = 48000;
constexpr auto kFixedBuffers = 30ms;  // recording fragment + share frame + packet time

template <typename F>
auto OnLogic(F task) {
  return Fiber::Sync(task, Fiber::GetLogicExecutor(), "bench.OnLogic");
}

// The first RTP packet whose L16 payload is loud after the latest burst.
class Listener {
 public:
  // After the engine set up SRTP for the talk (the library is initialised).
  void Start(const std::string& keyBytes) {
    srtp_policy_t policy{};
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = ssrc_any_inbound;
    m_key.assign(keyBytes.begin(), keyBytes.end());
    policy.key = m_key.data();
    policy.window_size = 1024;
    m_ok = srtp_create(&m_srtp, &policy) == srtp_err_status_ok;
  }
  ~Listener() {
    if (m_srtp) srtp_dealloc(m_srtp);
  }
  bool Ok() const { return m_ok; }

  void OnPacket(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> packet(data);
    int length = static_cast<int>(packet.size());
    std::lock_guard lock(m_mutex);
    if (!m_ok || srtp_unprotect(m_srtp, packet.data(), &length) != srtp_err_status_ok || length < 12) return;
    std::size_t offset = 12 + 4 * (packet[0] & 0x0f);
    if ((packet[0] & 0x10) && offset + 4 <= static_cast<std::size_t>(length)) {
      offset += 4 + 4 * ((packet[offset + 2] << 8) | packet[offset + 3]);
    }
    bool loud = false;
    for (std::size_t i = offset; i + 1 < static_cast<std::size_t>(length); i += 2) {
      const auto sample = static_cast<int16_t>((packet[i] << 8) | packet[i + 1]);
      if (sample > 5000 || sample < -5000) loud = true;
    }
    if (loud) {
      m_quiet = 0;
      if (m_waiting) {
        m_heard = Clock::now();
        m_waiting = false;
      }
    } else {
      ++m_quiet;
    }
    m_cv.notify_all();
  }
  // Waits until `count` quiet packets in a row arrived (the road is silent).
  bool WaitQuiet(int count) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, 5s, [&] { return m_quiet >= count; });
  }
  void Arm() {
    std::lock_guard lock(m_mutex);
    m_waiting = true;
  }
  bool WaitHeard(Clock::time_point* at, std::chrono::milliseconds limit = 2s) {
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, limit, [&] { return !m_waiting; })) return false;
    *at = m_heard;
    return true;
  }

 private:
  std::vector<unsigned char> m_key;
  srtp_t m_srtp = nullptr;
  bool m_ok = false;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_waiting = false;
  int m_quiet = 0;
  Clock::time_point m_heard;
};

std::vector<double> g_road;    // ms
std::vector<double> g_anchor;  // ms

void BM_SoundShareRoad(benchmark::State& state) {
  beamora::testing::TempProfile profile;
  beamora::testing::PulseServer server;
  if (!server.Start()) {
    state.SkipWithError(("sound server did not start: " + server.Error()).c_str());
    return;
  }
  server.LoadNullSink("Speaker", "device.description=Speaker");
  server.SetDefaultSink("Speaker");
  auto* manager = marl::base::module::ModuleManager::GetInstance();
  manager->Clear();
  auto webrtc = std::make_shared<marl::business::webrtcdevice::WebRtcDevice>();
  auto device = std::make_shared<beamora::testing::FakeDevice>();
  auto engines = std::make_shared<audio_engine::AudioEngineManagerImpl>();
  auto audioState = std::make_shared<audio_state::AudioStateImpl>();
  webrtc->OnStart();
  manager->Add(typeid(marl::business::webrtcdevice::WebRtcDevice), webrtc);
  manager->Add(typeid(marl::audio_device::Device), device);
  engines->OnStart();
  manager->Add(typeid(audio_engine::AudioEngineManager), engines);
  audioState->OnStart();
  manager->Add(typeid(audio_state::AudioState), audioState);
  std::shared_ptr<audio::AudioImpl> module;
  OnLogic([&] {
    module = std::make_shared<audio::AudioImpl>();
    module->OnStart();
  });

  std::string keyBytes(30, '\0');
  if (getrandom(keyBytes.data(), keyBytes.size(), 0) != 30) state.SkipWithError("no random key");
  Listener listener;
  auto connection = module->GetDataSignals().onSendAudioNetData.Connect(
      [&](int talkId, const std::vector<uint8_t>& data, marl::audio::NetStreamType type,
          const marl::audio::AudioRtpExtendInfo&) {
        if (talkId == kTalk && type == marl::audio::NetStreamType::Rtp) listener.OnPacket(data);
      });
  OnLogic([&] {
    module->CreateSession(kTalk, marl::audio::Dpx, marl::audio::MediaDirection::SendRecv);
    marl::audio::AudioStreamInfo info;
    info.stream.mediaDirection = marl::audio::MediaDirection::SendRecv;
    // L16 32000 Hz mono in 10 ms packets, as the cast's room receives it.
    marl::audio::AudioCodec codec;
    codec.name = "L16";
    codec.payload = 107;
    codec.sampleRate = 32000;
    codec.channel = 1;
    codec.packetTime = 10;
    info.localCodec = info.remoteCodec = codec;
    const std::string key = "AES_CM_128_HMAC_SHA1_80 inline:" + marl::base::algorithm::Base64Encode(keyBytes);
    for (auto* side : {&info.stream.channelSend, &info.stream.channelReceive}) side->rtpKey = side->rtcpKey = key;
    module->UpdateSessionAudioStreamInfo(kTalk, info);
    module->StartSession(kTalk);
    module->SetShareAudioDevice("");
    module->StartSoundShare(kTalk);
  });
  listener.Start(keyBytes);

  const pa_sample_spec spec{PA_SAMPLE_S16LE, kBurstRate, 1};
  const uint32_t tenMs = kBurstRate / 100 * sizeof(int16_t);
  pa_buffer_attr attributes{static_cast<uint32_t>(-1), tenMs, static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(-1)};
  int error = 0;
  pa_simple* player = pa_simple_new(nullptr, "beamora bench", PA_STREAM_PLAYBACK, nullptr, "burst", &spec, nullptr,
                                    &attributes, &error);
  if (!player) state.SkipWithError(pa_strerror(error));
  // 5 ms of a loud square, then 5 ms of silence: one target length.
  std::vector<int16_t> burst(kBurstRate / 100, 0);
  for (int i = 0; i < kBurstRate / 200; ++i) burst[i] = (i / 24) % 2 ? 20000 : -20000;
  const std::vector<int16_t> silence(kBurstRate / 100, 0);

  // The server routes a new stream within a few seconds: one burst heard
  // before the measured ones.
  auto warm = [&] {
    listener.Arm();
    pa_simple_write(player, burst.data(), burst.size() * sizeof(int16_t), &error);
    pa_simple_write(player, silence.data(), silence.size() * sizeof(int16_t), &error);
    Clock::time_point heard;
    return listener.WaitHeard(&heard, 10s) && listener.WaitQuiet(30);
  };
  if (player && listener.Ok() && listener.WaitQuiet(50) && warm()) {
    for (auto _ : state) {
      listener.Arm();
      const pa_usec_t playback = pa_simple_get_latency(player, &error);
      const auto written = Clock::now();
      pa_simple_write(player, burst.data(), burst.size() * sizeof(int16_t), &error);
      pa_simple_write(player, silence.data(), silence.size() * sizeof(int16_t), &error);
      Clock::time_point heard;
      if (!listener.WaitHeard(&heard)) {
        state.SkipWithError("the burst did not reach the talk within 2 s");
        break;
      }
      const double road = std::chrono::duration<double, std::milli>(heard - written).count();
      const double anchor = static_cast<double>(playback) / 1000.0 +
                            std::chrono::duration<double, std::milli>(kFixedBuffers).count();
      state.SetIterationTime(road / 1000.0);
      g_road.push_back(road);
      g_anchor.push_back(anchor);
      // The next burst only once the road is silent again.
      listener.WaitQuiet(30);
    }
  } else if (player) {
    state.SkipWithError("the shared sound never reached the talk");
  }
  if (player) pa_simple_free(player);
  OnLogic([&] {
    module->StopSoundShare(kTalk);
    module->StopSession(kTalk);
    module->OnStop();
  });
  Fiber::Sync([] {}, Fiber::GetLogicExecutor(), "bench.drain");
  module.reset();
  audioState->OnStop();
  engines->OnStop();
  webrtc->OnStop();
  manager->Clear();
  server.Stop();
}
BENCHMARK(BM_SoundShareRoad)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  marl::base::log::LogManager::SetEnableConsole("", false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!g_road.empty()) {
    const double anchor = Percentile(g_anchor, 0.5);
    std::printf("sound share road p50 %.1f ms, p99 %.1f ms; buffers %.1f ms\n", Percentile(g_road, 0.5),
                Percentile(g_road, 0.99), anchor);
    std::printf("sound share road p50: %.2fx of the anchor (goal <= 1.5x)\n", Percentile(g_road, 0.5) / anchor);
    std::printf("sound share road p99: %.2fx of the anchor (goal <= 2.0x)\n", Percentile(g_road, 0.99) / anchor);
  }
  return 0;
}
