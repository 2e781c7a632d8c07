#include "buried_point_task.h"

#include "event_reports.h"
#include "marl/base/algorithm/string_util.h"
#include "marl/base/algorithm/uuid.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "schema/zdata_ingestion_behaviors.pb.h"

namespace marl::common::event_track {

namespace {

namespace behaviors = com::corvane::zdata::ingestion::behaviors;

}  // namespace

BuriedPointTask::BuriedPointTask()
    : m_devman(base::module::ModuleManager::GetInstance()->Get<marl::devman::Devman>(true)),
      m_timer(std::make_shared<base::threading::SteadyTimer>(base::threading::Fiber::GetLogicExecutor(),
                                                             std::chrono::nanoseconds(0), std::chrono::seconds(10),
                                                             "EventTrack.buriedPointUpload")),
      m_logger(base::log::LogManager::GetCommonLogger("marl.common.event_track")) {}

void BuriedPointTask::OnStart() {
  base::profile::ProfileGet(m_uploadIntervalKey, m_uploadInterval);
  base::profile::ProfileGet(m_maxNumKey, m_maxNum);
  base::profile::ProfileGet(m_sendSpeedLimitKey, m_sendSpeedLimit);
  m_logger->Info("BuriedPointTask UploadInterval={}, UploadMaxNum={}, SendSpeedLimit={}", m_uploadInterval, m_maxNum,
                 m_sendSpeedLimit);
  const std::weak_ptr<BuriedPointTask> weak = GetWeakPtr();
  m_timer->SetTask(base::threading::SimpleTask(
      [weak] {
        if (auto self = weak.lock()) self->UploadBatch();
      },
      "BuriedPoint.uploadTask"));
  if (!m_devman) return;
  m_connections.emplace_back(m_devman->GetSignals().onBehaviorBaseInfoUploaded.Connect(
      [weak](bool uploaded) {
        if (auto self = weak.lock()) self->OnBehaviorsBaseInfoUploadState(uploaded);
      },
      base::threading::Fiber::GetLogicExecutor(), "BuriedPointTask.OnBehaviorsBaseInfoUploadState"));
}

void BuriedPointTask::UploadBuriedPointEvent(const marl::event_track::BuriedPointEvent& event) {
  // A full ring's oldest entry is written over in place and turned to the
  // back, so the room of its uuid and payload serves the new one.
  const bool full = m_queue.full();
  if (!full) m_queue.push_back({});
  BuriedPointEntry& entry = full ? m_queue.front() : m_queue.back();
  entry.eventTime = NowMs();
  base::algorithm::CreateUuid(entry.eventUuid);
  SerializeBehaviorsEvent(entry.eventTime, entry.eventUuid, event, entry.payload);
  if (full) m_queue.rotate(m_queue.begin() + 1);
  if (m_logger->ShouldLog(base::log::Level::kDebug)) {
    behaviors::BehaviorsEventReport report;
    report.ParsePartialFromString(m_queue.back().payload);
    m_logger->Debug("UploadBuriedPointEvent {}", report.DebugString());
  }
  if (!m_timer->Started()) {
    m_stopped = false;
    m_timer->Start();
  }
}

void BuriedPointTask::OnBehaviorsBaseInfoUploadState(bool uploaded) {
  m_logger->Info("base info upload={}", uploaded);
  m_baseInfoUploaded.store(uploaded);
}

void BuriedPointTask::UploadBatch() {
  if (!m_baseInfoUploaded.load()) {
    m_logger->Warn("base info dose not upload");
  } else {
    behaviors::BehaviorsEventReportRequest batch;
    int32_t count = 0;
    while (count < m_maxNum && !m_queue.empty() && m_baseInfoUploaded.load()) {
      batch.add_event_reports(std::move(m_queue.front().payload));
      m_queue.pop_front();
      ++count;
    }
    if (count > 0 && m_devman) {
      try {
        // The answer is not looked at: the taken events count as delivered whatever the server said.
        m_devman->UploadBuriedPointInfo(WrapPayload(batch.SerializeAsString()));
      } catch (const base::exception::MarlException& error) {
        m_logger->Warn("upload buried point info catch,code={},err={}", error.Code(), error.what());
      }
    }
  }
  if (m_queue.empty()) {
    m_stopped = true;
    m_timer->Stop();
  }
  if (!m_stopped) {
    m_timer->SetDelay(std::chrono::seconds(m_uploadInterval));
    // Re-armed from now, so that the next pass comes after the configured
    // interval rather than the timer's own.
    m_timer->Start();
  }
}

void BuriedPointTask::UploadAll() {
  if (m_queue.empty()) return;
  behaviors::BehaviorsEventReportRequest batch;
  for (auto& entry : m_queue) batch.add_event_reports(std::move(entry.payload));
  m_queue.clear();
  if (!m_baseInfoUploaded.load()) return;
  std::weak_ptr<marl::devman::Devman> weakDevman = m_devman;
  base::threading::Fiber::Async(
      [body = WrapPayload(batch.SerializeAsString()), weakDevman] {
        // The answer is not looked at; an exception is the task runner's to report.
        if (auto devman = weakDevman.lock()) devman->UploadBuriedPointInfo(body);
      },
      base::threading::Fiber::GetLogicExecutor(), "BuriedPointTask.UploadAll");
}

void BuriedPointTask::Stop() {
  m_stopped = true;
  m_timer->Stop();
}

}  // namespace marl::common::event_track
