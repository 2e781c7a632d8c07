#pragma once

// The nameplate session of one talk: its face-detect and nameplate-cutter
// objects from the plug-ins (absent without them) and the regions of
// interest it last kept. Calls may come from several frame threads.

#include <memory>
#include <mutex>
#include <vector>

#include "marl/video/frame/frame_block.h"
#include "marl/video/video_frame_types.h"
#include "videoefx/plugin_abi.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video_ai {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // With `useFrameFaces` set or `detect` clear the frame's own face infos
  // become the regions of interest; otherwise the face-detect object runs on
  // the frame (nothing without one).
  void FaceDetect(const marl::video::VideoFrame& frame, bool useFrameFaces, bool detect);
  // A copy of `frame`; unless `keepFaces`, its face infos are the rectangles
  // of the frame's regions of interest.
  marl::video::VideoFrame SetFaceInfo(const marl::video::VideoFrame& frame, bool keepFaces);

  bool HasFaceDetect() const { return m_faceDetect != nullptr; }

 private:
  std::shared_ptr<marl::base::log::Logger> m_logger;
  EfxAiFaceDetect* m_faceDetect = nullptr;
  EfxAiEPlateCutter* m_ePlateCutter = nullptr;
  std::mutex m_mutex;
  std::vector<marl::business::talk::media::video::RoiEntry> m_rois;
};

}  // namespace marl::business::talk::media::video_ai
