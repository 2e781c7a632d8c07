/*
 * Decides where a stream's crop rectangle sits around a face and when it may move.
 * DetFinalCropedRoi validates its input, asks NeedChangeCropROI whether the old crop still serves,
 * and either reuses it or has CalcuCropField place a new one. The last crop, face and display size
 * are remembered between calls, and two counters delay moves so that brief changes do not make the
 * picture jump. DetResChanged should see a new source size before the next crop is requested,
 * since it rescales that remembered state.
 */
#include "marl/video/stream/roi_crop.h"

#include <cmath>

#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::video {

namespace {

// Number of checks that are held back before a move: the counters run from 0 to 12, and the check
// that finds 12 triggers it.
constexpr int kMoveAfter = 12;

// Cuts toward zero and saturates, because casting an out-of-range double to int32_t is undefined.
// The negated comparisons also catch NaN, which becomes INT32_MIN.
int32_t Truncate(double value) {
  if (!(value > -2147483648.0)) return INT32_MIN;
  if (!(value < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace

RoiCrop::RoiCrop(int streamNodeId)
    : m_streamNodeId(streamNodeId), m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video.face_focus")) {}

bool RoiCrop::DetResChanged(int width, int height) {
  m_logger->Debug("DetResChanged streamNodeId {} frame_info.width={}, frame_info.height={} last_w={} last_h={}",
                  m_streamNodeId, width, height, m_cropRoi.width, m_cropRoi.height);
  if (width == m_lastSrcWidth && height == m_lastSrcHeight) return false;
  // On the first call the last size is 0, which would divide by zero; the plain size serves as the
  // factor instead and does no harm, as the rectangles are still all zero.
  double rw = m_lastSrcWidth != 0 ? static_cast<double>(width) / m_lastSrcWidth : width;
  double rh = m_lastSrcHeight != 0 ? static_cast<double>(height) / m_lastSrcHeight : height;
  // Compares the aspect ratios by cross-multiplying in 64 bits, free of rounding and overflow.
  // From 640x480 to 1280x960 both products are 614400, so the state is scaled by 2. To 1280x720
  // they are 614400 and 460800, so the rectangles are zeroed and the full counter lets the next
  // face outside the empty crop place a new one at once.
  if (static_cast<int64_t>(width) * m_lastSrcHeight != static_cast<int64_t>(m_lastSrcWidth) * height) {
    m_outsideCount = kMoveAfter;
    rw = 0;
    rh = 0;
  }
  for (FocusRoi* roi : {&m_cropRoi, &m_lastInputRoi}) {
    roi->x = Truncate(roi->x * rw);
    roi->width = Truncate(roi->width * rw);
    roi->y = Truncate(roi->y * rh);
    roi->height = Truncate(roi->height * rh);
  }
  m_logger->Info("DetResChanged streamNodeId {} ratio_w={}, ratio_w={} last_w={} last_h={}", m_streamNodeId, rw, rh,
                 m_cropRoi.width, m_cropRoi.height);
  m_lastSrcWidth = width;
  m_lastSrcHeight = height;
  return true;
}

bool RoiCrop::CheckYU12FrameInfoValid(int width, int height) const {
  if (width > 0 && height > 0) return true;
  m_logger->Info("CheckYU12FrameInfoValid streamNodeId {} width={}, height={}", m_streamNodeId, width, height);
  return false;
}

bool RoiCrop::CheckROIInfoValid(int srcWidth, int srcHeight, FocusRoi& roi) const {
  if (roi.x < 0 || roi.y < 0) {
    m_logger->Info("CheckROIInfoValid streamNodeId {} x={}, y={}", m_streamNodeId, roi.x, roi.y);
    return false;
  }
  if (roi.width <= 0 || roi.height <= 0 || roi.x >= srcWidth || roi.y >= srcHeight) {
    m_logger->Info("CheckROIInfoValid streamNodeId {} width={}, height={}", m_streamNodeId, roi.width, roi.height);
    return false;
  }
  // Summed in 64 bits, since x + width may exceed int32. With x = 600, width = 100 and a source
  // 640 wide, the width becomes 40; the start was checked above, so at least one pixel remains.
  const int64_t right = static_cast<int64_t>(roi.x) + roi.width;
  const int64_t bottom = static_cast<int64_t>(roi.y) + roi.height;
  if (right > srcWidth || bottom > srcHeight) {
    // Clipped to the edge the rectangle crosses, so that it stays inside.
    if (right > srcWidth) roi.width = srcWidth - roi.x;
    if (bottom > srcHeight) roi.height = srcHeight - roi.y;
    m_logger->Info("CheckROIInfoValid streamNodeId {} right={}, img_wid={} bottom={} img_hei={}", m_streamNodeId,
                   right, srcWidth, bottom, srcHeight);
  }
  return true;
}

// Counts one shrunken check and returns true on the one that finds the counter full, which also
// resets it. The tag serves the log line: 3 means held back, 2 means move.
bool RoiCrop::ShrinkPath(int& tag) {
  const int n = m_shrinkCount;
  if (n < kMoveAfter) {
    ++m_shrinkCount;
    tag = 3;
    return false;
  }
  m_shrinkCount = 0;
  tag = 2;
  return true;
}

bool RoiCrop::NeedChangeCropROI(const FocusRoi& roi) {
  int tag = 0;
  bool result = false;
  // The comparison is strict: after a face 200 wide, a width of 100 does not count as shrunk but
  // 99 does.
  const bool widthShrank = m_lastInputRoi.width * 0.5 > roi.width;
  const bool heightShrank = m_lastInputRoi.height * 0.5 > roi.height;
  if (widthShrank) {
    result = ShrinkPath(tag);
  } else {
    // The tolerated area is the crop widened by 10% of its width and 20% of its height on each
    // side. A crop at (100, 100) of 200x100 gives left 80, top 80, right 320 and bottom 220, and a
    // face touching one of these edges counts as outside.
    const double gx = 0.1 * m_cropRoi.width;
    const double gy = 0.2 * m_cropRoi.height;
    const int64_t left = Truncate(m_cropRoi.x - gx);
    const int64_t top = Truncate(m_cropRoi.y - gy);
    const int64_t right = left + Truncate(m_cropRoi.width + 2 * gx);
    const int64_t bottom = top + Truncate(m_cropRoi.height + 2 * gy);
    const bool inside = roi.x > left && roi.y > top && static_cast<int64_t>(roi.x) + roi.width < right &&
                        static_cast<int64_t>(roi.y) + roi.height < bottom;
    if (inside && !heightShrank) {
      // A face inside the margin clears both counters, so a short excursion leaves no count
      // behind.
      m_shrinkCount = 0;
      m_outsideCount = 0;
      tag = 1;
    } else if (heightShrank) {
      result = ShrinkPath(tag);
    } else if (m_outsideCount < kMoveAfter) {
      ++m_outsideCount;
      tag = 5;
    } else {
      m_outsideCount = 0;
      tag = 4;
      result = true;
    }
  }
  if (result) {
    m_logger->Info(" NeedChangeCropROI streamNodeId {} res={} tag= {}", m_streamNodeId, result, tag);
  } else {
    m_logger->Debug(" NeedChangeCropROI streamNodeId {} res={} tag= {}", m_streamNodeId, result, tag);
  }
  return result;
}

// Requires positive source and display sizes, which DetFinalCropedRoi checks, because both heights
// are divisors. Writes just the position and size of `out`.
void RoiCrop::CalcuCropField(int srcWidth, int srcHeight, const FocusRoi& roi, int dispW, int dispH, FocusRoi& out,
                             bool square) {
  m_logger->Info(
      "CalcuCropField  streamNodeId {} roi_x={} roi_y={} roi_w= {} roi_h={} disp_wid={} disp_hei={} "
      "src_img.width={} src_img.height={}",
      m_streamNodeId, roi.x, roi.y, roi.width, roi.height, dispW, dispH, srcWidth, srcHeight);
  const double w = srcWidth;
  const double h = srcHeight;
  double cropW = w;
  double cropH = w;
  if (!square) {
    // Takes the largest rectangle of the display's shape that fits the source. For a 1280x720
    // source and a 360x640 display the aspect is 0.5625, below 1.78, so the crop is 405x720.
    const double aspect = static_cast<double>(dispW) / dispH;
    if (aspect >= w / h) {
      cropW = w;
      cropH = w / aspect;
    } else {
      cropW = aspect * h;
      cropH = h;
    }
  }
  double cx = roi.x + roi.width * 0.5;
  const double hw = cropW * 0.5;
  if (cx - hw < 0 || cx + hw > w) {
    const double before = cx - hw;
    const double after = cx + hw - w;
    // Shifts by the smaller overshoot, which belongs to the edge being crossed. With a 405 wide
    // crop in 1280 and cx = 1200, the values are 997.5 and 122.5; cx becomes 1077.5 and the crop
    // ends exactly at 1280.
    cx -= std::fabs(before) < std::fabs(after) ? before : after;
  }
  const double cy = roi.y + roi.height * 0.5;
  const double hh = cropH * 0.5;
  double top = cy - hh;
  if (top < 0 || cy + hh > h) {
    const double after = cy + hh - h;
    const double shift = std::fabs(top) < std::fabs(after) ? top : after;
    top = cy - shift - hh;
  }
  out.x = Truncate(cx - hw);
  out.y = Truncate(top);
  out.width = Truncate(cropW);
  out.height = Truncate(cropH);
}

int RoiCrop::DetFinalCropedRoi(int srcWidth, int srcHeight, FocusRoi& roi, int dispW, int dispH, FocusRoi& out,
                               bool square) {
  if (!CheckYU12FrameInfoValid(srcWidth, srcHeight) || !CheckROIInfoValid(srcWidth, srcHeight, roi) || dispW <= 0 ||
      dispH <= 0) {
    m_logger->Info("DetFinalCropedRoi Invalid 2 frame or roi! streamNodeId {} ", m_streamNodeId);
    return -1;
  }
  // The first call adopts the display size as the last one, so it is not taken for a display
  // change.
  if (m_lastDispWidth == 0) m_lastDispWidth = dispW;
  if (m_lastDispHeight == 0) m_lastDispHeight = dispH;
  // A changed display size forces a new crop and, by short-circuit, leaves the move counters
  // untouched.
  if (dispW == m_lastDispWidth && dispH == m_lastDispHeight && !NeedChangeCropROI(roi)) {
    out = m_cropRoi;
  } else {
    CalcuCropField(srcWidth, srcHeight, roi, dispW, dispH, out, square);
  }
  m_cropRoi = out;
  m_lastDispWidth = dispW;
  m_lastDispHeight = dispH;
  m_lastInputRoi = roi;
  if (CheckROIInfoValid(srcWidth, srcHeight, out)) {
    if (m_logCount.fetch_add(1) % 300 == 0) {
      m_logger->Info("DetFinalCropedRoi  streamNodeId {} roi_x={} roi_y={} roi_w= {} roi_h={}", m_streamNodeId, out.x,
                     out.y, out.width, out.height);
    }
    return 0;
  }
  m_logger->Info("DetFinalCropedRoi Invalid 1 frame or roi! streamNodeId {} ", m_streamNodeId);
  return -1;
}

}  // namespace marl::business::talk::media::video
