#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "marl/base/threading/signal.h"
#include "marl/video/session/subscribe_mgr.h"
#include "marl/video/video_capture_types.h"
#include "marl/video/video_enums.h"
#include "marl/video/video_session_types.h"

namespace marl::base::log {
class Logger;
}
namespace marl::video_profile {
class VideoProfile;
}

namespace marl::business::talk::media::video {

// One SVC session's side of subscription handling: requests go to the
// talk's SubscribeMgr with frame rates from the user directory; the
// manager's decisions of this helper's type come back with user ids swapped
// for source ids where a source carries the stream (the replace map keeps
// subscribed id → requested id), hardware endpoints' small sizes shifted up
// or back, and leave on onSubscribeRequest. Four locks (user directory,
// subscriptions, source map, replace map); no signal is emitted under one.
class SubscribeHelper : public std::enable_shared_from_this<SubscribeHelper> {
 public:
  struct SubscribeInfo {
    int videoId = 0;
    int fps = 0;
    int width = 0;
    int height = 0;
    int actualWidth = 0;
    int actualHeight = 0;
    bool isHardware = false;
    int displayHeight = 0;
    int displayWidth = 0;
    std::string subjectId;
    bool isTelepresence = false;
  };

  SubscribeHelper(int talkId, marl::video::VideoType type);
  ~SubscribeHelper();

  void SetSubscribeMgr(std::shared_ptr<SubscribeMgr> mgr) { m_mgr = std::move(mgr); }
  // Throws MarlException 902001 "moduleNotInit" without a manager.
  std::shared_ptr<SubscribeMgr> subscribeMgr() const;
  void Init();
  void Subscribe(const std::vector<marl::video::SubscribeItem>& adds, const std::vector<int>& removes);
  void ClearSubscribeInfos();
  // Rewrites the ids in place as Process4KShare does, then records them.
  void UpdateSwitchSubInfos(std::vector<marl::video::SubscribeItem>& adds, std::vector<int>& removes);
  void SetUserInfos(const std::vector<marl::video::UserInfo>& users);
  void UpdateUserInfos(const std::vector<marl::video::UserInfo>& adds, const std::vector<int>& removes);
  void SetCurrentUserInfo(const marl::video::UserInfo& user);
  marl::video::UserInfo CurrentUserInfo() const;
  void SetInteractCooperationMode(marl::video::InteractCooperationMode mode);
  marl::video::UserInfo GetUserInfo(int id) const;
  std::vector<marl::video::SubscribeItem> GetSubscribeList() const;
  std::vector<int> GetSubscribeIds() const;
  size_t GetSubscribeCount() const;
  // Subscribed id → the id the session asked for (itself without an entry).
  int GetRequestedId(int subscribed) const;
  // Requested id → the id subscribed for it (itself without an entry).
  int GetReplaceId(int requested) const;
  int GetResolutionLevelScore(marl::video::ResolutionLevel level) const;
  int GetRealSubscribeScore() const;
  std::pair<int, int> GetDownBandwidthInfo() const;

  // Swaps ids for their sources in place (see the class comment).
  void Process4KShare(std::vector<marl::video::SubscribeItem>& adds, std::vector<int>& removes);

  marl::base::threading::Signal<void(marl::video::VideoType, const std::vector<marl::video::SubscribeItem>&,
                                     const std::vector<int>&)>
      onSubscribeRequest;
  marl::base::threading::Signal<void(marl::video::VideoType, const std::vector<int>&)> onSwitchSubscribeClear;

 private:
  void OnSubscribeResult(const std::vector<marl::video::SubscribeItem>& adds, const std::vector<int>& removes);
  std::vector<marl::video::SubscribeItem> ShiftHardwareSizes(const std::unordered_map<int, SubscribeInfo>& old);
  int SourceOf(const marl::video::UserInfo& user) const;
  std::unordered_map<int, marl::video::UserInfo> Users() const;
  std::unordered_map<int, SubscribeInfo> Subscriptions() const;
  void EraseReplace(int subscribed);

  const int m_talkId;
  const marl::video::VideoType m_type;
  marl::video::UserInfo m_currentUser;  // under m_userMutex
  int m_cooperationMode = -1;
  mutable std::mutex m_userMutex;
  std::unordered_map<int, marl::video::UserInfo> m_users;
  mutable std::mutex m_subscribeMutex;
  std::unordered_map<int, SubscribeInfo> m_subscriptions;
  std::unordered_map<int, SubscribeInfo> m_switchSubscriptions;
  mutable std::mutex m_sourceMutex;
  std::unordered_map<int, int> m_sources;  // source id → user id
  mutable std::mutex m_replaceMutex;
  std::unordered_map<int, int> m_replace;  // subscribed id → requested id
  std::shared_ptr<SubscribeMgr> m_mgr;
  std::vector<marl::base::threading::SignalConnection> m_connections;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::weak_ptr<marl::video_profile::VideoProfile> m_videoProfile;
};

}  // namespace marl::business::talk::media::video
