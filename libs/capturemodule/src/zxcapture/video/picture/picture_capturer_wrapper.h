#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "rtckit/api/video/i420_buffer.h"
#include "rtckit/modules/include/module.h"
#include "rtckit/modules/utility/include/process_thread.h"
#include "zxcapture/video_capture_types.h"

namespace zrtc::zxcapture {

struct PictureCapturerRequest {
  PictureCapturerRequest(int32_t id, const VideoCaptureSourceInfo& i) : startId(id), info(i) {}
  int32_t startId;
  VideoCaptureSourceInfo info;
};

// One cycle's picture, recycled between the timer and the source.
struct PictureCapturerResult {
  int32_t code = -1;  // 0 when an image is attached
  std::shared_ptr<PictureCapturerRequest> request;
  rtc::scoped_refptr<webrtc::I420Buffer> image;
};

// Holds the decoded picture of the current start.
class PictureCapturerRaw {
 public:
  virtual ~PictureCapturerRaw() = default;
  rtc::scoped_refptr<webrtc::I420Buffer> image;
};

class PictureCapturerResultCallback {
 public:
  // On the timer's process thread; the callee may exchange the record.
  virtual void OnPictureCaptureResult(std::unique_ptr<PictureCapturerResult>& result) = 0;
  virtual void OnPictureCaptureFailed(int32_t startId, int32_t code) = 0;
  virtual ~PictureCapturerResultCallback() = default;
};

// Paces the picture source: every interval it hands the decoded picture to the
// source. The request and backend change only while the module is not
// registered, so a cycle never sees them change.
class PictureCapturerWrapper final : public webrtc::Module {
 public:
  explicit PictureCapturerWrapper(PictureCapturerResultCallback* callback);
  ~PictureCapturerWrapper() override;

  int64_t TimeUntilNextProcess() override { return interval_.load(); }
  void Process() override;
  void ProcessThreadAttached(webrtc::ProcessThread*) override {}

  // Source thread. 0; -2 the picture cannot be loaded, -3 no process thread.
  int Start(int32_t startId, const VideoCaptureSourceInfo& info);
  void Stop();
  // Unregisters and gives the process thread back to its cache.
  void Uninit();

  int32_t interval() const { return interval_.load(); }
  bool registered() const { return timerRegistered_; }

 private:
  void UnregisterTimer();

  std::unique_ptr<webrtc::ProcessThread> processThread_;
  std::shared_ptr<PictureCapturerRequest> request_;
  std::unique_ptr<PictureCapturerResult> result_;
  PictureCapturerResultCallback* const callback_;
  std::unique_ptr<PictureCapturerRaw> backend_;
  std::atomic<int32_t> interval_{1000};
  bool timerRegistered_ = false;
};

// Loads the picture at `info.picture.path` into `backend`; 0 or -1 (logged).
int LoadPicture(const VideoCaptureSourceInfo& info, PictureCapturerRaw& backend);

}  // namespace zrtc::zxcapture
