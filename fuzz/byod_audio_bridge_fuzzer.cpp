// The BYOD driver's audio bridge against a model of its wire and entry
// functions: each step of the input is one operation byte and its
// arguments, either a message from the driver handed to the bridge's reader
// path (control kinds with any 32-bit value, playback of any length, kinds
// the bridge ignores, a message in two pieces, a hostile length) or a call
// of the driver module (volume steps of any size, the speaker mute, the
// BYOD state). After every step the bridge's volumes, mutes and call state
// equal the model's, and every playback frame equals the model's frame at
// the model's gain. Capture requests are left out: they are answered on
// another thread.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "byod_bridge_ops.h"
#include "fuzz_input.h"
#include "marl/byod/driver/audio_driver_bridge.h"
#include "quiet_logs.h"

namespace {

using namespace marl::byod;
using namespace beamora::fuzz::byod_bridge;

struct Model {
  int spkVolume = 0, micVolume = 0;
  bool spkMute = false, micMute = false, byod = false;
  int active = 0;
  std::vector<uint8_t> playback;          // bytes short of a frame
  std::deque<std::vector<int16_t>> due;   // frames the bridge is to hand on

  int Display() const { return spkMute ? 0 : spkVolume; }
  void Control(uint32_t kind, int32_t v) {
    switch (kind) {
      case kBToEStartCallNotification: active = 1; break;
      case kBToEEndCallNotification: active = 0; break;
      case kBToEMac2DevMuteSPK: spkMute = v != 0; break;
      case kBToEMac2DevMuteMic: micMute = v != 0; break;
      case kBToEMac2DevSPKVolume: spkVolume = v; break;
      case kBToEMac2DevMIcVolume: micVolume = v; break;
      default: break;
    }
  }
  void SendSpkVol(int v) {
    if (v > 0 && spkVolume == 0 && spkMute) {
      spkMute = false;
    } else if (v == 0 && spkVolume >= 1 && !spkMute) {
      spkMute = true;
    }
    spkVolume = v;
  }
  void Playback(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    playback.insert(playback.end(), bytes.begin(), bytes.end());
    while (playback.size() >= 640) {
      std::vector<int16_t> frame(320);
      std::memcpy(frame.data(), playback.data(), 640);
      playback.erase(playback.begin(), playback.begin() + 640);
      if (!byod) {
        const float gain = std::clamp(Display() / 100.0f, 0.0f, 1.0f);
        for (auto& s : frame) s = static_cast<int16_t>(std::clamp<long>(static_cast<long>(s * gain), -32768, 32767));
      }
      due.push_back(std::move(frame));
    }
  }
};

Model* g_model = nullptr;


void Put32(std::vector<uint8_t>& m, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) m[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A message of the wire; `length` replaces its length field.
std::vector<uint8_t> Message(uint32_t kind, const std::vector<uint8_t>& payload,
                             std::optional<uint32_t> length = std::nullopt) {
  std::vector<uint8_t> m(16 + payload.size());
  Put32(m, 8, kind);
  Put32(m, 12, length.value_or(static_cast<uint32_t>(m.size())));
  std::copy(payload.begin(), payload.end(), m.begin() + 16);
  return m;
}

std::vector<uint8_t> Value(uint32_t v) {
  std::vector<uint8_t> p(4);
  Put32(p, 0, v);
  return p;
}

void Frame(const char* data, int bytes, void*) {
  BEAMORA_FUZZ_CHECK(bytes == 640);
  BEAMORA_FUZZ_CHECK(g_model && !g_model->due.empty());
  BEAMORA_FUZZ_CHECK(std::memcmp(g_model->due.front().data(), data, 640) == 0);
  g_model->due.pop_front();
}

bool Setup() {
  beamora::fuzz::QuietLogs();
  BridgeOptions options;
  options.socketPath = (std::filesystem::temp_directory_path() / "fuzz-no-room-audio.sock").string();
  options.checkInstalled = false;
  options.retryMs = 60000;
  if (!AudioDriverInitWith(options)) return false;
  static int user = 0;
  AudioDriverSetUserData(&user);
  AudioDriverSetPlaybackCallback(Frame);
  return true;
}

void Check(const Model& m) {
  BEAMORA_FUZZ_CHECK(AudioDriverGetSpkMute() == m.spkMute);
  BEAMORA_FUZZ_CHECK(AudioDriverGetSpkVolume() == m.Display());
  BEAMORA_FUZZ_CHECK(AudioDriverGetMicVolume() == m.micVolume);
  BEAMORA_FUZZ_CHECK(AudioDriverGetMute(3) == m.micMute);
  BEAMORA_FUZZ_CHECK(AudioDriverGetPlaybackActive() == m.active && AudioDriverGetCaptureActive() == m.active);
  BEAMORA_FUZZ_CHECK(m.due.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Setup();
  if (!ready || size > 64 * 1024) return 0;
  // Each input starts from the bridge's state at the start: volumes and
  // mutes as they are set here, no playback bytes waiting.
  Model model;
  g_model = &model;
  AudioDriverSetByodState(false);
  // A hostile length empties the reader's cache.
  BEAMORA_FUZZ_CHECK(!AudioDriverReceive(Message(0, {}, 8).data(), 16));
  for (uint32_t kind : {kBToEMac2DevMuteSPK, kBToEMac2DevMuteMic, kBToEMac2DevSPKVolume, kBToEMac2DevMIcVolume,
                        kBToEEndCallNotification}) {
    BEAMORA_FUZZ_CHECK(AudioDriverReceive(Message(kind, Value(0)).data(), 20));
  }
  // The playback bytes left by the last input make a frame with silence, at
  // volume 0.
  static std::vector<uint8_t> left;
  if (!left.empty()) {
    model.playback = left;
    const std::vector<uint8_t> silence(640 - left.size(), 0);
    model.Playback(silence);
    const auto m = Message(kBToEPlaybackNotification, silence);
    BEAMORA_FUZZ_CHECK(AudioDriverReceive(m.data(), m.size()));
  }
  Check(model);

  beamora::fuzz::StepReader in(data, size);
  for (int steps = 0; !in.Done() && steps < 2048; ++steps) {
    switch (in.Byte() % kOps) {
      case kControl: {
        const uint32_t kind = kControls[in.Byte() % std::size(kControls)];
        const uint32_t value = in.Word();
        BEAMORA_FUZZ_CHECK(AudioDriverReceive(Message(kind, Value(value)).data(), 20));
        model.Control(kind, static_cast<int32_t>(value));
        break;
      }
      case kPlayback: {
        size_t length = size_t{in.Byte()} << 8;
        length |= in.Byte();
        const auto bytes = in.Take(length);
        const auto m = Message(kBToEPlaybackNotification, bytes);
        model.Playback(bytes);
        BEAMORA_FUZZ_CHECK(AudioDriverReceive(m.data(), m.size()));
        break;
      }
      case kIgnored: {
        const uint32_t kind = kIgnoredKinds[in.Byte() % std::size(kIgnoredKinds)];
        size_t length = size_t{in.Byte()} << 8;
        length |= in.Byte();
        const auto m = Message(kind, in.Take(length));
        BEAMORA_FUZZ_CHECK(AudioDriverReceive(m.data(), m.size()));
        break;
      }
      case kSplit: {
        const size_t at = in.Byte() % 20;
        const uint32_t kind = kControls[in.Byte() % std::size(kControls)];
        const uint32_t value = in.Word();
        const auto m = Message(kind, Value(value));
        BEAMORA_FUZZ_CHECK(AudioDriverReceive(m.data(), at) || at == 0);
        BEAMORA_FUZZ_CHECK(AudioDriverReceive(m.data() + at, m.size() - at));
        model.Control(kind, static_cast<int32_t>(value));
        break;
      }
      case kHostile: {
        uint32_t length = in.Word();
        if (length >= 16 && length <= (1u << 20)) length = (1u << 20) + 1 + length;
        BEAMORA_FUZZ_CHECK(!AudioDriverReceive(Message(kBToEMac2DevSPKVolume, Value(1), length).data(), 20));
        break;
      }
      case kStepUp: {
        const auto step = static_cast<int32_t>(in.Word());
        model.SendSpkVol(static_cast<int>(std::clamp<long long>(model.spkVolume + 0LL + step, INT_MIN, 100)));
        AudioDriverSpkVolumeUp(step);
        break;
      }
      case kStepDown: {
        const auto step = static_cast<int32_t>(in.Word());
        model.SendSpkVol(static_cast<int>(std::clamp<long long>(model.spkVolume - 0LL - step, 0, INT_MAX)));
        AudioDriverSpkVolumeDown(step);
        break;
      }
      case kMute:
        model.spkMute = !model.spkMute;
        AudioDriverSendSpkMute();
        break;
      case kByod:
        model.byod = in.Byte() & 1;
        AudioDriverSetByodState(model.byod);
        break;
      default: break;
    }
    Check(model);
  }
  left = model.playback;
  g_model = nullptr;
  return 0;
}
