// A conference through the real video module: two SVC talks of one process,
// each with the synthetic camera, join a loopback forwarding unit over the
// media transport, subscribe each other, switch layers, unsubscribe and
// leave. What B receives is judged by B's decoded frames and by ffmpeg and
// ffprobe reading the forwarded RTP.

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acceptance_support.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/loopback_sfu.h"
#include "beamora/testing/net_loss.h"
#include "beamora/testing/sfu_client_link.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/time_figures.h"
#include "beamora/testing/wait.h"
#include "svc_conference_client.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"
#include "marl/video/video.h"
#include "rtp/rtcp.h"
#include "rtp/frame_marking.h"
#include "rtp/rtp_packet.h"
#include "zrtc/sfu.h"

namespace {

using beamora::testing::WaitUntil;
using marl::base::threading::ScopedSignalConnection;
using marl::video::MediaDirection;
using marl::video::SubscribeItem;
using marl::video::Video;
using marl::video::VideoType;
using marlvideo_test::OnLogic;

constexpr int kTalkA = 1;
constexpr int kTalkB = 2;
constexpr int kUserA = 11;
constexpr int kUserB = 22;
// Each talk's maximum bit rate: the camera table's 2048 kbit/s at 720p and
// the two smaller layers (2944 kbit/s in all) fit.
constexpr int kMaxBandwidth = 3000000;

using marl::business::talk::media::zrtc_video_engine::svc_test::Address;
using marl::business::talk::media::zrtc_video_engine::svc_test::Ptr;
using marl::business::talk::media::zrtc_video_engine::svc_test::SfuStatistics;

constexpr auto Item = &marlvideo_test::ShownItem;

// What one talk received: decoded frame sizes per user, and the RTP packets
// of the forwarded stream.
struct Received {
  std::mutex mutex;
  std::map<int, std::map<int, int>> widths;  // user -> width -> frames
  std::vector<std::vector<uint8_t>> packets;
  std::atomic<size_t> packetCount{0};
  std::atomic<uint64_t> lostPackets{0};  // as the channel reported them

