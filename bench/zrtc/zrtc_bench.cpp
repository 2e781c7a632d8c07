// The audio engine against what it is built on, side by side in one run:
// each benchmark times the library and its anchor in the same iterations and
// reports library_ns, anchor_ns and their ratio.

#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <speex/speex_resampler.h>
#include <srtp2/srtp.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "rtckit/common_audio/resampler/include/push_resampler.h"
#include "rtp/rtp_packet.h"
#include "rtp/srtp_context.h"
#include "zrtc/audio_engine.h"
#include "zrtc/global.h"
#include "audio_link.h"
#include "audio_mixer.h"
#include "zrtc/ultrasonic.h"

namespace {

using Clock = std::chrono::steady_clock;

// ratio = library / anchor for times, anchor / library for throughput.
void Report(benchmark::State& state, Clock::duration library, Clock::duration anchor, bool throughput) {
  const double n = static_cast<double>(state.iterations());
  const double libraryNs = std::chrono::duration<double, std::nano>(library).count() / n;
  const double anchorNs = std::chrono::duration<double, std::nano>(anchor).count() / n;
  state.counters["library_ns"] = libraryNs;
  state.counters["anchor_ns"] = anchorNs;
  state.counters["ratio"] = throughput ? anchorNs / libraryNs : libraryNs / anchorNs;
}

void Sine(int16_t* out, size_t frames, int channels, int rate, double frequency, int64_t& t) {
  for (size_t i = 0; i < frames; ++i, ++t) {
    const auto v = static_cast<int16_t>(3000 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(t) / rate));
    for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
}

struct NullTransport : zrtc::IExtTransport {
  std::vector<std::vector<uint8_t>>* keep = nullptr;
  bool SendData(const uint8_t* d, int32_t n) override {
    if (keep) keep->emplace_back(d, d + n);
    return true;
  }
  bool SendSignal(const uint8_t*, int32_t) override { return true; }
};

zrtc::AudioStreamConfig OpusStream(bool srtp) {
  zrtc::AudioStreamConfig s;
  s.localSsrc = 1;
  s.remoteCodecs = {{111, 48000, "opus", 32000, {}}};
  if (srtp) {
    s.send.rtpSuite = s.receive.rtpSuite = zrtc::kSrtpAesCm128HmacSha1_80;
    s.send.rtpKey = s.receive.rtpKey = std::vector<uint8_t>(30, 7);
  }
  return s;
}

// Send path per 10 ms (48 kHz mono, Opus 20 ms, SRTP) against opus_encode
// alone for the same audio; processing off (0) or full (1: echo
// cancellation against a speaker reference, noise suppression, AGC, VAD).
void BM_SendPathVsOpusEncode(benchmark::State& state) {
  const bool processing = state.range(0) != 0;
  zrtc::Global::Init();
  NullTransport transport;
  zrtc::AudioEngineConfig config;
  config.transport = &transport;
  zrtc::IAudioEngine* engine = nullptr;
  zrtc::IAudioEngine::CreateInstance(&engine, config);
  engine->SetStreamConfig(OpusStream(true));
  engine->SetBypass(!processing);
  if (processing) {
    engine->SetEchoCancellation(1);
    engine->SetNoiseSuppression(2);
    engine->SetAgc(true);
  }
  engine->CreateSender({0, 1, 0x1234, 0});
  zrtc::AudioDataEx reference;
  int64_t tr = 0;
  int error = 0;
  OpusEncoder* anchor = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  opus_encoder_ctl(anchor, OPUS_SET_BITRATE(32000));
  zrtc::AudioDataEx frame;
  std::vector<int16_t> pcm(960);
  std::vector<uint8_t> packet(1500);
  int64_t t = 0, ta = 0;
  Clock::duration library{}, anchorTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < 2; ++i) {
      Sine(frame.data, 480, 1, 48000, 1000, t);
      if (processing) {
        Sine(reference.data, 480, 1, 48000, 700, tr);
        engine->PushFrame(reference, zrtc::kSourceSpeakerReference);
      }
      engine->PushFrame(frame, zrtc::kSourceMicrophone);
    }
    const auto t1 = Clock::now();
    Sine(pcm.data(), 960, 1, 48000, 1000, ta);
    benchmark::DoNotOptimize(opus_encode(anchor, pcm.data(), 960, packet.data(), 1500));
    const auto t2 = Clock::now();
    library += t1 - t0;
    anchorTime += t2 - t1;
  }
  Report(state, library, anchorTime, false);
  opus_encoder_destroy(anchor);
  zrtc::IAudioEngine::DestroyInstance(engine);
  zrtc::Global::Cleanup();
}
BENCHMARK(BM_SendPathVsOpusEncode)->Arg(0)->Arg(1);

