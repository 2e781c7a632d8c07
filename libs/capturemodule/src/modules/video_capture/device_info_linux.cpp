/*
 * Turns the camera layer's enumeration into device records and answers name, id and capability
 * queries from that snapshot. Construction runs the enumeration, so a camera plugged in later
 * shows up in a newly built object. The public queries over the records take apiLock_ and look a
 * camera up by its id, while CreateCapabilityMap copies one record's modes into the base class's
 * working table for best-match selection.
 */
#include "modules/video_capture/device_info_linux.h"

#include <cstring>

#include "rtckit/rtc_base/logging.h"

namespace webrtc::videocapturemodule {

namespace {

constexpr size_t kMaxTextBytes = 1023;

// An id or name cut to 1023 bytes fits a 1024-byte buffer together with its terminating null.
std::string Clipped(const std::string& text) { return text.substr(0, kMaxTextBytes); }

}  // namespace

DeviceInfoLinux::DeviceInfoLinux() { Init(); }

DeviceInfoLinux::~DeviceInfoLinux() = default;

// Fields are filled in as the checks pass, so after a nonzero result the capability may be partly
// written and must not be used.
int32_t DeviceInfoLinux::ConvertFormat(const beamora::os::CameraFormat& format, VideoCaptureCapability& capability) {
  capability.fourCharCode = format.fourcc;
  capability.videoType = format.pixel_format;
  if (capability.videoType == VideoType::kUnknown) {
    return -3;
  }
  capability.width = format.width;
  capability.height = format.height;
  if (format.frame_rates.empty()) {
    return -4;
  }
  // The cast drops any fraction: a 29.97 fps mode is listed as 29. Code that matches capabilities
  // back to device formats must convert through this function to get equal values.
  capability.maxFPS = static_cast<int32_t>(format.MaxFrameRate());
  capability.interlaced = false;
  return 0;
}

int32_t DeviceInfoLinux::Init() {
  std::vector<beamora::os::CameraDeviceInfo> cameras = beamora::os::EnumerateCameras();
  // Enumeration has finished by this point, so the lock covers just the rebuilding of the records.
  MutexLock lock(&apiLock_);
  devices_.clear();
  RTC_LOG(LS_INFO) << "Camera Device Info, Devices Array Count=" << cameras.size();
  for (size_t i = 0; i < cameras.size(); ++i) {
    const beamora::os::CameraDeviceInfo& c = cameras[i];
    RTC_LOG(LS_INFO) << "Camera Device Info, Devices Array Count=" << cameras.size() << " Index=" << i
                     << " Device UniqueId=" << c.unique_id << " Name=" << c.name
                     << " Formats Count=" << c.formats.size();
  }
  for (const beamora::os::CameraDeviceInfo& c : cameras) {
    // Queries find cameras by id, so one without an id is left out; the count logged above can
    // therefore exceed NumberOfDevices().
    if (c.unique_id.empty()) {
      continue;
    }
    DeviceRecord record{Clipped(c.unique_id), Clipped(c.name), {}};
    for (const beamora::os::CameraFormat& f : c.formats) {
      VideoCaptureCapability cap;
      // Unusable formats are skipped, so a capability's index can differ from the format's index
      // in the device list. A camera with no usable format is still listed, with zero
      // capabilities.
      if (ConvertFormat(f, cap) == 0) {
        record.capabilities.push_back(cap);
      }
    }
    devices_.push_back(std::move(record));
  }
  return 0;
}

// Caller holds apiLock_, and the returned pointer is valid while the lock is held and devices_ is
// unchanged.
const DeviceInfoLinux::DeviceRecord* DeviceInfoLinux::FindLocked(const char* uniqueId) const {
  if (uniqueId == nullptr) {
    return nullptr;
  }
  for (const DeviceRecord& d : devices_) {
    if (d.uniqueId == uniqueId) {
      return &d;
    }
  }
  return nullptr;
}

uint32_t DeviceInfoLinux::NumberOfDevices() {
  MutexLock lock(&apiLock_);
  return static_cast<uint32_t>(devices_.size());
}

int32_t DeviceInfoLinux::GetDeviceName(uint32_t deviceNumber, char* deviceNameUTF8, uint32_t deviceNameLength,
                                       char* deviceUniqueIdUTF8, uint32_t deviceUniqueIdUTF8Length,
                                       char* productUniqueIdUTF8, uint32_t /*productUniqueIdUTF8Length*/) {
  MutexLock lock(&apiLock_);
  if (static_cast<int32_t>(deviceNumber) < 0 || deviceNumber >= devices_.size()) {
    return -1;
  }
  const DeviceRecord& d = devices_[deviceNumber];
  // Using >= keeps room for the terminator: a 3-byte name needs a length of at least 4. Both sizes
  // are checked before the first copy, so a failure writes to no buffer.
  if (deviceNameUTF8 == nullptr || d.name.size() >= deviceNameLength) {
    return -2;
  }
  if (deviceUniqueIdUTF8 == nullptr || d.uniqueId.size() >= deviceUniqueIdUTF8Length) {
    return -3;
  }
  std::memcpy(deviceNameUTF8, d.name.c_str(), d.name.size() + 1);
  std::memcpy(deviceUniqueIdUTF8, d.uniqueId.c_str(), d.uniqueId.size() + 1);
  if (productUniqueIdUTF8 != nullptr) {
    productUniqueIdUTF8[0] = '\0';
  }
  return 0;
}

int32_t DeviceInfoLinux::NumberOfCapabilities(const char* deviceUniqueIdUTF8) {
  MutexLock lock(&apiLock_);
  const DeviceRecord* d = FindLocked(deviceUniqueIdUTF8);
  return d == nullptr ? 0 : static_cast<int32_t>(d->capabilities.size());
}

int32_t DeviceInfoLinux::GetCapability(const char* deviceUniqueIdUTF8, uint32_t deviceCapabilityNumber,
                                       VideoCaptureCapability& capability) {
  MutexLock lock(&apiLock_);
  const DeviceRecord* d = FindLocked(deviceUniqueIdUTF8);
  if (d == nullptr || deviceCapabilityNumber >= d->capabilities.size()) {
    return -1;
  }
  capability = d->capabilities[deviceCapabilityNumber];
  return 0;
}

int32_t DeviceInfoLinux::GetOrientation(const char*, int32_t&) { return 0; }

int32_t DeviceInfoLinux::DisplayCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t, uint32_t) {
  RTC_LOG(LS_ERROR) << "DisplayCaptureSettingsDialogBox" << " is not supported on the iOS platform.";
  return -1;
}

// Runs with apiLock_ already held and so takes no lock itself. An unknown id leaves the previous
// table in place.
int32_t DeviceInfoLinux::CreateCapabilityMap(const char* deviceUniqueIdUTF8) {
  const DeviceRecord* d = FindLocked(deviceUniqueIdUTF8);
  if (d == nullptr) {
    return -1;
  }
  captureCapabilities_ = d->capabilities;
  return static_cast<int32_t>(captureCapabilities_.size());
}

}  // namespace webrtc::videocapturemodule
