#include "zxcapture/video/device/camera_device_help.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "modules/video_capture/device_info_linux.h"
#include "rtckit/rtc_base/logging.h"

namespace zrtc::zxcapture {

namespace {

std::string IdText(const VideoCaptureString& id) {
  const std::string text(id.data, static_cast<size_t>(std::clamp(id.length, 0, VideoCaptureString::kMaxLength)));
  return text.substr(0, text.find('\0'));
}

}  // namespace

VideoRawDataType RawTypeFromVideoType(webrtc::VideoType type) {
  using webrtc::VideoType;
  switch (type) {
    case VideoType::kI420:
      return kVideoI420;
    case VideoType::kIYUV:
      return kVideoIYUV;
    case VideoType::kRGB24:
      return kVideoRGB24;
    case VideoType::kARGB:
      return kVideoARGB;
    case VideoType::kRGB565:
      return kVideoRGB565;
    case VideoType::kYUY2:
      return kVideoYUY2;
    case VideoType::kYV12:
      return kVideoYV12;
    case VideoType::kUYVY:
      return kVideoUYVY;
    case VideoType::kMJPEG:
      return kVideoMJPEG;
    case VideoType::kBGRA:
      return kVideoBGRA;
    case VideoType::kNV12:
      return kVideoNV12;
    default:
      return kVideoUnknown;
  }
}

webrtc::VideoType VideoTypeFromRawType(VideoRawDataType type) {
  using webrtc::VideoType;
  switch (type) {
    case kVideoI420:
      return VideoType::kI420;
    case kVideoYV12:
      return VideoType::kYV12;
    case kVideoYUY2:
      return VideoType::kYUY2;
    case kVideoUYVY:
      return VideoType::kUYVY;
    case kVideoIYUV:
      return VideoType::kIYUV;
    case kVideoARGB:
      return VideoType::kARGB;
    case kVideoRGB24:
      return VideoType::kRGB24;
    case kVideoRGB565:
      return VideoType::kRGB565;
    case kVideoMJPEG:
      return VideoType::kMJPEG;
    case kVideoNV12:
      return VideoType::kNV12;
    case kVideoBGRA:
      return VideoType::kBGRA;
    default:
      return VideoType::kUnknown;
  }
}

int32_t DeviceHelpEnumDevices(VideoCameraDeviceDescriptor* devices, int32_t length, int32_t& count) {
  RTC_LOG(LS_INFO) << "Camera Device Help Enum Devices, Begin";
  count = 0;
  if (length <= 0 || devices == nullptr) {
    RTC_LOG(LS_INFO) << "Camera Device Help Enum Devices, Input Num <= 0";
    return 0;
  }
  RTC_LOG(LS_INFO) << "Camera Device Help Enum Devices, Begin Create Device Info";
  webrtc::videocapturemodule::DeviceInfoLinux info;
  RTC_LOG(LS_INFO) << "Camera Device Help Enum Devices, Begin Get Devieces Number";
  const uint32_t n = info.NumberOfDevices();
  RTC_LOG(LS_INFO) << "Camera Device Help Enum Devices, Get Devieces Number = " << n;
  if (n == 0) {
    RTC_LOG(LS_INFO) << "Camera Device Help Enum Devices, Devices Num <= 0";
    return 0;
  }
  std::set<std::string> seen;
  for (uint32_t i = 0; i < std::min<uint32_t>(n, 1024) && count < length; ++i) {
    VideoCameraDeviceDescriptor& d = devices[count];
    std::memset(d.deviceId.data, 0, sizeof(d.deviceId.data));
    std::memset(d.deviceName.data, 0, sizeof(d.deviceName.data));
    if (info.GetDeviceName(i, d.deviceName.data, sizeof(d.deviceName.data), d.deviceId.data, sizeof(d.deviceId.data),
                           nullptr, 0) != 0) {
      RTC_LOG(LS_INFO) << "Camera Device Help Enum Devices, Get Device Name Failed, id=" << i;
      continue;
    }
    RTC_LOG(LS_INFO) << "Camera Device Help Enum Devices, Get Device Name Succeeded, id=" << i;
    const std::string id(d.deviceId.data);
    if (!seen.insert(id).second) {
      RTC_LOG(LS_INFO) << "Camera Device Help Enum Devices, Find The Same device id," << " device_id=" << id
                       << " device_name=" << d.deviceName.data;
      continue;
    }
    d.deviceId.length = static_cast<int32_t>(std::strlen(d.deviceId.data));
    d.deviceName.length = static_cast<int32_t>(std::strlen(d.deviceName.data));
    RTC_LOG(LS_INFO) << "Camera Device Help Enum Devices, Get Devices Index=" << count;
    ++count;
  }
  RTC_LOG(LS_INFO) << "Camera Device Help Enum Devices, Get Devices Count=" << count;
  return 0;
}

int32_t DeviceHelpGetCameraCapability(const VideoCaptureString& deviceId, VideoCameraDeviceCapability* caps,
                                      int32_t length, int32_t& count) {
  RTC_LOG(LS_INFO) << "Camera Device Help Get Camera Capability, Begin";
  count = 0;
  if (length <= 0 || caps == nullptr) {
    return 0;
  }
  RTC_LOG(LS_INFO) << "Camera Device Help Get Camera Capability, Begin Create Device Info";
  webrtc::videocapturemodule::DeviceInfoLinux info;
  RTC_LOG(LS_INFO) << "Camera Device Help Get Camera Capability, Begin Get Number Of Capabilities";
  const std::string id = IdText(deviceId);
  const int32_t n = info.NumberOfCapabilities(id.c_str());
  RTC_LOG(LS_INFO) << "Camera Device Help Get Camera Capability, Get Capabilities Number = " << n;
  if (n <= 0) {
    RTC_LOG(LS_INFO) << "Camera Device Help Get Camera Capability, Result, Failed ";
    return 0;
  }
  for (int32_t k = 0; k < n && count < length; ++k) {
    webrtc::VideoCaptureCapability cap;
    if (info.GetCapability(id.c_str(), static_cast<uint32_t>(k), cap) != 0) {
      continue;
    }
    VideoCameraDeviceCapability& out = caps[count];
    out.format.Set(cap.width, cap.height, cap.maxFPS, RawTypeFromVideoType(cap.videoType));
    out.cameraFormat = VideoCameraCaptureFormat();
    out.cameraFormat.interlaced = cap.interlaced;
    ++count;
  }
  RTC_LOG(LS_INFO) << "Camera Device Help Get Camera Capability, Result, Out Num = " << count;
  return 0;
}

int32_t DeviceHelpGetMatchedCapability(const VideoCaptureString& deviceId, const VideoCameraDeviceCapability& wanted,
                                       VideoCameraDeviceCapability& matched) {
  RTC_LOG(LS_INFO) << "Camera Device Help Get Matched Capability, Begin";
  webrtc::videocapturemodule::DeviceInfoLinux info;
  webrtc::VideoCaptureCapability wish;
  wish.width = wanted.format.width;
  wish.height = wanted.format.height;
  wish.maxFPS = wanted.format.frameRate;
  wish.videoType = VideoTypeFromRawType(wanted.format.rawType);
  wish.interlaced = wanted.cameraFormat.interlaced;
  RTC_LOG(LS_INFO) << "Camera Device Help Get Matched Capability, Device Info Begin Get Best Cap";
  webrtc::VideoCaptureCapability best;
  const std::string id = IdText(deviceId);
  const int32_t result = info.GetBestMatchedCapability(id.c_str(), wish, best);
  if (result < 0) {
    RTC_LOG(LS_INFO) << "Camera Device Help Get Matched Capability, Device Info Get Best Cap Result Failed = "
                     << result;
    return -1;
  }
  matched.format.Set(best.width, best.height, best.maxFPS, RawTypeFromVideoType(best.videoType));
  matched.cameraFormat = VideoCameraCaptureFormat();
  matched.cameraFormat.interlaced = best.interlaced;
  RTC_LOG(LS_INFO) << "Camera Device Help Get Matched Capability, Result Ok";
  return 0;
}

}  // namespace zrtc::zxcapture