  int Frames(int user, int width) {
    std::lock_guard lock(mutex);
    return widths[user][width];
  }
  std::vector<std::vector<uint8_t>> Packets() {
    std::lock_guard lock(mutex);
    return packets;
  }
  void ClearPackets() {
    std::lock_guard lock(mutex);
    packets.clear();
  }
};

// What one talk's side told or was told besides the media: its module
// events, its channel's statistics and its engine's sender reports.
struct Told {
  std::vector<marl::video::VideoEvent> events;
  std::vector<p2p::NetStatistics> sent, received;  // the channel's send and receive statistics
  std::optional<rtp::SenderInfo> senderReport;      // the latest
};

class marlvideo_acceptance_svc_conference : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_FFMPEG();
    video = marlvideo_test::StartVideoModule(MARLVIDEO_LIBRARY, "zm");
    ASSERT_TRUE(video);
    OnLogic([&] { video->SetStreamIdEnable(false); });
    ASSERT_TRUE(marlvideo_test::AddSyntheticCamera(cameraQueryDelayMs));
    // The talks' captures choose the module's current camera: only once it
    // is listed.
    ASSERT_TRUE(marlvideo_test::AwaitCameraListed(marlvideo_test::kSyntheticCamera));
    // Room for a 720p and a 360p subscription in the talk's score.
    marl::base::profile::ProfileSet("video.subscribe.max_score.low_performance", 100);
    // Both talks' records exist before the module's and the links' threads
    // look them up.
    received.try_emplace(kTalkA);
    received.try_emplace(kTalkB);
    Wire();
    links[kTalkA] = std::make_unique<beamora::testing::SfuClientLink>(kUserA, Handlers(kTalkA));
    links[kTalkB] = std::make_unique<beamora::testing::SfuClientLink>(kUserB, Handlers(kTalkB));
    ConnectLinks();
    if (HasFatalFailure() || IsSkipped()) return;
    for (auto [talk, user] : {std::pair{kTalkA, kUserA}, std::pair{kTalkB, kUserB}}) {
      marl::video::VideoSessionInfo info;
      info.meetingId = "m-1";
      info.meetingNumber = "8812";
      info.userId = user;
      info.maxWidth = 1280;
      info.maxHeight = 720;
      info.maxBandwidth = kMaxBandwidth;
      OnLogic([&] { video->CreateSvcSession(talk, VideoType::Video, info); });
      OnLogic([&] { video->StartVideoSession(talk, MediaDirection::SendRecv); });
      OnLogic([&] { video->StartVideoCaptureWithCamera(talk, {1280, 720, 30}); });
    }
    ASSERT_TRUE(WaitUntil([&] { return sfu->Joined().size() == 2; })) << "both talks joined the unit";
  }

  void TearDown() override {
    for (auto& [talk, link] : links) {
      if (link) link->Close();
    }
    connections.clear();
    if (video) marlvideo_test::ReleaseTalks(*video, {kTalkA, kTalkB}, VideoType::Video);
    video.reset();
    sfu.reset();
    marl::entry2::Entry2::Stop();
    marl::entry2::Entry2::Destroy();
    marlvideo_test::RemoveSyntheticCamera();
  }

  // Both links on 127.0.0.1.
  virtual void ConnectLinks() {
    ASSERT_TRUE(links[kTalkA]->Connect(*sfu));
    ASSERT_TRUE(links[kTalkB]->Connect(*sfu));
  }

  // The module's signals of each talk go to its link, as a conference
  // client would send them.
  void Wire() {
    auto& signals = video->GetSignals();
    auto& data = video->GetDataSignals();
    connections.emplace_back(
        signals.onChannelConfig.Connect([this](int talk, VideoType, const marl::video::ChannelConfig& c) {
          auto join = zrtc::SfuUtils::DecodeJoinDesc(c.joinDescription.data(), c.joinDescription.size());
          if (join && links.count(talk)) links[talk]->Join(*join);
        }));
    connections.emplace_back(
        signals.onSubscribe.Connect([this](int talk, VideoType, const marl::video::SubscribeCollection& c) {
          std::vector<zrtc::SubDesc> added;
          std::vector<uint32_t> removed;
          for (const auto& a : c.added) {
            if (auto d = zrtc::SfuUtils::DecodeSubDesc(a.description.data(), a.description.size())) added.push_back(*d);
          }
          for (const auto& r : c.removed) removed.push_back(static_cast<uint32_t>(r.id));
          if (links.count(talk)) links[talk]->Subscribe(added, removed);
        }));
    connections.emplace_back(signals.onChannelLeave.Connect([this](int talk, VideoType) {
      if (links.count(talk)) links[talk]->Leave();
    }));
    connections.emplace_back(
        data.onSendVideoNetData.Connect([this](int talk, VideoType, const marl::video::MediaDataFrame& f) {
          auto it = links.find(talk);
          if (it == links.end()) return;
          for (const auto& d : f.datas) it->second->SendRtp(Ptr(d.data), static_cast<size_t>(d.size), f.priority);
        }));
    connections.emplace_back(
        data.onSendVideoNetSignal.Connect([this](int talk, VideoType, const marl::video::DataBuffer& b, int) {
          auto it = links.find(talk);
          if (it != links.end()) it->second->SendRtcp(Ptr(b.data), static_cast<size_t>(b.size));
        }));
    connections.emplace_back(
        signals.onVideoEvent.Connect([this](int talk, VideoType, MediaDirection, marl::video::VideoEvent e) {
          std::lock_guard lock(toldMutex);
          told[talk].events.push_back(e);
        },
        eventExecutor, "test.onVideoEvent"));
    connections.emplace_back(
        data.onSendVideoNetSignal.Connect([this](int talk, VideoType, const marl::video::DataBuffer& b, int) {
          auto f = rtp::ParseRtcp(Ptr(b.data), static_cast<size_t>(b.size), 0);
          if (!f || !f->senderReport) return;
          std::lock_guard lock(toldMutex);
          told[talk].senderReport = f->senderReport;
        }));
    connections.emplace_back(signals.onVideoFrame.Connect(
        [this](int talk, int user, const marl::video::VideoFrameProperties&, const marl::video::VideoFrame& frame) {
          auto& r = received[talk];
          std::lock_guard lock(r.mutex);
          ++r.widths[user][frame.width];
        }));
  }

  // What a link hands the module. The links run before the talks' sessions
  // are made and after they are released: the module then refuses the
  // request with "mediaSessionNotExist", as a client's request would fail.
  static void FromLink(const std::function<void()>& request) {
    try {
      request();
    } catch (const marl::base::exception::MarlException& e) {
      if (e.Code() != kSessionNotExist) throw;
    }
  }
  static constexpr int kSessionNotExist = 902802;

  beamora::testing::SfuClientLink::Handlers Handlers(int talk) {
    beamora::testing::SfuClientLink::Handlers h;
    h.joined = [this, talk](int32_t result, uint16_t) {
      FromLink([&] {
        video->NotifyChannelJoin(talk, VideoType::Video,
                                 result == 0 ? marl::video::SfuErrorCode::Success
                                             : marl::video::SfuErrorCode::JoinFailed,
                                 {});
      });
    };
    h.subscribed = [this, talk](int32_t result, uint16_t ccid) {
      FromLink([&] {
        video->NotifySubscribeResponse(talk, VideoType::Video, static_cast<marl::video::SfuErrorCode>(result), ccid,
                                       {});
      });
    };
    h.selfSubscribe = [this, talk](uint8_t mask, const std::vector<beamora::testing::SfuWanted>& wanted) {
      FromLink([&] {
        video->NotifySelfSubscribe(
            talk, VideoType::Video,
            marl::business::talk::media::zrtc_video_engine::svc_test::SelfSubscribeUnits(mask, wanted));
      });
    };
    h.rtp = [this, talk](const uint8_t* bytes, size_t size) {
      auto& r = received[talk];
      {
        std::lock_guard lock(r.mutex);
        r.packets.emplace_back(bytes, bytes + size);
      }
      ++r.packetCount;
      FromLink([&] { video->PushVideoNetData(talk, VideoType::Video, {Address(bytes), static_cast<int>(size), 0}, 0, 0); });
    };
    h.rtcp = [this, talk](const uint8_t* bytes, size_t size) {
      FromLink([&] { video->PushVideoNetSignal(talk, VideoType::Video, {Address(bytes), static_cast<int>(size)}); });
    };
    h.recvStatistics = [this, talk](const p2p::NetStatistics& stats) {
      received[talk].lostPackets += stats.loss_pkts;
      {
        std::lock_guard lock(toldMutex);
        told[talk].received.push_back(stats);
      }
      FromLink([&] { video->NotifyRecvNetStatistics(talk, VideoType::Video, SfuStatistics(stats)); });
    };
    h.sendStatistics = [this, talk](const p2p::NetStatistics& stats) {
      {
        std::lock_guard lock(toldMutex);
        told[talk].sent.push_back(stats);
      }
      FromLink([&] { video->NotifySendNetStatistics(talk, VideoType::Video, SfuStatistics(stats)); });
    };
    h.bitrate = [this, talk](uint32_t bps) {
      FromLink([&] { video->NotifyBitrateSuggest(talk, VideoType::Video, {0, static_cast<int>(bps)}); });
    };
    return h;
  }

  void Subscribe(int talk, const std::vector<SubscribeItem>& adds, const std::vector<int>& removes = {}) {
    OnLogic([&] { video->Subscribe(talk, VideoType::Video, adds, removes); });
  }

  // Each query of the synthetic camera first waits this long (a slow camera
  // stack: the module lists it late).
  int cameraQueryDelayMs = 0;
  std::shared_ptr<Video> video;
  beamora::testing::TempProfile profile;
  std::unique_ptr<beamora::testing::NetLoss> net;  // outlives the unit's sockets
  std::unique_ptr<beamora::testing::LoopbackSfu> sfu = std::make_unique<beamora::testing::LoopbackSfu>();
  std::map<int, std::unique_ptr<beamora::testing::SfuClientLink>> links;
  std::map<int, Received> received;
  std::shared_ptr<marl::base::threading::Executor> eventExecutor =
      std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.events", 1);
  std::mutex toldMutex;
  std::map<int, Told> told;
  std::vector<ScopedSignalConnection> connections;

  Told ToldOf(int talk) {
    std::lock_guard lock(toldMutex);
    return told[talk];
  }
  size_t EventCount(int talk, marl::video::VideoEvent e) {
    const auto events = ToldOf(talk).events;
    return static_cast<size_t>(std::count(events.begin(), events.end(), e));
  }
  // B's decoded pictures of A grow by `more` within 10 s.
  bool BDecodesA(int more) {
    const int from = received[kTalkB].Frames(kUserA, 1280);
    return WaitUntil([&] { return received[kTalkB].Frames(kUserA, 1280) >= from + more; }, std::chrono::seconds(10));
  }
  // Once the pictures on the way are done (none for 300 ms; a loaded
  // machine's decoder may still hold some), B decodes nothing of A for a
  // second though the unit goes on forwarding A's 1280x720 to B.
  void ExpectBDecodesNothingOfAThoughForwarded(const char* when) {
    beamora::testing::FallsSilent([&] { return received[kTalkB].Frames(kUserA, 1280); },
                                  std::chrono::milliseconds(300), std::chrono::seconds(5));
    const int decoded = received[kTalkB].Frames(kUserA, 1280);
    const size_t forwarded = sfu->ForwardedTo(kUserB);
    EXPECT_TRUE(beamora::testing::StaysFalse([&] { return received[kTalkB].Frames(kUserA, 1280) > decoded; },
                                             std::chrono::seconds(1)))
        << "B decodes nothing of A " << when;
    // A loaded machine's sender may be slow: some more packets, however long.
    EXPECT_TRUE(WaitUntil([&] { return sfu->ForwardedTo(kUserB) > forwarded + 20; }, std::chrono::seconds(10)))
        << "though the unit forwards A to B " << when;
    EXPECT_EQ(received[kTalkB].Frames(kUserA, 1280), decoded) << "B decodes nothing of A " << when;
  }
  void Status(int talk, marl::video::SfuChannelReconnectedStatus status) {
    OnLogic([&] { video->NotifyChannelStatus(talk, VideoType::Video, status, marl::video::SfuErrorCode::Success); });
  }
};

