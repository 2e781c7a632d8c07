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
#include "zrtc/sfu.h"

namespace marl::business::talk::media::zrtc_video_engine {
namespace {

using beamora::testing::WaitUntil;
using marl::video::VideoEvent;

class Frames final : public zrtc::IVideoFrameSink {
 public:
  bool OnFrame(int32_t user, zrtc::IVideoFrame* frame) override {
    std::lock_guard lock(mutex);
    sizes[user].push_back({frame->GetWidth(), frame->GetHeight()});
    return true;
  }
  bool OnCursor(int32_t, zrtc::ICursorFrame*) override { return false; }
  bool OnRemoteStream(int32_t, zrtc::IRecvStreamData*) override { return false; }
  bool OnRemoteStreamCursor(int32_t, zrtc::IRecvCursorInfo*) override { return false; }
  size_t Of(int32_t user, int width) {
    std::lock_guard lock(mutex);
    const auto& s = sizes[user];
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [&](auto p) { return p.first == width; }));
  }
  std::mutex mutex;
  std::map<int32_t, std::vector<std::pair<int, int>>> sizes;
};

// One talk's engine with the events it raised.
struct Talk {
  explicit Talk(int talkId) {
    sink = std::make_shared<video::EventSink>(talkId, 0);
    events = sink->onVideoEvent.Connect(
        [this](VideoEvent e) {
          std::lock_guard lock(mutex);
          raised.push_back(e);
        },
        executor, "test.onVideoEvent");
    engine = std::make_shared<ZrtcSvcEngine>(talkId, 0, sink, executor, SvcEngineSettings{});
    engine->SetVideoSink(frames);
  }
  ~Talk() { engine.reset(); }
  std::vector<VideoEvent> Raised() {
    beamora::testing::Drain(executor);
    std::lock_guard lock(mutex);
    return raised;
  }
  video::SvcJoinParam Param(int user) const {
    video::SvcJoinParam p;
    p.userId = user;
    p.direction = marl::video::MediaDirection::SendRecv;
    p.maxWidth = 1280;
    p.maxHeight = 720;
    // The camera table's 2048 kbit/s at 720p and the two smaller layers.
    p.maxBandwidth = 3000000;
    return p;
  }

  std::shared_ptr<marl::base::threading::Executor> executor =
      std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.svc", 1);
  std::shared_ptr<video::EventSink> sink;
  marl::base::threading::SignalConnection events;
  std::shared_ptr<Frames> frames = std::make_shared<Frames>();
  std::shared_ptr<ZrtcSvcEngine> engine;
  std::mutex mutex;
  std::vector<VideoEvent> raised;
};

marl::video::SubscribeItem Item(int id, int width, int height, int fps) {
  marl::video::SubscribeItem item;
  item.videoId = id;
  item.width = width;
  item.height = height;
  item.fps = fps;
  return item;
}

const uint8_t* Ptr(long long p) { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(p)); }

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

// A conference client: the engine's signals go to its link, what the link
// hears comes back through the engine's notifications.
class Client {
 public:
  Client(int talkId, int user, beamora::testing::LoopbackSfu& sfu) : talk(talkId), link(user, Handlers()) {
    using marl::video::DataBuffer;
    using marl::video::MediaDataFrame;
    using marl::video::SubscribeCollection;
    auto& e = *talk.engine;
    connections.push_back(e.onChannelConfig.Connect([this](const marl::video::ChannelConfig& c) {
      if (auto join = zrtc::SfuUtils::DecodeJoinDesc(c.joinDescription.data(), c.joinDescription.size())) {
        link.Join(*join);
      }
    }));
    connections.push_back(e.onSubscribe.Connect([this](const SubscribeCollection& c) {
      std::vector<zrtc::SubDesc> added;
      std::vector<uint32_t> removed;
      for (const auto& a : c.added) {
        if (auto d = zrtc::SfuUtils::DecodeSubDesc(a.description.data(), a.description.size())) added.push_back(*d);
      }
      for (const auto& r : c.removed) removed.push_back(static_cast<uint32_t>(r.id));
      link.Subscribe(added, removed);
    }));
    connections.push_back(e.onSendVideoNetData.Connect([this](const MediaDataFrame& f) {
      for (const auto& d : f.datas) link.SendRtp(Ptr(d.data), static_cast<size_t>(d.size), f.priority);
    }));
    connections.push_back(e.onSendVideoNetSignal.Connect(
        [this](const DataBuffer& b, int) { link.SendRtcp(Ptr(b.data), static_cast<size_t>(b.size)); }));
    connected = link.Connect(sfu);
  }
  ~Client() {
    if (auto engine = talk.engine->GetVideoEngine()) engine->Stop();
    link.Close();
  }

  beamora::testing::SfuClientLink::Handlers Handlers() {
    beamora::testing::SfuClientLink::Handlers h;
    h.joined = [this](int32_t result, uint16_t) {
      talk.engine->NotifyChannelJoin(result == 0 ? marl::video::SfuErrorCode::Success
                                                 : marl::video::SfuErrorCode::JoinFailed,
                                     {});
    };
    h.subscribed = [this](int32_t result, uint16_t ccid) {
      talk.engine->NotifySubscribeResponse(static_cast<marl::video::SfuErrorCode>(result), ccid, {});
    };
    h.selfSubscribe = [this](uint8_t mask, const std::vector<beamora::testing::SfuWanted>& wanted) {
      std::vector<marl::video::SfuSelfSubscribedInfoUnit> units;
      for (int layer = 0; layer < 8; ++layer) {
        if (!(mask & (1 << layer))) continue;
        marl::video::SfuSelfSubscribedInfoUnit u;
        u.value1 = layer;
        u.value4 = 1;
        for (const auto& w : wanted) {
          if (w.spatialId == layer) {
            u.value0 = static_cast<int>(w.userId);
            u.value2 = w.maxTemporalId;
          }
        }
        units.push_back(u);
      }
      talk.engine->NotifySelfSubscribe(units);
    };
    h.rtp = [this](const uint8_t* data, size_t size) {
      talk.engine->PushVideoNetData({static_cast<long long>(reinterpret_cast<uintptr_t>(data)),
                                     static_cast<int>(size), 0},
                                    0, 0);
    };
    h.rtcp = [this](const uint8_t* data, size_t size) {
      talk.engine->PushVideoNetSignal(
          {static_cast<long long>(reinterpret_cast<uintptr_t>(data)), static_cast<int>(size)});
    };
    h.bitrate = [this](uint32_t bps) { talk.engine->NotifyBitrateSuggest({0, static_cast<int>(bps)}); };
    h.sendStatistics = [this](const p2p::NetStatistics& s) {
      talk.engine->NotifySendNetStatistics({static_cast<int>(s.plr), static_cast<int>(s.loss_pkts),
                                            static_cast<int>(s.jit), static_cast<int>(s.rtt), 0,
                                            static_cast<int>(s.bitrate), static_cast<int>(s.bwe)});
    };
    return h;
  }

  Talk talk;
  beamora::testing::SfuClientLink link;
  std::vector<marl::base::threading::SignalConnection> connections;
  bool connected = false;
};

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
