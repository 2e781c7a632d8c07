// The SVC engine wrapper: its join, subscription and event rules with the
// real RTC engine behind it, and two of them in a conference through the
// loopback forwarding unit, each signal wired to a client link as a
// conference client would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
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
#include "marl/video/session/svc_switch.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_packet.h"
#include "zrtc/video_switch.h"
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
  t.engine->OnJoin(marl::video::SfuErrorCode::Success, {});  // dropped before the engine exists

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
  t.engine->OnJoin(SfuErrorCode::JoinFailed, {});
  t.engine->OnJoin(SfuErrorCode::ChannelLost, {});
  t.engine->OnJoin(SfuErrorCode::Success, {});
  t.engine->OnJoin(static_cast<SfuErrorCode>(5), {});  // no event
  t.engine->OnReconnect(SfuChannelReconnectedStatus::Reconnecting, SfuErrorCode::Success);
  t.engine->OnReconnect(SfuChannelReconnectedStatus::Reconnected, SfuErrorCode::Success);
  t.engine->OnReconnect(SfuChannelReconnectedStatus::ReconnectFailed, SfuErrorCode::Success);
  t.engine->OnSubscribe(SfuErrorCode::Success, 22, {});
  t.engine->OnSubscribe(SfuErrorCode::JoinFailed, 22, {});
  EXPECT_EQ(t.Raised(), (std::vector<VideoEvent>{VideoEvent::JoinFailed, VideoEvent::Broken, VideoEvent::Joined,
                                                 VideoEvent::Reconnecting, VideoEvent::Joined, VideoEvent::Broken,
                                                 VideoEvent::SubscribeSucceeded, VideoEvent::SubscribeFailed}));

  // The RTC engine follows: stopped while reconnecting, started by the
  // reconnection and by a successful join; a refused subscription ends the
  // user's stream until it is subscribed again.
  auto rtc = t.engine->GetVideoEngine();
  beamora::testing::Picture picture(1280, 720, 0);
  EXPECT_EQ(rtc->SendVideoFrame(&picture), 0);
  t.engine->OnReconnect(SfuChannelReconnectedStatus::Reconnecting, SfuErrorCode::Success);
  EXPECT_EQ(rtc->SendVideoFrame(&picture), -1) << "stopped";
  t.engine->OnJoin(SfuErrorCode::JoinFailed, {});
  EXPECT_EQ(rtc->SendVideoFrame(&picture), -1) << "a failed join starts nothing";
  t.engine->OnReconnect(SfuChannelReconnectedStatus::Reconnected, SfuErrorCode::Success);
  EXPECT_EQ(rtc->SendVideoFrame(&picture), 0) << "started again";
  t.engine->OnReconnect(SfuChannelReconnectedStatus::Reconnecting, SfuErrorCode::Success);
  t.engine->OnJoin(SfuErrorCode::Success, {});
  EXPECT_EQ(rtc->SendVideoFrame(&picture), 0) << "a successful join starts it";
  std::vector<uint8_t> packet;
  rtp::WriteRtpHeader({true, 96, 1, 3000, zrtc::SvcLayerSsrc(22, zrtc::kSwitchedLayer)}, {}, packet);
  packet.push_back(0x65);
  EXPECT_EQ(rtc->InputRtp(packet.data(), static_cast<int32_t>(packet.size())), -1) << "22 was refused";
  ASSERT_EQ(t.engine->UpdateSubscribe({Item(22, 640, 360, 30)}, {}), 0);
  EXPECT_EQ(rtc->InputRtp(packet.data(), static_cast<int32_t>(packet.size())), 0) << "22 subscribed again";
  ASSERT_EQ(t.engine->UpdateSubscribe({}, {22}), 0);
  EXPECT_EQ(rtc->InputRtp(packet.data(), static_cast<int32_t>(packet.size())), -1) << "22 dropped";

  // Media sync: the records reach the RTC engine (id, times, flag 1 = set)
  // and the answer is its records for the ids asked for, with the ids.
  ASSERT_EQ(t.engine->UpdateSubscribe({Item(23, 640, 360, 30)}, {}), 0);
  std::vector<uint8_t> from23;
  rtp::WriteRtpHeader({true, 96, 1, 93000, zrtc::SvcLayerSsrc(23, zrtc::kSwitchedLayer)}, {}, from23);
  from23.push_back(0x65);
  ASSERT_EQ(rtc->InputRtp(from23.data(), static_cast<int32_t>(from23.size())), 0);
  t.engine->NotifyMediaSync({{23, 7000, 3000, 1}, {24, 1, 1, 1}});
  auto sync = t.engine->GetMediaSync({}, 0, {23, 24}, 0);
  EXPECT_EQ(sync.ids, (std::vector<int>{23, 24}));
  ASSERT_EQ(sync.timestamps.size(), 1u) << "nothing received of 24";
  EXPECT_EQ(sync.timestamps[0], (marl::video::SfuTimestampInfo{23, 8000, 93000, 1}));
  t.engine->NotifyMediaSync({{23, 7000, 3000, 0}});
  EXPECT_EQ(t.engine->GetMediaSync({}, 0, {23}, 0).timestamps.at(0), (marl::video::SfuTimestampInfo{23, 0, 93000, 0}));
  t.engine->OnReportMediaCache(300);  // the receive path's gap time; no event

  // The metric callbacks answer the cached statistics in the RTC engine's
  // field order, kbit/s where it counts so.
  t.engine->OnSendNetStatistics({3, 4, 5, 6, 7, 800000, 0});
  t.engine->OnSendReport({1500000, 1200000, 22000, 33000, 44000, 55});
  t.engine->OnRecvNetStatistics({8, 9, 10, 11, 12, 640000, 2500000});
  zrtc::NetMetrics up, down;
  ASSERT_TRUE(t.engine->GetSendMetrics(up));
  ASSERT_TRUE(t.engine->GetRecvMetrics(down));
  const auto fields = [](const zrtc::NetMetrics& m) {
    return std::vector<int32_t>{m.rttMs,       m.peerRttMs,   m.jitter, m.lossRate, m.totalLost, m.bitrateKbps,
                                m.report3Kbps, m.report4Kbps, m.bandwidthEstimateKbps,
                                m.allocatedKbps, m.report2Kbps, m.report5};
  };
  EXPECT_EQ(fields(up), (std::vector<int32_t>{6, 7, 5, 3, 4, 800, 33, 44, 1500, 1200, 22, 55}));
  EXPECT_EQ(fields(down), (std::vector<int32_t>{11, 12, 10, 8, 9, 640, 0, 0, 2500, 0, 0, 0}));
  const auto sendStats = t.engine->GetSendStats();
  EXPECT_EQ(sendStats.rtt, 6);
  EXPECT_EQ(sendStats.predictedRtt, 7);
  EXPECT_EQ(sendStats.bandwidthEstimation, 1500000);
  EXPECT_EQ(sendStats.allocateBitRate, 1200000);

  t.engine->UpdateShareMode(marl::video::ShareMode::Smooth, 0);
  EXPECT_EQ(t.engine->ShareMode(), 1);
  EXPECT_EQ(t.engine->StartDeliveryStream(), 0);
  EXPECT_TRUE(t.engine->Delivering());
  EXPECT_EQ(t.engine->UpdateLocalStream(640, 360, 15), 0);
  EXPECT_EQ(t.engine->UpdateLocalStream(-1, 360, 15), -1) << "the RTC engine's answer";
  t.engine->SetSignalLevel(2);
  EXPECT_TRUE(t.engine->GetRemoteSignalLevel().empty()) << "no peer has reported";
  t.engine->SetMssAddr("10.0.0.7:8801", marl::video::SfuAttendServerType::Unknown);
  EXPECT_EQ(t.engine->GetMssAddr(), "10.0.0.7:8801");
  EXPECT_EQ(t.engine->UpdateDirection(static_cast<marl::video::MediaDirection>(5)), 0);  // passed on as 0
  EXPECT_TRUE(t.engine->GetMediaSync({}, 0, {1}, 0).timestamps.empty()) << "nothing received of 1";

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
  PairedCameras cameras(ea, eb);
  auto run = [&](const std::function<bool()>& done) { return cameras.Until(done); };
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

