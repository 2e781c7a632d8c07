#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/video_capture/video_capture.h"
#include "rtckit/rtc_base/synchronization/mutex.h"

namespace webrtc::videocapturemodule {

// Generic part of the device information: the working capability table of the
// camera last asked about and the best-match rule over it. Thread-safe; one
// object serves one query.
class DeviceInfoImpl : public VideoCaptureModule::DeviceInfo {
 public:
  DeviceInfoImpl();
  ~DeviceInfoImpl() override;

  int32_t NumberOfCapabilities(const char* deviceUniqueIdUTF8) override;
  int32_t GetCapability(const char* deviceUniqueIdUTF8, uint32_t deviceCapabilityNumber,
                        VideoCaptureCapability& capability) override;
  int32_t GetOrientation(const char* deviceUniqueIdUTF8, int32_t& orientation) override;
  // Position of the chosen capability in the camera's list, or -1.
  int32_t GetBestMatchedCapability(const char* deviceUniqueIdUTF8, const VideoCaptureCapability& requested,
                                   VideoCaptureCapability& resulting) override;

 protected:
  // Enumerates the cameras again; 0.
  virtual int32_t Init() = 0;
  // Copies the camera's capabilities into the working table; their number, or -1.
  virtual int32_t CreateCapabilityMap(const char* deviceUniqueIdUTF8) = 0;

  // Caller holds api_lock_. Refreshes the table unless the id is the last used one.
  int32_t RefreshCapabilityMapLocked(const char* deviceUniqueIdUTF8);

  std::vector<VideoCaptureCapability> captureCapabilities_;
  Mutex apiLock_;
  std::string lastUsedDeviceName_;
};

}  // namespace webrtc::videocapturemodule
