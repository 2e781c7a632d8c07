#pragma once

// Small audio helpers of the engine: the RTP level element read back, and
// the DTMF tone generator.

#include <cstdint>

#include "zrtc/audio_engine.h"
#include "zrtc/zrtc_export.h"

namespace zrtc {

class ZRTC_EXPORT Utils {
 public:
  // From an RTP or SRTP packet (its header is in clear): the RFC 6464
  // element (id 1) as energy round(32768 * 10^(-level / 20)) or as its V flag.
  // A valid packet without the element writes 0 (energy) or 1 (V). Anything
  // that is not an RTP packet answers -1 and writes nothing; else 0.
  static int32_t GetRtpEnergy(const uint8_t* packet, int32_t length, int32_t* energy);
  static int32_t GetRtpVad(const uint8_t* packet, int32_t length, int32_t* vad);
};

// DTMF tones ('0'-'9', '*', '#', 'A'-'D') as the two frequencies of ITU-T
// Q.23, each at 0.3 of full scale, with 5 ms ramps. Thread-safe.
class ZRTC_EXPORT IDtmfGenerator {
 public:
  static IDtmfGenerator* CreateInstance();
  static void Destroy(IDtmfGenerator* generator);

  // Starts `tone` for `durationMs` (<= 0: 200 ms, at most 2000), replacing
  // the one playing. -1 for a character that is no tone.
  virtual int32_t PlayTone(signed char tone, int32_t durationMs) = 0;
  // Fills 10 ms in the frame's format (rate, channels and samplesPerChannel
  // as AudioDataEx allows): 0, or -1 (nothing written) when no tone plays or
  // the format is not one.
  virtual int32_t GetFrame(AudioDataEx& frame) = 0;

 protected:
  virtual ~IDtmfGenerator() = default;
};

}  // namespace zrtc
