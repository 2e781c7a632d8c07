#pragma once

// Value types of the capture module's exported contract. Layouts, field order
// and widths are shared with the video library: do not reorder.

#include <cstdint>

#include "zxcapture/capturemodule_export.h"

namespace zrtc::zxcapture {

// Left, right, top, bottom (not the usual left, top, right, bottom); right and
// bottom are exclusive.
struct CAPTUREMODULE_EXPORT ScreenRect {
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;

  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  void SetWidth(int32_t w) { right = left + w; }
  void SetHeight(int32_t h) { bottom = top + h; }
  bool IsEmpty() const { return left >= right || top >= bottom; }
  bool Equals(const ScreenRect& o) const {
    return left == o.left && right == o.right && top == o.top && bottom == o.bottom;
  }
  bool operator==(const ScreenRect& o) const { return Equals(o); }
  bool operator!=(const ScreenRect& o) const { return !Equals(o); }
  void Clear() { left = right = top = bottom = 0; }
};

struct CAPTUREMODULE_EXPORT DirtyRect {
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;

  bool IsEmpty() const { return left >= right || top >= bottom; }
  bool Equals(const DirtyRect& o) const {
    return left == o.left && right == o.right && top == o.top && bottom == o.bottom;
  }
  bool operator==(const DirtyRect& o) const { return Equals(o); }
  bool operator!=(const DirtyRect& o) const { return !Equals(o); }
  void Clear() { left = right = top = bottom = 0; }
};

// At most kMaxRects rectangles; only the first `count` are meaningful.
struct CAPTUREMODULE_EXPORT DirtyRegion {
  static constexpr int32_t kMaxRects = 30;

  DirtyRect rects[kMaxRects] = {};
  int32_t count = 0;

  DirtyRegion() = default;
  // Copies the first min(count, 30) rectangles, zeroes the others.
  DirtyRegion(const DirtyRegion& other);
  // Copies the first min(count, 30) rectangles; the others keep their values.
  DirtyRegion& operator=(const DirtyRegion& other);

  // Ignored when the rectangle is empty or the region is full.
  void AddRect(const DirtyRect& rect);
  // Appends the other region only when both together fit into 30.
  void AddRegion(const DirtyRegion& other);
  bool IsEmpty() const { return count <= 0; }
  bool Equals(const DirtyRegion& other) const;
  bool operator==(const DirtyRegion& o) const { return Equals(o); }
  bool operator!=(const DirtyRegion& o) const { return !Equals(o); }
  void clear();
};

struct CAPTUREMODULE_EXPORT VideoScreenInfo {
  ScreenRect appRect;
  ScreenRect appRectInMonitor;
  uint32_t frameWidth = 0;
  uint32_t frameHeight = 0;
  bool rectChanged = false;
  bool rectValid = false;

  void Clear() { *this = VideoScreenInfo(); }
};

// Text of at most kMaxLength bytes, not necessarily zero-terminated.
struct CAPTUREMODULE_EXPORT VideoCaptureString {
  static constexpr int32_t kMaxLength = 2048;

  char data[kMaxLength] = {};
  int32_t length = 0;

  VideoCaptureString() = default;
  VideoCaptureString(const char* text, int32_t len);
  VideoCaptureString(const VideoCaptureString& other);
  VideoCaptureString& operator=(const VideoCaptureString& other);

  // Zeroes the text, then keeps min(len, 2048) bytes; null or len <= 0 gives empty.
  void Set(const char* text, int32_t len);
  bool CheckValid() const { return length > 0; }
};

enum VideoRawDataType : int32_t {
  kVideoI420 = 0,
  kVideoYV12 = 1,
  kVideoYUY2 = 2,
  kVideoUYVY = 3,
  kVideoIYUV = 4,
  kVideoARGB = 5,  // 32 bits per pixel, bytes B, G, R, A
  kVideoRGB24 = 6,
  kVideoRGB565 = 7,
  kVideoARGB4444 = 8,
  kVideoARGB1555 = 9,
  kVideoMJPEG = 10,
  kVideoNV12 = 11,
  kVideoNV21 = 12,
  kVideoBGRA = 13,
  kVideoUnknown = 99,
};

struct CAPTUREMODULE_EXPORT VideoCaptureFormat {
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 1;
  VideoRawDataType rawType = kVideoI420;
  bool hardware = false;

  VideoCaptureFormat() = default;
  VideoCaptureFormat(int32_t w, int32_t h, int32_t fps, VideoRawDataType type)
      : width(w), height(h), frameRate(fps), rawType(type) {}
  VideoCaptureFormat(int32_t w, int32_t h, int32_t fps, VideoRawDataType type, bool hw)
      : width(w), height(h), frameRate(fps), rawType(type), hardware(hw) {}

