/*
 * Holds the effect groups by name and routes frame buffer requests to whichever manager is set.
 * AddEffectGroupInfo fills a group, GetEffectGroupInfo copies it out and gives it a work thread,
 * SetEffectEnable switches a stored effect, and StopAllWorkThread calls Uninit on the threads. The
 * group functions take no lock, so their calls must not overlap; the buffer functions share a
 * mutex. VideoFrameFromBufManager gives its frame back through those buffer functions when
 * destroyed.
 */
#include "videoefx/video_effect_group_manager.h"

#include "videoefx/video_effect_log_output.h"
#include "videoefx/work_thread.h"

namespace videoefx {

VideoEffectGroupManager& VideoEffectGroupManager::Instance() {
  static auto* instance = new VideoEffectGroupManager();
  return *instance;
}

void VideoEffectGroupManager::AddEffectGroupInfo(const std::string& groupName, int maxFrameRate,
                                                 const std::vector<EffectGroupItem>& items) {
  if (groupName.empty()) {
    EFX_LOGI("Video Effect Group Manager, Add Effect Group Info Name Empty");
    return;
  }
  const char* name = groupName.c_str();
  const int size = static_cast<int>(items.size());
  EFX_LOGI("Video Effect Group Manager, Add Effect Group Info Name(%s), Effect Size(%d)", name, size);
  std::vector<EffectGroupItem> kept;
  for (const auto& item : items) {
    EFX_LOGI("Video Effect Group Manager, Add Effect Group Info(%s) Effect Size(%d), Current effect_name(%s), enable(%d)",
             name, size, item.effect_name.c_str(), item.enable ? 1 : 0);
    // Items without a name are dropped. The logged sizes differ then: of three items with one
    // nameless, the loop logs 3 and the lines after it 2.
    if (!item.effect_name.empty()) kept.push_back(item);
  }
  auto found = m_groups.find(groupName);
  // A name stored with a null record counts as new and gets a fresh one.
  if (found == m_groups.end() || !found->second) {
    EFX_LOGI("Video Effect Group Manager, Add Effect Group Info, Name(%s) Add New Group Info , Group Item Effect Size(%d)",
             name, static_cast<int>(kept.size()));
    auto info = std::make_unique<EffectGroupInfo>();
    info->effects = std::move(kept);
    info->max_frame_rate = maxFrameRate;
    m_groups[groupName] = std::move(info);
    return;
  }
  EFX_LOGI(
      "Video Effect Group Manager, Add Effect Group Info, Name(%s) Change Old Group Info , New Group Item Effect "
      "Size(%d)",
      name, static_cast<int>(kept.size()));
  // Only the effect list of a known group is replaced; its work_thread and max_frame_rate stay as
  // they were.
  found->second->effects = std::move(kept);
}

// Returns 0, or -1 for an empty name, -2 for an unknown group and -3 for a null record. On failure
// out is left untouched.
int VideoEffectGroupManager::GetEffectGroupInfo(const std::string& groupName, EffectGroupInfo& out) {
  if (groupName.empty()) {
    EFX_LOGI("Video Effect Group Manager, Get Effect Group Info Failed For Name Empty");
    return -1;
  }
  const char* name = groupName.c_str();
  const auto found = m_groups.find(groupName);
  if (found == m_groups.end()) {
    EFX_LOGI("Video Effect Group Manager, Get Effect Group Info(%s) Failed For Not Find Group Info", name);
    return -2;
  }
  EffectGroupInfo* info = found->second.get();
  if (info == nullptr) {
    EFX_LOGI("Video Effect Group Manager, Get Effect Group Info(%s) Failed Group Part Null", name);
    return -3;
  }
  // The thread is made on the first request and later requests share it; a group that was only
  // added has none.
  if (!info->work_thread) {
    info->work_thread = std::make_shared<WorkThread>();
    info->work_thread->Init(groupName);
  }
  // out may be the stored record itself, whose list needs no copy. Otherwise the caller gets a
  // copy, and a later SetEffectEnable does not reach it.
  if (&out != info) out.effects = info->effects;
  out.work_thread = info->work_thread;
  out.max_frame_rate = info->max_frame_rate;
  EFX_LOGI("Video Effect Group Manager, Get Effect Group Info(%s) Succeeded, Effect Info Size(%d), Max Frame Rate(%d)",
           name, static_cast<int>(out.effects.size()), out.max_frame_rate);
  return 0;
}

int VideoEffectGroupManager::SetEffectEnable(const std::string& groupName, const std::string& effectName,
                                             uint32_t enable) {
  const char* name = groupName.c_str();
  const char* effect = effectName.c_str();
  const int value = static_cast<int>(enable);
  EFX_LOGI("Video Effect Group Manager, Set Effect Enable Group Name(%s) Effect Name(%s) Enable(%d)", name, effect,
           value);
  if (groupName.empty()) {
    EFX_LOGI("Video Effect Group Manager, Set Effect Enable Failed For Name Empty");
    return -1;
  }
  const auto found = m_groups.find(groupName);
  if (found == m_groups.end()) {
    EFX_LOGI("Video Effect Group Manager, Set Effect Enable Group Name(%s) Failed For Not Find Group Info", name);
    return -2;
  }
  if (!found->second) {
    EFX_LOGI("Video Effect Group Manager, Set Effect Enable Group Name(%s) Failed Group Part Null", name);
    return -3;
  }
  for (auto& item : found->second->effects) {
    if (item.effect_name == effectName) {
      // Any nonzero value enables: 2 is logged as 2 but stored as true. The return below means
      // that only the first effect of that name changes.
      item.enable = enable != 0;
      EFX_LOGI("Video Effect Group Manager, Set Effect Enable Group Name(%s) Effect Name(%s) Enable(%d) Succeeded",
               name, effect, value);
      return 0;
    }
  }
  EFX_LOGI("Video Effect Group Manager, Set Effect Enable Group Name(%s) Effect Name(%s) Enable(%d) Failed", name,
           effect, value);
  // An effect that is not in the group gives -1, the same code as an empty group name.
  return -1;
}

void VideoEffectGroupManager::StopAllWorkThread() {
  EFX_LOGI("Video Effect Group Manager Stop All Work Thread");
  for (const auto& [name, info] : m_groups) {
    // Groups never asked for through GetEffectGroupInfo have no thread and are passed over.
    if (info && info->work_thread) info->work_thread->Uninit();
  }
}

VideoFrameBufManagerImpl& VideoFrameBufManagerImpl::Instance() {
  static auto* instance = new VideoFrameBufManagerImpl();
  return *instance;
}

IVideoFrameBase* VideoFrameBufManagerImpl::CreateFrameBuf(uint32_t width, uint32_t height) {
  // Held through the manager's call, so SetManager waits until that call ends and the pointer
  // cannot change midway.
  std::lock_guard lock(m_mutex);
  if (m_manager == nullptr) {
    EFX_LOGE("Video Frame Buf Mananger , Create Frame Buf(width=%d, height=%d) Failed, Real Manager Null",
             static_cast<int>(width), static_cast<int>(height));
    return nullptr;
  }
  return m_manager->CreateFrameBuf(width, height);
}

void VideoFrameBufManagerImpl::ReleaseFrameBuf(IVideoFrameBase* frame) {
  std::lock_guard lock(m_mutex);
  // Tested before the manager, because the error line below reads the frame's size.
  if (frame == nullptr) return;
  if (m_manager == nullptr) {
    EFX_LOGE("Video Frame Buf Mananger , Release Frame Buf(width=%d, height=%d) Failed, Real Manager Null",
             frame->GetWidth(), frame->GetHeight());
    return;
  }
  m_manager->ReleaseFrameBuf(frame);
}

void VideoFrameBufManagerImpl::SetManager(IVideoFrameBufManagerBase* manager) {
  std::lock_guard lock(m_mutex);
  EFX_LOGI("Video Frame Buf Manager Impl, Set Manager(%p)", static_cast<void*>(manager));
  // After a null manager is set, CreateFrameBuf logs an error and returns null until another one
  // is set.
  m_manager = manager;
}

VideoFrameFromBufManager::~VideoFrameFromBufManager() {
  // A frame already taken out leaves m_inner null and is skipped here, so it is not released
  // twice.
  if (m_inner) VideoFrameBufManagerImpl::Instance().ReleaseFrameBuf(Take());
}

// Hands the frame, and the duty to release it, to the caller; a second call returns null.
IVideoFrameBase* VideoFrameFromBufManager::Take() {
  IVideoFrameBase* inner = m_inner;
  m_inner = nullptr;
  return inner;
}

// Returns -1 without another wrapper and 0, with nothing copied, when that wrapper holds no frame.
// Otherwise the answer is that of CopyUserDataResult.
int CopyUserDataResultFrom(IVideoFrameBase& frame, const VideoFrameFromBufManager* other) {
  if (other == nullptr) return -1;
  return other->Inner() ? frame.CopyUserDataResult(*other->Inner()) : 0;
}

}  // namespace videoefx
