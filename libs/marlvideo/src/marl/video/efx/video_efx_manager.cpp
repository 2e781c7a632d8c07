/*
 * Keeps one effect handle per received stream and one for the local picture, and routes captured
 * frames through them. DeliverFrame looks up the handle and feeds it. A finished frame comes back
 * through OnEfxFrame and talk_signal, and the manager re-emits it on efx_frame_signal; a frame
 * without a handle is emitted there directly. Handles and their connections are guarded by
 * m_handlesMutex, talk bookkeeping by m_talksMutex, and the two are never held together.
 * InitEfxConfig comes first, since it starts the framework and creates the local handle.
 */
#include "marl/video/efx/video_efx_manager.h"

#include <algorithm>

#include "marl/base/log/log_manager.h"
#include "marl/video/efx/efx_public_frame.h"
#include "marl/video/frame/video_frame_memory_pool.h"

namespace marl::business::talk::media::video {

namespace {

constexpr const char* kDirectOut = "direct_out";

// Source 0 is the local picture, any other source a received stream. Creation, lookup and delivery
// all branch on this test, so they agree on which handle a set of properties means.
bool DirectIn(const marl::video::VideoFrameProperties& properties) { return properties.source != 0; }

}  // namespace

// The ids and properties are copied once. Each finished frame is announced with these
// creation-time values, even if DeliverFrame was later called with different properties for the
// same stream.
VideoEfxFrameHandleSignalImpl::VideoEfxFrameHandleSignalImpl(std::shared_ptr<void> memoryPool, std::string groupName,
                                                             int talkId, int userId,
                                                             const marl::video::VideoFrameProperties& properties)
    : VideoEfxFrameHandle(std::move(memoryPool), std::move(groupName)),
      m_talkId(talkId),
      m_userId(userId),
      m_properties(properties) {}

// Adds the stored identity to a bare frame, so that one listener can serve all handles. It emits
// synchronously, so the frame is handed on before this returns.
void VideoEfxFrameHandleSignalImpl::OnEfxFrame(const marl::video::VideoFrame& frame) {
  talk_signal(m_talkId, m_userId, m_properties, frame);
}

// The pool is held weakly, so the manager does not keep it alive; it is locked anew for each
// handle created.
VideoEfxManager::VideoEfxManager(std::weak_ptr<VideoFrameMemoryPool> memoryPool,
                                 std::shared_ptr<EfxVideoFrameManager> frameBufManager)
    : m_memoryPool(std::move(memoryPool)),
      m_frameBufManager(std::move(frameBufManager)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video.efx")) {}

// The framework is started before the first handle binds to it. The local handle is created
// whatever the result, and a repeated call finds it in place and leaves it alone.
int VideoEfxManager::InitEfxConfig(const std::string& config) {
  m_logger->Info("Video Efx Manager, Init Efx Config({})", config);
  const int result = efx::InitEfxModule(config);
  CreateLocalEfxInstance();
  return result;
}

void VideoEfxManager::CreateLocalEfxInstance() {
  m_logger->Info("CreateLocalEfxInstance");
  std::lock_guard lock(m_handlesMutex);
  // Frames finished by the local handle carry talk 0 and user -1, not the ids given to
  // DeliverFrame. A listener that needs the owning talk has to ask LocalTalkId.
  RealCreateVideoEfxHandle(0, -1, {marl::video::VideoType::Video, 0, false}, kDirectOut);
}

void VideoEfxManager::CreateVideoEfxHandle(int talkId, int userId,
                                           const marl::video::VideoFrameProperties& properties,
                                           const std::string& groupName) {
  std::lock_guard lock(m_handlesMutex);
  RealCreateVideoEfxHandle(talkId, userId, properties, groupName);
}

// The caller must hold m_handlesMutex, which is not recursive. The first creation wins: a second
// call for the same stream returns early, even if it names another group.
void VideoEfxManager::RealCreateVideoEfxHandle(int talkId, int userId,
                                               const marl::video::VideoFrameProperties& properties,
                                               const std::string& groupName) {
  m_logger->Info("Video Efx Manager, Create Video Efx Handle, Talk Id({}), User Id({}), Group Name({}), Begin", talkId,
                 userId, groupName);
  const bool directIn = DirectIn(properties);
  // Indexing inserts an empty slot for a new stream. The reference stays valid because std::map
  // does not move its elements on insertion.
  auto& slot = directIn ? m_userHandles[talkId][userId] : m_localHandle;
  if (slot) {
    m_logger->Info("Video Efx Manager, Create Video Efx Handle, Talk Id({}), User Id({}), Group Name({}), Efx Handle Exist",
                   talkId, userId, groupName);
    return;
  }
  // If the pool is already gone, lock() yields null and the handle is built with a null pool.
  auto handle = std::make_shared<VideoEfxFrameHandleSignalImpl>(std::shared_ptr<void>(m_memoryPool.lock()), groupName,
                                                                 talkId, userId, properties);
  handle->Bind();
  handle->SetFrameBufManager(m_frameBufManager);
  // The lambda holds the manager weakly: the manager owns the handle, whose signal owns the
  // lambda, so a strong pointer would form a cycle and neither would be freed. shared_from_this
  // also requires that a shared_ptr already owns the manager.
  std::weak_ptr<VideoEfxManager> weak = shared_from_this();
  m_handleConnections[talkId][userId] = handle->talk_signal.Connect(
      [weak](int talk, int user, const marl::video::VideoFrameProperties& props, const marl::video::VideoFrame& frame) {
        if (auto self = weak.lock()) self->efx_frame_signal(talk, user, props, frame);
      });
  // Stored last, after binding, buffer manager and connection are set. The lock is held
  // throughout, so GetEfxHandle cannot return a half-prepared handle.
  slot = std::move(handle);
  m_logger->Info("Video Efx Manager, Create Video Efx Handle, Talk Id({}), User Id({}), Group Name({}), Succeeded",
                 talkId, userId, groupName);
}

// Moves the handle and its connection out of the maps under the lock and releases them after it.
// Unknown ids are ignored, and inner maps left empty are erased so that finished talks leave no
// entries.
void VideoEfxManager::RemoveVideoEfxHandle(int talkId, int userId) {
  std::shared_ptr<VideoEfxFrameHandleSignalImpl> taken;
  marl::base::threading::ScopedSignalConnection connection;
  {
    std::lock_guard lock(m_handlesMutex);
    auto talk = m_userHandles.find(talkId);
    if (talk != m_userHandles.end()) {
      auto user = talk->second.find(userId);
      if (user != talk->second.end()) {
        // Moved out before the erase, which would otherwise destroy the handle while the lock is
        // held.
        taken = std::move(user->second);
        talk->second.erase(user);
      }
      if (talk->second.empty()) m_userHandles.erase(talk);
    }
    auto connections = m_handleConnections.find(talkId);
    if (connections != m_handleConnections.end()) {
      auto user = connections->second.find(userId);
      if (user != connections->second.end()) {
        connection = std::move(user->second);
        connections->second.erase(user);
      }
      if (connections->second.empty()) m_handleConnections.erase(connections);
    }
  }
  // Dropped outside the lock: the handle's module stops synchronously.
  connection.Disconnect();
  // Released after the disconnect, so frames finished while the module stops no longer reach
  // efx_frame_signal. A DeliverFrame running on another thread may still share the handle and then
  // drops the last reference itself.
  taken.reset();
}

void VideoEfxManager::OnCreateTalk(int talkId) {
  std::lock_guard lock(m_talksMutex);
  m_talks.insert(talkId);
  m_logger->Info("Video Efx Manager, OnCreateTalk, Talk Id({}), size {} ", talkId, m_talks.size());
}

// Takes the two locks one after the other, never nested, so no lock order has to be kept between
// them.
void VideoEfxManager::OnDestoryTalk(int talkId) {
  {
    std::lock_guard lock(m_talksMutex);
    m_talks.erase(talkId);
    m_logger->Info("Video Efx Manager, OnDestoryTalk, Talk Id({}), size {} ", talkId, m_talks.size());
  }
  // Declared outside the locked block so that the handles moved into it outlive the lock and are
  // destroyed by the clear below.
  std::map<int, std::shared_ptr<VideoEfxFrameHandleSignalImpl>> users;
  {
    std::lock_guard lock(m_handlesMutex);
    auto talk = m_userHandles.find(talkId);
    if (talk != m_userHandles.end()) {
      users = std::move(talk->second);
      m_userHandles.erase(talk);
    }
  }
  users.clear();
}

// Expects m_talksMutex to be held and the list to be updated already, since it looks at whether
// the list is empty.
void VideoEfxManager::UpdateLocal(int talkId) {
  m_logger->Info("VideoEfxManager::UpdateLocal, talkId={}", talkId);
  m_localTalkId = m_boundLocalTalks.empty() ? -1 : talkId;
}

// The talk bound last owns the local picture. A talk bound twice is listed twice.
void VideoEfxManager::BindLocalFrameInstance(int talkId) {
  std::lock_guard lock(m_talksMutex);
  m_logger->Info("Video Efx Manager, BindLocalFrameInstance, Talk Id({}) size {}", talkId, m_boundLocalTalks.size());
  m_boundLocalTalks.push_back(talkId);
  UpdateLocal(talkId);
}

void VideoEfxManager::UnBindLocalFrameInstance(int talkId) {
  std::lock_guard lock(m_talksMutex);
  m_logger->Info("Video Efx Manager, UnBindLocalFrameInstance, Talk Id({}) size {}", talkId, m_boundLocalTalks.size());
  // Removes every entry of the talk, however often it was bound. With talks 1 and 2 bound in that
  // order, 2 is the owner; unbinding 2 hands the picture to 1, and unbinding 1 then leaves 1 as
  // owner. Unbinding a talk that is not the owner changes only the list.
  m_boundLocalTalks.remove(talkId);
  // With none left bound the last owner keeps the picture until a talk binds.
  if (!m_boundLocalTalks.empty() && m_localTalkId == talkId) m_localTalkId = m_boundLocalTalks.back();
}

bool VideoEfxManager::HasLocalEfxInstance() const {
  std::lock_guard lock(m_handlesMutex);
  return m_localHandle != nullptr;
}

int VideoEfxManager::LocalTalkId() const {
  std::lock_guard lock(m_talksMutex);
  return m_localTalkId;
}

// Returns a shared copy, so callers use the handle without the lock and a concurrent removal
// cannot free it under them. It searches with find because indexing would insert empty entries.
std::shared_ptr<VideoEfxFrameHandleSignalImpl> VideoEfxManager::GetEfxHandle(
    int talkId, int userId, const marl::video::VideoFrameProperties& properties) {
  std::lock_guard lock(m_handlesMutex);
  // For source 0 the talk and user ids are ignored: there is a single local handle, null until it
  // has been created.
  if (!DirectIn(properties)) return m_localHandle;
  auto talk = m_userHandles.find(talkId);
  if (talk == m_userHandles.end()) return nullptr;
  auto user = talk->second.find(userId);
  return user == talk->second.end() ? nullptr : user->second;
}

// Answers -1 when the stream has no handle, otherwise the handle's own result. The effect call
// runs outside m_handlesMutex, so a slow start does not hold up frame delivery to other streams.
int VideoEfxManager::StartEffect(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                                 const std::string& effectName) {
  auto handle = GetEfxHandle(talkId, userId, properties);
  if (!handle) {
    m_logger->Info("Video Efx Manager, Start Effect, Talk Id({}), User Id({}), Effect Name({}) Failed For Not Found Efx Handle",
                   talkId, userId, effectName);
    return -1;
  }
  const int result = handle->StartEffect(effectName);
  m_logger->Info("Video Efx Manager, Start Effect, Talk Id({}), User Id({}), Effect Name({}) Result({})", talkId,
                 userId, effectName, result);
  return result;
}

void VideoEfxManager::StopEffect(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                                 const std::string& effectName) {
  m_logger->Info("Video Efx Manager, Stop Effect, Talk Id({}), User Id({}), Effect Name({}) ", talkId, userId,
                 effectName);
  if (auto handle = GetEfxHandle(talkId, userId, properties)) handle->StopEffect(effectName);
}

int VideoEfxManager::SetConfig(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                               const std::string& effectName, const std::string& config) {
  auto handle = GetEfxHandle(talkId, userId, properties);
  if (!handle) {
    m_logger->Info("Video Efx Manager, Set Config, Talk Id({}), User Id({}), Effect Name({}) Failed For Not Found Efx Handle",
                   talkId, userId, effectName);
    return -1;
  }
  const int result = handle->SetConfig(effectName, config);
  m_logger->Info("Video Efx Manager, Set Config, Talk Id({}), User Id({}), Effect Name({}) Result({})", talkId,
                 userId, effectName, result);
  return result;
}

int VideoEfxManager::SetParam(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                              const std::string& effectName, const std::string& param) {
  auto handle = GetEfxHandle(talkId, userId, properties);
  if (!handle) {
    m_logger->Info(
        "Video Efx Manager, Set Param, Talk Id({}), User Id({}), Effect Name({}, Param({}) Failed For Not Found Efx Handle",
        talkId, userId, effectName, param);
    return -1;
  }
  const int result = handle->SetParam(effectName, param);
  m_logger->Info("Video Efx Manager, Set Param, Talk Id({}), User Id({}), Effect Name({}), Param({}) Result({})",
                 talkId, userId, effectName, param, result);
  return result;
}

// The -1 for a missing handle is non-zero, so a caller must not read the answer as a plain
// boolean.
int VideoEfxManager::IsEffectStart(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                                   const std::string& effectName) {
  auto handle = GetEfxHandle(talkId, userId, properties);
  if (!handle) {
    m_logger->Info("Video Efx Manager, Is Effect Start, Talk Id({}), User Id({}), Effect Name({})Failed For Not Found Efx Handle",
                   talkId, userId, effectName);
    return -1;
  }
  const int result = handle->IsEffectStart(effectName);
  m_logger->Info("Video Efx Manager, Is Effect Start, Talk Id({}), User Id({}), Effect Name({}) Result({})", talkId,
                 userId, effectName, result);
  return result;
}

void VideoEfxManager::DeliverFrame(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                                   const marl::video::VideoFrame& frame) {
  auto handle = GetEfxHandle(talkId, userId, properties);
  if (!handle) {
    // Without a handle the frame passes by unprocessed, with the caller's own ids and properties.
    efx_frame_signal(talkId, userId, properties, frame);
    return;
  }
  if (DirectIn(properties)) {
    handle->OnFrame(frame);
    return;
  }
  // Talks share the one local handle, so only the owner's frames are fed to it, which keeps the
  // same picture from being processed once per talk. Local frames of other talks are dropped here,
  // not passed by; before the first bind the owner is -1.
  if (talkId == LocalTalkId()) handle->OnFrame(frame);
}

}  // namespace marl::business::talk::media::video
