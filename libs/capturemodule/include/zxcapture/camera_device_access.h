#pragma once

// Camera queries that need no running capture. Each call enumerates the
// cameras afresh.

#include <cstdint>

#include "zxcapture/capturemodule_export.h"
#include "zxcapture/video_capture_types.h"

namespace zrtc::zxcapture {

// Runs on the caller's thread.
class CAPTUREMODULE_EXPORT IVideoCameraDeviceAccess {
 public:
  // Fills up to `length` descriptors, one per unique camera id; 0.
  static int32_t EnumCameraDevices(VideoCameraDeviceDescriptor* devices, int32_t length, int32_t& count);
  // Fills up to `length` capabilities of the camera; 0 (count 0 for an unknown camera).
  static int32_t GetCameraCapability(const VideoCaptureString& deviceId, VideoCameraDeviceCapability* caps,
                                     int32_t length, int32_t& count);
  // 0 with `matched` filled, or -1 (matched untouched) when nothing matches.
  static int32_t GetMatchedCapability(const VideoCaptureString& deviceId, const VideoCameraDeviceCapability& wanted,
                                      VideoCameraDeviceCapability& matched);
  static int32_t SetCameraCaptureMode(int32_t mode);
};

// The same queries with a time-out: timeoutMs <= 0 runs them on the caller's
// thread; a positive time-out runs them on one of three workers and waits about
// that long (never less than 200 ms for the answer). Extra results: -1 no wait
// slot free, -2 no idle worker within the time-out, -3 the worker did not answer
// in time. At most 16 cameras or capabilities come back on the worker path.
class CAPTUREMODULE_EXPORT ICameraDeviceAccessEx {
 public:
  static int32_t EnumCameraDevices(VideoCameraDeviceDescriptor* devices, int32_t length, int32_t& count,
                                   int32_t timeoutMs);
  static int32_t GetCameraCapability(const VideoCaptureString& deviceId, VideoCameraDeviceCapability* caps,
                                     int32_t length, int32_t& count, int32_t timeoutMs);
  static int32_t GetMatchedCapability(const VideoCaptureString& deviceId, const VideoCameraDeviceCapability& wanted,
                                      VideoCameraDeviceCapability& matched, int32_t timeoutMs);
};

}  // namespace zrtc::zxcapture