TEST_F(marlvideo_acceptance_svc_conference, SeeEachOtherSwitchUnsubscribeAndLeave) {
  // See each other.
  Subscribe(kTalkB, {Item(kUserA, 1280, 720, 30)});
  Subscribe(kTalkA, {Item(kUserB, 640, 360, 30)});
  ASSERT_TRUE(WaitUntil([&] { return received[kTalkB].Frames(kUserA, 1280) >= 20; }, std::chrono::seconds(20)))
      << "B decodes A at 1280x720; A's layers known: " << sfu->SourceLayers(kUserA).size();
  ASSERT_TRUE(WaitUntil([&] { return received[kTalkA].Frames(kUserB, 640) >= 20; }, std::chrono::seconds(20)))
      << "A decodes B at 640x360";
  // The forwarded stream from its first packet on: it starts at a key frame.
  ASSERT_TRUE(WaitUntil([&] { return received[kTalkB].Frames(kUserA, 1280) >= 180; }, std::chrono::seconds(20)));
  {
    beamora::testing::TempDir dir("svc_conference");
    const std::string h264 = (dir.path / "a.h264").string();
    auto ffmpeg = beamora::testing::FfmpegReceiveH264(received[kTalkB].Packets(), {}, 140, dir.path, h264);
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
    auto probe = beamora::testing::ProbeH264(h264);
    ASSERT_GE(probe.frames.size(), 140u) << probe.stream;
    EXPECT_TRUE(probe.FirstIsKey()) << probe.framesOutput.substr(0, 2000);
    EXPECT_EQ(probe.frames.front().width, 1280);
    EXPECT_EQ(probe.frames.front().height, 720);
    // The corners of a decoded picture are the camera's pattern.
    for (const auto& quarter : marlvideo_test::CameraPatternQuarters()) {
      auto average = marlvideo_test::RegionAverage(h264, 10, quarter.x * 2, quarter.y * 3 / 2, 160, 60);
      EXPECT_NEAR(average.y, quarter.colour.y, 12) << quarter.x << "," << quarter.y;
    }
  }

  // Switch down: the same stream goes on at 320x180.
  Subscribe(kTalkB, {Item(kUserA, 320, 180, 30)});
  const int before = received[kTalkB].Frames(kUserA, 320);
  EXPECT_TRUE(WaitUntil([&] { return received[kTalkB].Frames(kUserA, 320) >= before + 10; }, std::chrono::seconds(5)))
      << "B decodes A at 320x180";
  // A sends only what someone wants: nothing at 1280 once B and nobody else wants it.
  EXPECT_TRUE(WaitUntil([&] { return (sfu->WantedMask(kUserA) & 0x4) == 0; }, std::chrono::seconds(5)))
      << "mask " << sfu->WantedMask(kUserA);

  // Temporal cut: 640x360 at 15 fps, the top temporal layer left out.
  Subscribe(kTalkB, {Item(kUserA, 640, 360, 15)});
  ASSERT_TRUE(WaitUntil([&] { return received[kTalkB].Frames(kUserA, 640) >= 10; }, std::chrono::seconds(5)))
      << "B decodes A at 640x360";
  {
    // A's layers alternate two temporal layers at the camera's 30 fps: the
    // base one reaches B, and B decodes what it is given. (Counted in
    // frames, not per second: a loaded machine's camera runs slower.)
    const size_t first = received[kTalkB].Packets().size();
    const int from = received[kTalkB].Frames(kUserA, 640);
    const size_t forwardedFrom = sfu->FramesForwardedTo(kUserB);
    const auto count = [&] {
      const auto packets = received[kTalkB].Packets();
      std::map<int, int> pictures;  // temporal id -> pictures
      for (size_t i = first; i < packets.size(); ++i) {
        auto packet = rtp::ParseRtp(packets[i].data(), packets[i].size());
        auto marking = packet ? rtp::FindFrameMarking(*packet) : std::nullopt;
        if (marking && marking->start) ++pictures[marking->temporalId];
      }
      return pictures;
    };
    // Three seconds, longer where a slowed camera has not yet given the
    // base layer's pictures.
    beamora::testing::StaysFalse([] { return false; }, std::chrono::seconds(3));
    WaitUntil([&] { return count()[0] > 10; }, std::chrono::seconds(10));
    const int decoded = received[kTalkB].Frames(kUserA, 640) - from;
    const size_t forwarded = sfu->FramesForwardedTo(kUserB) - forwardedFrom;
    std::map<int, int> pictures = count();
    std::string layers;
    for (const auto& layer : sfu->SourceLayers(kUserA)) {
      layers += std::to_string(layer.width) + "@" + std::to_string(layer.fps) + " ";
    }
    // The unit reckons A's rate from the timestamps: while a loaded machine
    // makes it fall to 15 fps, the top layer passes too (a sanitizer run
    // beside a build did so for a third of the span), so the share is
    // judged only at full speed.
    EXPECT_GT(pictures[0], 10) << "base-layer pictures";
    if (beamora::testing::kTimeFigures) {
      EXPECT_LT(pictures[1] * 2, pictures[0]) << "the top temporal layer left out: " << pictures[1]
                                              << " of its pictures, " << pictures[0] << " of the base; A's layers "
                                              << layers;
    }
    EXPECT_GE(decoded, static_cast<int>(forwarded * 90 / 100)) << decoded << " of " << forwarded << " decoded";
  }

  // Switch up again: 1280x720, starting at a key frame.
  const int big = received[kTalkB].Frames(kUserA, 1280);
  Subscribe(kTalkB, {Item(kUserA, 1280, 720, 30)});
  EXPECT_TRUE(WaitUntil([&] { return received[kTalkB].Frames(kUserA, 1280) >= big + 10; }, std::chrono::seconds(10)));

  // Unsubscribe: no packets of A reach B any more.
  Subscribe(kTalkB, {}, {kUserA});
  ASSERT_TRUE(WaitUntil([&] { return sfu->WantedMask(kUserA) == 0; }, std::chrono::seconds(5)))
      << "mask " << sfu->WantedMask(kUserA);
  const size_t settled = sfu->ForwardedTo(kUserB);
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return sfu->ForwardedTo(kUserB) > settled + 5; },
                                           std::chrono::milliseconds(500)));

  // Leave.
  OnLogic([&] { video->StopVideoSession(kTalkB); });
  EXPECT_TRUE(WaitUntil([&] {
    const auto left = sfu->Left();
    return std::find(left.begin(), left.end(), static_cast<uint32_t>(kUserB)) != left.end();
  })) << "the unit saw B leave";

  // The whole forwarded stream as ffmpeg reads it: one stream through every
  // switch, each change of size at a key frame.
  beamora::testing::TempDir dir("svc_conference_whole");
  const std::string h264 = (dir.path / "whole.h264").string();
  const auto packets = received[kTalkB].Packets();
  const int pictures = marlvideo_test::AccessUnits(packets) - 2;
  auto ffmpeg = beamora::testing::FfmpegReceiveH264(packets, {}, pictures, dir.path, h264);
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
  auto probe = beamora::testing::ProbeH264(h264);
  ASSERT_GE(static_cast<int>(probe.frames.size()), pictures * 95 / 100) << probe.stream;
  std::vector<int> widths;
  for (size_t i = 0; i < probe.frames.size(); ++i) {
    const auto& frame = probe.frames[i];
    if (!widths.empty() && widths.back() == frame.width) continue;
    EXPECT_TRUE(frame.key) << "picture " << i << " changes the size to " << frame.width << " without a key frame";
    widths.push_back(frame.width);
  }
  EXPECT_EQ(widths, (std::vector<int>{1280, 320, 640, 1280}));
}


