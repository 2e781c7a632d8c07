#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtckit/rtc_base/synchronization/mutex.h"

namespace zrtc::zxcapture {

// Frame size and measured frame rate of one source. Every field is guarded by
// `lock`; capture threads update it, the report reads it.
struct QualityInfo {
  explicit QualityInfo(std::string n) : name(std::move(n)) {}

  // False when measuring is off (interval < 1). Otherwise computes the rate
  // once per interval (0 after a gap of two intervals or more) and answers true.
  bool UpdateFrameRate();
  // UpdateFrameRate, then, when measuring is on, stores the size and id and
  // counts one frame.
  void CountFrame(int32_t frameWidth, int32_t frameHeight, int32_t frameId);

  const std::string name;
  webrtc::Mutex lock;
  int32_t width = 0;
  int32_t height = 0;
  int32_t id = 0;
  int32_t count = 0;
  int32_t frameRate = 0;
  int64_t lastTime = 0;
  int32_t interval = 0;
};

// Process-wide registry of the live sources' quality records; never destroyed.
class QualityHelper {
 public:
  static QualityHelper& Instance();

  // Gives the record the current interval and lists it; drops expired entries.
  void Register(const std::shared_ptr<QualityInfo>& info);
  int SetTimeInterval(int32_t intervalMs);
  void GetQuality(char* buffer, int size, int& length);

 private:
  struct Entry {
    QualityInfo* raw;
    std::weak_ptr<QualityInfo> weak;
  };

  QualityHelper() = default;

  webrtc::Mutex mutex_;
  int32_t interval_ = 0;
  int32_t callCounter_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace zrtc::zxcapture
