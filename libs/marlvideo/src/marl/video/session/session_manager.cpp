/*
 * Creates, looks up and tears down the video sessions of all talks, and owns the inputs that exist
 * outside a session: the camera previews and the legacy input. A create call removes the old
 * session for the same talk and type, sets up and initialises the new one, then stores it and
 * hands its input the shared capture and effects managers. SVC sessions of one talk also share a
 * subscription manager, whose life follows theirs. Separate tables map users to talks and
 * secondary stream talks to their main talk.
 */
#include "marl/video/session/session_manager.h"

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/video/capture/capture_manager.h"
#include "marl/video/capture/video_input.h"
#include "marl/video/session/avc_session.h"
#include "marl/video/session/custom_session.h"
#include "marl/video/session/subscribe_mgr.h"
#include "marl/video/session/svc_session.h"

namespace marl::business::talk::media::video {

using marl::base::exception::MarlException;

// The capture manager is built from the member m_frameManager, not from the parameter, which has
// been moved from by then. This relies on m_frameManager being declared before m_captureManager in
// the class, since members are initialised in declaration order.
SessionManager::SessionManager(std::shared_ptr<VideoFrameMemoryPool> framePool,
                               std::shared_ptr<FrameManager> frameManager)
    : m_framePool(std::move(framePool)),
      m_frameManager(std::move(frameManager)),
      m_captureManager(std::make_shared<CaptureManager>(m_frameManager)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")) {}

// The legacy input and the sessions, which were handed the capture manager, are let go before this
// object's own reference to it.
SessionManager::~SessionManager() {
  m_legacyInput.reset();
  {
    std::lock_guard<std::mutex> lock(m_sessionsMutex);
    m_sessions.clear();
    m_subscribeMgrs.clear();
  }
  m_captureManager.reset();
  m_cameraPreviews.clear();
}

// Builds an input bound to one camera and relays its frames to previewFrameSignal tagged with the
// camera id. The manager must already be owned by a shared_ptr, because shared_from_this throws
// otherwise. m_cameraPreviews has no lock, so calls that touch it must not overlap.
std::shared_ptr<VideoInput> SessionManager::AddCameraPreviews(int cameraId) {
  if (m_cameraPreviews.count(cameraId)) return nullptr;
  m_logger->Info("add camera preview {}", cameraId);
  auto input = std::make_shared<VideoInput>(0, marl::video::VideoType::Video, m_frameManager, m_framePool, false,
                                            cameraId, true);
  // The executor is read once, here, so SetExecutor has to run before the input is made; a later
  // change does not reach existing inputs.
  input->SetCaptureExecutor(m_executor);
  input->SetEfxManager(EfxManager());
  input->StartForward();
  std::weak_ptr<SessionManager> weak = shared_from_this();
  Preview preview{input, input->onCaptureFrame.Connect(
                             [weak, cameraId](int, int, marl::video::VideoType, const marl::video::VideoFrame& frame) {
                               // The manager owns the preview that owns this connection, so a
                               // strong pointer in the handler could keep the manager alive
                               // through itself. The weak one also makes a frame that arrives
                               // during teardown a no-op.
                               if (auto self = weak.lock()) self->previewFrameSignal(cameraId, frame);
                             })};
  m_cameraPreviews.emplace(cameraId, std::move(preview));
  return input;
}

void SessionManager::RemoveCameraPreview(int cameraId) {
  m_logger->Info("remove camera preview {}", cameraId);
  // Erasing destroys the connection before the input reference, as struct members go in reverse
  // order of declaration. An unknown id erases nothing.
  m_cameraPreviews.erase(cameraId);
}

std::shared_ptr<VideoInput> SessionManager::GetCameraPreview(int cameraId) {
  auto it = m_cameraPreviews.find(cameraId);
  if (it == m_cameraPreviews.end()) {
    m_logger->Warn("mobile camera preview not exist!");
    return nullptr;
  }
  return it->second.input;
}

// Made on the first call and then shared by all callers. Unlike a camera preview it is given the
// capture manager, is not started here and is not connected to previewFrameSignal.
std::shared_ptr<VideoInput> SessionManager::GetVideoInput() {
  if (!m_legacyInput) {
    m_legacyInput =
        std::make_shared<VideoInput>(0, marl::video::VideoType::Video, m_frameManager, m_framePool, false, -1, true);
    m_legacyInput->SetCaptureManager(m_captureManager);
    m_legacyInput->SetCaptureExecutor(m_executor);
    m_legacyInput->SetEfxManager(EfxManager());
  }
  return m_legacyInput;
}

void SessionManager::SetEfxManager(std::shared_ptr<VideoEfxManager> manager) {
  {
    // The lock covers only the stored pointer. It is released before the inputs are called, so a
    // slow input does not hold up EfxManager().
    std::lock_guard<std::mutex> lock(m_efxMutex);
    m_efxManager = manager;
  }
  if (m_legacyInput) m_legacyInput->SetEfxManager(manager);
  for (auto& [id, preview] : m_cameraPreviews) preview.input->SetEfxManager(manager);
}

std::shared_ptr<VideoEfxManager> SessionManager::EfxManager() {
  std::lock_guard<std::mutex> lock(m_efxMutex);
  return m_efxManager;
}

// Drops the manager's reference after Release, so the next GetVideoInput builds a fresh input;
// callers still holding the old one have a released object.
void SessionManager::ReleaseVideoInput() {
  if (!m_legacyInput) return;
  m_legacyInput->Release();
  m_legacyInput.reset();
}

void SessionManager::ReplaceOld(int talkId, marl::video::VideoType type) {
  // Asking HasSession first keeps GetSession, used inside DestroySession, from warning about a
  // missing session on each ordinary first creation.
  if (!HasSession(talkId, type)) return;
  m_logger->Info("SessionManager::CreateAvcSession:Destroy old session");
  DestroySession(talkId, type);
}

// Creates the talk's inner table when this is its first session. An entry already under that type
// is overwritten without being stopped, so callers remove the old session beforehand.
void SessionManager::Store(int talkId, marl::video::VideoType type, std::shared_ptr<VideoSession> session) {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  m_sessions[talkId][static_cast<int>(type)] = std::move(session);
}

std::shared_ptr<VideoSession> SessionManager::CreateAvcSession(
    int talkId, marl::video::VideoType type, const marl::video::VideoStreamInfo& info,
    const std::shared_ptr<marl::base::threading::Executor>& executor) {
  ReplaceOld(talkId, type);
  auto session = std::make_shared<AvcSession>(talkId, type, info, executor, m_framePool, m_frameManager);
  session->SetStreamIdEnable(m_bStreamIdEnable);
  // Init comes before Store so that lookups never find a session that is not yet initialised. If
  // it throws, nothing is stored, but the old session is already gone.
  session->Init();
  Store(talkId, type, session);
  GetSessionVideoInput(session)->SetCaptureManager(m_captureManager);
  GetSessionVideoInput(session)->SetEfxManager(EfxManager());
  return session;
}

// Works like CreateAvcSession, with the talk's subscription manager added before Init and cleaned
// up if Init fails.
std::shared_ptr<VideoSession> SessionManager::CreateSvcSession(
    int talkId, marl::video::VideoType type, const marl::video::VideoSessionInfo& info,
    const std::shared_ptr<marl::base::threading::Executor>& executor, bool enableAi) {
  const int kind = static_cast<int>(type);
  m_logger->Info("SessionManager::CreateSvcSession:talkId=[{}], type=[{}], meetingId=[{}], userId=[{}]", talkId, kind,
                 info.meetingId, info.userId);
  if (HasSession(talkId, type)) {
    m_logger->Info("SessionManager::CreateSvcSession:Destroy old session");
    // When the old session was the talk's last SVC one, this drops the subscription manager too,
    // so the replacement gets a new one built from its own config.
    DestroySession(talkId, type);
  }
  auto session = std::make_shared<SvcSession>(talkId, type, info, executor, m_framePool, m_frameManager, enableAi,
                                              m_svcEngineFactory);
  auto mgr = CreateSubscribeMgr(talkId, info.subscribeConfig);
  session->SetStreamIdEnable(m_bStreamIdEnable);
  session->SetSubscribeMgr(mgr);
  try {
    session->Init();
  } catch (...) {
    // The half-made session goes; the talk's manager only with its last session.
    session->Release();
    // The failed session was never stored, so the scan in DestroySubscribeMgr does not count it:
    // the manager stays if the talk has another SVC session and goes otherwise.
    DestroySubscribeMgr(talkId);
    throw;
  }
  // The dump settings are copied at creation, so SetDumpConfig affects only SVC sessions made
  // after it.
  session->SetAutoDumpConfig({m_dumpConfig.autoDumpSinceTalkStart, m_dumpConfig.autoDumpPath});
  Store(talkId, type, session);
  m_logger->Info("SessionManager::CreateSvcSession success:talkId=[{}], type=[{}], meetingId=[{}], userId=[{}]",
                 talkId, kind, info.meetingId, info.userId);
  GetSessionVideoInput(session)->SetCaptureManager(m_captureManager);
  GetSessionVideoInput(session)->SetEfxManager(EfxManager());
  if (info.clientUsageType == marl::video::ClientUsageType::Client && type == marl::video::VideoType::Video) {
    std::lock_guard<std::mutex> lock(m_userTalkMutex);
    // A user has one entry, so a newer talk for the same user replaces the earlier one.
    // GetTalkIdByUserId reads this table.
    m_userTalks[info.userId] = talkId;
  }
  return session;
}

std::shared_ptr<SubscribeMgr> SessionManager::CreateSubscribeMgr(int talkId,
                                                                 const marl::video::SubscribeConfig& config) {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  // The index operator adds an empty slot for a new talk. For a talk that already has a manager
  // the slot is filled, and `config` is then ignored.
  auto& slot = m_subscribeMgrs[talkId];
  if (!slot) {
    m_logger->Info("CreateSubscribeMgr, talkId={}", talkId);
    slot = std::make_shared<SubscribeMgr>(talkId, config);
  }
  return slot;
}

// Must run after the session in question has left the table, or has failed to enter it, because
// one SVC session found there keeps the manager.
void SessionManager::DestroySubscribeMgr(int talkId) {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  auto talk = m_sessions.find(talkId);
  if (talk != m_sessions.end()) {
    for (const auto& [kind, other] : talk->second) {
      if (other->IsSvc()) return;
    }
  }
  if (m_subscribeMgrs.count(talkId) != 0) {
    m_logger->Info("DestroySubscribeMgr, talkId={}", talkId);
    m_subscribeMgrs.erase(talkId);
  }
  // A talk that still has AVC or custom sessions keeps its entry; only an empty one is removed.
  if (talk != m_sessions.end() && talk->second.empty()) m_sessions.erase(talk);
}

std::shared_ptr<SubscribeMgr> SessionManager::GetSubscribeMgr(int talkId) {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  auto it = m_subscribeMgrs.find(talkId);
  return it == m_subscribeMgrs.end() ? nullptr : it->second;
}

std::shared_ptr<VideoSession> SessionManager::CreateCustomSession(
    int talkId, marl::video::VideoType type, const std::shared_ptr<marl::base::threading::Executor>& executor) {
  ReplaceOld(talkId, type);
  auto session = std::make_shared<CustomSession>(talkId, type, executor, m_framePool, m_frameManager);
  session->SetStreamIdEnable(m_bStreamIdEnable);
  session->Init();
  Store(talkId, type, session);
  return session;
}

// Takes the session out of the table first and shuts it down afterwards, so no new lookup can
// return a session that is being stopped.
void SessionManager::DestroySession(int talkId, marl::video::VideoType type) {
  m_logger->Info("SessionManager::DestroySession:talkId=[{}], type=[{}]", talkId, static_cast<int>(type));
  auto session = GetSession(talkId, type);
  if (session) {
    {
      std::lock_guard<std::mutex> lock(m_sessionsMutex);
      auto talk = m_sessions.find(talkId);
      // The local `session` still holds a reference, so this erase does not run the session's
      // destructor under the lock.
      if (talk != m_sessions.end()) talk->second.erase(static_cast<int>(type));
    }
    DestroySubscribeMgr(talkId);
    // Stop and Release run with no lock held, so a session that calls back into this manager
    // meanwhile does not block on m_sessionsMutex.
    if (session->IsStarted()) session->Stop();
    session->Release();
  }
  std::lock_guard<std::mutex> lock(m_userTalkMutex);
  for (auto it = m_userTalks.begin(); it != m_userTalks.end(); ++it) {
    if (it->second == talkId) {
      // Erasing invalidates the iterator, so the loop has to end here instead of advancing.
      if (it->first != 0) m_userTalks.erase(it);
      break;
    }
  }
}

bool SessionManager::HasSession(int talkId, marl::video::VideoType type) {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  auto talk = m_sessions.find(talkId);
  // Uses find, not the index operator, so that asking about an unknown talk does not leave an
  // empty entry behind.
  return talk != m_sessions.end() && talk->second.count(static_cast<int>(type)) != 0;
}

std::shared_ptr<VideoSession> SessionManager::GetSession(int talkId, marl::video::VideoType type) {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  auto talk = m_sessions.find(talkId);
  if (talk != m_sessions.end()) {
    auto it = talk->second.find(static_cast<int>(type));
    if (it != talk->second.end()) return it->second;
  }
  m_logger->Warn("SessionManager::GetSession: video session is null, talkId=[{}], type=[{}]", talkId,
                 static_cast<int>(type));
  return nullptr;
}

std::shared_ptr<AvcSession> SessionManager::GetAvcSession(int talkId, marl::video::VideoType type) {
  return std::dynamic_pointer_cast<AvcSession>(GetSession(talkId, type));
}

std::shared_ptr<SvcSession> SessionManager::GetSvcSession(int talkId, marl::video::VideoType type) {
  return std::dynamic_pointer_cast<SvcSession>(GetSession(talkId, type));
}

std::shared_ptr<SvcSession> SessionManager::FindSvcSession(int talkId, marl::video::VideoType type) {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  auto talk = m_sessions.find(talkId);
  if (talk == m_sessions.end()) return nullptr;
  auto it = talk->second.find(static_cast<int>(type));
  return it == talk->second.end() ? nullptr : std::dynamic_pointer_cast<SvcSession>(it->second);
}

// Returns a snapshot, so callers can use the sessions without the lock. The pointers keep them
// alive, but one may be stopped and released by another thread meanwhile. The order is that of a
// hash table, so it means nothing.
std::vector<std::shared_ptr<VideoSession>> SessionManager::GetSessionsByType(marl::video::VideoType type) {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  std::vector<std::shared_ptr<VideoSession>> sessions;
  for (auto& [talk, types] : m_sessions) {
    auto it = types.find(static_cast<int>(type));
    if (it != types.end()) sessions.push_back(it->second);
  }
  return sessions;
}

std::vector<std::shared_ptr<VideoSession>> SessionManager::GetSessionsByTalkId(int talkId) {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  std::vector<std::shared_ptr<VideoSession>> sessions;
  auto talk = m_sessions.find(talkId);
  if (talk != m_sessions.end()) {
    for (auto& [type, session] : talk->second) sessions.push_back(session);
  }
  return sessions;
}

std::vector<std::shared_ptr<VideoSession>> SessionManager::GetAllSessions() {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  std::vector<std::shared_ptr<VideoSession>> sessions;
  for (auto& [talk, types] : m_sessions) {
    for (auto& [type, session] : types) sessions.push_back(session);
  }
  return sessions;
}

int SessionManager::GetTalkIdByUserId(int defaultTalkId, int userId) {
  std::lock_guard<std::mutex> lock(m_userTalkMutex);
  auto it = m_userTalks.find(userId);
  return it == m_userTalks.end() ? defaultTalkId : it->second;
}

void SessionManager::SetDumpConfig(const marl::video::DumpConfig& config) {
  m_logger->Info("SessionManager::SetDumpConfig, autoDumpPath={} autoDumpSinceTalkStart={}", config.autoDumpPath,
                 config.autoDumpSinceTalkStart);
  m_dumpConfig = config;
}

void SessionManager::AddMultiStreamTalkId(int mainTalkId, int multiTalkId) {
  m_logger->Info("AddMultiStreamTalkId {} {}", mainTalkId, multiTalkId);
  // The ids form a set, so adding the same pair twice has no further effect and one removal undoes
  // it.
  m_multiStreamTalkIds[mainTalkId].insert(multiTalkId);
}

void SessionManager::RemoveMultiStreamTalkId(int mainTalkId, int multiTalkId) {
  m_logger->Info("RemoveMultiStreamTalkId {} {}", mainTalkId, multiTalkId);
  auto it = m_multiStreamTalkIds.find(mainTalkId);
  if (it == m_multiStreamTalkIds.end()) return;
  it->second.erase(multiTalkId);
  // Emptied sets are erased so that main talks without secondary ones do not pile up in the table.
  if (it->second.empty()) m_multiStreamTalkIds.erase(it);
}

// Reverse lookup by scanning each main talk's set. After AddMultiStreamTalkId(10, 11), asking for
// 11 gives 10, while asking for 10 gives -1, because a main id is not a member of its own set
// unless it was added there.
int SessionManager::GetMultiStreamMainTalkId(int talkId) const {
  for (const auto& [main, ids] : m_multiStreamTalkIds) {
    if (ids.count(talkId)) return main;
  }
  return -1;
}

std::shared_ptr<VideoSession> GetSessionOrThrow(SessionManager& manager, int talkId, marl::video::VideoType type) {
  auto session = manager.GetSession(talkId, type);
  if (!session) throw MarlException("mediaSessionNotExist", 902802);
  return session;
}

std::shared_ptr<AvcSession> GetAvcSessionOrThrow(SessionManager& manager, int talkId, marl::video::VideoType type) {
  auto session = manager.GetAvcSession(talkId, type);
  if (!session) throw MarlException("mediaSessionNotExist", 902802);
  return session;
}

std::shared_ptr<SvcSession> GetSvcSessionOrThrow(SessionManager& manager, int talkId, marl::video::VideoType type) {
  auto session = manager.GetSvcSession(talkId, type);
  if (!session) throw MarlException("mediaSessionNotExist", 902802);
  return session;
}

// A null session ends in the same exception as a session without an input, so callers need no
// check of their own, and the result is never null.
std::shared_ptr<VideoInput> GetSessionVideoInput(const std::shared_ptr<VideoSession>& session) {
  auto input = session ? session->GetVideoInput() : nullptr;
  if (!input) throw MarlException("invalidParam", 900400);
  return input;
}

}  // namespace marl::business::talk::media::video