// A reconnection under way (500) stops a talk's engine and the reconnection
// (501) starts it again: the sender's stops sending and resumes, the
// receiver's stops decoding what the unit still forwards and resumes.
TEST_F(marlvideo_acceptance_svc_conference, AReconnectStopsAndRestartsTheEngine) {
  using marl::video::SfuChannelReconnectedStatus;
  using marl::video::VideoEvent;
  Subscribe(kTalkB, {Item(kUserA, 1280, 720, 30)});
  ASSERT_TRUE(BDecodesA(20)) << "B decodes A at 1280x720";

  // The sender.
  Status(kTalkA, SfuChannelReconnectedStatus::Reconnecting);
  ASSERT_TRUE(WaitUntil([&] { return EventCount(kTalkA, VideoEvent::Reconnecting) == 1; }));
  // What was on the way.
  beamora::testing::FallsSilent([&] { return static_cast<long long>(sfu->ForwardedTo(kUserB)); },
                                std::chrono::milliseconds(300), std::chrono::seconds(5));
  const size_t quiet = sfu->ForwardedTo(kUserB);
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return sfu->ForwardedTo(kUserB) > quiet; }, std::chrono::seconds(1)))
      << "A sends nothing while reconnecting";
  Status(kTalkA, SfuChannelReconnectedStatus::Reconnected);
  EXPECT_TRUE(BDecodesA(20)) << "A sends again and B decodes it";
  EXPECT_TRUE(WaitUntil([&] { return EventCount(kTalkA, VideoEvent::Joined) >= 2; })) << "the join and the reconnection";

  // The receiver.
  Status(kTalkB, SfuChannelReconnectedStatus::Reconnecting);
  ASSERT_TRUE(WaitUntil([&] { return EventCount(kTalkB, VideoEvent::Reconnecting) == 1; }));
  ExpectBDecodesNothingOfAThoughForwarded("while reconnecting");
  Status(kTalkB, SfuChannelReconnectedStatus::Reconnected);
  EXPECT_TRUE(BDecodesA(20)) << "B decodes A again, from the key frame it asks for";
}

