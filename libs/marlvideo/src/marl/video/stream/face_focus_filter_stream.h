#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "marl/video/stream/video_stream.h"

namespace marl::business::talk::media::video {

class RoiCropApi;

// Face focus for one subscriber: writes into each frame the part the far end
// should show (`renderRect`) and why (`focusMode`); the pixels pass
// untouched. The setters run on the logic executor while frames flow on the
// delivery thread: each frame sees every setting whole, a mix of old and new
// ones while they change.
class FaceFocusFilterStream final : public VideoStream {
 public:
  FaceFocusFilterStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager);
  ~FaceFocusFilterStream() override;

  void SetSubscribeInfo(const std::pair<int, int>& size);
  void SetCurrentLayout(int layout);
  void SetFaceFocusEnable(bool enable);
  void SetSelected(bool isSelect);
  bool IsFaceFocusEnable() const { return m_faceFocusEnable.load(); }
  bool IsSelected() const { return m_selected.load(); }
  int GetCurrentLayout() const { return m_currentLayout.load(); }
  std::pair<int, int> GetSubscribeInfo() const;

  void VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) override;

 private:
  std::atomic<bool> m_selected{false};
  std::atomic<bool> m_faceFocusEnable{false};
  std::atomic<int> m_currentLayout{0};
  // Width in the high half, height in the low half: the two change together.
  std::atomic<uint64_t> m_subscribeSize{0};
  // The crop state follows one frame after the other.
  std::mutex m_cropMutex;
  std::shared_ptr<RoiCropApi> m_roiCropApi;
};

}  // namespace marl::business::talk::media::video
