#pragma once

#include <cstdint>

#include "rtckit/api/video/video_frame.h"
#include "rtckit/api/video/video_rotation.h"
#include "rtckit/api/video/video_sink_interface.h"
#include "modules/video_capture/video_capture_defines.h"
#include "rtckit/rtc_base/ref_count.h"

namespace webrtc {

// One opened camera. Operations run on the owner's thread; frames reach the
// registered sink on the module's capture thread, with the module lock held,
// so no frame reaches a sink after RegisterCallback(nullptr) or DeregisterCallback() has returned.
class VideoCaptureModule : public rtc::RefCountInterface {
 public:
  // Cameras and their capture modes, enumerated at construction.
  class DeviceInfo {
   public:
    virtual uint32_t NumberOfDevices() = 0;
    // 0; -1 bad index, -2 name does not fit, -3 unique id does not fit.
    virtual int32_t GetDeviceName(uint32_t deviceNumber, char* deviceNameUTF8, uint32_t deviceNameLength,
                                  char* deviceUniqueIdUTF8, uint32_t deviceUniqueIdUTF8Length,
                                  char* productUniqueIdUTF8 = nullptr, uint32_t productUniqueIdUTF8Length = 0) = 0;
    virtual int32_t NumberOfCapabilities(const char* deviceUniqueIdUTF8) = 0;
    virtual int32_t GetCapability(const char* deviceUniqueIdUTF8, uint32_t deviceCapabilityNumber,
                                  VideoCaptureCapability& capability) = 0;
    virtual int32_t GetOrientation(const char* deviceUniqueIdUTF8, int32_t& orientation) = 0;
    virtual int32_t GetBestMatchedCapability(const char* deviceUniqueIdUTF8, const VideoCaptureCapability& requested,
                                             VideoCaptureCapability& resulting) = 0;
    virtual int32_t DisplayCaptureSettingsDialogBox(const char* deviceUniqueIdUTF8, const char* dialogTitleUTF8,
                                                    void* parentWindow, uint32_t positionX, uint32_t positionY) = 0;
    virtual ~DeviceInfo() = default;
  };

  // Replaces the sink that receives frames (null: none).
  virtual void RegisterCallback(rtc::VideoSinkInterface<VideoFrame>* sink) = 0;
  virtual void DeregisterCallback() = 0;
  virtual int32_t StartCapture(const VideoCaptureCapability& capability) = 0;
  virtual int32_t StopCapture() = 0;
  virtual const char* CurrentDeviceUniqueId() const = 0;
  virtual bool IsCaptureStarted() = 0;
  virtual int32_t GetCaptureCapability(VideoCaptureCapability& capability) = 0;
  virtual int32_t SetCaptureRotation(VideoRotation rotation) = 0;
  virtual bool SetApplyRotation(bool enable) = 0;
  virtual bool GetApplyRotation() = 0;

 protected:
  ~VideoCaptureModule() override = default;
};

}  // namespace webrtc