// The unit refuses one subscription: that answer's ccid names the user, and
// only that user's stream ends at B, though the unit goes on forwarding it.
TEST_F(marlvideo_acceptance_svc_conference, ASubscriptionRefusedForOneCcidEndsOnlyThatStream) {
  using marl::video::VideoEvent;
  constexpr int kAbsent = 33;
  sfu->RefuseSubscriptionsOf(kAbsent, 1007);
  Subscribe(kTalkB, {Item(kUserA, 1280, 720, 30), Item(kAbsent, 640, 360, 30)});
  ASSERT_TRUE(WaitUntil([&] { return EventCount(kTalkB, VideoEvent::SubscribeFailed) == 1; }))
      << "the refusal of " << kAbsent;
  EXPECT_TRUE(WaitUntil([&] { return EventCount(kTalkB, VideoEvent::SubscribeSucceeded) >= 1; })) << "A's answer";
  ASSERT_TRUE(BDecodesA(20)) << "A's stream is not touched by the refusal of " << kAbsent;

  // A change of A's subscription is refused; the unit keeps forwarding the
  // old layer, but B's engine has ended A's stream.
  sfu->RefuseSubscriptionsOf(kUserA, 1007);
  Subscribe(kTalkB, {Item(kUserA, 640, 360, 30)});
  ASSERT_TRUE(WaitUntil([&] { return EventCount(kTalkB, VideoEvent::SubscribeFailed) == 2; })) << "A's refusal";
  ExpectBDecodesNothingOfAThoughForwarded("after the refusal");
  EXPECT_EQ(received[kTalkB].Frames(kUserA, 640), 0);
}

