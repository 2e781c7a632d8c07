/*
 * Exercises FaceFocus, which keeps the layout, the focus users and one crop state per subscribed
 * user, and turns a frame with its face regions into a rectangle and a focus mode. Subscriptions
 * stands in for the session and answers the questions FaceFocus asks about users. A test sets the
 * layout and the subscriptions first and then passes frames in; the rectangle comes back as the
 * result, while the mode is written into the frame. Remote frames get their faces as an argument,
 * local ones carry them behind an address in the frame.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "marl/video/frame/frame_block.h"
#include "marl/video/stream/face_focus.h"
#include "marl/video/stream/roi_crop_api.h"

namespace marl::business::talk::media::video {
namespace {

using marl::video::FocusMode;
using marl::video::ScreenRect;
using marl::video::SubscribeItem;
using marl::video::VideoFrame;

// The session's subscriptions as face focus reads them.
class Subscriptions final : public FaceFocusQueries {
 public:
  // An unknown id yields a default SubscribeItem, which is how a test expresses "not subscribed".
  SubscribeItem GetSubscribeInfo(int videoId) override {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = items.find(videoId);
    return it == items.end() ? SubscribeItem{} : it->second;
  }
  // nullopt means that nothing was set for the user, which differs from false: FaceFocus takes it
  // as enabled, as user 6 shows below.
  std::optional<bool> GetUserFaceFocus(int userId) override {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = flags.find(userId);
    return it == flags.end() ? std::nullopt : std::optional<bool>(it->second);
  }
  int GetLocalUserId() override { return localUser; }

  // Guards the two maps in the queries. The tests fill them directly, before any other thread uses
  // the object.
  std::mutex mutex;
  std::map<int, SubscribeItem> items;
  std::map<int, bool> flags;
  int localUser = 3;
};

SubscribeItem Item(int id, int dispW, int dispH) {
  SubscribeItem item;
  item.videoId = id;
  item.width = 1280;
  item.height = 720;
  item.displayWidth = dispW;
  item.displayHeight = dispH;
  return item;
}

VideoFrame Frame(int width, int height, int flags = 0) {
  VideoFrame frame;
  frame.width = width;
  frame.height = height;
  frame.flags = flags;
  return frame;
}

TEST(FaceFocusState, AccessorsAndUserQueries) {
  // Without a query object each user counts as enabled and has a default subscription.
  FaceFocus alone(7, nullptr);
  EXPECT_TRUE(alone.IsUserFaceFocusEnabled(42));
  EXPECT_EQ(alone.GetUserFocusInfo(42), SubscribeItem{});
  alone.SetFaceFocusEnable(true);
  alone.SetCurrentLayout(5);
  EXPECT_TRUE(alone.IsFaceFocusEnable());
  EXPECT_EQ(alone.GetCurrentLayout(), 5);
  const std::vector<marl::video::LocalPlayVideo> users{{4, 0}, {9, 0}};
  alone.SetFocusUsers(users);
  EXPECT_EQ(alone.GetFocusUsers(), users);

  auto subs = std::make_shared<Subscriptions>();
  subs->flags = {{4, false}, {5, true}};
  subs->items[4] = Item(4, 640, 360);
  FaceFocus focus(7, subs);
  EXPECT_FALSE(focus.IsUserFaceFocusEnabled(4));
  EXPECT_TRUE(focus.IsUserFaceFocusEnabled(5));
  EXPECT_TRUE(focus.IsUserFaceFocusEnabled(6));
  EXPECT_EQ(focus.GetUserFocusInfo(4).displayWidth, 640);
  focus.LocalUpdateSubscribe(Item(-1, 320, 180));
  EXPECT_EQ(focus.GetUserFocusInfo(-1).displayHeight, 180);
  EXPECT_NE(focus.GetRoiCropApi(-1), nullptr);
  // A local item without a display size keeps the earlier one.
  focus.LocalUpdateSubscribe(Item(-1, 0, 0));
  EXPECT_EQ(focus.GetUserFocusInfo(-1).displayWidth, 320);

  // An id that stays subscribed keeps its RoiCropApi object, and with it the state built up from
  // earlier frames. Leaving an id out of the first list does not drop it: user 5 is missing from
  // the second call and still has its object at the end. Only the second list removes, and an
  // unknown id there, such as 99, does no harm.
  focus.UpdateSubscribe({Item(4, 640, 360), Item(5, 640, 360)}, {});
  const auto held = focus.GetRoiCropApi(4);
  ASSERT_NE(held, nullptr);
  focus.UpdateSubscribe({Item(4, 640, 360)}, {});
  EXPECT_EQ(focus.GetRoiCropApi(4), held);
  focus.UpdateSubscribe({}, {4, 99});
  EXPECT_EQ(focus.GetRoiCropApi(4), nullptr);
  EXPECT_NE(focus.GetRoiCropApi(5), nullptr);

  // Local play needs two entries; -1 is the local user.
  EXPECT_FALSE(focus.IsLocalPlay(3));
  focus.SetFocusUsers({{3, 0}});
  EXPECT_FALSE(focus.IsLocalPlay(3));
  focus.SetFocusUsers({{3, 0}, {8, 0}});
  // -1 is looked up as GetLocalUserId(), here 3, which is in the list.
  EXPECT_TRUE(focus.IsLocalPlay(-1));
  EXPECT_TRUE(focus.IsLocalPlay(8));
  EXPECT_FALSE(focus.IsLocalPlay(9));
}

TEST(FaceFocusState, RemoteFramesAreCroppedByLayoutUserAndShape) {
  // At 1280x720 a 720-pixel square centred on this face would run from x = 740 to 1460, so it is
  // pushed back to 560..1280. The portrait face has its centre at y = 1000, and its square moves
  // from 640..1360 to 560..1280 in the same way.
  const std::vector<FocusRoi> landscapeFace{{1000, 200, 200, 250, 1, 0, 0}};
  const std::vector<FocusRoi> portraitFace{{200, 900, 220, 200, 1, 0, 0}};
  struct Case {
    const char* name;
    int layout;
    int id;
    bool subscribed, userFlag, localPlayPair;
    int width, height, flags;
    FocusMode mode;
    ScreenRect rect;
  };
  const ScreenRect wide{0, 0, 1280, 720};
  const ScreenRect tall{0, 0, 720, 1280};
  const Case cases[] = {
      {"not subscribed", 2, 4, false, true, false, 1280, 720, 0, FocusMode::Default, wide},
      {"layout 2 focus", 2, 4, true, true, false, 1280, 720, 0, FocusMode::FaceFocus, {560, 0, 1280, 720}},
      {"layout 2 flag off landscape", 2, 4, true, false, false, 1280, 720, 0, FocusMode::Default, wide},
      {"layout 2 flag off portrait", 2, 4, true, false, false, 720, 1280, 0, FocusMode::Square, {0, 560, 720, 1280}},
      {"layout 1 landscape", 1, 4, true, true, false, 1280, 720, 0, FocusMode::Default, wide},
      {"layout 1 landscape in local play", 1, 4, true, true, true, 1280, 720, 0, FocusMode::FaceFocus,
       {560, 0, 1280, 720}},
      {"layout 5 portrait", 5, 4, true, true, false, 720, 1280, 0, FocusMode::Square, {0, 560, 720, 1280}},
      {"camera mode flag", 7, 4, true, true, false, 1280, 720, 1, FocusMode::Camera, wide},
      {"layout 3", 3, 4, true, true, false, 720, 1280, 0, FocusMode::Default, tall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New objects for each case, because held faces and earlier crops would otherwise influence
    // the next rectangle.
    auto subs = std::make_shared<Subscriptions>();
    subs->flags[c.id] = c.userFlag;
    if (c.subscribed) subs->items[c.id] = Item(c.id, 360, 360);
    FaceFocus focus(7, subs);
    focus.SetCurrentLayout(c.layout);
    if (c.localPlayPair) focus.SetFocusUsers({{c.id, 0}, {9, 0}});
    // Creates the crop state for the user. The entry in subs alone only answers the query.
    if (c.subscribed) focus.UpdateSubscribe({Item(c.id, 360, 360)}, {});
    VideoFrame frame = Frame(c.width, c.height, c.flags);
    const auto rect = focus.CropRemoteFrame(c.id, frame, c.width > c.height ? landscapeFace : portraitFace);
    EXPECT_EQ(frame.focusMode, c.mode);
    EXPECT_EQ(rect, c.rect);
  }
}

TEST(FaceFocusState, LocalFramesReadTheirFaceRegionsAndIgnoreTheFlags) {
  auto subs = std::make_shared<Subscriptions>();
  FaceFocus focus(7, subs);
  focus.SetCurrentLayout(2);
  focus.LocalUpdateSubscribe(Item(-1, 360, 360));
  // One entry is filled and the result's count is 1, so the remaining slots are not meant to be
  // read.
  RoiEntry entries[kRoiCapacity] = {{1000, 200, 200, 250, 1}};
  RoiResult result{entries, kRoiCapacity, 1};
  RoiHolder holder{0, &result};
  // Flag 1 would give a remote frame the Camera mode. The local path has to ignore it and still
  // choose FaceFocus.
  VideoFrame frame = Frame(1280, 720, 1);
  // The frame refers to the holder by address only, so holder, result and entries have to outlive
  // the GetFocusCrop call.
  frame.userDatas.roiDatas = reinterpret_cast<long long>(&holder);
  EXPECT_EQ(focus.GetFocusCrop(frame), (ScreenRect{560, 0, 1280, 720}));
  EXPECT_EQ(frame.focusMode, FocusMode::FaceFocus);
}

TEST(FaceFocusState, SubscriptionsChangeWhileFramesAreCropped) {
  auto subs = std::make_shared<Subscriptions>();
  subs->items[4] = Item(4, 360, 360);
  auto focus = std::make_shared<FaceFocus>(7, subs);
  focus->SetCurrentLayout(2);
  std::atomic<bool> done{false};
  std::thread changes([&] {
    // Odd rounds remove user 4, so a frame may find the crop state there, gone or just replaced.
    // The user list also changes between one that names user 4 twice and ones that name it once.
    for (int i = 0; !done.load(); ++i) {
      if (i % 2 == 0) {
        focus->UpdateSubscribe({Item(4, 360, 360)}, {});
      } else {
        focus->UpdateSubscribe({}, {4});
      }
      focus->SetCurrentLayout(i % 3 == 0 ? 1 : 2);
      focus->SetFocusUsers({{4, 0}, {static_cast<int>(i % 5), 0}});
    }
  });
  for (int i = 0; i < 2000; ++i) {
    VideoFrame frame = Frame(1280, 720);
    // Mode and exact position depend on timing, so only the frame's horizontal bounds are checked.
    const auto rect = focus->CropRemoteFrame(4, frame, {{1000, 200, 200, 250, 1, 0, 0}});
    ASSERT_GE(rect.left, 0);
    ASSERT_LE(rect.right, 1280);
  }
  // The thread loops until it sees this flag, so it must be set before the join.
  done.store(true);
  changes.join();
}

}  // namespace
}  // namespace marl::business::talk::media::video
