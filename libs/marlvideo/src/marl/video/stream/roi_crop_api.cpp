/*
 * Turns the faces found in a frame into the rectangle to display, moving it gradually from frame
 * to frame. CalcuFocusRoi clips the faces, DetCropRoi picks one or falls back to an earlier
 * choice, RoiCrop places the crop around it, and CalcuDspRoi limits how far the shown rectangle
 * travels toward that crop. Selection, last shown rectangle and hold counters persist between
 * calls, so a stream's frames have to go through one instance in order.
 */
#include "marl/video/stream/roi_crop_api.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "marl/base/log/log_manager.h"
#include "marl/video/stream/roi_crop.h"

namespace marl::business::talk::media::video {

namespace {

// Frames without a face that keep the last selection: the counter is compared before its
// increment, so the 125th such frame is the first to show the whole picture.
constexpr int kNoFaceHold = 124;

// w / h, NaN for 0 / 0 and an infinity for a zero height, as the aspect
// comparison expects.
double Ratio(int w, int h) {
  if (h == 0) return w == 0 ? std::numeric_limits<double>::quiet_NaN() : std::copysign(HUGE_VAL, w);
  return static_cast<double>(w) / h;
}

int32_t Truncate(double value) {
  if (!(value > -2147483648.0)) return INT32_MIN;
  if (!(value < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(value);
}

// Compares position and size alone; FocusRoi's own == would also compare the face id, timestamp
// and score.
bool SameRect(const FocusRoi& a, const FocusRoi& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

RoiCropApi::RoiCropApi(int streamNodeId)
    : m_streamNodeId(streamNodeId), m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video.face_focus")) {
  m_logger->Info("create roi crop api, streamNodeId {}", m_streamNodeId);
  m_roiCrop = std::make_shared<RoiCrop>(streamNodeId);
}

RoiCropApi::~RoiCropApi() { m_logger->Info("destory api streamNodeId {}", m_streamNodeId); }

int RoiCropApi::CalcuFocusRoi(const marl::video::VideoFrame& frame, int dispW, int dispH,
                              const std::vector<FocusRoi>& rois, FocusRoi& selected, FocusRoi& display, bool square) {
  const std::shared_ptr<RoiCrop> crop = m_roiCrop;
  std::vector<FocusRoi> inside;
  inside.reserve(rois.size());
  // Iterates by value so that clipping leaves the caller's list alone. Faces entirely outside the
  // frame are dropped.
  for (FocusRoi roi : rois) {
    if (ClipToFrame(roi, frame.width, frame.height)) inside.push_back(roi);
  }
  FocusRoi sel;
  // On -1 the caller's `selected` keeps its value, yet `sel` is still used below: DetCropRoi has
  // filled it with the held selection or the whole frame.
  if (DetCropRoi(frame, inside, sel) != -1) selected = sel;
  if (crop) {
    crop->DetFinalCropedRoi(frame.width, frame.height, sel, dispW, dispH, display, square);
    CalcuDspRoi(frame, display, dispW, dispH);
  }
  return 0;
}

int RoiCropApi::DetCropRoi(const marl::video::VideoFrame& frame, const std::vector<FocusRoi>& rois, FocusRoi& sel) {
  if (!m_roiCrop) return -1;
  const int width = frame.width;
  const int height = frame.height;
  // This must come before the selection is read: a new source size makes the old face coordinates
  // meaningless, so the whole frame takes their place.
  if (m_roiCrop->DetResChanged(width, height)) m_lastSelectedRoi = FocusRoi{0, 0, width, height};
  sel.x = m_lastSelectedRoi.x;
  sel.y = m_lastSelectedRoi.y;
  sel.width = m_lastSelectedRoi.width;
  sel.height = m_lastSelectedRoi.height;
  if (rois.empty()) {
    const int n = m_noFaceCount;
    // Stops at INT_MAX, because a long faceless stream would otherwise overflow the counter.
    if (m_noFaceCount < INT_MAX) ++m_noFaceCount;
    if (n >= kNoFaceHold) {
      m_logger->Debug("DetCropRoi streamNodeId {} crop_roi.rect_width {} crop_roi.rect_height {}", m_streamNodeId,
                      sel.width, sel.height);
      sel.x = 0;
      sel.y = 0;
      sel.width = width;
      sel.height = height;
    }
    if (sel.width == 0 || sel.height == 0) {
      sel.width = width;
      sel.height = height;
      m_logger->Info("DetCropRoi streamNodeId {} crop_roi.rect_width {} crop_roi.rect_height {}", m_streamNodeId,
                     sel.width, sel.height);
    }
    return -1;
  }
  m_logger->Debug("DetCropRoi streamNodeId {} roi_count= {}", m_streamNodeId, rois.size());
  int64_t best = 0;
  for (const auto& roi : rois) {
    const int64_t area = static_cast<int64_t>(roi.width) * roi.height;
    // The largest area wins, and the strict comparison keeps the earlier of two equal faces. The
    // product is 64-bit because two int32 sides can overflow.
    if (area > best) {
      best = area;
      sel.x = roi.x;
      sel.y = roi.y;
      sel.width = roi.width;
      sel.height = roi.height;
    }
  }
  m_noFaceCount = 0;
  m_lastSelectedRoi = sel;
  return 0;
}

// Makes the target the new starting point without easing. `display` already holds it, so callers
// return straight away, and the cleared hold count lets the next change begin at once.
void RoiCropApi::Adopt(int width, int height, const FocusRoi& target) {
  m_lastFrameWidth = width;
  m_lastFrameHeight = height;
  m_lastDisplayRoi = target;
  m_holdCount = 0;
}

// Takes the wanted rectangle in `display` and replaces it with the one to show now. Returns 0 when
// the target is adopted or the last rectangle is held, and -1 when an intermediate step was
// computed; here -1 is no error.
int RoiCropApi::CalcuDspRoi(const marl::video::VideoFrame& frame, FocusRoi& display, int dispW, int dispH) {
  const FocusRoi target = display;
  const FocusRoi last = m_lastDisplayRoi;
  const int frameW = frame.width;
  const int frameH = frame.height;
  m_logger->Debug("CalcuDspRoi start. streamNodeId {}  x= {} y={} w={} h={}", m_streamNodeId, target.x, target.y,
                  target.width, target.height);
  // A change of shape cannot be eased with a fixed ratio, so it is taken over directly. Two empty
  // rectangles give NaN, which compares false and falls through to the checks below.
  if (std::fabs(Ratio(target.width, target.height) - Ratio(last.width, last.height)) > 0.01) {
    m_logger->Info("CalcuDspRoi changed scale. streamNodeId {}  x= {} y={} w={} h={}", m_streamNodeId, target.x,
                   target.y, target.width, target.height);
    Adopt(frameW, frameH, target);
    return 0;
  }
  if (frameW != m_lastFrameWidth || frameH != m_lastFrameHeight) {
    m_logger->Info("CalcuDspRoi changed w&h streamNodeId {} w={} h={} last_w={} last_h={}", m_streamNodeId, frameW,
                   frameH, m_lastFrameWidth, m_lastFrameHeight);
    Adopt(frameW, frameH, target);
    return 0;
  }
  // Besides catching an unchanged target, this keeps zero sizes away from the divisions further
  // down.
  if (last.width == 0 || last.height == 0 || target.width == 0 || target.height == 0 || SameRect(target, last)) {
    m_logger->Debug("CalcuDspRoi no changed streamNodeId {}  x= {} y={} w={} h={}", m_streamNodeId, target.x,
                    target.y, target.width, target.height);
    Adopt(frameW, frameH, target);
    return 0;
  }
  if (m_holdCount > 0) {
    // After a step the last rectangle is repeated for m_holdLimit frames. With a limit of 3 the
    // count goes 1, 2, 3, 0 and the fourth frame steps again.
    m_holdCount = m_holdCount == m_holdLimit ? 0 : m_holdCount + 1;
    display = last;
    return 0;
  }
  ++m_holdCount;

  // Source pixels per display pixel, at least 1: a 1920 wide frame on a 960 wide display gives 2,
  // so steps look equally large on screen.
  const double sx = dispW > 0 ? std::max(1.0, static_cast<double>(frameW) / dispW) : 1.0;
  const double sy = dispH > 0 ? std::max(1.0, static_cast<double>(frameH) / dispH) : 1.0;
  const double r = static_cast<double>(target.width) / target.height;
  const double thrY = sy * m_sizeStep;
  // Scaling by r keeps the target's shape: with r = 2, sy = 1 and a size step of 10, the height
  // changes by 10 and the width by 20.
  const double thrX = r * thrY;
  const double stepX = m_sizeStep * sx;
  double x = last.x;
  double y = last.y;
  double w = target.width;
  double h = target.height;
  // Size is eased when both sides are at least one step away; otherwise the target size set above
  // is used as it is.
  if (std::abs(target.height - last.height) >= thrY && std::abs(target.width - last.width) >= thrX) {
    const double gH = static_cast<double>(target.height) / last.height;
    const double gW = static_cast<double>(target.width) / last.width;
    if (gH > 1 || gW > 1) {
      if (r > 1) {
        w = last.width + thrX;
        h = last.height + thrY;
        x = last.x + thrX / 2;
        y = last.y + thrY / 2;
      } else {
        w = last.width + stepX;
        h = last.height + stepX / r;
        x = last.x + stepX / 2;
        y = last.y + (stepX / r) / 2;
      }
    } else if (gH < 1 || gW < 1) {
      const double dW = r > 1 ? thrX : stepX;
      const double dH = r > 1 ? thrY : stepX / r;
      w = last.width - dW;
      h = last.height - dH;
      x = last.x - dW / 2;
      y = last.y - dH / 2;
      if (x < 0) {
        w += x;
        x = 0;
      }
      if (y < 0) {
        h += y;
        y = 0;
      }
    } else {
      w = last.width;
      h = last.height;
    }
  }
  const double mX = sx * m_moveStep;
  const double mY = sy * m_moveStep;
  const double jx = r > 1 ? r * mX / 2 : mY;
  const double jy = r > 1 ? mX : mY / r / 2;
  // Closer than one step, the position snaps to the target, so it cannot oscillate around it. With
  // mX = 5, going from 100 to 103 lands on 103.
  if (mX > std::abs(target.x - last.x)) {
    x = target.x;
  } else {
    x += target.x > last.x ? jx : -jx;
  }
  if (mY > std::abs(target.y - last.y)) {
    y = target.y;
  } else {
    y += target.y > last.y ? jy : -jy;
  }
  // The part beyond the left or top edge is cut off the size before the position is clamped: x =
  // -4 with w = 100 becomes x = 0 with w = 96.
  if (x < 0) w += x;
  if (y < 0) h += y;
  x = std::max(0.0, x);
  y = std::max(0.0, y);
  // The right and bottom edges stay inside too: the rectangle slides back
  // rather than shrinks, which keeps its aspect ratio.
  if (x + w > frameW) x = std::max(0.0, frameW - w);
  if (y + h > frameH) y = std::max(0.0, frameH - h);
  // Matters when the rectangle is larger than the frame: a width of 1300 in a 1280 frame gives x =
  // 0 and w = 1280.
  w = std::min(w, frameW - x);
  h = std::min(h, frameH - y);
  display = target;
  display.x = Truncate(x);
  display.y = Truncate(y);
  display.width = Truncate(w);
  display.height = Truncate(h);
  // Stores the truncated rectangle actually shown, so the next step starts from there.
  m_lastDisplayRoi = display;
  return -1;
}

}  // namespace marl::business::talk::media::video
