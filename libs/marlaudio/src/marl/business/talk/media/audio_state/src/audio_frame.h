#pragma once

// A 10 ms block of interleaved 16-bit PCM with its format, of fixed capacity
// (samples are kept inline so that filling, copying and mixing allocate
// nothing). A muted frame reads as silence whatever its buffer holds. Not
// synchronised: frames move between threads as std::unique_ptr and the
// holder alone touches one.

#include <cstddef>
#include <cstdint>

namespace marl {

class AudioFrame {
 public:
  static constexpr size_t kMaxDataSizeSamples = 7680;

  enum VADActivity : int32_t { kVadActive = 0, kVadPassive = 1, kVadUnknown = 2 };
  enum SpeechType : int32_t { kNormalSpeech = 0, kPLC = 1, kCNG = 2, kPLCCNG = 3, kUndefined = 4 };

  AudioFrame();
  AudioFrame(const AudioFrame&) = delete;
  AudioFrame& operator=(const AudioFrame&) = delete;

  // Stores the fields; with `data` copies samples_per_channel × num_channels
  // samples and unmutes, without it mutes. A format beyond the capacity (or
  // without channels) keeps the fields and mutes the frame.
  void UpdateFrame(uint32_t timestamp, const int16_t* data, size_t samples_per_channel, int sample_rate_hz,
                   SpeechType speech_type, VADActivity vad_activity, size_t num_channels = 1);

  // Every field but the profile timestamp; the samples only from an unmuted
  // source. Copying a frame onto itself does nothing.
  void CopyFrom(const AudioFrame& src);

  // The shared zero buffer while muted, else the frame's own samples.
  const int16_t* data() const;
  // Zeroes and unmutes a muted frame first.
  int16_t* mutable_data();
  void Mute() { muted_ = true; }
  bool muted() const { return muted_; }

  size_t samples() const { return samples_per_channel_ * num_channels_; }
  size_t bytes() const { return samples() * sizeof(int16_t); }

  uint32_t timestamp_ = 0;
  int64_t elapsed_time_ms_ = -1;
  int64_t ntp_time_ms_ = -1;
  size_t samples_per_channel_ = 320;
  int sample_rate_hz_ = 32000;
  size_t num_channels_ = 1;
  SpeechType speech_type_ = kUndefined;
  VADActivity vad_activity_ = kVadUnknown;
  int64_t profile_timestamp_ms_ = 0;

 private:
  int16_t data_[kMaxDataSizeSamples];
  bool muted_ = true;
};

// Mixes `frame_to_add` into `result_frame`: voice activity and speech type
// merged, samples copied into a result without previous data (muted, or of
// another samples-per-channel count) or added with saturation.
void AddFrameInto(const AudioFrame& frame_to_add, AudioFrame* result_frame);

// A mono frame becomes `channels` channels (each sample repeated); nothing for
// a frame of more than one channel or when the result would not fit.
void UpmixMonoFrame(AudioFrame* frame, size_t channels);

// Interleaved buffers. 2+ channels to 1: the average of the channels; 4 to 2:
// the averages of the pairs; any other pair writes nothing.
void DownmixChannels(const int16_t* src, size_t src_channels, size_t samples_per_channel, size_t dst_channels,
                     int16_t* dst);
// Mono samples at the start of `buffer` spread in place to `channels`.
void UpmixMonoInPlace(int16_t* buffer, size_t samples_per_channel, size_t channels);

}  // namespace marl
