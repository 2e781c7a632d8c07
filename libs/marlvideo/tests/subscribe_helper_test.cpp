// The subscription helper over a real subscription manager: source
// replacement (the 1080p source, the 4K share intermediary), hardware size
// shifts, the user directory and the clear path.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/temp_profile.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/profile/profile.h"
#include "marl/video/session/subscribe_helper.h"

namespace marl::business::talk::media::video {
namespace {

using marl::video::SubscribeItem;
using marl::video::UserInfo;
using marl::video::VideoType;

// Runs a SubscribeHelper on top of a real SubscribeMgr and checks what leaves it through
// onSubscribeRequest. Shown and User build the requests and the directory records, and Helper
// wires the pair together and keeps the latest emission. A test loads the directory where users
// matter, subscribes, then compares the recorded ids and sizes with the helper's own lookups,
// since the id sent out can differ from the id requested.
SubscribeItem Shown(int id, int width, int height) {
  SubscribeItem item;
  item.videoId = id;
  item.width = width;
  item.height = height;
  item.fps = 30;
  item.displayWidth = width;
  item.displayHeight = height;
  return item;
}

UserInfo User(int id, int videoSource = 0, bool hardware = false) {
  UserInfo u;
  u.userId = id;
  u.isHardware = hardware;
  u.video.sourceId = videoSource;
  u.video.fps = 30;
  return u;
}

struct Helper {
  explicit Helper(VideoType type = VideoType::Video) {
    // A ceiling of 1000 is far above what the cases here need (five streams of 640x360 at a score
    // of 8 come to 40), so a changed size is the helper's shift and not the manager's score
    // fitting.
    marl::base::profile::ProfileSet("video.subscribe.max_score.low_performance", 1000);
    mgr = std::make_shared<SubscribeMgr>(1, marl::video::SubscribeConfig{});
    helper = std::make_shared<SubscribeHelper>(1, type);
    helper->SetSubscribeMgr(mgr);
    helper->Init();
    // The slot captures this and replaces adds and removes at each emission, so after several
    // Subscribe calls only the last one can be read; emissions tells whether there was one at all.
    connection = helper->onSubscribeRequest.Connect(
        [this](VideoType, const std::vector<SubscribeItem>& a, const std::vector<int>& r) {
          adds = a;
          removes = r;
          ++emissions;
        });
  }
  // Keyed by the id that was sent, so a comparison does not depend on the order of the adds.
  std::map<int, std::pair<int, int>> Sent() const {
    std::map<int, std::pair<int, int>> out;
    for (const auto& a : adds) out[a.videoId] = {a.width, a.height};
    return out;
  }
  // Declared first, so it exists before the constructor body writes to the profile and is
  // destroyed after the manager and the helper.
  beamora::testing::TempProfile profile;
  std::shared_ptr<SubscribeMgr> mgr;
  std::shared_ptr<SubscribeHelper> helper;
  marl::base::threading::SignalConnection connection;
  std::vector<SubscribeItem> adds;
  std::vector<int> removes;
  int emissions = 0;
};

TEST(SubscribeHelperTest, A1080pRequestSubscribesTheUsersSource) {
  Helper h;
  h.helper->SetUserInfos({User(5, 50)});
  h.helper->Subscribe({Shown(5, 1920, 1080)}, {});
  EXPECT_EQ(h.Sent(), (std::map<int, std::pair<int, int>>{{50, {1920, 1080}}}));
  EXPECT_EQ(h.helper->GetRequestedId(50), 5) << "frames of the source are the requested user's";
  EXPECT_EQ(h.helper->GetReplaceId(5), 50);
  EXPECT_EQ(h.helper->GetSubscribeIds(), std::vector<int>{50});

  // The smaller size goes out under the user's own id, so one emission carries both halves of the
  // swap: 5 is added and 50 is removed.
  h.helper->Subscribe({Shown(5, 640, 360)}, {});
  EXPECT_EQ(h.Sent(), (std::map<int, std::pair<int, int>>{{5, {640, 360}}}));
  EXPECT_EQ(h.removes, std::vector<int>{50});

  Helper r;  // removing the requested id removes what was subscribed for it
  r.helper->SetUserInfos({User(5, 50)});
  r.helper->Subscribe({Shown(5, 1920, 1080)}, {});
  r.helper->Subscribe({}, {5});
  EXPECT_EQ(r.removes, std::vector<int>{50});
  // The directory still lists 50 as user 5's source, yet the lookup now returns the id it was
  // given: it follows live replacements, not the directory.
  EXPECT_EQ(r.helper->GetRequestedId(50), 50);
}

TEST(SubscribeHelperTest, ShareIntermediaryFor4KSources) {
  struct Case {
    int endpoint;
    int display;  // width of a 16:9 display size
    int share4k;
    int subscribed;
  };
  // Only endpoint 0 at 1920 wide with the switch off goes to source 70. The second row changes
  // both the display and the switch; the last two differ from the first in the endpoint alone and
  // keep the user's id 6.
  for (const auto& c : std::vector<Case>{{0, 1920, 0, 70}, {0, 3840, 1, 6}, {1, 1920, 0, 6}, {2, 1920, 0, 6}}) {
    Helper h(VideoType::Share);
    marl::base::profile::ProfileSet("video.share_max_subscribe_resolution.enable", c.share4k);
    UserInfo u = User(6);
    u.share.sourceId = 70;
    u.share.resolution = 7;
    u.share.hasShare = true;
    u.userEndpointType = c.endpoint;
    h.helper->SetUserInfos({u});
    h.helper->SetInteractCooperationMode(marl::video::InteractCooperationMode::Intermediary4K);
    // Multiplying before dividing keeps the height exact: 1920 * 9 / 16 is 1080 and 3840 gives
    // 2160.
    h.helper->Subscribe({Shown(6, c.display, c.display * 9 / 16)}, {});
    ASSERT_EQ(h.adds.size(), 1u);
    EXPECT_EQ(h.adds[0].videoId, c.subscribed) << "endpoint " << c.endpoint << " display " << c.display;
  }
}

TEST(SubscribeHelperTest, HardwareEndpointsSmallSizesShift) {
  struct Case {
    int count, width, height;
    std::pair<int, int> sent;
  };
  // The rows sit on both sides of two limits: five users at 320x180 are raised to 640x360 and six
  // are not; 24 shown at 200x112 are raised to 320x180 and 25 are not.
  for (const auto& c : std::vector<Case>{{6, 320, 180, {320, 180}},
                                         {5, 320, 180, {640, 360}},
                                         {24, 200, 112, {320, 180}},  // shown below 180P: 144P
                                         {25, 200, 112, {256, 144}}}) {
    SCOPED_TRACE(std::to_string(c.count) + " at " + std::to_string(c.height));
    Helper h;
    std::vector<UserInfo> users;
    std::vector<SubscribeItem> adds;
    for (int i = 1; i <= c.count; ++i) {
      users.push_back(User(i, 0, true));
      adds.push_back(Shown(i, c.width, c.height));
    }
    h.helper->SetUserInfos(users);
    h.helper->Subscribe(adds, {});
    ASSERT_EQ(h.adds.size(), static_cast<size_t>(c.count));
    for (const auto& a : h.adds) EXPECT_EQ(std::make_pair(a.width, a.height), c.sent) << a.videoId;
    // The helper's own list must hold the shifted size that was sent, not the size requested.
    for (const auto& s : h.helper->GetSubscribeList()) EXPECT_EQ(std::make_pair(s.width, s.height), c.sent);
  }
  // The 25th subscription at 144P sends every shifted one back at its size.
  Helper h;
  std::vector<UserInfo> users;
  std::vector<SubscribeItem> adds;
  for (int i = 1; i <= 25; ++i) {
    users.push_back(User(i, 0, true));
    // User 25 is in the directory from the start but is held back from the first request, which
    // leaves 24 subscriptions, still few enough to be shifted.
    if (i < 25) adds.push_back(Shown(i, 200, 112));
  }
  h.helper->SetUserInfos(users);
  h.helper->Subscribe(adds, {});
  h.helper->Subscribe({Shown(25, 200, 112)}, {});
  EXPECT_EQ(h.adds.size(), 25u);
  for (const auto& a : h.adds) EXPECT_EQ(a.height, 144);
}

TEST(SubscribeHelperTest, DirectoryClearAndMissingManager) {
  Helper h;
  UserInfo second = User(5, 51);
  second.displayName = "second";
  h.helper->SetUserInfos({User(5, 50), second});
  EXPECT_EQ(h.helper->GetUserInfo(50).userId, 5) << "a source id finds its user";
  EXPECT_TRUE(h.helper->GetUserInfo(5).displayName.empty()) << "the first record of an id wins";
  // Unlike a repeated id within SetUserInfos, an update replaces the record, and the source lookup
  // moves from 50 to 51 with it.
  h.helper->UpdateUserInfos({second}, {});
  EXPECT_EQ(h.helper->GetUserInfo(5).displayName, "second");
  EXPECT_EQ(h.helper->GetUserInfo(51).userId, 5);
  EXPECT_EQ(h.helper->GetUserInfo(50).video.sourceId, 50) << "the old source is forgotten";
  h.helper->UpdateUserInfos({}, {5});
  // An id nobody has still yields a record, with the id itself as user and as both sources.
  const auto unknown = h.helper->GetUserInfo(77);
  EXPECT_EQ(unknown.userId, 77);
  EXPECT_EQ(unknown.video.sourceId, 77);
  EXPECT_EQ(unknown.share.sourceId, 77);

  h.helper->ClearSubscribeInfos();
  EXPECT_EQ(h.emissions, 0) << "nothing subscribed: nothing to remove";
  // User 9 is not in the directory and is subscribed under its own id.
  h.helper->Subscribe({Shown(9, 640, 360)}, {});
  h.helper->ClearSubscribeInfos();
  EXPECT_EQ(h.removes, std::vector<int>{9});
  EXPECT_EQ(h.helper->GetSubscribeCount(), 0u);

  SubscribeHelper orphan(2, VideoType::Video);
  try {
    // Without SetSubscribeMgr the request must throw; ADD_FAILURE is reached only if it returns
    // normally.
    orphan.Subscribe({Shown(1, 640, 360)}, {});
    ADD_FAILURE() << "no manager";
  } catch (const marl::base::exception::MarlException& e) {
    EXPECT_EQ(e.Code(), 902001);
  }
}

}  // namespace
}  // namespace marl::business::talk::media::video
