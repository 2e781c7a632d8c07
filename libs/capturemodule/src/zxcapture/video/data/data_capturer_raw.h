#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rtckit/modules/desktop_capture/desktop_frame.h"
#include "zxcapture/video_capture_types.h"

namespace zrtc::zxcapture {

struct DataCapturerRequest {
  DataCapturerRequest(int32_t id, int32_t mode, const VideoCaptureSourceInfo& i)
      : startId(id), requestMode(mode), info(i) {}
  int32_t startId;
  int32_t requestMode;
  VideoCaptureSourceInfo info;
};

struct DataCapturerClip {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Settings that travel to the backend with the next capture; null slots are
// unchanged. Moved by pointer exchange, never copied.
struct DataCapturerSettings {
  using List = std::vector<uint64_t>;
  std::unique_ptr<List> filterHandles;
  std::unique_ptr<List> notFilterHandles;
  std::unique_ptr<List> notFilterProcesses;
  std::unique_ptr<List> notNecessaryHandles;
  std::unique_ptr<List> monitorFilterProcesses;
  std::unique_ptr<List> appIncludeProcesses;
  std::unique_ptr<DataCapturerClip> clip;

  void Swap(DataCapturerSettings& other) noexcept;
  bool Empty() const;
};

// One capture cycle's outcome, lent to the backend and recycled between the
// timer and the source.
struct DataCapturerResult {
  int32_t code = -2;
  std::shared_ptr<DataCapturerRequest> request;
  bool bufferValid = false;
  std::unique_ptr<webrtc::DesktopFrame> frame;
  VideoScreenInfo screenInfo;
  bool magFailed = false;
  DataCapturerSettings settings;
};

// A screen or window capturer backend. Start and Stop run on the source
// thread while the timer is not registered; Capture and DetectFrameRate on
// the timer's process thread. The two sides never overlap.
class DataCapturerRaw {
 public:
  virtual ~DataCapturerRaw() = default;
  // Prepares capturing the description's target; 0 on success.
  virtual int32_t Start(const VideoCaptureSourceInfo& info) = 0;
  // May be called when not started.
  virtual int32_t Stop() = 0;
  // Takes (and frees) every non-null setting of the record first, then fills
  // its code, buffer flag, frame and screen info.
  virtual void Capture(std::unique_ptr<DataCapturerResult>& result) = 0;
  // The frame rate the backend can sustain; -1 for no opinion.
  virtual int32_t DetectFrameRate(int32_t maxFrameRate) = 0;
  virtual int32_t QueryStatus() = 0;
};

class DataCapturerResultCallback {
 public:
  // On the timer's process thread; the callee may exchange the record.
  virtual void OnDataCaptureResult(std::unique_ptr<DataCapturerResult>& result) = 0;
  // A terminal code ended the start `startId`; reported once.
  virtual void OnDataCaptureFailed(int32_t startId, int32_t code) = 0;
  virtual ~DataCapturerResultCallback() = default;
};

}  // namespace zrtc::zxcapture
