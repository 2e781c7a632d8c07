#include "devman_task.h"

#include <fmt/format.h>

#include "event_reports.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/clock.h"
#include "marl/base/threading/fiber.h"
#include "schema/zdata_ingestion_client.pb.h"

namespace marl::common::event_track {

namespace {

int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(base::threading::Clock::Now().time_since_epoch()).count();
}

}  // namespace

std::string MediaPath(int32_t type) {
  std::string path = "/media_quality";
  switch (type) {
    case marl::event_track::MediaTrackTypeJoin:
      return path + "/join";
    case marl::event_track::MediaTrackTypeReport:
      return path + "/report";
    case marl::event_track::MediaTrackTypeLeave:
      return path + "/leave";
    default:
      return path;
  }
}

DevmanTask::DevmanTask()
    : m_devman(base::module::ModuleManager::GetInstance()->Get<marl::devman::Devman>(true)),
      m_timer(std::make_shared<base::threading::SteadyTimer>(base::threading::Fiber::GetLogicExecutor(),
                                                             std::chrono::nanoseconds(0), std::chrono::seconds(10),
                                                             "EventTrack.devmanUpload")),
      m_logger(base::log::LogManager::GetCommonLogger("marl.common.event_track")) {}

void DevmanTask::OnStart() {
  base::profile::ProfileGet(m_uploadIntervalKey, m_uploadInterval);
  base::profile::ProfileGet(m_maxNumKey, m_maxNum);
  base::profile::ProfileGet(m_sendSpeedLimitKey, m_sendSpeedLimit);
  m_logger->Info("UploadInterval={}, UploadMaxNum={}, SendSpeedLimit={}", m_uploadInterval, m_maxNum,
                 m_sendSpeedLimit);
  const std::weak_ptr<DevmanTask> weak = GetWeakPtr();
  m_timer->SetTask(base::threading::SimpleTask(
      [weak] {
        if (auto self = weak.lock()) self->UploadBatch();
      },
      "EventTrack.devmanUploadTask"));
  m_timer->SetDelay(std::chrono::seconds(m_uploadInterval));
}

void DevmanTask::UploadMediaTrackEvent(const marl::event_track::MediaTrackInfo& info) {
  if (info.type != marl::event_track::MediaTrackTypeJoin) {
    m_queue.push_back({info.type, info.data, info.meetingId});
    if (!m_timer->Started()) m_timer->Start();
    return;
  }
  m_meetingRecords.clear();
  // Without the device-management module the join fails like any refused upload instead of dereferencing nothing.
  if (!m_devman) throw base::exception::MarlException("module not init", 902001);
  // The answer is not looked at: only an exception fails the join.
  m_devman->UploadMediaTrackInfo(MediaPath(info.type), WrapPayload(info.data), SpeedLimit());
  m_meetingRecords[info.meetingId] = {NowMs(), static_cast<int64_t>(info.data.size()), 0, 0};
}

void DevmanTask::SetInTalk(bool inTalk) {
  m_inTalk.store(inTalk);
  m_logger->Info("is in talk {}", inTalk);
}

std::string DevmanTask::GetLatestMeetingUploadedInfo() const {
  if (m_meetingRecords.empty()) return "has not meeting";
  const auto& [meetingId, record] = *m_meetingRecords.begin();
  return fmt::format("meetingId={}, startTimestamp={}, successTotalSize={}, failedTotalSize={}, uploadTime={}",
                     meetingId, record.startTimestamp, record.successTotalSize, record.failedTotalSize,
                     record.uploadTime);
}

void DevmanTask::UploadBatch() {
  com::corvane::zdata::ingestion::client::MeetingReportList reports;
  std::string path, meetingId, body;
  int32_t total = 0;
  while (total < m_maxNum && !m_queue.empty()) {
    auto& entry = m_queue.front();
    if (path.empty()) path = MediaPath(entry.type);
    if (meetingId.empty()) meetingId = entry.meetingId;
    if (entry.type != marl::event_track::MediaTrackTypeReport) {
      if (reports.meeting_reports_size() > 0) break;
      body = WrapPayload(std::move(entry.data));
      m_queue.pop_front();
      break;
    }
    const auto size = static_cast<int64_t>(entry.data.size());
    reports.add_meeting_reports(std::move(entry.data));
    m_queue.pop_front();
    // Saturated: the budget is a 32-bit count, and a signed overflow is no number at all.
    total = static_cast<int32_t>(std::min<int64_t>(total + size, INT32_MAX));
  }
  if (reports.meeting_reports_size() > 0) body = WrapPayload(reports.SerializeAsString());

  const int64_t begin = SteadySeconds();
  if (!body.empty() && !path.empty() && m_devman) {
    const auto size = static_cast<int64_t>(body.size());
    // The record is looked up after the upload: a join may have replaced it meanwhile. An error inside the
    // answer counts as sent; a thrown upload is counted as failed, silently, and not retried.
    try {
      m_devman->UploadMediaTrackInfo(path, body, SpeedLimit());
      if (auto record = m_meetingRecords.find(meetingId); record != m_meetingRecords.end()) {
        record->second.successTotalSize += size;
        record->second.uploadTime += 1;
      }
    } catch (const base::exception::MarlException&) {
      if (auto record = m_meetingRecords.find(meetingId); record != m_meetingRecords.end()) {
        record->second.failedTotalSize += size;
      }
    }
  }
  const int64_t end = SteadySeconds();
  if (!m_queue.empty() && !m_timer->Started()) {
    const int64_t delay = std::max<int64_t>(0, m_uploadInterval - (end - begin));
    m_timer->SetDelay(std::chrono::seconds(delay));
    m_logger->Debug("beginTime={},endTime={}, m_nUploadInterval={},delay={}", begin, end, m_uploadInterval, delay);
    m_timer->Start();
  }
}

void DevmanTask::Stop() { m_timer->Stop(); }

}  // namespace marl::common::event_track
