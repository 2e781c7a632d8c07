#pragma once
// Media-quality reports of meetings: a join uploaded at once, periodic
// reports batched under a byte budget, a leave alone; and the upload record
// of the latest meeting.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/circular_buffer.hpp>

#include "marl/base/algorithm/enable_weak_from_this.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/timer.h"
#include "marl/devman/devman.h"
#include "marl/event_track/event_track_records.h"

namespace marl::common::event_track {

// One queued report, a copy of the caller's.
struct MediaTrackEntry {
  int32_t type = 0;  // marl::event_track::MediaTrackType
  std::string data;
  std::string meetingId;
};

// What reached the server of one meeting.
struct MeetingUploadRecord {
  int64_t startTimestamp = 0;  // ms since the Unix epoch, when the join's upload returned
  int64_t successTotalSize = 0;  // bytes: the join's data, then the bodies of passes that returned
  int64_t failedTotalSize = 0;   // bytes: bodies of passes whose upload threw
  int64_t uploadTime = 0;        // passes that returned
};

// "/media_quality" and the suffix of the report type ("/join", "/report",
// "/leave"; none for another value).
std::string MediaPath(int32_t type);

// Everything runs on the logic executor (operations, the timer's passes, the
// console query); the in-talk flag alone is written from elsewhere too. The
// timer task holds the task weakly. Owned through a shared_ptr.
class DevmanTask : public base::algorithm::EnableWeakFromThis<DevmanTask> {
 public:
  static constexpr size_t kCapacity = 100;

  // Looks the device-management module up (made when missing).
  DevmanTask();
  DevmanTask(const DevmanTask&) = delete;
  DevmanTask& operator=(const DevmanTask&) = delete;

  // Reads the settings, installs the timer's pass, sets the first delay to
  // the configured interval; the timer is not started here.
  void OnStart();
  // A join: the previous meeting's record goes, the join is uploaded now (an
  // upload that throws passes its exception on and makes no record), then the
  // meeting's record is made. Anything else is queued and arms the timer when
  // it is not armed.
  void UploadMediaTrackEvent(const marl::event_track::MediaTrackInfo& info);
  void SetInTalk(bool inTalk);
  // "has not meeting", or the record of the latest meeting.
  std::string GetLatestMeetingUploadedInfo() const;
  // One timer pass: a non-report entry alone, or consecutive reports until the
  // byte budget is reached.
  void UploadBatch();
  void Stop();

 private:
  long long SpeedLimit() const { return m_inTalk.load() ? m_sendSpeedLimit : 0; }

  std::shared_ptr<marl::devman::Devman> m_devman;
  std::shared_ptr<base::threading::SteadyTimer> m_timer;
  boost::circular_buffer<MediaTrackEntry> m_queue{kCapacity};
  std::atomic<bool> m_inTalk{false};
  int32_t m_uploadInterval = 10;  // s
  int32_t m_maxNum = 10240;       // bytes of report data per periodic upload
  int32_t m_sendSpeedLimit = 0;
  const std::string m_uploadIntervalKey = "general.event_track.media_quality_upload_interval";
  const std::string m_maxNumKey = "general.event_track.media_quality_max_num";
  const std::string m_sendSpeedLimitKey = "general.event_track.media_quality_speed_limit";
  std::shared_ptr<base::log::Logger> m_logger;
  std::map<std::string, MeetingUploadRecord> m_meetingRecords;  // at most the latest joined meeting
};

}  // namespace marl::common::event_track