marl::video::DataBuffer Buffer(const uint8_t* data, int size) {
  return {static_cast<long long>(reinterpret_cast<uintptr_t>(data)), size};
}

// A delivery stopped through the wrapper forwards nothing of A until it
// starts again, while B goes on sending.
TEST(ZrtcSvcEngineTest, AStoppedDeliveryForwardsNothingUntilItStarts) {
  beamora::testing::LoopbackSfu sfu;
  Client a(1, 11, sfu), b(2, 22, sfu);
  ASSERT_TRUE(a.connected && b.connected);
  ASSERT_EQ(a.talk.engine->Join(a.talk.Param(11)), 0);
  ASSERT_EQ(b.talk.engine->Join(b.talk.Param(22)), 0);
  ASSERT_TRUE(WaitUntil([&] { return sfu.Joined().size() == 2; }));
  ASSERT_EQ(b.talk.engine->UpdateSubscribe({Item(11, 640, 360, 30)}, {}), 0);
  ASSERT_EQ(a.talk.engine->UpdateSubscribe({Item(22, 320, 180, 30)}, {}), 0);
  auto ea = a.talk.engine->GetVideoEngine(), eb = b.talk.engine->GetVideoEngine();
  PairedCameras cameras(ea, eb);
  auto run = [&](const std::function<bool()>& done) { return cameras.Until(done); };
  ASSERT_TRUE(run([&] { return b.talk.frames->Of(11, 640) >= 10; }));

  ASSERT_EQ(a.talk.engine->StopDeliveryStream(), 0);
  EXPECT_FALSE(a.talk.engine->Delivering());
  const size_t before = b.talk.frames->Of(11, 640);
  const size_t fromB = a.talk.frames->Of(22, 320);
  ASSERT_TRUE(run([&] { return a.talk.frames->Of(22, 320) >= fromB + 30; })) << "B goes on sending";
  EXPECT_LE(b.talk.frames->Of(11, 640), before + 2) << "only pictures on their way";
  ASSERT_EQ(a.talk.engine->StartDeliveryStream(), 0);
  ASSERT_TRUE(run([&] { return b.talk.frames->Of(11, 640) >= before + 12; }));
  ea->Stop();
  eb->Stop();
}

