/*
 * Keeps the settings of each talk's face-focus filters and brings filters and settings together in
 * whichever order they arrive. Setters store a value first and then push it to filters that exist;
 * AddFaceFocusStream replays the stored values, or defaults, into a new filter. A separate table
 * records which user a camera serves in each talk. Lookups of unknown talks or users give a
 * default instead of failing.
 */
#include "marl/video/stream/talk_stream_manager.h"

#include <algorithm>

#include "marl/video/stream/filter_streams.h"

namespace marl::business::talk::media::video {

void TalkStreamManager::SetFocusSubscribeItem(int talkId, const marl::video::SubscribeItem& item) {
  const std::pair<int, int> size{item.displayWidth, item.displayHeight};
  // Stored even when no filter exists yet, so AddFaceFocusStream can apply it later. The videoId
  // serves as the user key here.
  m_subscribeSizes[talkId][item.videoId] = size;
  if (auto filter = GetFaceFocusStream(talkId, item.videoId)) filter->SetSubscribeInfo(size);
}

// A user counts as selected only when at least two users are listed and he is among them. With {7,
// 9}, users 7 and 9 are selected and 8 is not; with {7} nobody is. A talk with no stored list
// leaves the filter as it was, whereas an empty list deselects.
void TalkStreamManager::ApplySelected(int talkId, int userId,
                                      const std::shared_ptr<FaceFocusFilterStream>& filter) const {
  auto it = m_localPlayVideos.find(talkId);
  if (it == m_localPlayVideos.end() || !filter) return;
  const auto& list = it->second;
  filter->SetSelected(list.size() >= 2 && std::find(list.begin(), list.end(), userId) != list.end());
}

void TalkStreamManager::SetLocalPlayVideoInfo(int talkId, const std::vector<int>& userIds) {
  // Replaces the whole list, so users absent from the new one lose their selection in the pass
  // below.
  m_localPlayVideos[talkId] = userIds;
  for (const auto& [talk, filters] : m_faceFocusStreams) {
    for (const auto& [user, filter] : filters) ApplySelected(talk, user, filter);
  }
}

void TalkStreamManager::SetCurrentLayout(int talkId, int layout) {
  // Remembered for filters of this talk that are added later.
  m_currentLayouts[talkId] = layout;
  for (const auto& [talk, filters] : m_faceFocusStreams) {
    for (const auto& [user, filter] : filters) {
      if (filter) filter->SetCurrentLayout(layout);
    }
  }
}

void TalkStreamManager::UpdateFaceFocusEnable(int talkId, const std::vector<marl::video::UserInfo>& updates,
                                              const std::vector<int>& removals) {
  for (const auto& info : updates) m_faceFocusInfos[talkId][info.userId] = info;
  for (int userId : removals) {
    // Looked up with find so that a removal for an unknown talk adds no empty entry. Once a user
    // is erased, IsFaceFocusEnable answers true for him again.
    auto it = m_faceFocusInfos.find(talkId);
    if (it != m_faceFocusInfos.end()) it->second.erase(userId);
  }
  for (const auto& info : updates) {
    if (auto filter = GetFaceFocusStream(talkId, info.userId)) filter->SetFaceFocusEnable(info.faceFocus);
  }
}

// Drops the talk's references to its filters along with its settings. Camera users are keyed by
// device and have their own removal calls.
void TalkStreamManager::ClearTalkStreamInfo(int talkId) {
  m_subscribeSizes.erase(talkId);
  m_faceFocusStreams.erase(talkId);
  m_currentLayouts.erase(talkId);
  m_faceFocusInfos.erase(talkId);
  m_localPlayVideos.erase(talkId);
}

void TalkStreamManager::AddFaceFocusStream(int talkId, int userId,
                                           const std::shared_ptr<FaceFocusFilterStream>& filter) {
  if (!filter) return;
  // 0x0 stands for a user whose display size has not been set.
  std::pair<int, int> size{0, 0};
  if (auto talk = m_subscribeSizes.find(talkId); talk != m_subscribeSizes.end()) {
    if (auto user = talk->second.find(userId); user != talk->second.end()) size = user->second;
  }
  filter->SetSubscribeInfo(size);
  auto layout = m_currentLayouts.find(talkId);
  filter->SetCurrentLayout(layout == m_currentLayouts.end() ? 0 : layout->second);
  filter->SetFaceFocusEnable(IsFaceFocusEnable(talkId, userId));
  ApplySelected(talkId, userId, filter);
  // Registered only after all settings are applied, replacing a filter already held for the same
  // user.
  m_faceFocusStreams[talkId][userId] = filter;
}

void TalkStreamManager::RemoveFaceFocusStream(int talkId, int userId) { m_faceFocusStreams[talkId].erase(userId); }

std::shared_ptr<FaceFocusFilterStream> TalkStreamManager::GetFaceFocusStream(int talkId, int userId) const {
  auto talk = m_faceFocusStreams.find(talkId);
  if (talk == m_faceFocusStreams.end()) return nullptr;
  auto user = talk->second.find(userId);
  return user == talk->second.end() ? nullptr : user->second;
}

// Face focus is on unless stored info for the user says otherwise.
bool TalkStreamManager::IsFaceFocusEnable(int talkId, int userId) const {
  auto talk = m_faceFocusInfos.find(talkId);
  if (talk == m_faceFocusInfos.end()) return true;
  auto user = talk->second.find(userId);
  return user == talk->second.end() ? true : user->second.faceFocus;
}

void TalkStreamManager::SetCameraStreamUser(const std::string& deviceId, int talkId, int userId) {
  m_cameraStreamUsers[deviceId][talkId] = userId;
}

// 0 means no user is recorded, so a stored user id of 0 cannot be told apart from that.
int TalkStreamManager::GetCameraStreamUser(const std::string& deviceId, int talkId) const {
  auto camera = m_cameraStreamUsers.find(deviceId);
  if (camera == m_cameraStreamUsers.end()) return 0;
  auto talk = camera->second.find(talkId);
  return talk == camera->second.end() ? 0 : talk->second;
}

// Ends the camera's use in one talk; its other talks keep their users, unlike the call below.
void TalkStreamManager::RemoveCameraStreamUser(const std::string& deviceId, int talkId) {
  m_cameraStreamUsers[deviceId].erase(talkId);
}

void TalkStreamManager::RemoveCameraStreamUsers(const std::string& deviceId) { m_cameraStreamUsers.erase(deviceId); }

}  // namespace marl::business::talk::media::video
