#include "marl/video/stream/face_focus_filter_stream.h"

#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/video/stream/roi_crop_api.h"

namespace marl::business::talk::media::video {

namespace {

using marl::video::FocusMode;

constexpr double kLargeFace = 0.25;
constexpr double kPortraitAspect = 0.75;

}  // namespace

FaceFocusFilterStream::FaceFocusFilterStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager)
    : VideoStream(streamNodeId, std::move(frameManager), VideoStreamType::FaceFocusFilter),
      m_roiCropApi(std::make_shared<RoiCropApi>(streamNodeId)) {}

FaceFocusFilterStream::~FaceFocusFilterStream() = default;

void FaceFocusFilterStream::SetSubscribeInfo(const std::pair<int, int>& size) {
  m_subscribeSize.store((static_cast<uint64_t>(static_cast<uint32_t>(size.first)) << 32) |
                        static_cast<uint32_t>(size.second));
  m_logger->Info("FaceFocusFilterStream::SetSubscribeInfo streamNodeId = {} width = {} height = {}", m_streamNodeId,
                 size.first, size.second);
}

std::pair<int, int> FaceFocusFilterStream::GetSubscribeInfo() const {
  const uint64_t packed = m_subscribeSize.load();
  return {static_cast<int>(static_cast<uint32_t>(packed >> 32)), static_cast<int>(static_cast<uint32_t>(packed))};
}

void FaceFocusFilterStream::SetCurrentLayout(int layout) {
  m_currentLayout.store(layout);
  m_logger->Info("FaceFocusFilterStream::SetCurrentLayout streamNodeId = {} layout = {}", m_streamNodeId, layout);
}

void FaceFocusFilterStream::SetFaceFocusEnable(bool enable) {
  m_faceFocusEnable.store(enable);
  m_logger->Info("FaceFocusFilterStream::SetFaceFocusEnable streamNodeId = {} enable = {}", m_streamNodeId, enable);
}

void FaceFocusFilterStream::SetSelected(bool isSelect) {
  m_selected.store(isSelect);
  m_logger->Info("FaceFocusFilterStream::SetSelected streamNodeId = {} isSelect = {}", m_streamNodeId, isSelect);
}

void FaceFocusFilterStream::VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) {
  TraceVideoFrame(preStreamNodeId, frame, {});
  if (frame.frameType == marl::video::FrameType::HardwareBuffer) {
    DeliveryVideoFrame(frame);
    return;
  }
  marl::video::VideoFrame copy = frame;
  const auto [subscribeWidth, subscribeHeight] = GetSubscribeInfo();
  const int layout = m_currentLayout.load();
  const bool selected = m_selected.load();
  const bool faceFocus = m_faceFocusEnable.load();

  // The gray picture is sent at the subscribed size; its pixels are the
  // effects' to scale.
  if (copy.mask.hasValidInfo && copy.mask.data != 0 && copy.mask.dataLen > 0 && subscribeWidth > 0 &&
      subscribeHeight > 0 && subscribeHeight < copy.gray.height && subscribeWidth < copy.gray.width) {
    copy.gray.width = subscribeWidth;
    copy.gray.height = subscribeHeight;
    copy.gray.stride = subscribeWidth;
    copy.gray.dataLen = subscribeWidth * subscribeHeight;
  }

  const marl::video::ScreenRect full{0, 0, copy.width, copy.height};
  if (subscribeWidth <= 0 || subscribeHeight <= 0) {
    copy.renderRect = full;
    DeliveryVideoFrame(copy);
    return;
  }
  const bool landscape = copy.width > copy.height;
  std::vector<FocusRoi> faces;
  faces.reserve(copy.faceInfos.size());
  for (const auto& info : copy.faceInfos) {
    const FocusRoi roi{info.faceRoi.left, info.faceRoi.top, Extent(info.faceRoi.left, info.faceRoi.right),
                       Extent(info.faceRoi.top, info.faceRoi.bottom), info.faceId, 0, 0};
    if (landscape ? roi.height > kLargeFace * copy.height : roi.width > kLargeFace * copy.width) faces.push_back(roi);
  }
  if ((copy.flags & 1) != 0) {
    copy.focusMode = FocusMode::Camera;
    copy.renderRect = full;
    DeliveryVideoFrame(copy);
    return;
  }

  const bool portrait = copy.height > 0 && static_cast<double>(copy.width) / copy.height <= kPortraitAspect;
  // Structured bindings captured by name: clang before 16 cannot capture them implicitly.
  auto focus = [&, subscribeWidth = subscribeWidth, subscribeHeight = subscribeHeight](bool square, FocusMode mode) {
    FocusRoi face;
    FocusRoi display;
    {
      std::lock_guard<std::mutex> lock(m_cropMutex);
      m_roiCropApi->CalcuFocusRoi(copy, subscribeWidth, subscribeHeight, faces, face, display, square);
    }
    if (display.width > 0 && display.height > 0) {
      copy.renderRect = {display.x, display.y, display.x + display.width, display.y + display.height};
    } else {
      copy.renderRect = full;
    }
    copy.focusMode = mode;
  };
  const bool localPlay = (layout == 1 || layout == 5) && !selected;
  const bool cropLayout = layout == 2 || layout == 7 || ((layout == 1 || layout == 5) && selected);
  copy.renderRect = full;
  if (localPlay) {
    if (portrait) {
      if (!m_roiCropApi) {
        copy.focusMode = FocusMode::None;
      } else {
        focus(true, FocusMode::Square);
      }
    }
  } else if (cropLayout) {
    if (!m_roiCropApi) {
      copy.focusMode = FocusMode::None;
    } else if (faceFocus) {
      focus(false, FocusMode::FaceFocus);
    } else if (portrait) {
      focus(true, FocusMode::Square);
    }
  }
  DeliveryVideoFrame(copy);
}

}  // namespace marl::business::talk::media::video
