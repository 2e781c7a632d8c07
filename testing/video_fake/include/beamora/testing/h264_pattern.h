#pragma once

// H.264 as a video module would emit it: a moving pattern encoded by
// openh264 (Constrained Baseline, Annex B access units, SPS and PPS before
// every IDR), for fakes that must feed real decoders.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ISVCEncoder;

namespace beamora::testing {

class H264Pattern {
 public:
  H264Pattern(int width, int height, int fps = 30, int bitrate = 1000000);
  ~H264Pattern();
  H264Pattern(const H264Pattern&) = delete;
  H264Pattern& operator=(const H264Pattern&) = delete;

  bool Ok() const { return m_encoder != nullptr; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  // The next picture's access unit (empty when the encoder failed); an IDR
  // for the first picture and when `keyFrame`. `*idr` tells which it was.
  std::vector<uint8_t> Next(bool keyFrame, bool* idr = nullptr);
  // The luma plane (width x height, stride = width) of picture `n` as it
  // went into the encoder, for judging what a decoder made of it.
  static void SourceLuma(int width, int height, int n, std::vector<uint8_t>& luma);

 private:
  int m_width;
  int m_height;
  int m_fps;
  int m_frame = 0;
  std::vector<uint8_t> m_yuv;
  ISVCEncoder* m_encoder = nullptr;
};

// Emits the pattern at its frame rate on a thread of its own until stopped:
// `sink` gets each access unit. RequestKeyFrame makes the next one an IDR;
// Resize starts a new pattern (beginning with an IDR) at another size.
class H264PatternEmitter {
 public:
  using Sink = std::function<void(const std::vector<unsigned char>& frame, bool idr)>;
  // A `bitrate` too low for the size makes the encoder answer most pictures
  // with an IDR (1280 x 720 needs about 4 Mbit/s).
  H264PatternEmitter(int width, int height, int fps, Sink sink, int bitrate = 1000000);
  ~H264PatternEmitter();  // Stop()
  H264PatternEmitter(const H264PatternEmitter&) = delete;
  H264PatternEmitter& operator=(const H264PatternEmitter&) = delete;

  void RequestKeyFrame() { m_keyWanted = true; }
  void Resize(int width, int height);
  void Stop();
  int Frames() const { return m_frames.load(); }
  int Idrs() const { return m_idrs.load(); }
  // IDRs made for a RequestKeyFrame.
  int RequestedIdrs() const { return m_requestedIdrs.load(); }

 private:
  void Run();

  const int m_fps;
  const int m_bitrate;
  const Sink m_sink;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  int m_width;
  int m_height;
  bool m_resized = false;
  std::atomic<bool> m_keyWanted{false};
  std::atomic<int> m_frames{0};
  std::atomic<int> m_idrs{0};
  std::atomic<int> m_requestedIdrs{0};
  std::thread m_thread;
};

}  // namespace beamora::testing
