/*
 * Declares a capture source that joins an image timer and a cursor timer to one source thread, and
 * the proxy that creates it. The two result callbacks store what the timers' threads bring and
 * post tasks; the Run methods carry those out, so frames and events leave from the source thread.
 * State shared with the capture thread sits behind one mutex, while the reported state belongs to
 * the source thread.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "rtckit/rtc_base/synchronization/mutex.h"
#include "zxcapture/helper/quality_helper.h"
#include "zxcapture/video/cursor/cursor_capturer_raw.h"
#include "zxcapture/video/cursor/cursor_capturer_wrapper.h"
#include "zxcapture/video/cursor/cursor_delivery.h"
#include "zxcapture/video/data/data_capturer_raw.h"
#include "zxcapture/video/data/data_capturer_wrapper.h"
#include "zxcapture/video/frame_pool.h"
#include "zxcapture/video/video_capturer_source.h"
#include "zxcapture/video/video_capturer_source_proxy.h"

namespace zrtc::zxcapture {

// The screen and window source of the window-list path. Public calls and
// every queued task run on the source thread; results arrive on the capture
// and cursor timers' threads and cross through one-slot mailboxes.
class DataCapturerSource final : public VideoCapturerSource,
                                 public DataCapturerResultCallback,
                                 public CursorCapturerResultCallback {
 public:
  // Backend factories; the window-list and X11 cursor backends when empty.
  struct Backends {
    // Called whenever SourceInit has to build a timer, so after SourceUninit it can be called
    // again and should return a new backend each time.
    std::function<std::unique_ptr<DataCapturerRaw>()> data;
    std::function<std::unique_ptr<CursorCapturerRaw>()> cursor;
  };

  DataCapturerSource();
  explicit DataCapturerSource(Backends backends);
  ~DataCapturerSource() override;

  int SetFilterHandles(void** handles, int count) override;
  int SetNotFilterHandles(void** handles, int count) override;
  int SetNotNecessaryHandles(void** handles, int count) override;
  int SetMonitorFilterProcess(unsigned long* processIds, int count) override;
  int SetAppIncludeProcess(unsigned long* processIds, int count) override;
  int SetAppWindowClip(int left, int top, int right, int bottom) override;
  int UpdateCaptureFrameRate(int frameRate) override;
  int SetScreenDetectDirtyRegion(bool open) override;
  int SetRequestMode(int mode) override;
  int GetSourceType() override { return kCaptureSourceData; }
  int SourceInit() override;
  int SourceUninit() override;
  int StartCapturerWrapper(uint32_t startId, const VideoCaptureSourceInfo& info) override;
  int StopCapturerWrapper(uint32_t startId) override;
  std::unique_ptr<rtc::Thread> AcquireSourceThread() override;
  void ReleaseSourceThread(std::unique_ptr<rtc::Thread> thread) override;

  void OnDataCaptureResult(std::unique_ptr<DataCapturerResult>& result) override;
  void OnDataCaptureFailed(int32_t startId, int32_t code) override;
  void OnCursorCaptureResult(std::unique_ptr<CursorCapturerResult>& result) override;

  // Source thread: the queued tasks.
  void RunResultTask();
  void RunWindowRectTask();
  void RunCursorTask();
  void RunFailedTask(int32_t startId, int32_t code);
  void ReportPauseResume(int32_t code);
  void ReportMagFailed(int32_t code);

  bool frameHasCursor() const { return frameHasCursor_; }
  const std::shared_ptr<QualityInfo>& quality() const { return quality_; }

 private:
  void DrawCursor(webrtc::DesktopFrame& frame);
  void Deliver(DataCapturerResult& result);
  // Defined in the .cpp, so it can be instantiated only there.
  template <typename Setter>
  int ForwardList(const char* text, const uint64_t* values, int count, Setter setter);

  Backends backends_;
  // Kept here so that a mode set while no timer exists still reaches the next start.
  int32_t requestMode_ = 1;
  std::unique_ptr<DataCapturerWrapper> timer_;
  std::unique_ptr<CursorCapturerWrapper> cursorTimer_;
  bool cursorSplit_ = true;
  bool whiteBoard_ = false;
  VideoRawDataType rawType_ = kVideoI420;
  bool dirtyDetection_ = false;
  DirtyRegion dirtyRegion_;

  // Guards the mailbox, its two flags, the latest rectangles, the time of their last change and
  // the queued flag of the rectangle task.
  webrtc::Mutex resultLock_;
  std::unique_ptr<DataCapturerResult> mailbox_;
  // Tells an unread result from a recycled one: after a read, the mailbox can still hold an
  // object.
  bool mailboxFull_ = false;
  bool resultTaskQueued_ = false;
  // Contents are used on the source thread without the lock; only the swap with the mailbox is
  // locked.
  std::unique_ptr<DataCapturerResult> workingResult_;
  int32_t captureRect_[4] = {0, 0, 0, 0};  // left, top, right, bottom
  int32_t appRect_[4] = {0, 0, 0, 0};
  int64_t lastRectChange_ = 0;
  bool rectTaskQueued_ = false;

  // What the event sink was last told, as opposed to captureRect_, which follows the incoming
  // results.
  ScreenRect reportedCaptureRect_;
  bool reportedRectKnown_ = false;
  bool reportedRectValid_ = false;
  bool frameSeen_ = false;
  bool frameHasCursor_ = false;
  // Atomic because the capture thread sets it and a start on the source thread clears it.
  std::atomic<bool> magFailedReported_{false};
  int32_t resultCounter_ = 0;
  int32_t taskCounter_ = 0;

  CursorDelivery cursor_;
  // Scratch space for the scaled cursor, 4 bytes per pixel with no row padding; valid for exactly
  // the width and height below.
  std::unique_ptr<uint8_t[]> scaledCursor_;
  int32_t scaledCursorWidth_ = 0;
  int32_t scaledCursorHeight_ = 0;

  std::shared_ptr<QualityInfo> quality_;
  FramePool i420Pool_;
  FramePool argbPool_;
};

class DataCapturerSourceProxy final : public VideoCapturerSourceProxy {
 public:
  DataCapturerSourceProxy();
  // The source gets these backends instead of the platform ones.
  explicit DataCapturerSourceProxy(DataCapturerSource::Backends backends);
  ~DataCapturerSourceProxy() override;
  VideoCapturerSource* CreateSource() override;
  static int LiveCount();

 private:
  // Held for the proxy's lifetime, because CreateSource copies them into each source.
  DataCapturerSource::Backends backends_;
};

}  // namespace zrtc::zxcapture
