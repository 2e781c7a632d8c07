/*
 * Holds per-talk filter settings and the filters they apply to, so that neither has to exist
 * before the other. Filters are looked up by talk and then user, camera users by device and then
 * talk.
 */
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "marl/video/video_capture_types.h"
#include "marl/video/video_session_types.h"

namespace marl::business::talk::media::video {

class FaceFocusFilterStream;

// Per talk, the state the face-focus filters of that talk need, pushed into
// every filter that exists and every one created later. Runs on the logic
// executor only: no lock.
class TalkStreamManager {
 public:
  void SetFocusSubscribeItem(int talkId, const marl::video::SubscribeItem& item);
  void SetLocalPlayVideoInfo(int talkId, const std::vector<int>& userIds);
  void SetCurrentLayout(int talkId, int layout);
  void UpdateFaceFocusEnable(int talkId, const std::vector<marl::video::UserInfo>& updates,
                             const std::vector<int>& removals);
  void ClearTalkStreamInfo(int talkId);
  void AddFaceFocusStream(int talkId, int userId, const std::shared_ptr<FaceFocusFilterStream>& filter);
  void RemoveFaceFocusStream(int talkId, int userId);
  std::shared_ptr<FaceFocusFilterStream> GetFaceFocusStream(int talkId, int userId) const;
  bool IsFaceFocusEnable(int talkId, int userId) const;
  void SetCameraStreamUser(const std::string& deviceId, int talkId, int userId);
  int GetCameraStreamUser(const std::string& deviceId, int talkId) const;
  void RemoveCameraStreamUser(const std::string& deviceId, int talkId);
  void RemoveCameraStreamUsers(const std::string& deviceId);

 private:
  void ApplySelected(int talkId, int userId, const std::shared_ptr<FaceFocusFilterStream>& filter) const;

  // Talk, then user. The map shares ownership, so a filter stays referenced until it is removed,
  // replaced or its talk is cleared.
  std::unordered_map<int, std::unordered_map<int, std::shared_ptr<FaceFocusFilterStream>>> m_faceFocusStreams;
  // The latest list per talk; an absent entry and an empty list behave differently in
  // ApplySelected.
  std::unordered_map<int, std::vector<int>> m_localPlayVideos;
  std::unordered_map<int, int> m_currentLayouts;
  // A missing user counts as enabled.
  std::unordered_map<int, std::unordered_map<int, marl::video::UserInfo>> m_faceFocusInfos;
  // Width first, then height, keyed by talk and then by the videoId of the subscription.
  std::unordered_map<int, std::unordered_map<int, std::pair<int, int>>> m_subscribeSizes;
  // Device, then talk, then the user; it is not touched when a talk is cleared.
  std::unordered_map<std::string, std::unordered_map<int, int>> m_cameraStreamUsers;
};

}  // namespace marl::business::talk::media::video
