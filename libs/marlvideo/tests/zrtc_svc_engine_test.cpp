// The SVC engine wrapper: its join, subscription and event rules with the
// real RTC engine behind it, and two of them in a conference through the
// loopback forwarding unit, each signal wired to a client link as a
// conference client would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/loopback_sfu.h"
#include "beamora/testing/sfu_client_link.h"
#include "beamora/testing/test_picture.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/video/engine/zrtc_svc_engine.h"
#include "svc_conference_client.h"
#include "zrtc/sfu.h"

namespace marl::business::talk::media::zrtc_video_engine {
namespace {

using namespace svc_test;

using beamora::testing::WaitUntil;
using marl::video::VideoEvent;

TEST(ZrtcSvcEngineTest, JoinSubscriptionAndEventRules) {
  Talk t(7);
  EXPECT_EQ(t.engine->UpdateSubscribe({Item(22, 640, 360, 0)}, {}), -1);  // no engine yet
  EXPECT_EQ(t.engine->UpdateDirection(marl::video::MediaDirection::Send), -1);
  t.engine->NotifyChannelJoin(marl::video::SfuErrorCode::Success, {});  // dropped before the engine exists

  std::vector<marl::video::ChannelConfig> configs;
  auto joined = t.engine->onChannelConfig.Connect([&](const marl::video::ChannelConfig& c) { configs.push_back(c); });
  ASSERT_EQ(t.engine->Join(t.Param(11)), 0);
  ASSERT_TRUE(t.engine->GetVideoEngine());
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].direction, marl::video::MediaDirection::SendRecv);
  EXPECT_EQ(configs[0].upBandwidth, 3000000);
  EXPECT_EQ(configs[0].downBandwidth, 3000000);
  auto join = zrtc::SfuUtils::DecodeJoinDesc(configs[0].joinDescription.data(), configs[0].joinDescription.size());
  ASSERT_TRUE(join);
  EXPECT_EQ(join->userId, 11u);
  EXPECT_EQ(join->maxWidth, 1280);
  EXPECT_EQ(join->maxHeight, 720);
  EXPECT_EQ(join->direction, 3);

  std::vector<marl::video::SubscribeCollection> subscriptions;
  auto subscribed =
      t.engine->onSubscribe.Connect([&](const marl::video::SubscribeCollection& c) { subscriptions.push_back(c); });
  EXPECT_EQ(t.engine->UpdateSubscribe({}, {}), -1);
  ASSERT_EQ(t.engine->UpdateSubscribe({Item(22, 640, 360, 0)}, {33}), 0);
  ASSERT_EQ(subscriptions.size(), 1u);
  ASSERT_EQ(subscriptions[0].added.size(), 1u);
  const auto& bytes = subscriptions[0].added[0].description;
  auto desc = zrtc::SfuUtils::DecodeSubDesc(bytes.data(), bytes.size());
  ASSERT_TRUE(desc);
  EXPECT_EQ(desc->userId, 22u);
  EXPECT_EQ(desc->width, 640);
  EXPECT_EQ(desc->fps, 30) << "frame rate 0 asks for 30";
  ASSERT_EQ(subscriptions[0].removed.size(), 1u);
  EXPECT_EQ(subscriptions[0].removed[0].id, 33);
  EXPECT_TRUE(subscriptions[0].removed[0].description.empty());

  // A slot that throws fails the subscription, not the caller.
  auto throwing = t.engine->onSubscribe.Connect([](const marl::video::SubscribeCollection&) {
    throw std::runtime_error("signalling is down");
  });
  EXPECT_EQ(t.engine->UpdateSubscribe({Item(22, 320, 180, 0)}, {}), -1);
  throwing.Disconnect();

  using marl::video::SfuChannelReconnectedStatus;
  using marl::video::SfuErrorCode;
  t.engine->NotifyChannelJoin(SfuErrorCode::JoinFailed, {});
  t.engine->NotifyChannelJoin(SfuErrorCode::ChannelLost, {});
  t.engine->NotifyChannelJoin(SfuErrorCode::Success, {});
  t.engine->NotifyChannelJoin(static_cast<SfuErrorCode>(5), {});  // no event
  t.engine->NotifyChannelStatus(SfuChannelReconnectedStatus::Reconnecting, SfuErrorCode::Success);
  t.engine->NotifyChannelStatus(SfuChannelReconnectedStatus::Reconnected, SfuErrorCode::Success);
  t.engine->NotifyChannelStatus(SfuChannelReconnectedStatus::ReconnectFailed, SfuErrorCode::Success);
  t.engine->NotifySubscribeResponse(SfuErrorCode::Success, 22, {});
  t.engine->NotifySubscribeResponse(SfuErrorCode::JoinFailed, 22, {});
  EXPECT_EQ(t.Raised(), (std::vector<VideoEvent>{VideoEvent::JoinFailed, VideoEvent::Broken, VideoEvent::Joined,
                                                 VideoEvent::Reconnecting, VideoEvent::Joined, VideoEvent::Broken,
                                                 VideoEvent::SubscribeSucceeded, VideoEvent::SubscribeFailed}));

