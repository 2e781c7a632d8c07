#include "marl/video_ai/video_ai_impl.h"

#include <new>

#include "marl/base/log/log_manager.h"
#include "marl/video/efx/ai_effect_adapters.h"
#include "marl/video/efx/ai_effect_functions.h"
#include "marl/video/frame/frame_block.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video_ai/session.h"

namespace marl::business::talk::media::video_ai {

namespace video = marl::business::talk::media::video;

const std::set<std::string>& VideoAiAppTypes() {
  static const std::set<std::string> types{"zm", "ovo", "zmt", "zmr", "zmrSlave", "transcode", "assist", ""};
  return types;
}

VideoAi::VideoAi() : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video_ai")) {
  sessions.max_load_factor(1.0f);
  m_logger->Info("module on create");
}

VideoAi::~VideoAi() {
  DropMaskToGray();
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  sessions.clear();
}

void VideoAi::OnStart() { m_logger->Info("module on start"); }

void VideoAi::OnStop() {}

void VideoAi::DropMaskToGray() {
  std::lock_guard<std::mutex> lock(m_maskMutex);
  video::ReleaseAiEffect(mask_to_gray);
  m_maskUsers = 0;
}

std::shared_ptr<Session> VideoAi::FindSession(int talkId) {
  {
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    auto found = sessions.find(talkId);
    if (found != sessions.end()) return found->second;
  }
  m_logger->Info("nameplate_session [{}] is not found", talkId);
  return nullptr;
}

void VideoAi::FaceDetect(int talkId, const marl::video::VideoFrame& frame, bool useFrameFaces, bool detect) {
  auto session = FindSession(talkId);
  if (!session) {
    m_logger->Info("Session for talkId {} is nullptr", talkId);
    return;
  }
  session->FaceDetect(frame, useFrameFaces, detect);
}

int VideoAi::MaskToGray(const marl::video::MaskInfo& mask, const marl::video::MaskInfo& gray) {
  // Held for the call: another sink's release must wait until it returns.
  std::lock_guard<std::mutex> lock(m_maskMutex);
  return video::RunMaskToGray(mask_to_gray, mask, gray);
}

void VideoAi::SetUserDataFrame(const marl::video::VideoFrame& frame) { video::SetUserDataFrame(frame); }

void VideoAi::ReleaseMaskToGray() {
  std::lock_guard<std::mutex> lock(m_maskMutex);
  if (m_maskUsers > 0 && --m_maskUsers > 0) return;
  video::ReleaseAiEffect(mask_to_gray);
}

int VideoAi::GetEfxUserDataSize() { return static_cast<int>(video::EfxUserData::Size()); }

void VideoAi::ReAllocUserData(long long address) {
  std::shared_ptr<video::FrameManager> frameManager;
  {
    std::lock_guard<std::mutex> lock(m_frameManagerMutex);
    frameManager = m_frameManager.lock();
  }
  // Only a frame's own user-data area is rebuilt: an address from the caller
  // would otherwise steer a write anywhere in the process.
  auto* area = reinterpret_cast<video::EfxUserData*>(static_cast<intptr_t>(address));
  if (area == nullptr || !frameManager || !frameManager->IsFrameData(area)) {
    m_logger->Warn("ReAllocUserData: address {:#x} is no frame's user data, refused", address);
    return;
  }
  area->~EfxUserData();
  new (area) video::EfxUserData;
}

void VideoAi::InitEfxPublic() {
  video::AiEffectFunctions::Instance().Init();
  std::lock_guard<std::mutex> lock(m_maskMutex);
  // One converter for all users, released by the last: a new one per call
  // leaked the last, and the first release took it from the other users.
  if (mask_to_gray == nullptr) mask_to_gray = video::AiEffectFunctions::Instance().CreateMaskToGray();
  if (mask_to_gray != nullptr) ++m_maskUsers;
}

marl::video::VideoFrame VideoAi::SetFaceInfo(int talkId, const marl::video::VideoFrame& frame, bool keepFaces) {
  auto session = FindSession(talkId);
  if (!session) {
    m_logger->Info("Session for talkId {} is nullptr", talkId);
    return frame;
  }
  return session->SetFaceInfo(frame, keepFaces);
}

void VideoAi::CreateSession(int talkId) {
  if (FindSession(talkId)) return;
  auto session = std::make_shared<Session>();
  {
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    // Another caller may have made the talk's session meanwhile: the first stays.
    if (!sessions.emplace(talkId, std::move(session)).second) return;
  }
  m_logger->Info("nameplate_session create. talkId=[{}]", talkId);
}

void VideoAi::DestroySession(int talkId) {
  std::shared_ptr<Session> gone;
  {
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    auto found = sessions.find(talkId);
    if (found != sessions.end()) {
      gone = std::move(found->second);
      sessions.erase(found);
    }
  }
  if (gone) {
    m_logger->Info("nameplate_session destroyed. talkId={}", talkId);
  } else {
    m_logger->Info("nameplate_session not found for destruction. talkId={}", talkId);
  }
}

void VideoAi::SetFrameManager(std::weak_ptr<video::FrameManager> frameManager) {
  std::lock_guard<std::mutex> lock(m_frameManagerMutex);
  m_frameManager = std::move(frameManager);
}

}  // namespace marl::business::talk::media::video_ai
