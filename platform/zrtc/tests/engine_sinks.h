#pragma once

// The transport, frame sink and event sink of an engine under test: records
// what the engine hands out, and passes packets on to another engine (`to`)
// through a link that may drop a share of the RTP packets.

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "engine_frame.h"
#include "zrtc/video_engine.h"

namespace zrtc::test {

class EngineSinks : public IExtTransport, public IVideoFrameSink, public IEventSink {
 public:
  struct Picture {
    uint32_t timestamp;
    int32_t width, height;
    double psnr;  // from `judge`, 0 without
  };

  bool SendData(const uint8_t* data, int32_t length) override {
    bool drop = false;
    IVideoEngine* peer;
    {
      std::lock_guard lock(mutex);
      rtp.emplace_back(data, data + length);
      if (length > 1 && (data[1] & 0x80)) ++markers;
      m_random = m_random * 1103515245u + 12345u;
      drop = lossPercent > 0 && ((m_random >> 16) % 100) < static_cast<uint32_t>(lossPercent);
      if (drop) ++dropped;
      peer = to;
    }
    if (!drop && peer != nullptr) peer->InputRtp(data, length);
    return true;
  }
  bool SendSignal(const uint8_t* data, int32_t length) override {
    IVideoEngine* peer;
    {
      std::lock_guard lock(mutex);
      rtcp.emplace_back(data, data + length);
      peer = to;
    }
    if (peer != nullptr) peer->InputRtcp(data, length);
    return true;
  }
  bool OnFrame(int32_t, IVideoFrame* frame) override {
    auto* engineFrame = dynamic_cast<EngineFrame*>(frame);
    const double psnr = judge && engineFrame ? judge(engineFrame) : 0;
    std::lock_guard lock(mutex);
    decoded.push_back({engineFrame ? engineFrame->Timestamp() : 0, frame->GetWidth(), frame->GetHeight(), psnr});
    return true;
  }
  bool OnCursor(int32_t, ICursorFrame*) override { return false; }
  bool OnRemoteStream(int32_t, IRecvStreamData*) override { return false; }
  bool OnRemoteStreamCursor(int32_t, IRecvCursorInfo*) override { return false; }
  bool OnEncodedFrame(int32_t, IVideoEncodedFrame* frame) override {
    std::lock_guard lock(mutex);
    encoded.insert(encoded.end(), frame->GetData(), frame->GetData() + frame->GetDataSize());
    ++units;
    return true;
  }
  void OnEvent(uint32_t id, int size, const void* data) override {
    std::vector<int32_t> payload(static_cast<size_t>(size) / 4);
    if (size > 0) std::memcpy(payload.data(), data, payload.size() * 4);
    std::lock_guard lock(mutex);
    events.emplace_back(id, payload);
  }

  // A copy of a member, read under the lock.
  template <typename T>
  T Get(T EngineSinks::*member) {
    std::lock_guard lock(mutex);
    return this->*member;
  }
  size_t Decoded() {
    std::lock_guard lock(mutex);
    return decoded.size();
  }
  size_t Events(uint32_t id) {
    std::lock_guard lock(mutex);
    return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.first == id; });
  }

  std::mutex mutex;
  IVideoEngine* to = nullptr;
  int lossPercent = 0;
  int dropped = 0;
  std::vector<std::vector<uint8_t>> rtp, rtcp;
  std::vector<uint8_t> encoded;  // the access units of OnEncodedFrame, one after the other
  int units = 0;
  int markers = 0;
  std::vector<Picture> decoded;
  std::vector<std::pair<uint32_t, std::vector<int32_t>>> events;
  std::function<double(EngineFrame*)> judge;

 private:
  uint32_t m_random = 7;
};

}  // namespace zrtc::test