// Two talks with local media switching on, wired to each other directly: each
// engine's switcher does what the forwarding unit would (layer choice, layer
// changes at key frames, key-frame requests to the sender), and the
// subscriptions leave as the switcher's text descriptions.
TEST(ZrtcSvcEngineTest, LocalSwitchingConfersWithoutTheForwardingUnit) {
  SvcEngineSettings settings;
  settings.localMss = true;
  Talk a(1, settings), b(2, settings);
  std::vector<marl::base::threading::SignalConnection> wiring;
  Wire toA, toB;
  std::mutex mutex;
  std::vector<std::string> subscribedByB;
  auto wire = [&](Talk& from, Talk& to, Wire& w, int fromUser) {
    auto* target = to.engine.get();
    wiring.push_back(from.engine->onSendVideoNetData.Connect([&w, target, fromUser](const marl::video::MediaDataFrame& f) {
      for (const auto& d : f.datas) {
        w.Send(Ptr(d.data), d.size, [target, fromUser](const uint8_t* p, int n) {
          target->PushVideoNetData({static_cast<long long>(reinterpret_cast<uintptr_t>(p)), n, 0}, fromUser, 0);
        });
      }
    }));
    wiring.push_back(from.engine->onSendVideoNetSignal.Connect([&w, target](const marl::video::DataBuffer& buffer, int) {
      w.Send(Ptr(buffer.data), buffer.size,
             [target](const uint8_t* p, int n) { target->PushVideoNetSignal(Buffer(p, n)); });
    }));
  };
  wire(a, b, toB, 11);
  wire(b, a, toA, 22);
  wiring.push_back(b.engine->onSubscribe.Connect([&](const marl::video::SubscribeCollection& c) {
    std::lock_guard lock(mutex);
    for (const auto& added : c.added) subscribedByB.emplace_back(added.description.begin(), added.description.end());
    for (const auto& removed : c.removed) subscribedByB.push_back("-" + std::to_string(removed.id));
  }));
  ASSERT_EQ(a.engine->Join(a.Param(11)), 0);
  ASSERT_EQ(b.engine->Join(b.Param(22)), 0);
  ASSERT_TRUE(a.engine->Switcher());
  // Everything is wanted of both senders.
  a.engine->OnSelfSubscribe(SelfSubscribeUnits(0x7, {}));
  b.engine->OnSelfSubscribe(SelfSubscribeUnits(0x7, {}));
  ASSERT_EQ(b.engine->UpdateSubscribe({Item(11, 1280, 720, 30)}, {}), 0);
  ASSERT_EQ(a.engine->UpdateSubscribe({Item(22, 320, 180, 30)}, {}), 0);

  auto ea = a.engine->GetVideoEngine(), eb = b.engine->GetVideoEngine();
  PairedCameras cameras(ea, eb);
  auto run = [&](const std::function<bool()>& done) { return cameras.Until(done); };
  ASSERT_TRUE(run([&] { return b.frames->Of(11, 1280) >= 20 && a.frames->Of(22, 320) >= 20; }));
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(subscribedByB.empty());
    EXPECT_EQ(subscribedByB.front(), "uid=11;w=1280;h=720;fps=30;ccid=0");
  }
  // B's switcher moves to A's smallest layer at its key frame.
  ASSERT_EQ(b.engine->UpdateSubscribe({Item(11, 320, 180, 30)}, {}), 0);
  ASSERT_TRUE(run([&] { return b.frames->Of(11, 320) >= 10; }));
  EXPECT_EQ(b.engine->GetRecvStats(11).width, 320);

  // A switch receiver's command data leaves for its user, rewritten as this
  // member's; an unknown receiver's is ignored.
  std::vector<std::pair<std::vector<uint8_t>, int>> sent;
  auto tap = b.engine->onSendVideoNetSignal.Connect([&](const marl::video::DataBuffer& buffer, int user) {
    std::lock_guard lock(mutex);
    sent.push_back({std::vector<uint8_t>(Ptr(buffer.data), Ptr(buffer.data) + buffer.size), user});
  });
  auto receiver = std::make_shared<video::SvcSwitchReceiver>(2, 11);
  ASSERT_EQ(b.engine->UpdateSwitchSubscribe({{11, {{640, 360, 30}, {640, 360, 30}}, receiver}}, {}), 0);
  std::vector<uint8_t> pli;
  rtp::AppendPli(0x999, zrtc::SvcLayerSsrc(77, zrtc::kSwitchedLayer), pli);
  EXPECT_EQ(b.engine->OnRecvSwitchCmdData(std::make_shared<video::SvcSwitchReceiver>(2, 33), Buffer(pli.data(), static_cast<int>(pli.size()))), 0);
  EXPECT_EQ(b.engine->OnRecvSwitchCmdData(receiver, Buffer(pli.data(), static_cast<int>(pli.size()))), 0);
  {
    std::lock_guard lock(mutex);
    auto mine = std::count_if(sent.begin(), sent.end(), [&](const auto& s) { return s.second == 11 && s.first.size() == pli.size(); });
    ASSERT_GE(mine, 1);
    auto it = std::find_if(sent.begin(), sent.end(), [&](const auto& s) {
      auto f = rtp::ParseRtcp(s.first.data(), s.first.size(), zrtc::SvcLayerSsrc(11, zrtc::kSwitchedLayer));
      return f && f->pli && f->senderSsrc == zrtc::SvcLayerSsrc(22, 0);
    });
    EXPECT_NE(it, sent.end()) << "sender 22's, for user 11's switched stream";
  }
  const std::vector<uint8_t> junk = {0x80, 0xc9, 0x00, 0x05};
  EXPECT_EQ(b.engine->OnRecvSwitchCmdData(receiver, Buffer(junk.data(), 4)), -1);
  // Removing the receiver forgets it.
  ASSERT_EQ(b.engine->UpdateSwitchSubscribe({}, {receiver}), 0);
  size_t before;
  {
    std::lock_guard lock(mutex);
    before = sent.size();
  }
  EXPECT_EQ(b.engine->OnRecvSwitchCmdData(receiver, Buffer(pli.data(), static_cast<int>(pli.size()))), 0);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count_if(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end(), [](const auto& s) { return s.second == 11; }), 0);
  }
  tap.Disconnect();

  // Media of a bound local sender leave as this member's layers.
  std::vector<uint32_t> ssrcs;
  auto mediaTap = b.engine->onSendVideoNetData.Connect([&](const marl::video::MediaDataFrame& f) {
    std::lock_guard lock(mutex);
    for (const auto& d : f.datas) {
      if (auto p = rtp::ParseRtp(Ptr(d.data), static_cast<size_t>(d.size))) ssrcs.push_back(p->header.ssrc);
    }
  });
  ASSERT_EQ(b.engine->BindSwtichSender(std::make_shared<video::SvcSwitchSender>(2, 22)), 0);
  std::vector<uint8_t> packet;
  uint8_t fm[rtp::kFrameMarkingSize];
  rtp::WriteFrameMarking({true, true, true, false, false, 0, 1, 0}, fm);
  const rtp::ExtensionElement element{rtp::kFrameMarkingExtensionId, fm, sizeof fm};
  rtp::WriteRtpHeader({true, 96, 5, 9000, zrtc::SvcLayerSsrc(99, 1)}, {&element, 1}, packet);
  packet.push_back(0x65);
  marl::video::MediaDataFrame frame;
  frame.datas.push_back({static_cast<long long>(reinterpret_cast<uintptr_t>(packet.data())), static_cast<int>(packet.size()), 0});
  EXPECT_EQ(b.engine->OnRecvSwitchMediaData(frame), 0);
  {
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(ssrcs.begin(), ssrcs.end(), zrtc::SvcLayerSsrc(22, 1)), ssrcs.end());
  }
  // With a bound sender the send figures are the switcher's and the unit's.
  b.engine->OnSendNetStatistics({3, 4, 5, 6, 7, 800000, 0});
  const auto sendStats = b.engine->GetSendStats();
  EXPECT_TRUE(sendStats.enable);
  EXPECT_EQ(sendStats.userId, 2) << "the talk id";
  EXPECT_EQ(sendStats.rtt, 6);
  EXPECT_EQ(sendStats.bitRate, 800000);
  EXPECT_EQ(b.engine->GetSendVideoReport().sendStreamInfo.videoEncodeInfos.size(), 1u) << "the one layer seen";
  EXPECT_EQ(b.engine->UnBindSwtichSender(std::make_shared<video::SvcSwitchSender>(2, 22)), 0) << "another sender";
  EXPECT_EQ(b.engine->GetSendStats().bitRate, 800000) << "still bound";
  ASSERT_EQ(b.engine->UnBindSwtichSender(nullptr), 0);
  const auto own = b.engine->GetSendStats();
  EXPECT_NE(own.bitRate, 800000) << "the engine's own figures again";
  EXPECT_EQ(own.rtt, 6) << "the unit's round trip, through the engine's send metrics";
  mediaTap.Disconnect();
  for (auto& c : wiring) c.Disconnect();
  ea->Stop();
  eb->Stop();
}

