#pragma once

// The ultrasonic codec: symbols as tones (or pairs of tones) the room and the
// computer play to each other.
//
// Timing. A symbol lasts round(sampleRate / dataRate) samples (3200 at 48000
// Hz and 15 symbols a second). Each symbol's tone starts and ends with a 5 ms
// raised-cosine fade; its peak is amplitude x 32767, split equally over the
// two tones of a pair; a frequency of 0 is silence. The decoder reads one
// frame of frameSize samples per Decode and measures each tone of the table
// with a Goertzel filter (exact bins when the tones are multiples of
// sampleRate / frameSize, e.g. 100 Hz at 480 samples and 48000 Hz). A tone
// counts when it stands 12 dB above the median of the other tones and above
// -65 dBFS; two tones make a pair when the weaker is within 6 dB of the
// stronger and the pair is in the table. A symbol is reported once it has
// held for half a symbol, then once per further whole symbol it holds, as its
// index into dualFreq (into frequency when dualFreqNumber is 0).

#include <cstdint>

#include "zrtc/zrtc_export.h"

namespace zrtc {

#pragma pack(push, 1)
struct UsndDualFreq {
  float low;
  float high;  // 0: a single tone
};

struct UsndConfig {
  int32_t frequencyNumber;  // at most 20
  float frequency[20];
  float amplitude;  // (0, 1]
  int32_t dataRate;  // symbols a second
  int32_t frameSize;  // decoder samples per Decode, 1..sampleRate / 10
  int32_t sampleRate;  // 8000..96000
  int32_t dualFreqNumber;  // at most 50
  UsndDualFreq dualFreq[50];
};
#pragma pack(pop)
static_assert(sizeof(UsndConfig) == 504);

class ZRTC_EXPORT UltrasonicEncoder {
 public:
  static UltrasonicEncoder* Create();
  static void Destroy(UltrasonicEncoder* encoder);

  // 0, or -1 keeping the old configuration (bounds above; tones below the
  // Nyquist frequency).
  virtual int32_t SetConfig(const UsndConfig* config) = 0;
  virtual int32_t GetConfig(UsndConfig* config) = 0;
  // Writes count x GetAudioLength(1) samples; -1 (nothing written) when
  // unconfigured or given nothing to write.
  virtual int32_t Encode(int16_t* out, const float* frequencies, int32_t count) = 0;
  virtual int32_t EncodeDualFrequency(int16_t* out, const UsndDualFreq* pairs, int32_t count) = 0;
  // Samples of `symbols` symbols; 0 when unconfigured.
  virtual int32_t GetAudioLength(int32_t symbols) = 0;

 protected:
  virtual ~UltrasonicEncoder() = default;
};

class IUltrasonicDecodedSink {
 public:
  virtual int32_t OnDecodedData(int32_t* values, int32_t count) = 0;
  virtual ~IUltrasonicDecodedSink() = default;
};

// SetConfig and Decode may run on different threads.
class ZRTC_EXPORT UltrasonicDecoder {
 public:
  static UltrasonicDecoder* Create(IUltrasonicDecodedSink* sink);
  static void Destroy(UltrasonicDecoder* decoder);

  virtual int32_t SetConfig(const UsndConfig* config) = 0;
  virtual int32_t GetConfig(UsndConfig* config) = 0;
  // Reads exactly frameSize mono samples at sampleRate; reports symbols to
  // the sink on this thread. -1 when unconfigured.
  virtual int32_t Decode(const int16_t* frame) = 0;

 protected:
  virtual ~UltrasonicDecoder() = default;
};

}  // namespace zrtc