// The module's media sync for A at B: the latest RTP timestamp B received
// of A, and on A's clock (A's own sender report, handed to B as the SFU
// host would) the time A sent it.
TEST_F(marlvideo_acceptance_svc_conference, MediaSyncAnswersWhatTheFarClientSent) {
  Subscribe(kTalkB, {Item(kUserA, 1280, 720, 30)});
  ASSERT_TRUE(BDecodesA(20));
  ASSERT_TRUE(WaitUntil([&] { return ToldOf(kTalkA).senderReport.has_value(); })) << "A's sender report";
  const rtp::SenderInfo report = *ToldOf(kTalkA).senderReport;
  const long long ntpMs = static_cast<long long>(report.ntp >> 32) * 1000 +
                          static_cast<long long>(((report.ntp & 0xffffffffu) * 1000) >> 32);
  OnLogic([&] {
    video->NotifyMediaSync(kTalkB, VideoType::Video, {{kUserA, ntpMs, static_cast<long long>(report.rtpTimestamp), 1}});
  });
  marl::video::SfuTimestampInfoResult sync;
  OnLogic([&] { sync = video->GetMediaSync(kTalkB, VideoType::Video, {}, 0, {kUserA, 99}, 0); });
  EXPECT_EQ(sync.ids, (std::vector<int>{kUserA, 99}));
  ASSERT_EQ(sync.timestamps.size(), 1u) << "nothing is received of 99";
  const auto& a = sync.timestamps[0];
  EXPECT_EQ(a.id, kUserA);
  EXPECT_EQ(a.flag, 1);
  std::set<uint32_t> timestamps;
  for (const auto& packet : received[kTalkB].Packets()) {
    if (auto p = rtp::ParseRtp(packet.data(), packet.size())) timestamps.insert(p->header.timestamp);
  }
  EXPECT_EQ(timestamps.count(static_cast<uint32_t>(a.timestamp2)), 1u) << "a timestamp of A's that B received";
  const int32_t since = static_cast<int32_t>(static_cast<uint32_t>(a.timestamp2) - report.rtpTimestamp);
  EXPECT_EQ(a.timestamp1, ntpMs + since / 90) << "on A's clock";
  EXPECT_LT(std::abs(since), 90 * 5000) << "within seconds of A's report";
}

}  // namespace