// Pull of N Opus receivers against N x opus_decode and a plain summing loop.
void BM_PullVsOpusDecode(benchmark::State& state) {
  const int receivers = static_cast<int>(state.range(0));
  zrtc::Global::Init();
  // 400 packets of one Opus stream, fed to every receiver.
  std::vector<std::vector<uint8_t>> packets;
  {
    NullTransport keep;
    keep.keep = &packets;
    zrtc::AudioEngineConfig config;
    config.transport = &keep;
    zrtc::IAudioEngine* sender = nullptr;
    zrtc::IAudioEngine::CreateInstance(&sender, config);
    sender->SetStreamConfig(OpusStream(false));
    sender->CreateSender({0, 1, 0x10, 0});
    zrtc::AudioDataEx frame;
    int64_t t = 0;
    for (int i = 0; i < 800; ++i) {
      Sine(frame.data, 480, 1, 48000, 1000, t);
      sender->PushFrame(frame, zrtc::kSourceMicrophone);
    }
    zrtc::IAudioEngine::DestroyInstance(sender);
  }
  zrtc::IAudioEngine* engine = nullptr;
  zrtc::IAudioEngine::CreateInstance(&engine, {});
  engine->SetStreamConfig(OpusStream(false));
  for (int r = 0; r < receivers; ++r) engine->CreateReceiver({0, r, static_cast<uint32_t>(0x100 + r), 0});
  std::vector<OpusDecoder*> decoders(static_cast<size_t>(receivers));
  int error = 0;
  for (auto& d : decoders) d = opus_decoder_create(48000, 1, &error);
  std::vector<int16_t> decoded(960);
  std::vector<int32_t> sum(960);
  std::vector<int16_t> mixed(960);
  zrtc::AudioDataEx out;
  size_t next = 0;
  // Fill the jitter buffers first.
  for (; next < 6; ++next) {
    auto& p = packets[next];
    p[2] = 0;
    p[3] = static_cast<uint8_t>(next);
    std::memset(&p[4], 0, 4);
    const uint32_t ts = static_cast<uint32_t>(next * 960);
    p[6] = static_cast<uint8_t>(ts >> 8);
    p[7] = static_cast<uint8_t>(ts);
    for (int r = 0; r < receivers; ++r) engine->InputRtp(static_cast<uint32_t>(0x100 + r), p.data(), p.size());
  }
  Clock::duration library{}, anchorTime{};
  for (auto _ : state) {
    // One packet per receiver and 20 ms of playout; the stored packets go
    // round with sequence numbers and timestamps that keep counting.
    auto& p = packets[next % packets.size()];
    p[2] = static_cast<uint8_t>(next >> 8);
    p[3] = static_cast<uint8_t>(next);
    const uint32_t ts = static_cast<uint32_t>(next * 960);
    p[4] = static_cast<uint8_t>(ts >> 24);
    p[5] = static_cast<uint8_t>(ts >> 16);
    p[6] = static_cast<uint8_t>(ts >> 8);
    p[7] = static_cast<uint8_t>(ts);
    const auto parsed = rtp::ParseRtp(p.data(), p.size());
    const size_t header = static_cast<size_t>(parsed->payload - p.data());
    const auto t0 = Clock::now();
    for (int r = 0; r < receivers; ++r) engine->InputRtp(static_cast<uint32_t>(0x100 + r), p.data(), p.size());
    engine->PullPlayout(out);
    engine->PullPlayout(out);
    const auto t1 = Clock::now();
    std::fill(sum.begin(), sum.end(), 0);
    for (auto* d : decoders) {
      if (opus_decode(d, p.data() + header, static_cast<opus_int32>(p.size() - header), decoded.data(), 960, 0) !=
          960) {
        state.SkipWithError("opus_decode failed");
        break;
      }
      for (size_t i = 0; i < 960; ++i) sum[i] += decoded[i];
    }
    for (size_t i = 0; i < 960; ++i) mixed[i] = static_cast<int16_t>(std::clamp(sum[i], -32768, 32767));
    benchmark::DoNotOptimize(mixed.data());
    const auto t2 = Clock::now();
    library += t1 - t0;
    anchorTime += t2 - t1;
    ++next;
  }
  Report(state, library, anchorTime, false);
  for (auto* d : decoders) opus_decoder_destroy(d);
  zrtc::IAudioEngine::DestroyInstance(engine);
  zrtc::Global::Cleanup();
}
BENCHMARK(BM_PullVsOpusDecode)->Arg(1)->Arg(4)->Arg(8);

