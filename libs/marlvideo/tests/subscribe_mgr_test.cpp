// The subscription manager's decisions: levels by display size, score and
// bandwidth fitting, the share rules, and requests merged within 5 ms.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/video/session/subscribe_mgr.h"

namespace marl::business::talk::media::video {
namespace {

using marl::video::SubscribeItem;
using marl::video::VideoType;

// Feeds requests to SubscribeMgr through UpdateMaxScore and checks the sizes, scores and bandwidth
// it settles on. Manager writes the score ceiling to the profile, builds the manager and passes
// each onSubscribeResult to Results, which keeps the whole history. Shown asks for 1280x720
// whatever the display size, so differences in the subscribed size come from the display size and
// the limits. Most checks read the results as soon as the call returns; the last test posts its
// calls to the logic executor and moves a fake clock by hand.
SubscribeItem Shown(int id, int displayWidth, int displayHeight, int fps = 30) {
  SubscribeItem item;
  item.videoId = id;
  item.width = 1280;
  item.height = 720;
  item.fps = fps;
  item.displayWidth = displayWidth;
  item.displayHeight = displayHeight;
  return item;
}

struct Results {
  // Results can arrive on the logic executor's threads while the test thread reads them.
  std::mutex mutex;
  std::vector<std::pair<VideoType, std::vector<SubscribeItem>>> adds;
  std::vector<std::vector<int>> removes;
  std::map<int, std::pair<int, int>> last;  // video id -> subscribed size

