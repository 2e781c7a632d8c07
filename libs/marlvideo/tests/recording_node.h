/*
 * Collects delivered frame records under a mutex and hands them out by value, so a test can read
 * them while another thread is still delivering.
 */
#pragma once

#include <mutex>
#include <vector>

#include "marl/video/stream/video_stream.h"

namespace marl::business::talk::media::video {

// The end of a test graph: keeps a copy of every frame record it receives.
class RecordingNode final : public VideoStream {
 public:
  RecordingNode(int streamNodeId, std::shared_ptr<FrameManager> frameManager)
      : VideoStream(streamNodeId, std::move(frameManager), VideoStreamType::Sink) {}
  void VideoFrameProcess(int, const marl::video::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copies the record, not the pixels: its planes hold addresses, and this method takes no
    // reference that would keep that memory alive.
    m_frames.push_back(frame);
  }
  std::vector<marl::video::VideoFrame> Frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
  }
  marl::video::VideoFrame Last() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With nothing received yet this is a default record, so call Count() to tell the two apart.
    return m_frames.empty() ? marl::video::VideoFrame{} : m_frames.back();
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.size();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<marl::video::VideoFrame> m_frames;
};

}  // namespace marl::business::talk::media::video
