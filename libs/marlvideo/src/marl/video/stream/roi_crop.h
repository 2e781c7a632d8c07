#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "marl/video/stream/focus_roi.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

// The crop rectangle of one stream's face focus: where it sits around the
// selected face, when it must move, and how it follows a resolution change.
// Used from one frame thread at a time; no locks.
class RoiCrop : public std::enable_shared_from_this<RoiCrop> {
 public:
  explicit RoiCrop(int streamNodeId);

  // Places the crop for `roi` (clipped to the source in place) shown at
  // dispW x dispH. 0 with `out` inside the source, -1 for an invalid source,
  // face or display size (`out` untouched) or a crop that cannot be shown.
  int DetFinalCropedRoi(int srcWidth, int srcHeight, FocusRoi& roi, int dispW, int dispH, FocusRoi& out, bool square);
  // Rescales the crop state to a new source size (zeroes it when the aspect
  // ratio changed); true when the size changed.
  bool DetResChanged(int width, int height);
  // Whether the crop must move for `roi`: after 13 checks in a row with the
  // face shrunk below half or outside the crop's margin.
  bool NeedChangeCropROI(const FocusRoi& roi);
  void CalcuCropField(int srcWidth, int srcHeight, const FocusRoi& roi, int dispW, int dispH, FocusRoi& out,
                      bool square);
  bool CheckYU12FrameInfoValid(int width, int height) const;
  // Clips `roi` to the source; false when it starts outside or is empty.
  bool CheckROIInfoValid(int srcWidth, int srcHeight, FocusRoi& roi) const;

  const FocusRoi& CropRoi() const { return m_cropRoi; }

 private:
  bool ShrinkPath(int& tag);

  int m_lastSrcWidth = 0;
  int m_lastSrcHeight = 0;
  FocusRoi m_cropRoi;
  FocusRoi m_lastInputRoi;
  int m_lastDispWidth = 0;
  int m_lastDispHeight = 0;
  int m_shrinkCount = 0;
  int m_outsideCount = 12;
  const int m_streamNodeId;
  std::atomic<uint64_t> m_logCount{0};
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::video
