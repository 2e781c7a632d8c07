#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "marl/base/threading/signal.h"
#include "marl/video/stream/face_detect_filter_stream.h"
#include "marl/video/stream/face_focus_filter_stream.h"
#include "marl/video/stream/frame_layout_filter_stream.h"
#include "marl/video/stream/video_stream.h"
#include "marl/video/video_capture_types.h"

namespace videoefx {
class IMaskToGray;
}

namespace marl::business::talk::media::video {

class EfxVideoFrameManager;
class VideoEfxFrameHandle;

// Passes frames on unchanged; the manager listens to its size signal.
class RotateFilterStream final : public VideoStream {
 public:
  using SizeSignal = marl::base::threading::Signal<void(int, int, marl::video::RotationMode)>;
  std::shared_ptr<SizeSignal> onRotateStreamSizeChanged = std::make_shared<SizeSignal>();

  RotateFilterStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager);
  void VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) override;
};

// Lets the effect plug-in turn a frame's background mask into its gray
// picture ("video.gray.naface" switches the conversion off).
class MaskToGrayFilterStream final : public VideoStream {
 public:
  MaskToGrayFilterStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager);
  void SetMaskToGray(std::shared_ptr<videoefx::IMaskToGray> maskToGray);
  void VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) override;

 private:
  std::mutex m_processorMutex;
  std::shared_ptr<videoefx::IMaskToGray> m_maskToGray;
  bool m_grayNaface = false;
};

// The effects node of a camera chain: frames go through its effect group's
// module and come back, processed, on an effect thread, from where they go on
// to the next streams. Hardware-buffer frames bypass the effects. Own it by
// std::shared_ptr.
class EfxFilterStream final : public VideoStream {
 public:
  EfxFilterStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager,
                  std::shared_ptr<EfxVideoFrameManager> efxFrameManager, std::string groupName);
  void StartVideoStream() override;
  void StopVideoStream() override;
  void VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) override;
  const std::string& GetGroupName() const { return m_groupName; }
  int SetEffectConfig(const std::string& effectName, const std::string& config);
  int StartEffect(const std::string& effectName);
  void StopEffect(const std::string& effectName);
  int SetParam(const std::string& effectName, const std::string& param);
  int IsEffectStart(const std::string& effectName);

 private:
  const std::string m_groupName;
  std::shared_ptr<VideoEfxFrameHandle> m_handle;
  std::shared_ptr<EfxVideoFrameManager> m_efxFrameManager;
};

}  // namespace marl::business::talk::media::video
