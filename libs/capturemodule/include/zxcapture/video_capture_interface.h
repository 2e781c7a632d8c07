#pragma once

// Exported interfaces of the capture module. The declaration order of the
// virtual functions is the virtual-table order shared with the video library:
// never reorder, insert or remove a virtual function.

#include <cstdint>

#include "zxcapture/capturemodule_export.h"
#include "zxcapture/video_capture_types.h"

namespace zrtc::zxcapture {

// Read-only view of one captured frame. A sink may use what it is handed only
// within the call; to hold on to a frame it takes Clone() and later calls
// Release() on that copy.
class CAPTUREMODULE_EXPORT VideoDeliveryFrame {
 public:
  virtual int32_t GetMemoryType() const = 0;
  virtual VideoRawDataType GetFormat() const = 0;
  virtual int32_t GetWidth() const = 0;
  virtual int32_t GetHeight() const = 0;
  virtual int32_t GetPlaneCount() const = 0;
  // A plane the format does not have answers 0 / null.
  virtual int32_t GetPlaneSize(int32_t plane) const = 0;
  virtual int32_t GetPlaneStride(int32_t plane) const = 0;
  virtual const uint8_t* GetPlaneData(int32_t plane) const = 0;
  virtual int32_t Reserved8() const { return 0; }
  virtual int32_t GetPlaneOffset(int32_t plane) const = 0;
  virtual int32_t Reserved10() const { return 0; }
  virtual void* GetNativeHandle() const = 0;
  virtual int32_t Reserved12() const { return 0; }
  // A heap copy sharing the pixels; the caller ends it with Release().
  virtual VideoDeliveryFrame* Clone() const = 0;
  // Destroys a frame made by Clone().
  virtual void Release() = 0;
  virtual DirtyRegion GetDirtyRegion() const = 0;
  virtual const DirtyRegion* GetDirtyRegionData() const = 0;
  virtual void GetNativeExtra(uint64_t& word0, uint64_t& word1) const = 0;
  virtual ~VideoDeliveryFrame() = default;
};

// One cursor image and its position in the coordinates of the captured area.
class CAPTUREMODULE_EXPORT CursorDeliveryInfo {
 public:
  virtual int32_t GetFormat() const = 0;
  virtual int32_t GetLeft() const = 0;
  virtual int32_t GetRight() const = 0;
  virtual int32_t GetTop() const = 0;
  virtual int32_t GetBottom() const = 0;
  virtual int32_t GetMonitorWidth() const = 0;
  virtual int32_t GetMonitorHeight() const = 0;
  virtual int32_t GetHotSpotX() const = 0;
  virtual int32_t GetHotSpotY() const = 0;
  virtual const uint8_t* GetData() const = 0;
  virtual int32_t GetDataSize() const = 0;
  virtual bool IsShapeChanged() const = 0;
  virtual bool IsVisible() const = 0;
  virtual int32_t Reserved13() const { return 0; }
  virtual ~CursorDeliveryInfo() = default;
};

// Implemented by the caller. Called synchronously on the delivering thread with
// the source's delivery list locked: return quickly, and never connect or
// disconnect a sink of the same source from inside these calls.
class CAPTUREMODULE_EXPORT IVideoFrameDeliverySink {
 public:
  virtual void OnFrameIncoming(const VideoDeliveryFrame& frame) = 0;
  virtual void OnCursorInfoIncoming(const CursorDeliveryInfo& cursor) = 0;
  virtual ~IVideoFrameDeliverySink() = default;
};

// Implemented by the caller; called on the source's own thread.
class CAPTUREMODULE_EXPORT IVideoCaptureSourceEventSink {
 public:
  // A major capture failure stopped the source.
  virtual void OnCaptureFailed() = 0;
  virtual void OnCaptureResume() = 0;
  virtual void OnCaptureRectChange(const VideoScreenInfo& info) = 0;
  virtual void OnWindowRectChangeToUI(const VideoScreenInfo& info) { (void)info; }
  virtual void OnCapturePause() = 0;
  virtual void OnCaptureMagFailed() = 0;
  virtual ~IVideoCaptureSourceEventSink() = default;
};

class CAPTUREMODULE_EXPORT IVideoFrameProvider {
 public:
  // -1 for a null sink; the source never owns a sink.
  virtual int ConnectToDeliverySink(IVideoFrameDeliverySink* sink) = 0;
  virtual int DisconnectToDeliverySink(IVideoFrameDeliverySink* sink) = 0;
  virtual ~IVideoFrameProvider() = default;
};

// A capture source. Every operation may be called from any thread; it runs on
// the source's own thread and the caller waits for its result.
class CAPTUREMODULE_EXPORT IVideoCaptureSource : public IVideoFrameProvider {
 public:
  // Restarts a running source; -1 when info.sourceType is not this kind.
  virtual int Start(const VideoCaptureSourceInfo& info, IVideoCaptureSourceEventSink* eventSink) = 0;
  virtual int Stop() = 0;
  virtual int UpdateCapturedImageOrientation(int32_t orientation) = 0;
  virtual int SetFilterHandles(void** handles, int count) = 0;
  virtual int SetNotFilterHandles(void** handles, int count) = 0;
  virtual int SetNotNecessaryHandles(void** handles, int count) = 0;
  virtual int SetMonitorFilterProcess(unsigned long* processIds, int count) = 0;
  virtual int SetAppIncludeProcess(unsigned long* processIds, int count) = 0;
  virtual int SetAppWindowClip(int left, int top, int right, int bottom) = 0;
  virtual int UpdateCaptureFrameRate(int frameRate) = 0;
  virtual int UpdateCapturedMirrorStatus(VideoCaptureMirrorType mirror) = 0;
  virtual int SetScreenDetectDirtyRegion(bool open) = 0;
  virtual int PostFrame(const VideoDeliveryFrame& frame) {
    (void)frame;
    return 0;
  }

  // Factories: the only way to make a source. On failure the variable is null.
  static int CreateDataCapturerInstance(IVideoCaptureSource*& source);
  static int CreateCameraCapturerInstance(IVideoCaptureSource*& source);
  static int CreatePictureCapturerInstance(IVideoCaptureSource*& source);
  static int CreatePostCapturerInstance(IVideoCaptureSource*& source);
  // Stop the source first. Leaves the caller's variable unchanged.
  static int DestroyInstance(IVideoCaptureSource*& source);
};

// Implemented by the caller; must be thread-safe (lines come from any thread).
class CAPTUREMODULE_EXPORT ILogSink {
 public:
  virtual ~ILogSink() = default;
  virtual void OnLogMessage(const char* message, LogSeverity severity) {
    (void)severity;
    OnLogMessage(message);
  }
  virtual void OnLogMessage(const char* message) = 0;
};

// Replaces the target of the module's log lines; null stops forwarding.
CAPTUREMODULE_EXPORT void SetLogCallback(ILogSink* sink);

CAPTUREMODULE_EXPORT int zxCapture_Init(const char* config);
CAPTUREMODULE_EXPORT int zxCapture_Uninit(const char* config);
// Quality measuring interval in milliseconds; below 1 turns measuring off.
CAPTUREMODULE_EXPORT int zxCapture_SetTimeInterval(int intervalMs);
// Writes the JSON report when it fits (length < size - 1); length is the
// report's length, 0 when measuring is off or the buffer unusable.
CAPTUREMODULE_EXPORT void zxCapture_GetQuality(char* buffer, int size, int& length);

}  // namespace zrtc::zxcapture
