#pragma once

#include <string>
#include <vector>

#include "beamora/os/camera_device.h"
#include "modules/video_capture/device_info_impl.h"

namespace webrtc::videocapturemodule {

// The computer's cameras (V4L2 capture nodes and, when enabled, the synthetic
// cameras) with their capture modes, enumerated once at construction. Built
// for one query and destroyed after it.
class DeviceInfoLinux final : public DeviceInfoImpl {
 public:
  DeviceInfoLinux();
  ~DeviceInfoLinux() override;

  uint32_t NumberOfDevices() override;
  int32_t GetDeviceName(uint32_t deviceNumber, char* deviceNameUTF8, uint32_t deviceNameLength,
                        char* deviceUniqueIdUTF8, uint32_t deviceUniqueIdUTF8Length, char* productUniqueIdUTF8,
                        uint32_t productUniqueIdUTF8Length) override;
  int32_t NumberOfCapabilities(const char* deviceUniqueIdUTF8) override;
  int32_t GetCapability(const char* deviceUniqueIdUTF8, uint32_t deviceCapabilityNumber,
                        VideoCaptureCapability& capability) override;
  int32_t GetOrientation(const char* deviceUniqueIdUTF8, int32_t& orientation) override;
  int32_t DisplayCaptureSettingsDialogBox(const char* deviceUniqueIdUTF8, const char* dialogTitleUTF8,
                                          void* parentWindow, uint32_t positionX, uint32_t positionY) override;

  // One device format as a capability: 0, or -3 unknown pixel format, -4 no
  // frame rates.
  static int32_t ConvertFormat(const beamora::os::CameraFormat& format, VideoCaptureCapability& capability);

 protected:
  int32_t Init() override;
  int32_t CreateCapabilityMap(const char* deviceUniqueIdUTF8) override;

 private:
  struct DeviceRecord {
    std::string uniqueId;
    std::string name;
    std::vector<VideoCaptureCapability> capabilities;
  };

  const DeviceRecord* FindLocked(const char* uniqueId) const;

  std::vector<DeviceRecord> devices_;
};

}  // namespace webrtc::videocapturemodule
