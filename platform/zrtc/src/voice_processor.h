#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "rtckit/common_audio/resampler/include/push_resampler.h"
#include "zrtc/audio_engine.h"

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace zrtc {

// Voice processing of microphone frames at 16000 Hz mono: echo cancellation
// against the aligned speaker reference (2048 taps, 128 ms), then the
// preprocessor (residual echo suppression, noise suppression, AGC, VAD); the
// frame goes back to its own rate and channels. Not thread-safe.
class VoiceProcessor {
 public:
  VoiceProcessor();
  ~VoiceProcessor();
  VoiceProcessor(const VoiceProcessor&) = delete;
  VoiceProcessor& operator=(const VoiceProcessor&) = delete;

  // Levels: noise 0 off, 1 -15 dB, 2 -25, 3 -35, >= 4 -45; echo 1 (residual
  // -40 dB) and 2 (-55 dB), other values off.
  void Configure(int noiseLevel, int echoLevel, bool agc);
  bool Active() const { return m_noise > 0 || m_echo > 0 || m_agc; }

  // A speaker reference frame (bounded to 20 frames); true when the oldest
  // went to make room.
  bool PushReference(const AudioDataEx& frame);
  // Processes `frame` in place; answers whether it holds speech (VAD).
  bool Process(AudioDataEx& frame);
  // The input level of the last speech frames, in dBFS (-100 none).
  double SpeechLevelDb() const { return m_speechLevelDb; }

  void ResetEcho();
  void ClearReference() { m_reference.clear(); }

 private:
  void Rebuild();

  int m_noise = 0;
  int m_echo = 0;
  bool m_agc = false;
  SpeexEchoState_* m_echoState = nullptr;
  SpeexPreprocessState_* m_pre = nullptr;
  webrtc::PushResampler<int16_t> m_down;
  webrtc::PushResampler<int16_t> m_up;
  webrtc::PushResampler<int16_t> m_refDown;
  std::vector<int16_t> m_work;
  std::deque<std::vector<int16_t>> m_reference;
  double m_speechPower = 0;
  double m_speechLevelDb = -100;
};

}  // namespace zrtc