  t.engine->SetShareMode(marl::video::ShareMode::Smooth, 0);
  EXPECT_EQ(t.engine->ShareMode(), 1);
  EXPECT_EQ(t.engine->StartDeliveryStream(), 0);
  EXPECT_TRUE(t.engine->Delivering());
  t.engine->NotifyMssAddrReport("10.0.0.7:8801", marl::video::SfuAttendServerType::Unknown);
  EXPECT_EQ(t.engine->GetMssAddr(), "10.0.0.7:8801");
  EXPECT_EQ(t.engine->UpdateDirection(static_cast<marl::video::MediaDirection>(5)), 0);  // passed on as 0
  EXPECT_TRUE(t.engine->GetMediaSync({}, 0, {1}, 0).timestamps.empty());

  int left = 0;
  auto leave = t.engine->onChannelLeave.Connect([&] { ++left; });
  EXPECT_EQ(t.engine->Leave(), 0);
  EXPECT_EQ(left, 1);
  EXPECT_TRUE(t.engine->GetVideoEngine()) << "the engine is kept until destruction";
}

TEST(ZrtcSvcEngineTest, AThrowingJoinSlotLeavesNoEngine) {
  Talk t(8);
  auto c = t.engine->onChannelConfig.Connect([](const marl::video::ChannelConfig&) { throw std::runtime_error("x"); });
  EXPECT_EQ(t.engine->Join(t.Param(12)), -1);
  EXPECT_FALSE(t.engine->GetVideoEngine());
  EXPECT_EQ(t.engine->UpdateMaxEncodeSize(640, 360), -1);
}

TEST(ZrtcSvcEngineTest, TwoEnginesConferThroughTheLoopbackSfu) {
  beamora::testing::LoopbackSfu sfu;
  Client a(1, 11, sfu), b(2, 22, sfu);
  ASSERT_TRUE(a.connected && b.connected);
  ASSERT_EQ(a.talk.engine->Join(a.talk.Param(11)), 0);
  ASSERT_EQ(b.talk.engine->Join(b.talk.Param(22)), 0);
  ASSERT_TRUE(WaitUntil([&] { return sfu.Joined().size() == 2; }));
  ASSERT_EQ(b.talk.engine->UpdateSubscribe({Item(11, 1280, 720, 30)}, {}), 0);
  ASSERT_EQ(a.talk.engine->UpdateSubscribe({Item(22, 320, 180, 30)}, {}), 0);

  auto ea = a.talk.engine->GetVideoEngine(), eb = b.talk.engine->GetVideoEngine();
  int n = 0;
  auto next = std::chrono::steady_clock::now();
  auto run = [&](const std::function<bool()>& done) {
    return WaitUntil(
        [&] {
          if (std::chrono::steady_clock::now() >= next) {
            next += std::chrono::milliseconds(33);
            beamora::testing::Picture picture(1280, 720, n++);
            ea->SendVideoFrame(&picture);
            eb->SendVideoFrame(&picture);
          }
          return done();
        },
        std::chrono::seconds(20));
  };
  ASSERT_TRUE(run([&] { return b.talk.frames->Of(11, 1280) >= 20 && a.talk.frames->Of(22, 320) >= 20; }))
      << sfu.SourceLayers(11).size() << " layers of A known";
  // B sends only what A wants.
  ASSERT_TRUE(run([&] { return b.talk.engine->GetSendVideoReport().sendStreamInfo.videoEncodeInfos.size() == 1; }));
  EXPECT_EQ(b.talk.engine->GetSendVideoReport().sendStreamInfo.videoEncodeInfos[0].encWidth, 320);

  auto recv = b.talk.engine->GetRecvStats(11);
  EXPECT_TRUE(recv.enable);
  EXPECT_EQ(recv.width, 1280);
  EXPECT_EQ(recv.userId, 11);
  EXPECT_EQ(b.talk.engine->GetRecvVideoReport(11).recvStreamInfo.videoDecodeInfos.at(0).decWidth, 1280);
  auto send = a.talk.engine->GetSendStats();
  EXPECT_EQ(send.userId, 1) << "the talk id";
  EXPECT_TRUE(send.enable);
  const auto raisedB = b.talk.Raised();
  EXPECT_NE(std::find(raisedB.begin(), raisedB.end(), VideoEvent::Joined), raisedB.end());
  EXPECT_NE(std::find(raisedB.begin(), raisedB.end(), VideoEvent::SubscribeSucceeded), raisedB.end());

  // B drops A: A stops every layer.
  ASSERT_EQ(b.talk.engine->UpdateSubscribe({}, {11}), 0);
  ASSERT_TRUE(run([&] { return a.talk.engine->GetSendVideoReport().sendStreamInfo.videoEncodeInfos.empty(); }));
}

}  // namespace
}  // namespace marl::business::talk::media::zrtc_video_engine
