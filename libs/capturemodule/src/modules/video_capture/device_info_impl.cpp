/*
 * Answers capability queries for one camera at a time from a cached table, and picks the entry
 * closest to a requested format. Each query that reads the table takes apiLock_, has the table
 * refreshed for the named device, and only then reads it, so a change of device between calls
 * replaces what the indexes refer to. The matching narrows the table in a fixed order: size first,
 * then frame rate, then pixel type.
 */
#include "modules/video_capture/device_info_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "rtckit/rtc_base/logging.h"

namespace webrtc::videocapturemodule {

namespace {

// Uncompressed YUV layouts, taken as second choice when no candidate has the requested type.
bool IsPreferredRawType(VideoType type) {
  switch (type) {
    case VideoType::kI420:
    case VideoType::kIYUV:
    case VideoType::kYUY2:
    case VideoType::kYV12:
    case VideoType::kUYVY:
      return true;
    default:
      return false;
  }
}

// Remembers the table position, which filtering and sorting would otherwise lose and which the
// caller gets as the result.
struct Candidate {
  VideoCaptureCapability cap;
  int32_t index;
};

}  // namespace

DeviceInfoImpl::DeviceInfoImpl() = default;
DeviceInfoImpl::~DeviceInfoImpl() = default;

// Call with apiLock_ held. The lengths are compared first because strncasecmp looks at len
// characters only: "cam1" would otherwise match a cached "cam10". A hit ignores case and reuses
// the table as it stands.
int32_t DeviceInfoImpl::RefreshCapabilityMapLocked(const char* deviceUniqueIdUTF8) {
  const size_t len = std::strlen(deviceUniqueIdUTF8);
  if (len == lastUsedDeviceName_.size() &&
      strncasecmp(lastUsedDeviceName_.c_str(), deviceUniqueIdUTF8, len) == 0) {
    return static_cast<int32_t>(captureCapabilities_.size());
  }
  return CreateCapabilityMap(deviceUniqueIdUTF8);
}

int32_t DeviceInfoImpl::NumberOfCapabilities(const char* deviceUniqueIdUTF8) {
  if (deviceUniqueIdUTF8 == nullptr) {
    return -1;
  }
  MutexLock lock(&apiLock_);
  return RefreshCapabilityMapLocked(deviceUniqueIdUTF8);
}

// On -1 `capability` is left untouched. The number counts within this device's table, from 0 to
// size - 1.
int32_t DeviceInfoImpl::GetCapability(const char* deviceUniqueIdUTF8, uint32_t deviceCapabilityNumber,
                                      VideoCaptureCapability& capability) {
  if (deviceUniqueIdUTF8 == nullptr) {
    return -1;
  }
  MutexLock lock(&apiLock_);
  if (RefreshCapabilityMapLocked(deviceUniqueIdUTF8) == -1) {
    return -1;
  }
  if (deviceCapabilityNumber >= captureCapabilities_.size()) {
    RTC_LOG(LS_ERROR) << "Invalid deviceCapabilityNumber " << deviceCapabilityNumber
                      << ">= number of capabilities (" << captureCapabilities_.size() << ").";
    return -1;
  }
  capability = captureCapabilities_[deviceCapabilityNumber];
  return 0;
}

int32_t DeviceInfoImpl::GetOrientation(const char*, int32_t& orientation) {
  orientation = 0;
  return -1;
}

// Returns the table index of the choice and copies the entry to `resulting`, or returns -1 with
// `resulting` untouched for a null id, a failed refresh or an empty table.
int32_t DeviceInfoImpl::GetBestMatchedCapability(const char* deviceUniqueIdUTF8,
                                                 const VideoCaptureCapability& requested,
                                                 VideoCaptureCapability& resulting) {
  if (deviceUniqueIdUTF8 == nullptr) {
    RTC_LOG(LS_INFO) << "Get Best Matched Capability Failed, UniqueId Null";
    return -1;
  }
  const int32_t reqW = requested.width;
  const int32_t reqH = requested.height;
  const int32_t reqFps = requested.maxFPS;
  RTC_LOG(LS_INFO) << "Get Best Matched Capability , UniqueId=" << deviceUniqueIdUTF8 << " Requsted Width=" << reqW
                   << " Height=" << reqH << " FrameRate=" << reqFps;

  MutexLock lock(&apiLock_);
  if (RefreshCapabilityMapLocked(deviceUniqueIdUTF8) == -1) {
    RTC_LOG(LS_INFO) << "Get Best Matched Capability Failed, Create CapabilityMap Failed";
    return -1;
  }
  const std::vector<VideoCaptureCapability>& table = captureCapabilities_;
  if (table.empty()) {
    RTC_LOG(LS_INFO) << "Get Best Matched Capability Failed, Capability Num <= 0";
    return -1;
  }

  // Needs a valid index and the lock still held, since it reads the shared table.
  auto choose = [&](int32_t index) {
    const VideoCaptureCapability& c = table[index];
    resulting = c;
    RTC_LOG(LS_INFO) << "Device Info Get Best Matched Capability: result capability" << ", w =" << c.width
                     << ", h = " << c.height << ", fps =" << c.maxFPS
                     << ", type =" << static_cast<int32_t>(c.videoType) << ", index =" << index;
    return index;
  };

  // Without a usable size there is nothing to match, so the first entry is taken; the table is
  // known not to be empty here.
  if (reqW < 1 || reqH < 1) {
    RTC_LOG(LS_INFO) << "Get Best Matched Capability, Use 0 Capability, Requsted Width=" << reqW
                     << " Height=" << reqH << " FrameRate=" << reqFps;
    resulting = table[0];
    return 0;
  }

  // A full match ends the search; of duplicates the first wins.
  for (size_t i = 0; i < table.size(); ++i) {
    const VideoCaptureCapability& c = table[i];
    if (c.width == reqW && c.height == reqH && c.maxFPS == reqFps && c.videoType == requested.videoType) {
      return choose(static_cast<int32_t>(i));
    }
  }

  int32_t chosenW = 0;
  int32_t chosenH = 0;
  bool equalSize = false;
  int32_t bestScore = 0;
  int32_t bestW = 0;
  int32_t bestH = 0;
  int32_t widestW = 0;
  int32_t widestH = 0;
  for (const VideoCaptureCapability& c : table) {
    // Only a strictly wider entry replaces the widest, so among equal widths the first in the
    // table sets the height.
    if (c.width > widestW) {
      widestW = c.width;
      widestH = c.height;
    }
    if (c.width == reqW && c.height == reqH) {
      RTC_LOG(LS_INFO) << "Device Info Get Best Matched Capability, Find Equal Size Capability Width=" << c.width
                       << " Height=" << c.height;
      equalSize = true;
      break;
    }
    // Both sides must be larger: for a request of 960x720, 1280x720 does not count.
    if (c.width > reqW && c.height > reqH) {
      RTC_LOG(LS_INFO) << "Device Info Get Best Matched Capability, Find Greater Size Capability Width=" << c.width
                       << " Height=" << c.height;
      const float w = static_cast<float>(c.width);
      const float h = static_cast<float>(c.height);
      const float rw = static_cast<float>(reqW);
      const float rh = static_cast<float>(reqH);
      // Loses 50 points per extra multiple of the requested width and 50 per unit of aspect ratio
      // difference. For 640x360, 1280x720 scores 50 and 1920x1080 scores 0, which is not above
      // bestScore and so is never chosen here. For 640x480, 1280x720 scores 100 - 50 - 22.2, cut
      // to 27.
      const float scoreF = 100.0f - (w / rw - 1.0f) * 50.0f - std::fabs(rw / rh - w / h) * 50.0f;
      const auto score = static_cast<int32_t>(scoreF);
      if (score > bestScore) {
        bestScore = score;
        bestW = c.width;
        bestH = c.height;
      }
    }
  }
  if (equalSize) {
    chosenW = reqW;
    chosenH = reqH;
  } else if (bestScore > 0) {
    chosenW = bestW;
    chosenH = bestH;
  } else {
    chosenW = widestW;
    chosenH = widestH;
    RTC_LOG(LS_INFO)
        << "Device Info Get Best Matched Capability, Not Found Greater / Equal Size Capability Use Max Size Width="
        << chosenW << " Height=" << chosenH;
  }

  std::vector<Candidate> sizeCandidates;
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].width == chosenW && table[i].height == chosenH) {
      sizeCandidates.push_back({table[i], static_cast<int32_t>(i)});
    }
  }
  // The chosen size comes from a table entry unless no entry has a positive width, which leaves it
  // at 0x0.
  if (sizeCandidates.empty()) {
    RTC_LOG(LS_INFO) << "Device Info Get Best Matched Capability, Not Found Greater / Equal Res Capbility, Use 0";
    return choose(0);
  }

  std::vector<Candidate> rateCandidates;
  // Keeps rates that meet the request: for 25, the 30 and 60 of a 15, 30, 60 list.
  for (const Candidate& c : sizeCandidates) {
    if (c.cap.maxFPS >= reqFps) {
      rateCandidates.push_back(c);
    }
  }
  const bool sorted = !rateCandidates.empty();
  if (sorted) {
    // Puts the lowest sufficient rate first; the stable sort keeps table order among equal rates.
    std::stable_sort(rateCandidates.begin(), rateCandidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.cap.maxFPS < b.cap.maxFPS; });
  } else {
    // No rate is high enough, so only entries with the highest one go on: for 60 out of 15, 30,
    // 30, both 30s.
    int32_t highest = 0;
    for (const Candidate& c : sizeCandidates) {
      highest = std::max(highest, c.cap.maxFPS);
    }
    for (const Candidate& c : sizeCandidates) {
      if (c.cap.maxFPS == highest) {
        rateCandidates.push_back(c);
      }
    }
  }

  // The type outweighs the rate among the remaining candidates: a 60 fps entry of the requested
  // type beats a 30 fps entry of another, even if 30 was asked for.
  for (const Candidate& c : rateCandidates) {
    if (c.cap.videoType == requested.videoType) {
      return choose(c.index);
    }
  }
  for (const Candidate& c : rateCandidates) {
    if (IsPreferredRawType(c.cap.videoType)) {
      return choose(c.index);
    }
  }
  return choose(sorted ? rateCandidates.front().index : sizeCandidates.front().index);
}

}  // namespace webrtc::videocapturemodule