// Without local switching the switch operations change nothing.
TEST(ZrtcSvcEngineTest, SwitchOperationsAnswerZeroWithoutLocalSwitching) {
  Talk t(9);
  ASSERT_EQ(t.engine->Join(t.Param(11)), 0);
  EXPECT_FALSE(t.engine->Switcher());
  int signals = 0;
  auto c = t.engine->onSendVideoNetSignal.Connect([&](const marl::video::DataBuffer&, int) { ++signals; });
  auto receiver = std::make_shared<video::SvcSwitchReceiver>(9, 22);
  EXPECT_EQ(t.engine->UpdateSwitchSubscribe({{22, {{320, 180, 30}}, receiver}}, {}), 0);
  std::vector<uint8_t> pli;
  rtp::AppendPli(1, 2, pli);
  EXPECT_EQ(t.engine->OnRecvSwitchCmdData(receiver, Buffer(pli.data(), static_cast<int>(pli.size()))), 0);
  EXPECT_EQ(t.engine->BindSwtichSender(std::make_shared<video::SvcSwitchSender>(9, 11)), 0);
  EXPECT_EQ(t.engine->UnBindSwtichSender(nullptr), 0);
  EXPECT_EQ(t.engine->OnRecvSwitchMediaData({}), 0);
  EXPECT_EQ(t.engine->OnSwitchMediaData(pli.data(), static_cast<int>(pli.size()), {}), -1);
  EXPECT_EQ(signals, 0);
  t.engine->GetVideoEngine()->Stop();
}

}  // namespace
}  // namespace marl::business::talk::media::zrtc_video_engine
