#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "rtckit/rtc_base/thread.h"
#include "zxcapture/video/video_delivery_wrapper.h"
#include "zxcapture/video_capture_interface.h"

namespace zrtc::zxcapture {

// Base of the proxy-based sources. Every operation runs on the source thread
// (sent by the proxy); the kinds' capture threads read only the start id and
// the started flag. Slots 0-16 follow IVideoCaptureSource; the kinds plug in
// through slots 17-26 and append their own after them.
class VideoCapturerSource : public IVideoCaptureSource {
 public:
  explicit VideoCapturerSource(std::string name);
  ~VideoCapturerSource() override;

  int ConnectToDeliverySink(IVideoFrameDeliverySink* sink) override;
  int DisconnectToDeliverySink(IVideoFrameDeliverySink* sink) override;
  // Restarts a running capture; the new event sink replaces the old one.
  int Start(const VideoCaptureSourceInfo& info, IVideoCaptureSourceEventSink* eventSink) override;
  int Stop() override;
  int UpdateCapturedImageOrientation(int32_t orientation) override;
  int SetFilterHandles(void** handles, int count) override;
  int SetNotFilterHandles(void** handles, int count) override;
  int SetNotNecessaryHandles(void** handles, int count) override;
  int SetMonitorFilterProcess(unsigned long* processIds, int count) override;
  int SetAppIncludeProcess(unsigned long* processIds, int count) override;
  int SetAppWindowClip(int left, int top, int right, int bottom) override;
  int UpdateCaptureFrameRate(int frameRate) override;
  int UpdateCapturedMirrorStatus(VideoCaptureMirrorType mirror) override;
  int SetScreenDetectDirtyRegion(bool open) override;

  virtual int SetRequestMode(int mode);
  virtual int GetSourceType();
  virtual int SourceInit();
  virtual int SourceUninit();
  virtual int StartCapturerWrapper(uint32_t startId, const VideoCaptureSourceInfo& info);
  virtual int StopCapturerWrapper(uint32_t startId);
  virtual uint32_t NextStartId(uint32_t current);
  virtual std::unique_ptr<rtc::Thread> AcquireSourceThread() = 0;
  virtual void ReleaseSourceThread(std::unique_ptr<rtc::Thread> thread) = 0;
  // Called when a capture failure ends a start.
  virtual void OnCaptureStopped();

  rtc::Thread* thread() const { return thread_.get(); }
  void SetThread(std::unique_ptr<rtc::Thread> thread) { thread_ = std::move(thread); }
  std::unique_ptr<rtc::Thread> TakeThread() { return std::move(thread_); }
  uint32_t startId() const { return startId_.load(); }
  bool started() const { return started_.load(); }
  const std::string& name() const { return name_; }
  int32_t orientation() const { return orientation_.load(); }
  int32_t mirrorType() const { return mirrorType_.load(); }
  VideoDeliveryWrapper& delivery() { return delivery_; }

 protected:
  // On the source thread: a kind's capturer reported `reason` for start `id`.
  // A report of an earlier start, or while stopped, is ignored.
  void HandleCaptureFailed(uint32_t id, int32_t reason);
  void SetOrientation(int32_t orientation) { orientation_.store(orientation); }

 private:
  void StopDelivery();

  std::atomic<uint32_t> startId_{0};
  std::atomic<bool> started_{false};
  std::unique_ptr<rtc::Thread> thread_;
  const std::string name_;
  VideoDeliveryWrapper delivery_;
  std::atomic<int32_t> orientation_{0};
  std::atomic<int32_t> mirrorType_{0};
};

}  // namespace zrtc::zxcapture
