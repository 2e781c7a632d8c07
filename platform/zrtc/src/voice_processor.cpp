/*
 * Runs voice frames through Speex and keeps the far-end audio that the echo canceller needs.
 * PushReference converts speaker frames to 160-sample blocks and queues them; Process takes one
 * block from that queue per microphone frame while echo cancellation is on, so both calls should
 * come at the same pace. Configure only rebuilds the Speex states when a setting really changes,
 * and Process builds them itself if Configure was not called first.
 */
#include "voice_processor.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

namespace zrtc {
namespace {

constexpr int kRate = 16000;
// 10 ms at 16000 Hz, the fixed size of both Speex states, so a caller's frame must span 10 ms too:
// 480 samples per channel at 48000 Hz.
constexpr int kBlock = 160;

// Interleaved to mono (average) or mono to all channels.
void Remix(const int16_t* in, int inChannels, size_t frames, int outChannels, std::vector<int16_t>& out) {
  out.resize(frames * static_cast<size_t>(outChannels));
  for (size_t i = 0; i < frames; ++i) {
    int32_t sum = 0;
    // The 32-bit sum keeps loud channels from overflowing before the division: 30000 and 30000 add
    // to 60000, then average back to 30000.
    for (int c = 0; c < inChannels; ++c) sum += in[i * inChannels + c];
    const auto v = static_cast<int16_t>(sum / inChannels);
    for (int c = 0; c < outChannels; ++c) out[i * outChannels + c] = inChannels == outChannels ? in[i * inChannels + c] : v;
  }
}

}  // namespace

VoiceProcessor::VoiceProcessor() = default;

VoiceProcessor::~VoiceProcessor() {
  // The preprocessor may point at the echo state, so it goes first.
  if (m_pre != nullptr) speex_preprocess_state_destroy(m_pre);
  if (m_echoState != nullptr) speex_echo_state_destroy(m_echoState);
}

void VoiceProcessor::Configure(int noiseLevel, int echoLevel, bool agc) {
  const int noise = std::max(0, noiseLevel);
  const int echo = (echoLevel == 1 || echoLevel == 2) ? echoLevel : 0;
  // Unchanged settings return early, which keeps what the preprocessor has learned; the null check
  // still lets a first call with the default values build it.
  if (noise == m_noise && echo == m_echo && agc == m_agc && m_pre != nullptr) return;
  m_noise = noise;
  m_echo = echo;
  m_agc = agc;
  Rebuild();
}

void VoiceProcessor::Rebuild() {
  if (m_pre != nullptr) speex_preprocess_state_destroy(m_pre);
  m_pre = speex_preprocess_state_init(kBlock, kRate);
  // Going from echo level 1 to 2 keeps the existing state and its adapted filter; only the
  // suppression below changes.
  if (m_echo > 0 && m_echoState == nullptr) {
    m_echoState = speex_echo_state_init(kBlock, 2048);
    int rate = kRate;
    speex_echo_ctl(m_echoState, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  }
  // Safe to free here because the old preprocessor, which could refer to it, is already gone.
  if (m_echo == 0 && m_echoState != nullptr) {
    speex_echo_state_destroy(m_echoState);
    m_echoState = nullptr;
  }
  int on = 1, off = 0;
  if (m_echoState != nullptr) {
    speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_ECHO_STATE, m_echoState);
    int suppress = m_echo == 1 ? -40 : -55;
    speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &suppress);
    int active = suppress;
    speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &active);
  }
  // The spectral gain stage also applies the residual echo suppression, so
  // it runs with echo cancellation on; noise suppression off then means 0 dB.
  speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_DENOISE, m_noise > 0 || m_echoState != nullptr ? &on : &off);
  int db = m_noise == 0 ? 0 : m_noise == 1 ? -15 : m_noise == 2 ? -25 : m_noise == 3 ? -35 : -45;
  speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &db);
  speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_AGC, m_agc ? &on : &off);
  speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_VAD, &on);
}

bool VoiceProcessor::PushReference(const AudioDataEx& frame) {
  std::vector<int16_t> mono;
  Remix(frame.data, frame.channels, static_cast<size_t>(frame.samplesPerChannel), 1, mono);
  std::vector<int16_t> block(kBlock);
  if (m_refDown.InitializeIfNeeded(frame.sampleRate, kRate, 1) != 0 ||
      m_refDown.Resample(mono.data(), mono.size(), block.data(), block.size()) < 0) {
    return false;
  }
  // The eviction waits until resampling has succeeded, so a failed frame costs no queued block.
  const bool full = m_reference.size() >= 20;
  if (full) m_reference.pop_front();
  m_reference.push_back(std::move(block));
  return full;
}

bool VoiceProcessor::Process(AudioDataEx& frame) {
  if (m_pre == nullptr) Rebuild();
  const size_t frames = static_cast<size_t>(frame.samplesPerChannel);
  std::vector<int16_t> mono;
  Remix(frame.data, frame.channels, frames, 1, mono);
  // Level of the input, for the gain correction.
  double sum = 0;
  for (int16_t s : mono) sum += static_cast<double>(s) * s;
  // Silence would give log10(0), hence the fixed -100. An RMS of 3276.8 gives -20 dB.
  const double inputDb = sum > 0 ? 10 * std::log10(sum / static_cast<double>(mono.size()) / (32768.0 * 32768.0)) : -100;
  std::vector<int16_t> block(kBlock), cleaned(kBlock);
  if (m_down.InitializeIfNeeded(frame.sampleRate, kRate, 1) != 0 ||
      m_down.Resample(mono.data(), mono.size(), block.data(), block.size()) < 0) {
    return false;
  }
  if (m_echoState != nullptr) {
    // With no reference queued, the canceller runs against silence.
    std::vector<int16_t> reference(kBlock, 0);
    if (!m_reference.empty()) {
      reference = std::move(m_reference.front());
      m_reference.pop_front();
    }
    speex_echo_cancellation(m_echoState, block.data(), reference.data(), cleaned.data());
    block.swap(cleaned);
  }
  const bool speech = speex_preprocess_run(m_pre, block.data()) != 0;
  if (speech && inputDb > -70) {
    // The speech level: mean power of the speech frames over about a second.
    const double power = std::pow(10.0, inputDb / 10);
    // Smooths power, not decibels, seeded by the first speech frame: from 0.01 (-20 dB), one frame
    // at 0.1 gives 0.0118, about -19.3 dB.
    m_speechPower = m_speechPower <= 0 ? power : 0.98 * m_speechPower + 0.02 * power;
    m_speechLevelDb = 10 * std::log10(m_speechPower);
  }
  std::vector<int16_t> up(frames);
  if (m_up.InitializeIfNeeded(kRate, frame.sampleRate, 1) != 0 || m_up.Resample(block.data(), block.size(), up.data(), up.size()) < 0) {
    // The frame still holds its original samples here, as they are overwritten only after
    // upsampling succeeds.
    return speech;
  }
  Remix(up.data(), 1, frames, frame.channels, m_work);
  std::copy(m_work.begin(), m_work.end(), frame.data);
  return speech;
}

void VoiceProcessor::ResetEcho() {
  // Forgets the adapted filter but leaves queued reference blocks in place.
  if (m_echoState != nullptr) speex_echo_state_reset(m_echoState);
}

}  // namespace zrtc