  // Leaves `hardware` unchanged.
  void Set(int32_t w, int32_t h, int32_t fps, VideoRawDataType type) {
    width = w;
    height = h;
    frameRate = fps;
    rawType = type;
  }
  void Set(int32_t w, int32_t h, int32_t fps, VideoRawDataType type, bool hw) {
    Set(w, h, fps, type);
    hardware = hw;
  }
  void Get(int32_t& w, int32_t& h, int32_t& fps, VideoRawDataType& type) const {
    w = width;
    h = height;
    fps = frameRate;
    type = rawType;
  }
  void Get(int32_t& w, int32_t& h, int32_t& fps, VideoRawDataType& type, bool& hw) const {
    Get(w, h, fps, type);
    hw = hardware;
  }
};

struct CAPTUREMODULE_EXPORT VideoCameraCaptureFormat {
  int32_t orientation = 0;
  int32_t reserved = 0;
  bool interlaced = false;
  bool reservedFlag = false;
};

struct CAPTUREMODULE_EXPORT VideoCameraDeviceCapability {
  VideoCaptureFormat format;
  VideoCameraCaptureFormat cameraFormat;

  VideoCameraDeviceCapability() = default;
  VideoCameraDeviceCapability(const VideoCaptureFormat& f, const VideoCameraCaptureFormat& c)
      : format(f), cameraFormat(c) {}
};

struct CAPTUREMODULE_EXPORT VideoCameraDeviceDescriptor {
  VideoCaptureString deviceId;
  VideoCaptureString deviceName;

  VideoCameraDeviceDescriptor() = default;
  VideoCameraDeviceDescriptor(const VideoCaptureString& id, const VideoCaptureString& name)
      : deviceId(id), deviceName(name) {}
  VideoCameraDeviceDescriptor(const char* id, int32_t idLength, const char* name, int32_t nameLength);
};

struct CAPTUREMODULE_EXPORT VideoCameraDeviceParam {
  VideoCaptureString deviceId;  // the camera's unique id
  int32_t orientation = 0;
  int32_t reserved = 0;
  bool interlaced = false;
  bool reservedFlag = false;
};

struct CAPTUREMODULE_EXPORT VideoScreenCaptureParam {
  static constexpr int32_t kMaxHandles = 32;

  int64_t target = 0;
  VideoCaptureString coverImageFile;
  bool cursorSplit = false;
  bool filterWindow = false;
  bool monitorFilterSelfProcess = true;
  bool singleWindowShare = false;
  bool whiteBoard = false;
  uint64_t handles[kMaxHandles] = {};
  int32_t handleCount = 0;
  bool detectFrameRate = true;
  bool reservedFlag = false;
  bool detectDirtyRegion = false;
  int32_t reservedValue = 0;
  bool delayEnable = true;
  int32_t cursorFps = 0;

  VideoScreenCaptureParam() = default;
  VideoScreenCaptureParam(const VideoScreenCaptureParam& other);
  // Copies the first handleCount (clamped to 0..32) handles, zeroes the rest.
  VideoScreenCaptureParam& operator=(const VideoScreenCaptureParam& other);
};

struct CAPTUREMODULE_EXPORT VideoPictureCaptureParam {
  VideoCaptureString path;

  VideoPictureCaptureParam() = default;
  explicit VideoPictureCaptureParam(const VideoCaptureString& p) : path(p) {}
};

enum VideoCaptureSourceType : int32_t {
  kCaptureSourceNone = -1,
  kCaptureSourceCamera = 0,
  kCaptureSourceData = 1,  // screen or window
  kCaptureSourcePicture = 2,
};

struct CAPTUREMODULE_EXPORT VideoCaptureSourceInfo {
  int32_t sourceType = kCaptureSourceNone;
  VideoCaptureFormat format;
  VideoCameraDeviceParam camera;
  VideoScreenCaptureParam screen;
  VideoPictureCaptureParam picture;
};

// 1 mirrors frames left to right; every other value leaves them unmirrored.
enum VideoCaptureMirrorType : int32_t {
  kMirrorNone = 0,
  kMirrorHorizontal = 1,
};

enum LogSeverity : int32_t {
  kLogVerbose = 0,
  kLogInfo = 1,
  kLogWarning = 2,
  kLogError = 3,
  kLogNone = 4,
};

// Plane identifiers of VideoDeliveryFrame.
enum VideoPlaneType : int32_t {
  kPlaneY = 0,
  kPlaneU = 1,
  kPlaneV = 2,
  kPlaneUV = 3,      // interleaved chroma of NV12/NV21
  kPlanePacked = 5,  // the single plane of a 32-bit frame
};

enum VideoMemoryType : int32_t {
  kMemorySystem = 1000,
  kMemoryHardware2000 = 2000,
  kMemoryHardware2002 = 2002,
  kMemoryPixelBuffer = 2004,
};

}  // namespace zrtc::zxcapture
