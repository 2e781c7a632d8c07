#include "zxcapture/video_capture_types.h"

#include <algorithm>
#include <cstring>

namespace zrtc::zxcapture {

namespace {

int32_t ValidRectCount(int32_t count) { return std::clamp(count, 0, DirtyRegion::kMaxRects); }

}  // namespace

DirtyRegion::DirtyRegion(const DirtyRegion& other) : count(other.count) {
  std::copy_n(other.rects, ValidRectCount(other.count), rects);
}

DirtyRegion& DirtyRegion::operator=(const DirtyRegion& other) {
  if (this != &other) {
    std::copy_n(other.rects, ValidRectCount(other.count), rects);
    count = other.count;
  }
  return *this;
}

void DirtyRegion::AddRect(const DirtyRect& rect) {
  if (rect.IsEmpty() || count >= kMaxRects || count < 0) {
    return;
  }
  rects[count++] = rect;
}

void DirtyRegion::AddRegion(const DirtyRegion& other) {
  if (count < 0 || other.count < 0 || count + other.count > kMaxRects || other.count >= kMaxRects) {
    return;
  }
  std::copy_n(other.rects, other.count, rects + count);
  count += other.count;
}

bool DirtyRegion::Equals(const DirtyRegion& other) const {
  if (count != other.count) {
    return false;
  }
  const int32_t n = ValidRectCount(count);
  return std::equal(rects, rects + n, other.rects);
}

void DirtyRegion::clear() {
  std::fill_n(rects, ValidRectCount(count), DirtyRect());
  count = 0;
}

VideoCaptureString::VideoCaptureString(const char* text, int32_t len) { Set(text, len); }

VideoCaptureString::VideoCaptureString(const VideoCaptureString& other) { *this = other; }

VideoCaptureString& VideoCaptureString::operator=(const VideoCaptureString& other) {
  if (this != &other) {
    Set(other.data, other.length);
  }
  return *this;
}

void VideoCaptureString::Set(const char* text, int32_t len) {
  std::memset(data, 0, sizeof(data));
  length = 0;
  if (text != nullptr && len > 0) {
    length = std::min(len, kMaxLength);
    std::memcpy(data, text, length);
  }
}

VideoCameraDeviceDescriptor::VideoCameraDeviceDescriptor(const char* id, int32_t idLength, const char* name,
                                                         int32_t nameLength) {
  if (id != nullptr && idLength > 0) {
    deviceId.Set(id, idLength);
  }
  if (name != nullptr && nameLength > 0) {
    deviceName.Set(name, nameLength);
  }
}

VideoScreenCaptureParam::VideoScreenCaptureParam(const VideoScreenCaptureParam& other) { *this = other; }

VideoScreenCaptureParam& VideoScreenCaptureParam::operator=(const VideoScreenCaptureParam& other) {
  if (this == &other) {
    return *this;
  }
  target = other.target;
  coverImageFile = other.coverImageFile;
  cursorSplit = other.cursorSplit;
  filterWindow = other.filterWindow;
  monitorFilterSelfProcess = other.monitorFilterSelfProcess;
  singleWindowShare = other.singleWindowShare;
  whiteBoard = other.whiteBoard;
  std::fill_n(handles, kMaxHandles, 0);
  std::copy_n(other.handles, std::clamp(other.handleCount, 0, kMaxHandles), handles);
  handleCount = other.handleCount;
  detectFrameRate = other.detectFrameRate;
  reservedFlag = other.reservedFlag;
  detectDirtyRegion = other.detectDirtyRegion;
  reservedValue = other.reservedValue;
  delayEnable = other.delayEnable;
  cursorFps = other.cursorFps;
  return *this;
}

}  // namespace zrtc::zxcapture
