// Local media switching through the real video module: two SVC talks of one
// process with "general.local_mss.enable" on, each with the synthetic camera,
// their packets handed straight to each other (no forwarding unit). Each
// engine's switcher picks the layer its talk subscribed, changes layers at
// key frames and asks the sender for them; the talks decode each other.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "acceptance_support.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/profile/profile.h"
#include "marl/entry2/entry2.h"
#include "marl/video/video.h"
#include "svc_conference_client.h"
#include "zrtc/sfu.h"

namespace {

using beamora::testing::WaitUntil;
using marl::base::threading::ScopedSignalConnection;
using marl::business::talk::media::zrtc_video_engine::svc_test::SelfSubscribeUnits;
using marl::business::talk::media::zrtc_video_engine::svc_test::Wire;
using marl::video::MediaDirection;
using marl::video::SubscribeItem;
using marl::video::Video;
using marl::video::VideoType;
using marlvideo_test::OnLogic;

constexpr int kTalkA = 1;
constexpr int kTalkB = 2;
constexpr int kUserA = 11;
constexpr int kUserB = 22;

using marl::business::talk::media::zrtc_video_engine::svc_test::Address;
using marl::business::talk::media::zrtc_video_engine::svc_test::Ptr;

// A call through a function pointer cannot use default arguments, so user, width, height and frame
// rate are spelled out at each use.
constexpr auto Item = &marlvideo_test::ShownItem;

class marlvideo_acceptance_svc_local_mss : public ::testing::Test {
 protected:
  // The order matters. The signals are connected before the two talks exist, so a talk's first
  // channel configuration already finds its handler, and the profile keys are written before the
  // sessions are created. An ASSERT that fails here ends SetUp early, but TearDown still runs.
  void SetUp() override {
    video = marlvideo_test::StartVideoModule(MARLVIDEO_LIBRARY, "zm");
    ASSERT_TRUE(video);
    OnLogic([&] { video->SetStreamIdEnable(false); });
    ASSERT_TRUE(marlvideo_test::AddSyntheticCamera());
    // The talks' captures choose the module's current camera: only once it
    // is listed.
    ASSERT_TRUE(marlvideo_test::AwaitCameraListed(marlvideo_test::kSyntheticCamera));
    marl::base::profile::ProfileSet("video.subscribe.max_score.low_performance", 100);
    marl::base::profile::ProfileSet("general.local_mss.enable", 1);
    Connect();
    for (auto [talk, user] : {std::pair{kTalkA, kUserA}, std::pair{kTalkB, kUserB}}) {
      marl::video::VideoSessionInfo info;
      info.meetingId = "m-2";
      info.meetingNumber = "8813";
      info.userId = user;
      info.maxWidth = 1280;
      info.maxHeight = 720;
      info.maxBandwidth = 3000000;
      // The session is created and started before its capture. Both talks capture from the one
      // synthetic camera at 1280x720.
      OnLogic([&] { video->CreateSvcSession(talk, VideoType::Video, info); });
      OnLogic([&] { video->StartVideoSession(talk, MediaDirection::SendRecv); });
      OnLogic([&] { video->StartVideoCaptureWithCamera(talk, {1280, 720, 30}); });
    }
  }

  // The connections go first, so no handler looks up a wire that is gone, and the wires go before
  // the module that their jobs call into. The test for video covers a SetUp that stopped at its
  // first assertion.
  void TearDown() override {
    connections.clear();
    wires.clear();
    if (video) marlvideo_test::ReleaseTalks(*video, {kTalkA, kTalkB}, VideoType::Video);
    video.reset();
    marl::entry2::Entry2::Stop();
    marl::entry2::Entry2::Destroy();
    marlvideo_test::RemoveSyntheticCamera();
  }

  static int Peer(int talk) { return talk == kTalkA ? kTalkB : kTalkA; }
  static int UserOf(int talk) { return talk == kTalkA ? kUserA : kUserB; }