namespace {

// The same conference with the unit in a network namespace of its own and
// the clients in another, the link between them losing packets.
// The conference over a slow camera stack: the camera, plugged after the
// module's start, is listed by the module well after the talks are made.
class marlvideo_acceptance_svc_conference_slow_camera : public marlvideo_acceptance_svc_conference {
 protected:
  marlvideo_acceptance_svc_conference_slow_camera() { cameraQueryDelayMs = 300; }
};

TEST_F(marlvideo_acceptance_svc_conference_slow_camera, BothTalksSendTheCamerasPictures) {
  Subscribe(kTalkB, {Item(kUserA, 640, 360, 30)});
  Subscribe(kTalkA, {Item(kUserB, 640, 360, 30)});
  EXPECT_TRUE(WaitUntil([&] { return received[kTalkB].Frames(kUserA, 640) >= 10; }, std::chrono::seconds(20)));
  EXPECT_TRUE(WaitUntil([&] { return received[kTalkA].Frames(kUserB, 640) >= 10; }, std::chrono::seconds(20)));
}

class marlvideo_acceptance_svc_conference_loss : public marlvideo_acceptance_svc_conference {
 protected:
  void ConnectLinks() override {
    using Side = beamora::testing::NetLoss::Side;
    std::string why;
    net = beamora::testing::NetLoss::Create(57, &why);
    if (!net) BEAMORA_FIXTURE_UNAVAILABLE("network namespaces: " + why);
    const std::string client = beamora::testing::NetLoss::Address(Side::kA);
    const std::string unit = beamora::testing::NetLoss::Address(Side::kB);
    for (int talk : {kTalkA, kTalkB}) {
      uint16_t local = 0, remote = 0;
      ASSERT_TRUE(net->RunIn(Side::kA, [&] { local = links[talk]->Bind(client); }));
      ASSERT_NE(local, 0);
      ASSERT_TRUE(net->RunIn(Side::kB, [&] { remote = sfu->Open(local, client, unit); }));
      ASSERT_TRUE(links[talk]->Start(unit, remote));
    }
  }

