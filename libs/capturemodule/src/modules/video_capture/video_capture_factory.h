#pragma once

#include "rtckit/api/scoped_refptr.h"
#include "modules/video_capture/video_capture.h"
#include "rtckit/rtc_base/synchronization/mutex.h"

namespace webrtc::videocapturemodule {

// One parked camera module, so that the next start of the same camera can take
// it back. Process-wide, never destroyed.
class VideoCaptureCache {
 public:
  static VideoCaptureCache& Instance();

  // Moves the parked module out (none when empty).
  rtc::scoped_refptr<VideoCaptureModule> Take();
  // Parks `module`, releasing the one parked before.
  void Put(rtc::scoped_refptr<VideoCaptureModule> module);

 private:
  VideoCaptureCache() = default;

  Mutex lock_;
  rtc::scoped_refptr<VideoCaptureModule> module_;
};

// The module for the camera `uniqueId`: the parked one when it is still the
// same plugged device, else a new one. Null when the camera cannot be opened.
rtc::scoped_refptr<VideoCaptureModule> CreateVideoCaptureModule(const char* uniqueId);

}  // namespace webrtc::videocapturemodule
