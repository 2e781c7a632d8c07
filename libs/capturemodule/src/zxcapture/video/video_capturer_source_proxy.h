#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>

#include "zxcapture/video/video_capturer_source.h"
#include "zxcapture/video_capture_interface.h"

namespace zrtc::zxcapture {

// Public face of a proxy-based source: every call is logged and sent
// synchronously to the source thread (run inline when already on it). The
// proxy owns its source; teardown stops it, uninitialises it on its thread,
// discards all work queued there and returns the thread to the kind's cache.
class VideoCapturerSourceProxy : public IVideoCaptureSource {
 public:
  VideoCapturerSourceProxy();
  ~VideoCapturerSourceProxy() override;

  int ConnectToDeliverySink(IVideoFrameDeliverySink* sink) override;
  int DisconnectToDeliverySink(IVideoFrameDeliverySink* sink) override;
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
  int PostFrame(const VideoDeliveryFrame& frame) override;

  virtual int NeedDeferredDestroy();
  // Creates the kind's source with its quality record registered; null on failure.
  virtual VideoCapturerSource* CreateSource() = 0;

  // Creates the source, gives it a thread and runs its SourceInit on it.
  // Non-zero (after teardown): -1 without a source or thread, else the init code.
  int Initialize();
  // Stop, SourceUninit, queued work discarded, thread returned, source deleted.
  void Teardown();

  VideoCapturerSource* source() const { return source_; }
  // Low 16 bits of an address, the tag of log lines.
  static unsigned InstanceTag(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 0xFFFF); }

 private:
  // Logs, sends `call` to the source thread and logs the result.
  int Marshal(const char* text, const std::string& args, const std::function<int(VideoCapturerSource&)>& call);
  // Sends without logging; 0 when the source has no thread.
  int Send(const std::function<int(VideoCapturerSource&)>& call);

  VideoCapturerSource* source_ = nullptr;
  uint32_t messageCounter_ = 0;
  // One control call at a time: talks sharing a camera call from threads of
  // their own, and a source thread waiting on a send serves the sends that
  // reach it, so a second Start would run inside the first.
  std::mutex controlMutex_;
};

}  // namespace zrtc::zxcapture