  // B's decoded pictures of A during `span`, and the frames of A the unit
  // forwarded to B meanwhile: under load both slow down together.
  struct Span {
    int decoded = 0;
    size_t forwarded = 0;
  };
  Span During(std::chrono::seconds span) {
    const int decoded = received[kTalkB].Frames(kUserA, 1280);
    const size_t forwarded = sfu->FramesForwardedTo(kUserB);
    beamora::testing::StaysFalse([] { return false; }, span);
    return {received[kTalkB].Frames(kUserA, 1280) - decoded, sfu->FramesForwardedTo(kUserB) - forwarded};
  }
};

TEST_F(marlvideo_acceptance_svc_conference_loss, FivePercentLossKeepsThePictures) {
  Subscribe(kTalkB, {Item(kUserA, 1280, 720, 30)});
  Subscribe(kTalkA, {Item(kUserB, 640, 360, 30)});
  ASSERT_TRUE(WaitUntil([&] { return received[kTalkB].Frames(kUserA, 1280) >= 20; }, std::chrono::seconds(20)));
  const Span clean = During(std::chrono::seconds(5));
  ASSERT_GT(clean.forwarded, 50u) << "A's pictures flow";
  EXPECT_GE(clean.decoded, static_cast<int>(clean.forwarded * 95 / 100))
      << "pictures without loss: " << clean.decoded << " of " << clean.forwarded;
  // 5 % of what the unit sends is lost: the forwarded stream B receives.
  using Side = beamora::testing::NetLoss::Side;
  beamora::testing::LinkImpairment lossy;
  lossy.loss = 0.05;
  net->Set(Side::kB, lossy);
  // The first second lets the repair settle in.
  During(std::chrono::seconds(1));
  const Span withLoss = During(std::chrono::seconds(5));
  ASSERT_GT(withLoss.forwarded, 50u) << "A's pictures flow";
  // Unrepaired, 5 % loss breaks many frames of several packets and what
  // follows one waits for a key frame; repaired ones wait a round trip, so a
  // few forwarded late in the span are not decoded within it.
  EXPECT_GE(withLoss.decoded, static_cast<int>(withLoss.forwarded * 90 / 100))
      << withLoss.decoded << " of " << withLoss.forwarded << " forwarded";
  EXPECT_GT(net->GetStats(Side::kB).dropped, 0u) << "the link dropped what the unit sent";
  EXPECT_GT(received[kTalkB].lostPackets.load(), 0u) << "B's channel saw the loss";
}


// The module's statistics of A's sending and of B's receiving over links
// that add 25 ms each way: the network figures are those A's and B's
// channels themselves counted (round trip, jitter, loss, estimate), handed
// to the module as a client would and read back through the RTC engine.
TEST_F(marlvideo_acceptance_svc_conference_loss, StatisticsMatchTheChannelsOwnCounts) {
  using Side = beamora::testing::NetLoss::Side;
  beamora::testing::LinkImpairment slow;
  slow.delay = std::chrono::milliseconds(25);
  net->Set(Side::kA, slow);
  net->Set(Side::kB, slow);
  Subscribe(kTalkB, {Item(kUserA, 1280, 720, 30)});
  ASSERT_TRUE(BDecodesA(20));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto a = ToldOf(kTalkA), b = ToldOf(kTalkB);
        return !a.sent.empty() && a.sent.back().rtt > 0 && !b.received.empty() && b.received.back().rtt > 0;
      },
      std::chrono::seconds(15)))
      << "both channels report a round trip";
  // Each query between two unchanged reports; a report between them retries.
  auto stable = [&](int talk, auto pick, marl::video::VideoStreamStats& stats, p2p::NetStatistics& counted) {
    return WaitUntil([&] {
      const auto before = ToldOf(talk);
      OnLogic([&] { stats = video->GetVideoStats(talk, VideoType::Video); });
      const auto after = ToldOf(talk);
      if (pick(before).size() != pick(after).size()) return false;
      counted = pick(after).back();
      return true;
    });
  };
  marl::video::VideoStreamStats a, b;
  p2p::NetStatistics sent, got;
  ASSERT_TRUE(stable(kTalkA, [](const Told& t) { return t.sent; }, a, sent));
  EXPECT_TRUE(a.send.enable);
  EXPECT_GT(a.send.rtt, 0);
  EXPECT_EQ(a.send.rtt, static_cast<int>(sent.rtt));
  EXPECT_EQ(a.send.jitter, static_cast<int>(sent.jit));
  EXPECT_EQ(a.send.lossRate, static_cast<int>(sent.plr));
  EXPECT_EQ(a.send.totalLossPackets, static_cast<int>(sent.loss_pkts));
  EXPECT_EQ(a.send.bandwidthEstimation, 0) << "no send report came";
  EXPECT_EQ(a.send.width, 1280) << "A's largest layer";

  ASSERT_TRUE(stable(kTalkB, [](const Told& t) { return t.received; }, b, got));
  ASSERT_EQ(b.recvList.size(), 1u);
  EXPECT_EQ(b.recv.userId, kUserA);
  EXPECT_EQ(b.recv.width, 1280) << "as B decoded it";
  EXPECT_GT(b.recv.rtt, 0);
  EXPECT_EQ(b.recv.rtt, static_cast<int>(got.rtt));
  EXPECT_EQ(b.recv.bandwidthEstimation, static_cast<int>(got.bwe / 1000 * 1000));
}

}  // namespace
