#pragma once
// Behaviour events: serialised as they arrive, held in a bounded ring until
// the device's base information has reached the server, then uploaded in
// batches by a timer.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/circular_buffer.hpp>

#include "marl/base/algorithm/enable_weak_from_this.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/timer.h"
#include "marl/devman/devman.h"
#include "marl/event_track/event_track_records.h"

namespace marl::common::event_track {

// One queued event; only `payload` (the serialised report, which holds the
// time and uuid too) is ever sent.
struct BuriedPointEntry {
  int64_t eventTime = 0;  // ms since the Unix epoch
  std::string eventUuid;
  std::string payload;
};

// Everything runs on the logic executor: the operations, the timer's passes,
// the base-information handler and the flush task. The timer task and the
// handler hold the task weakly, so a task destroyed with its module ends them
// quietly. Owned through a shared_ptr (the weak self-reference).
class BuriedPointTask : public base::algorithm::EnableWeakFromThis<BuriedPointTask> {
 public:
  static constexpr size_t kCapacity = 100;

  // Looks the device-management module up (made when missing).
  BuriedPointTask();
  BuriedPointTask(const BuriedPointTask&) = delete;
  BuriedPointTask& operator=(const BuriedPointTask&) = delete;

  // Reads the settings, installs the timer's pass and follows the
  // device-management module's base-information signal.
  void OnStart();
  // Serialises the event now and queues it (a full ring loses its oldest);
  // starts the timer when it is not armed.
  void UploadBuriedPointEvent(const marl::event_track::BuriedPointEvent& event);
  // Whatever arrives is kept: false holds the queue again.
  void OnBehaviorsBaseInfoUploadState(bool uploaded);
  // One timer pass: at most the maximum number of events, oldest first, while
  // the base information is uploaded; re-arms while events wait.
  void UploadBatch();
  // Drains the whole ring into one upload posted to the logic executor, or
  // drops it when the base information is not uploaded. The timer is left alone.
  void UploadAll();
  // Disarms the timer; a later event arms it again. The queue is kept.
  void Stop();

  size_t Queued() const { return m_queue.size(); }

 private:
  std::shared_ptr<marl::devman::Devman> m_devman;
  std::shared_ptr<base::threading::SteadyTimer> m_timer;
  bool m_stopped = true;
  std::atomic<bool> m_baseInfoUploaded{false};
  boost::circular_buffer<BuriedPointEntry> m_queue{kCapacity};
  std::vector<base::threading::ScopedSignalConnection> m_connections;
  int32_t m_uploadInterval = 10;  // s
  int32_t m_maxNum = 100;
  int32_t m_sendSpeedLimit = 0;  // read and logged only
  const std::string m_uploadIntervalKey = "general.event_track.buried_point_upload_interval";
  const std::string m_maxNumKey = "general.event_track.buried_point_max_num";
  const std::string m_sendSpeedLimitKey = "general.event_track.buried_point_speed_limit";
  std::shared_ptr<base::log::Logger> m_logger;
};

}  // namespace marl::common::event_track