// The mixer alone: N receivers' decoded 10 ms blocks (48 kHz mono, receiver
// volume 100 and 50 in turn) into a 48 kHz mono frame, against a plain
// saturating sum of the same blocks (the levels are measured on the receive
// side, once per block, not by the mix).
void BM_MixerVsSaturatingSum(benchmark::State& state) {
  const int receivers = static_cast<int>(state.range(0));
  std::vector<std::vector<int16_t>> blocks(static_cast<size_t>(receivers), std::vector<int16_t>(480));
  int64_t t = 0;
  for (auto& b : blocks) Sine(b.data(), 480, 1, 48000, 1000 + 100 * static_cast<double>(&b - blocks.data()), t);
  std::vector<zrtc::AudioMixer::Input> inputs;
  for (size_t r = 0; r < blocks.size(); ++r) inputs.push_back({blocks[r].data(), 48000, 1, r % 2 == 0 ? 100 : 50, nullptr});
  zrtc::AudioMixer mixer;
  zrtc::AudioDataEx out;
  std::vector<int32_t> sum(480);
  std::vector<int16_t> mixed(480);
  Clock::duration library{}, anchorTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    mixer.Mix(inputs, 100, out);
    benchmark::DoNotOptimize(out.data);
    const auto t1 = Clock::now();
    std::fill(sum.begin(), sum.end(), 0);
    for (const auto& b : blocks) {
      for (size_t i = 0; i < 480; ++i) sum[i] += b[i];
    }
    for (size_t i = 0; i < 480; ++i) mixed[i] = static_cast<int16_t>(std::clamp(sum[i], -32768, 32767));
    benchmark::DoNotOptimize(mixed.data());
    const auto t2 = Clock::now();
    library += t1 - t0;
    anchorTime += t2 - t1;
  }
  Report(state, library, anchorTime, false);
}
BENCHMARK(BM_MixerVsSaturatingSum)->Arg(1)->Arg(4)->Arg(8);

// Mouth-to-ear over 127.0.0.1 (the loss fixture's loopback forwarder, no
// impairment), click trains through Opus 20 ms: p50 and p95 against the sum
// of the buffers on the way (packet time, the jitter buffer's target with no
// jitter, one 10 ms pull; 48 kHz throughout, so no resampler delay).
void BM_MouthToEarVsBuffers(benchmark::State& state) {
  zrtc::Global::Init();
  constexpr double kBuffersMs = 20 + 40 + 10;
  std::vector<double> delays;
  for (auto _ : state) {
    std::string why;
    auto link = zrtc::test::AudioLink::Create(OpusStream(false), {}, 1, &why);
    if (!link) {
      state.SkipWithError(why.c_str());
      break;
    }
    constexpr int kSteps = 600, kPeriod = 25;
    std::vector<int16_t> playout;
    link->Run(
        kSteps, [&](int step, zrtc::AudioDataEx& f) { zrtc::test::ClickBlock(step, kPeriod, f); },
        [&](int, const zrtc::AudioDataEx& out) { playout.insert(playout.end(), out.data, out.data + 480); });
    const auto run = zrtc::test::ClickDelaysMs(playout, kSteps, kPeriod, 100);
    delays.insert(delays.end(), run.begin(), run.end());
  }
  const double p50 = zrtc::test::Percentile(delays, 0.5), p95 = zrtc::test::Percentile(delays, 0.95);
  state.counters["p50_ms"] = p50;
  state.counters["p95_ms"] = p95;
  state.counters["anchor_ms"] = kBuffersMs;
  state.counters["ratio"] = p95 / kBuffersMs;
  zrtc::Global::Cleanup();
}
BENCHMARK(BM_MouthToEarVsBuffers)->Iterations(2)->Unit(benchmark::kMillisecond);

// PushResampler against speexdsp's resampler alone (throughput ratio).
void BM_PushResamplerVsSpeex(benchmark::State& state) {
  const int src = static_cast<int>(state.range(0)), dst = static_cast<int>(state.range(1));
  const int channels = static_cast<int>(state.range(2));
  webrtc::PushResampler<int16_t> resampler;
  resampler.InitializeIfNeeded(src, dst, static_cast<size_t>(channels));
  int error = 0;
  SpeexResamplerState* speex = speex_resampler_init(static_cast<spx_uint32_t>(channels), static_cast<spx_uint32_t>(src),
                                                    static_cast<spx_uint32_t>(dst), 5, &error);
  std::vector<int16_t> in(static_cast<size_t>(src / 100 * channels)), out(static_cast<size_t>(dst / 100 * channels));
  int64_t t = 0;
  Sine(in.data(), static_cast<size_t>(src / 100), channels, src, 1000, t);
  Clock::duration library{}, anchorTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(resampler.Resample(in.data(), in.size(), out.data(), out.size()));
    const auto t1 = Clock::now();
    spx_uint32_t inLen = static_cast<spx_uint32_t>(src / 100), outLen = static_cast<spx_uint32_t>(dst / 100);
    speex_resampler_process_interleaved_int(speex, in.data(), &inLen, out.data(), &outLen);
    benchmark::DoNotOptimize(out.data());
    const auto t2 = Clock::now();
    library += t1 - t0;
    anchorTime += t2 - t1;
  }
  Report(state, library, anchorTime, true);
  speex_resampler_destroy(speex);
}
BENCHMARK(BM_PushResamplerVsSpeex)->Args({44100, 48000, 2})->Args({48000, 16000, 1});

