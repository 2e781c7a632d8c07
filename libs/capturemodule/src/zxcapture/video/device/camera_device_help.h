#pragma once

#include <cstdint>

#include "modules/video_capture/video_capture_defines.h"
#include "zxcapture/video_capture_types.h"

namespace zrtc::zxcapture {

// Translations between the exported raw data types and the camera module's
// pixel types (NV21 has no translation either way).
VideoRawDataType RawTypeFromVideoType(webrtc::VideoType type);
webrtc::VideoType VideoTypeFromRawType(VideoRawDataType type);

// The queries over a fresh device information object; each answers 0 (or -1
// when no capability matches) and runs on the calling thread.
int32_t DeviceHelpEnumDevices(VideoCameraDeviceDescriptor* devices, int32_t length, int32_t& count);
int32_t DeviceHelpGetCameraCapability(const VideoCaptureString& deviceId, VideoCameraDeviceCapability* caps,
                                      int32_t length, int32_t& count);
int32_t DeviceHelpGetMatchedCapability(const VideoCaptureString& deviceId, const VideoCameraDeviceCapability& wanted,
                                       VideoCameraDeviceCapability& matched);

}  // namespace zrtc::zxcapture