  void Record(VideoType type, const std::vector<SubscribeItem>& a, const std::vector<int>& r) {
    // Both vectors grow under one lock, so adds[i] and removes[i] belong to the same emission.
    std::lock_guard lock(mutex);
    adds.push_back({type, a});
    removes.push_back(r);
    // Entries are overwritten but not erased, so an id keeps its last size here even after it is
    // removed.
    for (const auto& item : a) last[item.videoId] = {item.width, item.height};
  }
  size_t Emissions() {
    std::lock_guard lock(mutex);
    return adds.size();
  }
};

struct Manager {
  // With downMax left at 0 the used bandwidth is reported as 0 too, and a default maxMain still
  // lets 1920x1080 through.
  explicit Manager(int maxScore, int downMax = 0, marl::video::Resolution maxMain = {}) {
    marl::base::profile::ProfileSet("video.subscribe.max_score.low_performance", maxScore);
    marl::video::SubscribeConfig config;
    config.downMaxBandwidth = downMax;
    config.maxMainStreamSize = maxMain;
    mgr = std::make_shared<SubscribeMgr>(1, config);
    connection = mgr->onSubscribeResult.Connect(
        [this](VideoType t, const std::vector<SubscribeItem>& a, const std::vector<int>& r) { results.Record(t, a, r); });
  }
  beamora::testing::TempProfile profile;
  std::shared_ptr<SubscribeMgr> mgr;
  Results results;
  marl::base::threading::SignalConnection connection;
};

TEST(SubscribeMgrTest, LevelsScoresAndBandwidthTable) {
  struct Case {
    std::string name;
    int maxScore;
    int downMax;
    marl::video::Resolution maxMain;
    bool share;
    std::vector<SubscribeItem> adds;
    std::map<int, int> widths;  // subscribed width by video id
    // Counted as 1 for 256 wide, 8 for 640 and 30 for 1920, plus 25 for a share. In the bandwidth
    // row it stays 30 although 640 is sent: stepping down for bandwidth does not lower it.
    int realScore;
    int realDown;
  };
  // Under a ceiling of 40, shown sizes of 1920x1080 and 1000x563 both start at 30, 60 in all;
  // stepping the smaller one down gives 30 + 8 = 38. Two equal sizes both drop, to 8 + 8 = 16,
  // though 38 would have fitted. With a ceiling of 0 the three streams still cost 1 each, so 144P
  // is the floor and a stream is not dropped to meet the ceiling.
  const std::vector<Case> cases = {
      {"score 0 steps all to 144P", 0, 0, {}, false,
       {Shown(1, 1920, 1080), Shown(2, 640, 360), Shown(3, 320, 180)}, {{1, 256}, {2, 256}, {3, 256}}, 3, 0},
      {"the smaller shown steps down", 40, 0, {}, false, {Shown(1, 1920, 1080), Shown(2, 1000, 563)},
       {{1, 1920}, {2, 640}}, 38, 0},
      {"equal sizes step together", 40, 0, {}, false, {Shown(1, 1920, 1080), Shown(2, 1920, 1080)},
       {{1, 640}, {2, 640}}, 16, 0},
      {"800x450 is 1080P", 100, 0, {}, false, {Shown(1, 800, 450)}, {{1, 1920}}, 30, 0},
      {"799x449 is 360P", 100, 0, {}, false, {Shown(1, 799, 449)}, {{1, 640}}, 8, 0},
      {"720p main limit", 100, 0, {1280, 720}, false, {Shown(1, 1920, 1080)}, {{1, 640}}, 8, 0},
      {"1080P at 60 fps counts 2500", 100, 100000, {}, false, {Shown(1, 1920, 1080, 60)}, {{1, 1920}}, 30, 2500},
      {"bandwidth steps down", 100, 1000, {}, false, {Shown(1, 1920, 1080)}, {{1, 640}}, 30, 768},
      {"a share takes 25", 40, 0, {}, true, {Shown(1, 1920, 1080)}, {{1, 640}}, 8 + 25, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Manager m(c.maxScore, c.downMax, c.maxMain);
    // The share goes first so that its 25 is already taken when the video is fitted: of 40 only 15
    // is left, too little for 30 but enough for 8.
    if (c.share) {
      SubscribeItem share = Shown(50, 1920, 1080);
      m.mgr->UpdateMaxScore(VideoType::Share, {share}, {});
    }
    m.mgr->UpdateMaxScore(VideoType::Video, c.adds, {});
    // The lock is held through the getters below, so they must not emit: Record would wait for the
    // same mutex.
    std::lock_guard lock(m.results.mutex);
    // An id that was never emitted reads as width 0 through operator[] and fails the comparison.
    for (const auto& [id, width] : c.widths) EXPECT_EQ(m.results.last[id].first, width) << "id " << id;
    EXPECT_EQ(m.mgr->GetRealSubscribeScore(), c.realScore);
    EXPECT_EQ(m.mgr->GetDownBandwidthInfo(), std::make_pair(c.downMax, c.realDown));
  }
}

TEST(SubscribeMgrTest, OnlyChangesLeaveAndSharesFollowTheirRule) {
  Manager m(100);
  m.mgr->UpdateMaxScore(VideoType::Video, {Shown(1, 1920, 1080), Shown(2, 640, 360)}, {});
  ASSERT_EQ(m.results.Emissions(), 1u);
  // One call covers three outcomes: 2 is repeated unchanged, 3 is new and has no display size, and
  // 1 is removed.
  m.mgr->UpdateMaxScore(VideoType::Video, {Shown(2, 640, 360), Shown(3, 0, 0)}, {1});
  ASSERT_EQ(m.results.Emissions(), 2u);
  {
    std::lock_guard lock(m.results.mutex);
    ASSERT_EQ(m.results.adds[1].second.size(), 1u) << "2 is unchanged";
    EXPECT_EQ(m.results.adds[1].second[0].videoId, 3);
    EXPECT_EQ(m.results.adds[1].second[0].displayWidth, 1280) << "no display size: the requested one";
    // The display size taken over, 1280x720, is above the 800x450 limit, so the stream goes out at
    // 1080P.
    EXPECT_EQ(m.results.adds[1].second[0].width, 1920);
    EXPECT_EQ(m.results.removes[1], std::vector<int>{1});
  }
  SubscribeItem pre = Shown(4, 640, 360);
  pre.isPreSubscribe = true;
  m.mgr->UpdateMaxScore(VideoType::Video, {pre}, {});
  EXPECT_EQ(m.results.last[4], std::make_pair(640, 360));
  // The 30 is id 3 and the 8 is id 2; counting id 4 would add another 8.
  EXPECT_EQ(m.mgr->GetRealSubscribeScore(), 30 + 8) << "a pre-subscription is not counted";

  struct ShareCase {
    int enable, width, height;
    marl::video::ShareMode mode;
    std::pair<int, int> size;
  };
  // With the switch on, a 3840x2160 display gets its full size, while a 1920x1080 one gets the
  // same 2880x1800 as a document with the switch off. Smooth mode with the switch off is held to
  // 1920x1080.
  for (const auto& c : std::vector<ShareCase>{{1, 3840, 2160, marl::video::ShareMode::Document, {3840, 2160}},
                                              {1, 1920, 1080, marl::video::ShareMode::Document, {2880, 1800}},
                                              {0, 3840, 2160, marl::video::ShareMode::Smooth, {1920, 1080}},
                                              {0, 3840, 2160, marl::video::ShareMode::Document, {2880, 1800}}}) {
    marl::base::profile::ProfileSet("video.share_max_subscribe_resolution.enable", c.enable);
    SubscribeItem share = Shown(60 + c.enable, c.width, c.height);
    share.shareMode = c.mode;
    m.mgr->UpdateMaxScore(VideoType::Share, {share}, {});
    EXPECT_EQ(m.results.last[share.videoId], c.size) << c.enable << " " << c.width;
    // Rows with the same switch value share an id (61, then 60), so each share is removed before
    // the next row subscribes it anew.
    m.mgr->UpdateMaxScore(VideoType::Share, {}, {share.videoId});
  }
  EXPECT_EQ(m.mgr->GetResolutionLevelScore(marl::video::ResolutionLevel::Level144P), 1);
  // Pairs of level value and score. The values are not in order of score: 6 scores 1, below 2 and
  // 3, and 4 scores 0.
  const std::vector<std::pair<int, int>> scores = {{6, 1}, {2, 2}, {3, 8}, {4, 0}, {5, 30}, {7, 50}, {99, 1}};
  for (auto [api, score] : scores) {
    EXPECT_EQ(m.mgr->GetResolutionLevelScore(static_cast<marl::video::ResolutionLevel>(api)), score) << api;
  }
}

// Three requests from three jobs of the logic executor within 5 ms of the
// framework clock: one update; an add and a remove of one id cancel.
TEST(SubscribeMgrTest, RequestsWithinFiveMillisecondsAreOneUpdate) {
  // Declared before the manager, so the manager lives entirely under the fake clock and is
  // destroyed before it.
  marl::base::threading::FakeClock clock;
  Manager m(100);
  using marl::base::threading::Fiber;
  // Counts the calls that have returned. The first request sits out the 5 ms inside its own call
  // while the later two return at once, hence three pending with two done below.
  std::atomic<int> done{0};
  auto post = [&](std::vector<SubscribeItem> adds, std::vector<int> removes) {
    // The job can run after post has returned, so it takes copies of the two parameters.
    Fiber::Async(
        [&, adds, removes] {
          m.mgr->UpdateMaxScore(VideoType::Video, adds, removes);
          ++done;
        },
        Fiber::GetLogicExecutor(), "test.subscribe");
  };
  post({Shown(7, 640, 360)}, {});
  post({}, {7});
  post({Shown(8, 1920, 1080), Shown(8, 640, 360)}, {});  // the larger shown wins
  // The first request's 5 ms wait has read the clock before it moves.
  ASSERT_TRUE(beamora::testing::WaitUntil(
      [&] { return m.mgr->PendingRequests() == 3 && done == 2 && clock.PendingWaits() >= 1; }));
  EXPECT_EQ(m.results.Emissions(), 0u) << "the first request still waits";
  clock.Advance(std::chrono::milliseconds(5));
  // The third return is that of the waiting first call, so the merged result is read only after
  // it.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return done == 3; }));
  std::lock_guard lock(m.results.mutex);
  // Id 7 was added and removed within the window, so it shows up neither in the adds nor in the
  // removes.
  ASSERT_EQ(m.results.adds.size(), 1u);
  ASSERT_EQ(m.results.adds[0].second.size(), 1u);
  EXPECT_EQ(m.results.adds[0].second[0].videoId, 8);
  EXPECT_EQ(m.results.adds[0].second[0].width, 1920);
  EXPECT_TRUE(m.results.removes[0].empty());
}

}  // namespace
}  // namespace marl::business::talk::media::video