  // What leaves one talk reaches the other, each direction on a thread of
  // its own; a join is answered at once, and everything is wanted of both.
  void Connect() {
    // Both wires must exist before the first connection, because the handlers dereference
    // wires[talk] unchecked and without the mutex. The map then stays unchanged until TearDown has
    // dropped the connections.
    wires[kTalkA] = std::make_unique<Wire>();
    wires[kTalkB] = std::make_unique<Wire>();
    auto& signals = video->GetSignals();
    auto& data = video->GetDataSignals();
    connections.emplace_back(signals.onChannelConfig.Connect([this](int talk, VideoType, const marl::video::ChannelConfig&) {
      // The byte carries no meaning and the job ignores it. Sending it makes the wire's thread
      // answer the join, not the signal handler itself.
      const uint8_t none = 0;
      wires[talk]->Send(&none, 1, [this, talk](const uint8_t*, int) {
        video->NotifyChannelJoin(talk, VideoType::Video, marl::video::SfuErrorCode::Success, {});
        video->NotifySelfSubscribe(talk, VideoType::Video, SelfSubscribeUnits(0x7, {}));
      });
    }));
    connections.emplace_back(
        signals.onSubscribe.Connect([this](int talk, VideoType, const marl::video::SubscribeCollection& c) {
          // The test body reads these descriptions while signals may still arrive, hence the lock.
          // The bytes are copied into a string because they are needed after the signal has
          // returned.
          std::lock_guard lock(mutex);
          for (const auto& a : c.added) descriptions[talk].emplace_back(a.description.begin(), a.description.end());
        }));
    connections.emplace_back(
        data.onSendVideoNetData.Connect([this](int talk, VideoType, const marl::video::MediaDataFrame& f) {
          // The packet enters the other talk but is labelled with the sender's user: data of talk
          // 1 goes into talk 2 as coming from user 11.
          const int to = Peer(talk), from = UserOf(talk);
          for (const auto& d : f.datas) {
            // The job uses the pointer it is handed and does not capture d, which belongs to the
            // signal's argument and need not exist when the wire's thread runs the job.
            wires[talk]->Send(Ptr(d.data), d.size, [this, to, from](const uint8_t* p, int n) {
              video->PushVideoNetData(to, VideoType::Video, {Address(p), n, 0}, from, 0);
            });
          }
        }));
    connections.emplace_back(
        data.onSendVideoNetSignal.Connect([this](int talk, VideoType, const marl::video::DataBuffer& b, int) {
          const int to = Peer(talk);
          wires[talk]->Send(Ptr(b.data), b.size, [this, to](const uint8_t* p, int n) {
            video->PushVideoNetSignal(to, VideoType::Video, {Address(p), n});
          });
        }));
    connections.emplace_back(signals.onVideoFrame.Connect(
        [this](int talk, int user, const marl::video::VideoFrameProperties&, const marl::video::VideoFrame& frame) {
          std::lock_guard lock(mutex);
          ++widths[talk][user][frame.width];
        }));
  }

  // The map's operator[] creates a zero counter for a width not seen yet, so polling before the
  // first frame simply gives 0. This takes the mutex, so a caller must not already hold it.
  int Frames(int talk, int user, int width) {
    std::lock_guard lock(mutex);
    return widths[talk][user][width];
  }
  void Subscribe(int talk, const std::vector<SubscribeItem>& adds, const std::vector<int>& removes = {}) {
    OnLogic([&] { video->Subscribe(talk, VideoType::Video, adds, removes); });
  }

  std::shared_ptr<Video> video;
  beamora::testing::TempProfile profile;
  std::map<int, std::unique_ptr<Wire>> wires;
  std::mutex mutex;
  std::map<int, std::map<int, std::map<int, int>>> widths;  // talk -> user -> width -> frames
  std::map<int, std::vector<std::string>> descriptions;
  // Declared last and therefore destroyed first: the handlers capture this and use the members
  // above.
  std::vector<ScopedSignalConnection> connections;
};

TEST_F(marlvideo_acceptance_svc_local_mss, TalksSeeEachOtherAndSwitchThroughTheirSwitchers) {
  // The two directions ask for different sizes, so the switchers have to pick different layers and
  // neither count can stand for the other.
  Subscribe(kTalkB, {Item(kUserA, 1280, 720, 30)});
  Subscribe(kTalkA, {Item(kUserB, 640, 360, 30)});
  ASSERT_TRUE(WaitUntil([&] { return Frames(kTalkB, kUserA, 1280) >= 20; }, std::chrono::seconds(20)))
      << "B decodes A at 1280x720";
  ASSERT_TRUE(WaitUntil([&] { return Frames(kTalkA, kUserB, 640) >= 20; }, std::chrono::seconds(20)))
      << "A decodes B at 640x360";
  {
    // The block ends the lock before the next wait. Frames takes the same non-recursive mutex, and
    // the frame handler needs it to count.
    std::lock_guard lock(mutex);
    ASSERT_FALSE(descriptions[kTalkB].empty());
    // What the switcher asks of the unit: the subscription manager's level for A.
    auto asked = zrtc::SfuUtils::DecodeSubDesc(std::string_view(descriptions[kTalkB].front()));
    ASSERT_TRUE(asked) << descriptions[kTalkB].front();
    EXPECT_EQ(asked->id, kUserA);
    // A lower bound, so a larger level chosen by the subscription manager passes too.
    EXPECT_GE(asked->width, 1280);
  }
  // Down to A's smallest layer and up again, each time from a key frame.
  Subscribe(kTalkB, {Item(kUserA, 320, 180, 30)});
  EXPECT_TRUE(WaitUntil([&] { return Frames(kTalkB, kUserA, 320) >= 10; }, std::chrono::seconds(5)))
      << "B decodes A at 320x180";
  // The counters run over the whole test, so frames of the first phase would already meet a fixed
  // target. Remembering the count and asking for 10 more proves that new wide frames arrive: from
  // 240, the wait ends at 250.
  const int big = Frames(kTalkB, kUserA, 1280);
  Subscribe(kTalkB, {Item(kUserA, 1280, 720, 30)});
  EXPECT_TRUE(WaitUntil([&] { return Frames(kTalkB, kUserA, 1280) >= big + 10; }, std::chrono::seconds(10)));
}

}  // namespace
