#include "marl/push_service/push_service.h"

#include <algorithm>
#include <chrono>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/dispatcher/dispatcher_records.h"
#include "marl/dispatcher/reply_sink.h"

namespace marl::push_service {

namespace {

using base::exception::MarlException;

// Shared by every push service of the process: grows by one per cycle that
// ends with false, up to 60, and is never reset.
std::atomic<int32_t> pollErrorWaitSeconds{0};

// How many delivered items are remembered; far more than the runs that can
// overlap fetch before their acknowledgement.
constexpr size_t kTakenKept = 512;

}  // namespace

PushService::PushService(const std::string& logTag, int32_t kind)
    : m_kind(kind),
      m_logger(base::log::LogManager::GetCommonLogger(logTag)),
      m_connectionManager(base::module::ModuleManager::GetInstance()->TryGet<connection::HttpConnectionManager>()) {}

PushService::~PushService() {
  if (m_timer) m_timer->Stop();
}

void PushService::OnStart() {
  std::weak_ptr<PushService> weak = weak_from_this();
  m_timerTask = std::make_shared<base::threading::SimpleTask>(
      [weak] {
        if (auto self = weak.lock()) self->PollTaskExec();
      },
      "PushService.TimerTask");
  m_timer = std::make_shared<base::threading::SteadyTimer>(m_timerTask, base::threading::Fiber::GetLogicExecutor(),
                                                           std::chrono::nanoseconds(0), std::chrono::nanoseconds(0),
                                                           "PushService.Timer");
}

void PushService::StartPollTask() {
  ++m_pollTaskId;
  m_logger->Info("StartPollTask: {}", m_pollTaskId);
  m_pollStopped.exchange(false);
  m_timer->SetDelay(std::chrono::nanoseconds(0));
  m_timer->Start();
}

void PushService::StopPollTask() {
  m_logger->Info("StopPollTask: {}", m_pollTaskId);
  m_pollStopped.exchange(true);
  m_timer->Stop();
}

void PushService::Arm(int64_t delayMs) {
  m_lastArmedDelayMs.exchange(delayMs);
  m_timer->SetDelay(std::chrono::milliseconds(delayMs));
  m_timer->Start();
}

void PushService::PollTaskExec() {
  if (m_pollStopped.load()) return;
  if (!m_dispatcher) {
    m_logger->Warn("m_dispatcher is null");
    return;
  }
  const uint64_t id = m_pollTaskId;
  m_lastArmedDelayMs.exchange(-1);
  struct Ended {
    std::atomic<uint64_t>& count;
    ~Ended() { ++count; }
  } ended{m_cyclesEnded};

  Cycle cycle;
  cycle.basic = Basic("checksync");
  bool result = false;
  bool failed = false;
  int code = -1;
  std::string message;
  try {
    result = MessagePolling(cycle);
    m_pollDelayMs = 100;
  } catch (const MarlException& e) {
    failed = true;
    code = e.Code();
    message = e.what();
  } catch (const std::exception& e) {
    // A broken reply or a failed allocation must not end polling.
    failed = true;
    message = e.what();
  }
  Merge(cycle);
  auto superseded = [&] {
    if (m_pollTaskId == id) return false;
    m_logger->Info("current running polling task: {}, stopped task: {}", m_pollTaskId, id);
    return true;
  };

  if (!failed && result) {
    Deliver();
    if (superseded() || m_pollStopped.load()) return;
    Arm(m_pollDelayMs);
  } else if (!failed) {
    if (superseded()) return;
    const int32_t wait = std::min(pollErrorWaitSeconds.load(), 59) + 1;
    pollErrorWaitSeconds.exchange(wait);
    m_logger->Warn("poll error, wait [{}]s", wait);
    if (m_pollStopped.load()) {
      m_logger->Warn("poll stop");
      return;
    }
    Arm(int64_t{wait} * 1000);
  } else {
    m_logger->Warn("polling catch exceptin code={},message={}", code, message);
    try {
      m_dispatcher->DiscoverServer();
    } catch (const MarlException& e) {
      m_logger->Warn("discoverServer catch exceptin code={},message={}", e.Code(), e.what());
    } catch (const std::exception& e) {
      m_logger->Warn("discoverServer catch exceptin code={},message={}", -1, e.what());
    }
    if (superseded()) return;
    m_pollDelayMs = m_pollDelayMs < 30001 ? 2 * m_pollDelayMs : 60000;
    if (m_pollStopped.load()) return;
    Arm(m_pollDelayMs);
  }
}

void PushService::Merge(Cycle& cycle) {
  for (auto& [sid, response] : cycle.responses) m_syncResponseMap[sid] = std::move(response);
  for (int32_t sid : cycle.dropped) m_syncResponseMap.erase(sid);
  cycle.responses.clear();
  cycle.dropped.clear();
}

void PushService::Deliver() {
  m_logger->Debug("m_syncResponseMap size is {}", m_syncResponseMap.size());
  PushMessages messages;
  for (const auto& [sid, response] : m_syncResponseMap) {
    if (response.items.empty()) {
      m_logger->Warn("PollTaskExec item size is zero, msgtype={}", response.msgType);
      continue;
    }
    const std::pair<int32_t, int32_t> key{sid, response.items.front().seqId};
    if (!m_taken.insert(key).second) {
      m_logger->Info("item already taken, sid={},seqId={}", key.first, key.second);
      continue;
    }
    m_takenOrder.push_back(key);
    if (m_takenOrder.size() > kTakenKept) {
      m_taken.erase(m_takenOrder.front());
      m_takenOrder.pop_front();
    }
    auto found = messages.find(response.msgType);
    if (found == messages.end()) {
      m_logger->Info("Add msgType=0x{:x}", static_cast<uint32_t>(response.msgType));
      messages[response.msgType].push_back(response.items.front());
    } else {
      found->second.push_back(response.items.front());
    }
  }
  for (auto& [type, items] : messages) {
    std::sort(items.begin(), items.end(),
              [](const SyncItemResponse& a, const SyncItemResponse& b) { return a.stime < b.stime; });
  }
  if (!messages.empty()) m_pushMessageSignal(messages);
  m_syncResponseMap.clear();
}

}  // namespace marl::push_service
