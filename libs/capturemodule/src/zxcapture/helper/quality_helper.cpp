/*
 * Measures the frame size and rate of each source and reports the live ones as JSON text.
 * CountFrame and GetQuality both go through UpdateFrameRate, so a rate also falls to 0 when frames
 * stop coming and only the report still asks. One interval, kept by the registry and copied into
 * every record, switches measuring on or off. Where the registry and a record are locked together,
 * the registry is locked first.
 */
#include "zxcapture/helper/quality_helper.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "rtckit/rtc_base/logging.h"
#include "rtckit/rtc_base/time_utils.h"
#include "zxcapture/video_capture_interface.h"

namespace zrtc::zxcapture {

// Locks the record itself, so the caller must not hold its lock. With an interval of 1000 ms, 36
// frames in 1200 ms give 36 * 1000 / 1200 = 30; from 2000 ms on the result is 0.
bool QualityInfo::UpdateFrameRate() {
  int64_t last = 0;
  int32_t span = 0;
  {
    webrtc::MutexLock guard(&lock);
    last = lastTime;
    span = interval;
  }
  if (span < 1) {
    return false;
  }
  const int64_t now = rtc::TimeMillis();
  const int64_t elapsed = now - last;
  if (elapsed < span) {
    return true;
  }
  webrtc::MutexLock guard(&lock);
  if (elapsed < 2 * static_cast<int64_t>(span)) {
    frameRate = static_cast<int32_t>(static_cast<float>(count) * 1000.0f / static_cast<float>(elapsed));
  } else {
    frameRate = 0;
  }
  count = 0;
  lastTime = now;
  return true;
}

void QualityInfo::CountFrame(int32_t frameWidth, int32_t frameHeight, int32_t frameId) {
  if (!UpdateFrameRate()) {
    return;
  }
  webrtc::MutexLock guard(&lock);
  width = frameWidth;
  height = frameHeight;
  id = frameId;
  ++count;
}

QualityHelper& QualityHelper::Instance() {
  static QualityHelper* instance = new QualityHelper();
  return *instance;
}

void QualityHelper::Register(const std::shared_ptr<QualityInfo>& info) {
  if (!info) {
    return;
  }
  webrtc::MutexLock guard(&mutex_);
  {
    webrtc::MutexLock recordGuard(&info->lock);
    info->interval = interval_;
  }
  // Entries are weak, so a source that ends needs no call here: its entry goes at the next
  // Register.
  std::erase_if(entries_, [](const Entry& e) { return e.raw == nullptr || e.weak.expired(); });
  entries_.push_back({info.get(), info});
}

int QualityHelper::SetTimeInterval(int32_t intervalMs) {
  webrtc::MutexLock guard(&mutex_);
  interval_ = intervalMs;
  for (const Entry& e : entries_) {
    if (std::shared_ptr<QualityInfo> info = e.weak.lock()) {
      webrtc::MutexLock recordGuard(&info->lock);
      info->interval = intervalMs;
    }
  }
  return 0;
}

void QualityHelper::GetQuality(char* buffer, int size, int& length) {
  length = 0;
  if (buffer == nullptr || size < 3) {
    return;
  }
  std::vector<Entry> entries;
  int32_t counter = 0;
  {
    webrtc::MutexLock guard(&mutex_);
    if (interval_ < 1) {
      return;
    }
    // The copy lets the records be locked and measured without holding mutex_.
    entries = entries_;
    // Runs from 1 to 0xFFFFFE, then starts again at 1.
    callCounter_ = callCounter_ + 1 >= 0xFFFFFF ? 1 : callCounter_ + 1;
    counter = callCounter_;
  }

  // nlohmann::json objects are ordered maps: members come out sorted by key.
  nlohmann::json report;
  for (const Entry& e : entries) {
    std::shared_ptr<QualityInfo> info = e.weak.lock();
    if (!info || !info->UpdateFrameRate()) {
      continue;
    }
    nlohmann::json item;
    {
      webrtc::MutexLock recordGuard(&info->lock);
      item["width"] = info->width;
      item["height"] = info->height;
      item["frame_rate"] = info->frameRate;
      item["name"] = info->name;
      item["id"] = info->id;
    }
    report.push_back(std::move(item));
  }
  const std::string text = report.dump();
  length = static_cast<int>(text.size());
  // The length is reported even when the text does not fit and the buffer stays untouched. With
  // size 100, the longest text copied has 98 characters.
  if (length < size - 1) {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    if (counter % 10 == 1) {
      RTC_LOG(LS_INFO) << "QualityHelper, max_len = " << size << ", ret_len = " << length << ", json: " << text;
    }
  }
}

int zxCapture_SetTimeInterval(int intervalMs) { return QualityHelper::Instance().SetTimeInterval(intervalMs); }

void zxCapture_GetQuality(char* buffer, int size, int& length) {
  QualityHelper::Instance().GetQuality(buffer, size, length);
}

}  // namespace zrtc::zxcapture
