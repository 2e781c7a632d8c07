// The ultrasonic decoder: a configuration record (504 bytes) from the input
// when it is long enough, else the room's; the rest as frames.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "zrtc/ultrasonic.h"

namespace {

struct Sink : zrtc::IUltrasonicDecodedSink {
  int32_t OnDecodedData(int32_t* values, int32_t count) override {
    // Values must arrive one at a time, each from 0 to 49.
    BEAMORA_FUZZ_CHECK(count == 1 && values != nullptr && *values >= 0 && *values < 50);
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sink sink;
  zrtc::UltrasonicDecoder* decoder = zrtc::UltrasonicDecoder::Create(&sink);
  zrtc::UsndConfig config{};
  config.amplitude = 0.15f;
  config.dataRate = 15;
  config.frameSize = 480;
  config.sampleRate = 48000;
  config.dualFreqNumber = 19;
  // The first 13 entries hold a single frequency, 19000 to 20200 in steps of 100, with the second
  // left at 0. The six pairs below fill entries 13 to 18, making up the 19 in dualFreqNumber.
  for (int i = 0; i < 13; ++i) config.dualFreq[i] = {19000.0f + 100.0f * static_cast<float>(i), 0.0f};
  const float pairs[6][2] = {{19000, 19900}, {19000, 19800}, {19100, 19900}, {19000, 19700}, {19100, 19800}, {19200, 19900}};
  for (int i = 0; i < 6; ++i) config.dualFreq[13 + i] = {pairs[i][0], pairs[i][1]};
  std::size_t at = 0;
  if (size >= sizeof(zrtc::UsndConfig) && data[0] == 0xFF) {
    zrtc::UsndConfig given;
    std::memcpy(&given, data + 1, std::min(size - 1, sizeof given));
    // A refused record leaves config at the defaults, which the SetConfig call below then applies.
    if (decoder->SetConfig(&given) == 0) config = given;
    at = 1 + sizeof given;
  }
  decoder->SetConfig(&config);
  // The frame size is read back from the decoder, so the slices match the configuration in force.
  zrtc::UsndConfig used{};
  decoder->GetConfig(&used);
  // Samples are 16 bits wide: a frameSize of 480 takes 960 bytes.
  const std::size_t frame = static_cast<std::size_t>(used.frameSize) * 2;
  // A frame of 0 would never advance at, hence the test. A partial frame at the end is dropped.
  for (; frame > 0 && at + frame <= size; at += frame) {
    // The copy gives Decode aligned samples, as data + at may be an odd address.
    std::vector<int16_t> samples(frame / 2);
    std::memcpy(samples.data(), data + at, frame);
    decoder->Decode(samples.data());
  }
  zrtc::UltrasonicDecoder::Destroy(decoder);
  return 0;
}
