#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "marl/base/threading/signal.h"
#include "marl/video/video_enums.h"
#include "marl/video/video_session_types.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

struct ResolutionLevelInfo {
  int level = 0;
  int width = 0;
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
  int score = 0;
  int scoreStepDown = 0;  // saved by one step down from this level
  std::string name;
  int bandwidth = 0;  // kbit/s
  int bandwidthStepDown = 0;
};

// The row of `level` (0 144P, 1 180P, 2 360P, 4 1080P, 5 4K); zeros and no
// name for a level without one (720P).
const ResolutionLevelInfo& ResolutionLevelRow(int level);
int ResolutionLevelDown(int level);
int ResolutionLevelUp(int level);

// One talk's decision of the size each subscribed stream is received at:
// video subscriptions get a level by their display size, stepped down to
// keep the levels' scores within the maximum score and the receive
// bandwidth within the talk's down-link limit; share subscriptions get
// their size by the 4K share rule. Decided changes leave on
// onSubscribeResult (outside the manager's lock). Video requests arriving
// within 5 ms of a first one are merged into one update: the first waits
// for a task on the logic executor, which sleeps 5 ms on the framework clock
// and applies every request queued meanwhile; the later ones return at once.
class SubscribeMgr : public std::enable_shared_from_this<SubscribeMgr> {
 public:
  static constexpr int kShareScore = 25;

  SubscribeMgr(int talkId, const marl::video::SubscribeConfig& config);
  ~SubscribeMgr();

  void UpdateMaxScore(marl::video::VideoType type, const std::vector<marl::video::SubscribeItem>& adds,
                      const std::vector<int>& removes);
  void Clean(marl::video::VideoType type);
  int GetResolutionLevelScore(marl::video::ResolutionLevel level) const;
  int GetRealSubscribeScore() const;
  // (downMaxBandwidth, realDownBandwidth)
  std::pair<int, int> GetDownBandwidthInfo() const;

  // For tests: requests waiting for the merge task.
  size_t PendingRequests() const;

  marl::base::threading::Signal<void(marl::video::VideoType, const std::vector<marl::video::SubscribeItem>&,
                                     const std::vector<int>&)>
      onSubscribeResult;

 private:
  struct MainStreamSubscription {
    marl::video::SubscribeItem request;
    int baseLevel = 0;
    int level = 0;
    float sizeFit = 0;
  };
  struct SubscribeRequest {
    std::unordered_map<int, marl::video::SubscribeItem> adds;
    std::vector<int> removes;
  };

  void UpdateMainStreamSubscribeMerge(const std::vector<marl::video::SubscribeItem>& adds,
                                      const std::vector<int>& removes);
  void UpdateMainStreamSubscribe(const std::vector<marl::video::SubscribeItem>& adds, const std::vector<int>& removes);
  void UpdateSubscribe(std::vector<marl::video::SubscribeItem>& adds, const std::vector<int>& removes,
                       std::vector<marl::video::SubscribeItem>& outAdds, std::vector<int>& outRemoves);
  void UpdateShareStreamSubscribe(const std::vector<marl::video::SubscribeItem>& adds, const std::vector<int>& removes);
  int LevelOf(int width, int height) const;
  int ShareBandwidth() const;

  const int m_talkId;
  const marl::video::SubscribeConfig m_config;
  std::vector<ResolutionLevelInfo> m_levels;  // allowed, ascending
  mutable std::mutex m_mutex;
  std::unordered_map<int, MainStreamSubscription> m_mainStreams;
  std::unordered_map<int, marl::video::SubscribeItem> m_shares;
  int m_maxScore = 0;
  int m_requestedScore = 0;
  int m_fittedScore = 0;
  int m_realDownBandwidth = 0;
  bool m_visualControl = true;
  std::vector<SubscribeRequest> m_pending;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::video