// SRTP protect and unprotect of 160-byte packets against libsrtp2 alone.
void BM_SrtpVsLibsrtp(benchmark::State& state) {
  const size_t payload = static_cast<size_t>(state.range(0));
  rtp::SrtpKey key;
  key.master.assign(30, 9);
  auto ours = rtp::SrtpContext::Create(key);
  srtp_init();
  srtp_policy_t out{}, in{};
  for (auto* p : {&out, &in}) {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p->rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p->rtcp);
    p->key = key.master.data();
    p->window_size = 1024;
  }
  out.ssrc.type = ssrc_any_outbound;
  in.ssrc.type = ssrc_any_inbound;
  srtp_t protect = nullptr, unprotect = nullptr;
  srtp_create(&protect, &out);
  srtp_create(&unprotect, &in);
  std::vector<uint8_t> packet(12 + payload + 32, 0x5A);
  uint16_t seq = 0;
  Clock::duration library{}, anchorTime{};
  for (auto _ : state) {
    auto fill = [&] {
      packet[0] = 0x80;
      packet[1] = 111;
      packet[2] = static_cast<uint8_t>(seq >> 8);
      packet[3] = static_cast<uint8_t>(seq);
      packet[8] = 0;
      packet[11] = 1;
    };
    fill();
    size_t size = 12 + payload;
    const auto t0 = Clock::now();
    ours->ProtectRtp(packet.data(), &size);
    ours->UnprotectRtp(packet.data(), &size);
    const auto t1 = Clock::now();
    fill();
    int length = static_cast<int>(12 + payload);
    srtp_protect(protect, packet.data(), &length);
    srtp_unprotect(unprotect, packet.data(), &length);
    const auto t2 = Clock::now();
    ++seq;
    library += t1 - t0;
    anchorTime += t2 - t1;
  }
  Report(state, library, anchorTime, true);
  srtp_dealloc(protect);
  srtp_dealloc(unprotect);
}
BENCHMARK(BM_SrtpVsLibsrtp)->Arg(100)->Arg(160)->Arg(200);

// Ultrasonic decoder per 480-sample frame against 19 Goertzel filters.
void BM_UltrasonicDecodeVsGoertzel(benchmark::State& state) {
  struct Sink : zrtc::IUltrasonicDecodedSink {
    int32_t OnDecodedData(int32_t*, int32_t) override { return 0; }
  } sink;
  zrtc::UsndConfig c{};
  c.amplitude = 0.15f;
  c.dataRate = 15;
  c.frameSize = 480;
  c.sampleRate = 48000;
  c.dualFreqNumber = 19;
  const float lows[19] = {19000, 19100, 19200, 19300, 19400, 19500, 19600, 19700, 19800, 19900,
                          20000, 20100, 20200, 19000, 19000, 19100, 19000, 19100, 19200};
  const float highs[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 19900, 19800, 19900, 19700, 19800, 19900};
  for (int i = 0; i < 19; ++i) c.dualFreq[i] = {lows[i], highs[i]};
  auto* decoder = zrtc::UltrasonicDecoder::Create(&sink);
  decoder->SetConfig(&c);
  std::vector<int16_t> frame(480);
  int64_t t = 0;
  Sine(frame.data(), 480, 1, 48000, 19300, t);
  std::vector<double> coeff(19);
  for (int i = 0; i < 19; ++i) coeff[i] = 2 * std::cos(2 * std::numbers::pi * (19000 + 100 * i) / 48000.0);
  Clock::duration library{}, anchorTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    decoder->Decode(frame.data());
    const auto t1 = Clock::now();
    double best = 0;
    for (int f = 0; f < 19; ++f) {
      double s1 = 0, s2 = 0;
      for (int i = 0; i < 480; ++i) {
        const double s0 = frame[i] / 32768.0 + coeff[f] * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      best = std::max(best, s1 * s1 + s2 * s2 - coeff[f] * s1 * s2);
    }
    benchmark::DoNotOptimize(best);
    const auto t2 = Clock::now();
    library += t1 - t0;
    anchorTime += t2 - t1;
  }
  Report(state, library, anchorTime, false);
  zrtc::UltrasonicDecoder::Destroy(decoder);
}
BENCHMARK(BM_UltrasonicDecodeVsGoertzel);

}  // namespace

BENCHMARK_MAIN();
