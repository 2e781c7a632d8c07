// The audio engine's receive path: datagrams as RTP or RTCP into an engine
// (clear or SRTP, by the first byte), each followed by a playout pull, and
// the level-element readers over every datagram.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "rtp/rtp_packet.h"
#include "zrtc/audio_engine.h"
#include "zrtc/audio_utils.h"
#include "zrtc/global.h"

// Runs each non-empty input through an engine of its own, configured from the first byte and fed
// the remaining bytes cut into datagrams, so receive state builds up across one input's datagrams
// and goes with the engine; only the global initialisation is kept between inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const bool ready = [] {
    zrtc::Global::Init();
    return true;
  }();
  (void)ready;
  const std::uint8_t mode = data[0];
  zrtc::IAudioEngine* engine = nullptr;
  if (zrtc::IAudioEngine::CreateInstance(&engine, {}) != 0) return 0;
  zrtc::AudioStreamConfig config;
  config.localSsrc = 1;
  static const zrtc::Codec kCodecs[] = {
      {111, 48000, "opus", 0, {{"useinbandfec", "1"}}}, {0, 8000, "PCMU", 0, {}}, {96, 16000, "L16", 0, {{"stereo", "1"}}}};
  // The mode byte picks codec and encryption together: 0x80 is 128 and 128 % 3 = 2, giving L16
  // with SRTP, while 0x02 gives L16 in the clear.
  config.remoteCodecs = {kCodecs[mode % 3], {101, 8000, "telephone-event", 0, {}}};
  config.params = {{zrtc::kKeepalivePayloadType, "127"}};
  if (mode & 0x80) {
    config.receive.rtpSuite = zrtc::kSrtpAesCm128HmacSha1_80;
    // 30 bytes: a 16-byte AES-128 master key followed by its 14-byte salt.
    config.receive.rtpKey.assign(30, 0x42);
  }
  engine->SetStreamConfig(config);
  const std::uint32_t receiver = 0x11223344u;
  engine->CreateReceiver({0, 7, receiver, 0});
  zrtc::AudioDataEx out;
  for (const auto datagram : beamora::fuzz::SplitDatagrams(data + 1, size - 1)) {
    // A separate buffer per datagram lets a memory checker notice reads past its end.
    const std::vector<std::uint8_t> bytes(datagram.begin(), datagram.end());
    int32_t value = 0;
    (void)zrtc::Utils::GetRtpEnergy(bytes.data(), static_cast<int32_t>(bytes.size()), &value);
    (void)zrtc::Utils::GetRtpVad(bytes.data(), static_cast<int32_t>(bytes.size()), &value);
    if (rtp::LooksLikeRtcp(bytes.data(), bytes.size())) {
      engine->InputRtcp(bytes.data(), bytes.size());
    } else {
      // The receiver id stays the one created above, whatever SSRC the datagram carries.
      engine->InputRtp(receiver, bytes.data(), bytes.size());
    }
    // Playout must succeed even after a datagram the engine could not use.
    for (int i = 0; i < 2; ++i) BEAMORA_FUZZ_CHECK(engine->PullPlayout(out) == 0);
  }
  zrtc::IAudioEngine::DestroyInstance(engine);
  return 0;
}
