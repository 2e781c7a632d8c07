/*
 * Keeps one touch session per cast id and passes monitor, capture target and talk id changes on to
 * the sessions. TouchControlImpl logs each call and forwards it to TouchSessionManager, which
 * holds the session map and the last known monitor and capture target behind one mutex. A new
 * session is given those stored values before it starts and enters the map only once started.
 * Starting and stopping sessions happens outside the lock, while short queries and updates on them
 * run inside it.
 */
#include "marl/touch_control/touch_control_impl.h"

#include "marl/base/log/log_manager.h"
#include "marl/touch_control/touch_control_api.h"

namespace marl::touch_control {

TouchSessionManager::TouchSessionManager(InjectorFactory injectors)
    : m_injectors(std::move(injectors)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.touch_control.TouchControl")) {}

// Each protocol version has its own session class, and all get the same injector factory. An
// unknown version gives null, which makes the create call fail.
std::shared_ptr<TouchSession> TouchSessionManager::MakeSession(int castId, const RemoteInputInfo& info) {
  switch (info.eProtocolVer) {
    case PcClientV1:
      return std::make_shared<PcClientV1Session>(castId, info, m_injectors);
    case PcClientV3:
      return std::make_shared<PcClientV3Session>(castId, info, m_injectors);
    case PcClientV2:
      return std::make_shared<PcClientV2Session>(castId, info, m_injectors);
    default:
      return nullptr;
  }
}

bool TouchSessionManager::CreateTouchControlTask(int castId, const RemoteInputInfo& info) {
  m_logger->Info("CreateTouchControlTask castId:{} eProtocolVer:{}{} eTransformMode:{} ip:{} port:{} ", castId,
                 static_cast<int>(info.eProtocolVer), ToString(info.eProtocolVer), ToString(info.eTransformMode),
                 info.remoteIp, info.port);
  // The answer is carried out of the locked block because DestroyTouchControlTask locks m_mutex
  // itself.
  bool exists = false;
  {
    std::lock_guard lock(m_mutex);
    exists = m_sessions.count(castId) != 0;
  }
  // The old session is stopped before the new one is made, so if a later step fails the cast id is
  // left without a session.
  if (exists) {
    m_logger->Warn("CreateTouchControlTask has old Session exists here,need destroy first. castId:{}", castId);
    DestroyTouchControlTask(castId);
  }
  auto session = MakeSession(castId, info);
  if (!session) return false;
  ScreenRect rect;
  long long handle = 0;
  bool desktop = false;
  {
    // Copied under the lock so the three values belong together, then handed over without it.
    std::lock_guard lock(m_mutex);
    rect = m_monitorRect;
    handle = m_captureHandle;
    desktop = m_captureIsDesktop;
  }
  session->SetHardcodedScreenInfo(rect);
  session->DealVideoWindowId(handle, desktop);
  // A session that did not start ends here; its connections end with it.
  if (!session->StartTask()) return false;
  std::lock_guard lock(m_mutex);
  m_sessions[castId] = std::move(session);
  return true;
}

// Takes the session out of the map under the lock and stops it afterwards, so a slow stop does not
// hold up calls for other casts. An unknown cast id also returns true.
bool TouchSessionManager::DestroyTouchControlTask(int castId) {
  m_logger->Info("DestroyTouchControlTask castId:{}", castId);
  std::shared_ptr<TouchSession> session;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(castId);
    if (it != m_sessions.end()) {
      session = std::move(it->second);
      m_sessions.erase(it);
    }
  }
  if (session) session->StopTask();
  return true;
}

// The result is set to true only when the cast id is found; otherwise it is returned as
// constructed.
RemoteInputInfoResult TouchSessionManager::GetTouchControlTaskInfo(int castId) {
  RemoteInputInfoResult result;
  std::lock_guard lock(m_mutex);
  auto it = m_sessions.find(castId);
  if (it != m_sessions.end()) {
    result.result = true;
    result.info = it->second->Info();
  }
  return result;
}

bool TouchSessionManager::SetDpxMonitorInfo(long long handle, const ScreenRect& rect) {
  std::lock_guard lock(m_mutex);
  // Handle and all four edges must match to count as unchanged; a new handle with the same
  // rectangle is still passed on.
  if (rect.left == m_monitorRect.left && rect.top == m_monitorRect.top && rect.right == m_monitorRect.right &&
      rect.bottom == m_monitorRect.bottom && handle == m_monitorHandle)
    return true;
  // Stored before looking for a session, so one created later starts with these values.
  m_monitorRect = rect;
  m_monitorHandle = handle;
  if (m_sessions.empty()) return true;
  const auto& session = m_sessions.begin()->second;
  // For this cast type the monitor itself becomes the capture target, as a whole desktop, and is
  // also kept for sessions created later.
  if (session->Info().bHardcodedCastType) {
    m_captureHandle = handle;
    m_captureIsDesktop = true;
    session->DealVideoWindowId(handle, true);
  }
  return session->SetHardcodedScreenInfo(rect);
}

// Sets the id by which SetCaptureTargetInfo finds its session. An unknown cast id is ignored.
void TouchSessionManager::UpdateTouchControlTalkId(int castId, int talkId) {
  std::lock_guard lock(m_mutex);
  auto it = m_sessions.find(castId);
  if (it != m_sessions.end()) it->second->SetTalkId(talkId);
}

// A target whose talk id matches a session goes to that session alone and leaves the stored one as
// it was. Without a match it is stored, replacing the one before, and the next created session
// receives it.
void TouchSessionManager::SetCaptureTargetInfo(int talkId, long long handle, bool isDesktop) {
  m_logger->Info("SetCaptureTargetInfo talkId:{} handle:{} isDesktop{}", talkId, handle, isDesktop);
  std::lock_guard lock(m_mutex);
  for (auto& [castId, session] : m_sessions) {
    if (session->TalkId() == talkId) {
      session->DealVideoWindowId(handle, isDesktop);
      return;
    }
  }
  m_captureHandle = handle;
  m_captureIsDesktop = isDesktop;
}

// The swap empties the map in one step, so other calls find no session while the old ones are
// still being stopped.
void TouchSessionManager::ClearAllSession() {
  m_logger->Info("ClearAllSession");
  std::unordered_map<int, std::shared_ptr<TouchSession>> sessions;
  {
    std::lock_guard lock(m_mutex);
    sessions.swap(m_sessions);
  }
  for (auto& [castId, session] : sessions) session->StopTask();
}

TouchControlImpl::TouchControlImpl(InjectorFactory injectors)
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.cast.TouchControl")),
      m_manager(std::make_shared<TouchSessionManager>(std::move(injectors))) {}

void TouchControlImpl::OnStart() { m_logger->Info("OnStart"); }

// The manager outlives the stop and keeps its stored monitor and capture target, so a task created
// afterwards starts from them.
void TouchControlImpl::OnStop() {
  m_logger->Info("OnStop start");
  if (m_manager) m_manager->ClearAllSession();
  m_logger->Info("OnStop end");
}

bool TouchControlImpl::CreateTouchControlTask(int castId, const RemoteInputInfo& info) {
  m_logger->Info("CreateTouchControlTask iCastId:{} remoteIp:{} code-w:{} code-h:{}", castId, info.remoteIp,
                 info.codeWidth, info.codeHeight);
  return m_manager && m_manager->CreateTouchControlTask(castId, info);
}

bool TouchControlImpl::DestroyTouchControlTask(int castId) {
  m_logger->Info("DestroyTouchControlTask iCastId:{}", castId);
  return m_manager && m_manager->DestroyTouchControlTask(castId);
}

bool TouchControlImpl::UpdateTouchControlCodecInfo(int castId, const RemoteInputCodecInfo&) {
  m_logger->Info("UpdateTouchControlCodecInfo iCastId:{}", castId);
  return false;
}

RemoteInputInfoResult TouchControlImpl::GetTouchControlTaskInfo(int castId) {
  m_logger->Info("GetTouchControlTaskInfo iCastId:{}", castId);
  RemoteInputInfoResult result;
  if (m_manager) result = m_manager->GetTouchControlTaskInfo(castId);
  m_logger->Info("GetTouchControlTaskInfo iCastId:{} , ret:{}", castId, result.result);
  return result;
}

bool TouchControlImpl::SetDpxMonitorInfo(long long monitorHandle, const ScreenRect& rect) {
  m_logger->Info("SetDpxMonitorInfo  handle:{} ScreenRect[left:{} top:{} right:{} bottom:{}]", monitorHandle,
                 rect.left, rect.top, rect.right, rect.bottom);
  if (!m_manager) {
    m_logger->Warn("SetDpxMonitorInfo fail, manager is invalid.");
    return false;
  }
  return m_manager->SetDpxMonitorInfo(monitorHandle, rect);
}

void TouchControlImpl::UpdateTouchControlTalkId(int castId, int talkId) {
  m_logger->Info("UpdateTouchControlTalkId iCastId:[{}] iTalkId:[{}]", castId, talkId);
  if (m_manager) m_manager->UpdateTouchControlTalkId(castId, talkId);
  m_logger->Info("UpdateTouchControlTalkId end");
}

void TouchControlImpl::SetCaptureTargetInfo(int talkId, long long captureHandle, bool wholeDisplay) {
  m_logger->Info("SetCaptureTargetInfo talkId:[{}] handle:[{}] desktopType:[{}]", talkId, captureHandle,
                 wholeDisplay);
  if (m_manager) m_manager->SetCaptureTargetInfo(talkId, captureHandle, wholeDisplay);
  m_logger->Info("SetCaptureTargetInfo end");
}

}  // namespace marl::touch_control
