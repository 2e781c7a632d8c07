#pragma once

#include <memory>
#include <vector>

#include "marl/video/stream/focus_roi.h"
#include "marl/video/video_frame_types.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

class RoiCrop;

// Face focus of one stream: picks the face to show, holds it through short
// face-less stretches, and moves the shown rectangle toward the crop a few
// pixels every second frame, keeping the display's aspect ratio (a square for
// portrait frames). Used from one frame thread at a time; no locks.
class RoiCropApi : public std::enable_shared_from_this<RoiCropApi> {
 public:
  explicit RoiCropApi(int streamNodeId);
  ~RoiCropApi();

  // One frame (only its size is read) shown at dispW x dispH. `selected` is
  // written when a face was chosen, `display` (inside the frame) whenever the
  // crop exists. Faces are clipped to the frame first; empty ones are
  // dropped. Always 0.
  int CalcuFocusRoi(const marl::video::VideoFrame& frame, int dispW, int dispH, const std::vector<FocusRoi>& rois,
                    FocusRoi& selected, FocusRoi& display, bool square);
  // CalcuFocusRoi for the face-focus crop (mode 0) or the portrait fit
  // (mode 1, a square).
  int DoRoiCrop(const marl::video::VideoFrame& frame, int dispW, int dispH, const std::vector<FocusRoi>& rois,
                FocusRoi& selected, FocusRoi& crop, int mode) {
    return CalcuFocusRoi(frame, dispW, dispH, rois, selected, crop, mode == 1);
  }
  // 0 when a face was selected into `sel`, -1 otherwise (`sel` then holds the
  // held face or the whole frame).
  int DetCropRoi(const marl::video::VideoFrame& frame, const std::vector<FocusRoi>& rois, FocusRoi& sel);
  // Smooths `display` in place toward the target it holds; -1 after a step.
  int CalcuDspRoi(const marl::video::VideoFrame& frame, FocusRoi& display, int dispW, int dispH);

  std::shared_ptr<RoiCrop> GetRoiCrop() const { return m_roiCrop; }

 private:
  void Adopt(int width, int height, const FocusRoi& target);

  std::shared_ptr<RoiCrop> m_roiCrop;
  FocusRoi m_lastSelectedRoi;
  FocusRoi m_lastDisplayRoi;
  int m_noFaceCount = 125;
  int m_lastFrameWidth = 0;
  int m_lastFrameHeight = 0;
  const int m_holdLimit = 1;
  int m_holdCount = 0;
  const int m_sizeStep = 7;
  const int m_moveStep = 7;
  const int m_streamNodeId;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::video
