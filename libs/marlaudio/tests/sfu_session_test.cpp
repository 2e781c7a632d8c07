/*
 * Exercises SfuSession against a fake audio engine, covering decoders, volume, senders, the
 * receive thread and shutdown. Some tests hand a decoder status straight to the session, and
 * others push whole RTP packets through its receive queue or fire frames from the engine fake.
 * Results come back through the session's signals on other threads, so callbacks write under a
 * mutex or into atomics and the test polls with WaitUntil. Drain on the logic executor lets queued
 * tasks finish before a count is taken as final. Tests that depend on timers put a FakeClock in
 * place before starting the session and move time by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/zrtc_audio_fake.h"
#include "marl/audio/sfu_session.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager_impl.h"
#include "marl/entry2/entry2.h"
#include "session_fixture.h"
#include "rtp/rtp_packet.h"

namespace {

using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using namespace marl::business::talk::media::audio;
using marl::business::talk::media::audio_engine::AudioEngineManagerImpl;
using Status = SfuSession::DecoderStatus;

// An RTP packet with the RFC 6464 level element (id 1): `level` in -dBov.
std::vector<uint8_t> LevelPacket(uint32_t ssrc, bool voice, int level, uint16_t sequence = 1) {
  // The top bit is the voice flag and the low seven bits are the level: voice at level 10 gives
  // 0x8a, the same level without voice 0x0a. The mask keeps a level above 127 from spilling into
  // the flag.
  const uint8_t element = static_cast<uint8_t>((voice ? 0x80 : 0) | (level & 0x7f));
  rtp::ExtensionElement ext{1, &element, 1};
  rtp::RtpHeader header;
  header.payloadType = 125;
  header.sequence = sequence;
  header.ssrc = ssrc;
  std::vector<uint8_t> packet;
  rtp::WriteRtpHeader(header, std::span<const rtp::ExtensionElement>(&ext, 1), packet);
  // Forty zero bytes stand in as payload after the header, so the packet isn't a bare header.
  packet.resize(packet.size() + 40, 0);
  return packet;
}

// Holds the one session a test works on and the shortcuts to start it and to feed it a packet's
// status without the receive thread.
class SfuTest : public EngineFixture {
 protected:
  // Stopped here, so its threads are joined before the engine fakes go.
  void DropSessions() override {
    // A test may never have called Start or may have reset the session itself, so null is normal
    // here. Stopping a session that was already stopped is harmless too, as DecoderDecisions
    // shows.
    if (session) session->StopSession();
    session.reset();
  }
  std::shared_ptr<SfuSession> Start(marl::audio::MediaDirection direction = marl::audio::MediaDirection::SendRecv) {
    session = std::make_shared<SfuSession>(8, factory, 1, direction);
    // The ids must be set before StartSession. 42 is the local user id, which later tests see
    // again as the main stream's SSRC and as the user in jitter buffer reports.
    session->SetMeetingIdInfos("meeting", 42, 8);
    session->StartSession();
    return session;
  }
  // Runs the decoder decision on the calling thread and returns the decoder that should take the
  // packet, or null when the packet is to be dropped. `hold` receives the session's wish to hold
  // the decoder once this packet is through.
  std::shared_ptr<AudioRx> Handle(int user, int channel, int vad, int energy, int ssrc, bool* hold = nullptr) {
    bool flag = false;
    // Status takes its fields in another order than Handle's parameters: voice and energy come
    // before the channel. Swapping them would still compile, since they are plain ints.
    auto decoder = session->HandleDecoderStatus(Status{user, vad, energy, channel, 1, ssrc}, flag);
    if (hold) *hold = flag;
    return decoder;
  }

  std::shared_ptr<SfuSession> session;
};

TEST(SfuTextTest, UserInformationText) {
  // The arguments are user, channel and volume, so 5 lands in ccid, 12 in audioChannelid and 20 in
  // volume. The text is compared byte for byte, which fixes the key order and the empty userName
  // as well.
  EXPECT_EQ(SfuSession::UserInfoText(5, 12, 20),
            R"({"userInfo":[{"audioChannelid":12,"ccid":5,"userName":"","volume":20}]})");
}

TEST_F(SfuTest, DecoderDecisions) {
  Start();
  // A new decoder needs both the voice flag and some energy. Energy 500 without voice and voice
  // with energy 0 both fail, while voice with energy 1 is enough.
  EXPECT_EQ(Handle(5, 0, 0, 500, 50), nullptr) << "silent packet of a user without decoder";
  EXPECT_EQ(Handle(5, 0, 1, 0, 50), nullptr) << "energy 0";
  auto decoder = Handle(5, 0, 1, 1, 50);
  ASSERT_TRUE(decoder);
  EXPECT_TRUE(session->IsRxUser(5));
  EXPECT_EQ(decoder->GetSsrcId(), 50);
  bool hold = false;
  // An existing decoder still gets the packet that ends the speech, and only the out flag asks for
  // the hold.
  EXPECT_EQ(Handle(5, 0, 0, 1, 50, &hold), decoder);
  EXPECT_TRUE(hold) << "voice clear: held after the packet";
  decoder->Hold(true);
  // On a held decoder, voice without energy isn't enough: the packet is dropped and the hold
  // stays.
  EXPECT_EQ(Handle(5, 0, 1, 0, 50), nullptr);
  EXPECT_TRUE(decoder->IsHold());
  EXPECT_EQ(Handle(5, 0, 1, 5, 50), decoder);
  EXPECT_FALSE(decoder->IsHold()) << "voice with energy releases the hold";
  // Same user and channel, but the SSRC moves from 50 to 51. The lookup by SSRC has to follow the
  // new decoder.
  auto renewed = Handle(5, 0, 1, 5, 51);
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed, decoder) << "an ssrc change recreates the decoder";
  EXPECT_EQ(renewed->GetSsrcId(), 51);
  EXPECT_EQ(session->GetUserIdBySsrc(51), 5);
  // Send-only holds the decoders that exist and refuses new ones, so user 6 gets none even with
  // voice and energy. Going back to SendRecv releases the hold without a further packet.
  session->UpdateDirection(marl::audio::MediaDirection::SendOnly);
  EXPECT_EQ(Handle(6, 0, 1, 5, 60), nullptr) << "receive held";
  EXPECT_TRUE(renewed->IsHold());
  session->UpdateDirection(marl::audio::MediaDirection::SendRecv);
  EXPECT_FALSE(renewed->IsHold());
  session->StopSession();
  session->StopSession();  // not started: only logs
}

// A decoder's recording information leaves the engine's thread: the session
// re-emits it on the logic executor, with the decoder's user and channel.
TEST_F(SfuTest, DecoderRecordsReachTheSessionOnTheLogicExecutor) {
  Start();
  ASSERT_TRUE(Handle(5, 0, 1, 5, 50));
  // Run synchronously on the logic executor to learn its thread id, which the record callback's
  // thread is compared with below.
  const auto logic = Fiber::Sync([] { return std::this_thread::get_id(); }, Fiber::GetLogicExecutor(), "test.thread");
  std::mutex mutex;
  std::vector<std::pair<std::thread::id, marl::audio::RecordDataInfo>> records;
  auto c = session->onRecordData.Connect([&](const marl::audio::RecordDataInfo& record) {
    std::lock_guard<std::mutex> lock(mutex);
    records.emplace_back(std::this_thread::get_id(), record);
  });
  const uint8_t payload[2] = {1, 2};
  zrtc::AudioRecordFrame frame;
  // The frame carries the decoder's SSRC 50. The session has to translate it, so the record that
  // arrives says user 5 in its ssrc field.
  frame.ssrc = 50;
  frame.data = payload;
  frame.size = 2;
  ASSERT_TRUE(fakes.Last()->FireRecordFrame(frame));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !records.empty();
  }));
  // The wait above ends at the first record. Draining lets a second one that is already queued
  // arrive too, so the size check would notice a duplicate.
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, logic);
  EXPECT_EQ(records[0].second.ssrc, 5) << "the decoder's user id";
  EXPECT_EQ(records[0].second.channelId, 0);
  EXPECT_EQ(records[0].second.data, (std::vector<uint8_t>{1, 2}));
}

TEST_F(SfuTest, EvictionPrefersTypeTwoThenHeldThenOldest) {
  Start();
  // With room for two decoders, each further user forces one eviction, and the three steps below
  // take the rules in order of preference.
  session->SetMaxDecoderNumForTest(2);
  auto share = Handle(1, 2, 1, 5, 10);
  auto main = Handle(2, 0, 1, 5, 20);
  ASSERT_TRUE(share && main);
  auto next = Handle(3, 2, 1, 5, 30);  // (a) channel 2 evicts the type-2 decoder
  ASSERT_TRUE(next);
  EXPECT_FALSE(session->IsRxUser(1));
  EXPECT_TRUE(session->IsRxUser(2));
  // Neither remaining decoder gives way by type now, since user 3's channel-2 decoder survives the
  // next step. The hold on user 2 decides instead.
  main->Hold(true);
  Handle(4, 0, 1, 5, 40);  // (b) the held one
  EXPECT_FALSE(session->IsRxUser(2));
  EXPECT_TRUE(session->IsRxUser(3));
  // Users 3 and 4 are left, neither of them held. The checks cover only that the count stays at
  // two and that the newcomer is in.
  Handle(6, 0, 1, 5, 60);  // (c) none held: the oldest active, first in map order on equal times
  EXPECT_EQ(session->Decoders().size(), 2u);
  EXPECT_TRUE(session->IsRxUser(6));
}

TEST_F(SfuTest, InterpretationDucksTheMainAudioUntilTheWatchdogBarks) {
  marl::base::threading::FakeClock clock;
  Start();
  std::mutex mutex;
  std::vector<int> volumes;
  auto c = session->onDecoderVolumeChange.Connect([&](int volume) {
    std::lock_guard<std::mutex> lock(mutex);
    volumes.push_back(volume);
  });
  auto main = Handle(5, 0, 1, 1000, 50);
  ASSERT_TRUE(main);
  session->HandleAudioStreamVolume(false);
  EXPECT_EQ(session->GetMainVolume(), 100);
  // 20 * log10(100 / 32768) is about -50.3, while the 110 used further down gives about -49.5. The
  // two energies lie on either side of the level that feeds the watchdog.
  ASSERT_TRUE(Handle(9, 12, 1, 100, 90));  // about -50.3 dBFS: no duck
  session->HandleAudioStreamVolume(false);
  EXPECT_EQ(session->GetMainVolume(), 20) << "an interpretation decoder is heard";
  EXPECT_EQ(main->GetVolume(), 20);
  // The first list adds receive channels and the second removes them. Taking 13 away again leaves
  // 0 and 12, so the volume is no longer forced by the number of channels.
  session->SetAudioRecvChannel({0, 12, 13}, {});  // three channels force 100
  EXPECT_EQ(session->GetMainVolume(), 100);
  session->SetAudioRecvChannel({}, {13});
  beamora::testing::LogCapture log;
  ASSERT_TRUE(Handle(9, 12, 1, 110, 90));  // about -49.5 dBFS: feeds the watchdog
  EXPECT_EQ(session->GetMainVolume(), 100);
  size_t before = 0;
  {
    // Volume changes up to here are counted so that an earlier 100 can't pass for the one the bark
    // must send.
    std::lock_guard<std::mutex> lock(mutex);
    before = volumes.size();
  }
  // 4900 ms after the feed nothing may happen, and at 5100 ms the bark must have come, which pins
  // the timeout to about five seconds.
  clock.Advance(std::chrono::milliseconds(4900));
  EXPECT_EQ(log.Count("audioRx watch dog on bark"), 0);
  clock.Advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(log.WaitFor("audioRx watch dog on bark"));
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return volumes.size() > before && volumes.back() == 100;
  }));
  // The interpretation decoder is still there and would pull the main volume to 20, yet the volume
  // set by hand takes precedence. After the reset below, the 20 is back.
  session->SetAudioStreamVolume(marl::audio::AudioStreamDefault, 60);
  session->HandleAudioStreamVolume(false);
  EXPECT_EQ(session->GetMainVolume(), 60) << "an explicit main volume wins";
  session->ResetAudioStreamVolume(static_cast<marl::audio::AudioStreamType>(2));
  session->HandleAudioStreamVolume(false);
  EXPECT_EQ(session->GetMainVolume(), 20);
}

// The incentive user's jitter buffer is reported once a second, under the
// local user id, and only for a main-channel decoder of that user.
TEST_F(SfuTest, TheIncentiveUsersJitterBufferIsReportedOnceASecond) {
  marl::base::threading::FakeClock clock;
  Start();
  std::atomic<int> reports{0};
  std::atomic<int> reportedAs{0};
  auto c = session->onUpdateJitterBufferInfo.Connect([&](int userId, const marl::audio::JitterBufferInfo&) {
    // The user id is stored before the counter goes up, so a test that has seen the new count also
    // sees the id belonging to it.
    reportedAs = userId;
    ++reports;
  });
  ASSERT_TRUE(Handle(5, 0, 1, 1000, 50));
  ASSERT_TRUE(Handle(9, 12, 1, 1000, 90));
  // The timer's runs so far find no incentive user.
  clock.Advance(std::chrono::seconds(1));
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(reports.load(), 0);
  // User 9 has a decoder, but on channel 12. A full timer period passes without a report, so
  // having a decoder is not sufficient.
  session->SetIncentiveId(9);  // only on an interpretation channel: nothing
  clock.Advance(std::chrono::seconds(1));
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(reports.load(), 0);
  session->SetIncentiveId(5);
  // 999 ms is one short of the next run and the single millisecond after it completes the second,
  // so the report is tied to the timer and not to SetIncentiveId.
  clock.Advance(std::chrono::milliseconds(999));
  EXPECT_EQ(reports.load(), 0) << "no run is due";
  clock.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(WaitUntil([&] { return reports.load() == 1; }));
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(WaitUntil([&] { return reports.load() == 2; }));
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(reports.load(), 2);
  EXPECT_EQ(reportedAs.load(), 42);
}

TEST_F(SfuTest, SendChannelsAndSubscriptions) {
  // The profile value has to be in place before Start, because the main stream's type and SSRC are
  // checked right after it.
  marl::base::profile::ProfileSet("audio.independent.main_share", true);
  Start();
  EXPECT_EQ(session->Senders().begin()->first, 1) << "independent: the main stream is type 1";
  EXPECT_NE(session->Senders().begin()->second->GetSsrcId(), 42);
  session->SetAudioSendChannel(marl::audio::CodecStreamMain, 12);
  EXPECT_EQ(session->GetAudioSendChannel(marl::audio::CodecStreamMain), 12);
  session->UpdateSubscribeRequest(2, false);
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  auto senders = session->Senders();
  ASSERT_EQ(senders.count(2), 1u) << "a type-2 stream for channel 2";
  EXPECT_NE(senders[2]->GetSsrcId(), 42);
  EXPECT_EQ(senders[2]->GetChannelId(), 2);
  // Repeating the subscription must reuse the type-2 stream, which is why the count below stays at
  // three.
  session->UpdateSubscribeRequest(2, false);
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(session->Senders().size(), 3u) << "one per channel (types 0, 1, 2)";
  session->SetAudioSendChannel(marl::audio::CodecStreamMain, 0);
  EXPECT_EQ(session->GetAudioSendChannel(marl::audio::CodecStreamMain), 0);
  EXPECT_EQ(session->GetAudioSendChannel(static_cast<marl::audio::CodecStreamType>(5)), -1);
  // -2 is a value no expectation here uses, so it can't be mistaken for a delivered channel or
  // level.
  std::atomic<int> levelSeen{-2};
  std::atomic<int> channelSeen{-2};
  auto c = session->onDataToSend.Connect(
      [&](const std::vector<uint8_t>&, marl::audio::NetStreamType, const marl::audio::AudioRtpExtendInfo& info) {
        channelSeen = info.channelId;
        levelSeen = info.signalLevel;
      });
  marl::audio::SfuChannelStatistic statistic;
  // A send round trip of 100 is rated 3, and the session keeps that rating: the packet fired below
  // carries the same 3 as its signal level.
  statistic.sendRtt = 100;
  const auto result = session->GetAudioStatisticResult(statistic);
  EXPECT_TRUE(result.valid);
  EXPECT_EQ(result.statisticsValue, 3);
  auto fake = fakes.Last();
  ASSERT_TRUE(fake->FireSendData(std::vector<uint8_t>(20, 0x80), static_cast<uint32_t>(senders[2]->GetSsrcId())));
  EXPECT_TRUE(WaitUntil([&] { return channelSeen.load() == 2; }));
  EXPECT_EQ(levelSeen.load(), 3) << "the signal level rides with every packet";
}

// Main and share not independent: the main stream sends with the local user
// id, so the subscribed share stream draws an SSRC of its own and each
// stream's packets go up with their channel.
TEST_F(SfuTest, ASubscribedShareStreamBesideTheMainOneHasItsOwnSsrc) {
  Start();
  session->UpdateSubscribeRequest(2, false);
  ASSERT_TRUE(WaitUntil([&] { return session->Senders().count(2) == 1; }));
  auto senders = session->Senders();
  ASSERT_EQ(senders.count(0), 1u);
  EXPECT_EQ(senders[0]->GetSsrcId(), 42) << "the main stream keeps the local user id";
  const int shareSsrc = senders[2]->GetSsrcId();
  EXPECT_NE(shareSsrc, 42);
  EXPECT_GE(shareSsrc, 1);
  std::mutex mutex;
  std::vector<std::pair<uint32_t, int>> seen;
  auto c = session->onDataToSend.Connect(
      [&](const std::vector<uint8_t>& bytes, marl::audio::NetStreamType, const marl::audio::AudioRtpExtendInfo& info) {
        std::lock_guard<std::mutex> lock(mutex);
        // The first byte serves as a mark for the stream, 0x80 for main and 0x81 for share, so
        // each packet can be matched with the channel it went up with.
        seen.emplace_back(bytes.at(0), info.channelId);
      });
  auto fake = fakes.Last();
  ASSERT_TRUE(fake->FireSendData(std::vector<uint8_t>(20, 0x80), 42u));
  ASSERT_TRUE(fake->FireSendData(std::vector<uint8_t>(20, 0x81), static_cast<uint32_t>(shareSsrc)));
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size() == 2;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  // Sorting by the mark makes the comparison independent of the order in which the two packets
  // were delivered.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, int>>{{0x80, 0}, {0x81, 2}}));
}

TEST_F(SfuTest, PacketsReachDecodersThroughTheReceiveThread) {
  Start();
  session->AddFilterUser(13);
  struct User {
    int id, channel;
    bool voice;
  };
  // Users 5, 9 and 11 should get decoders, one each on channels 0, 12 and 2. User 7 never has the
  // voice flag and user 13 is filtered despite having it.
  const User users[] = {{5, 0, true}, {7, 0, false}, {9, 12, true}, {11, 2, true}, {13, 0, true}};
  for (int round = 0; round < 3; ++round) {
    for (const auto& user : users) {
      marl::audio::AudioRtpExtendInfo info;
      info.userId = user.id;
      info.channelId = user.channel;
      info.ssrc = user.id * 100;
      info.signalLevel = 2;
      session->RecvAudioNetData(8, LevelPacket(user.id * 100, user.voice, 10, round), marl::audio::NetStreamType::Rtp,
                                info);
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return session->Decoders().size() == 3; }));
  EXPECT_TRUE(session->IsRxUser(5));
  EXPECT_TRUE(session->IsRxUser(9));
  EXPECT_TRUE(session->IsRxUser(11));
  EXPECT_FALSE(session->IsRxUser(7)) << "voice clear: no decoder";
  EXPECT_FALSE(session->IsRxUser(13)) << "filtered";
  auto fake = fakes.Last();
  // Three rounds for three accepted users make 9 packets, so the packet that creates a decoder
  // must reach it as well and not be lost.
  EXPECT_TRUE(WaitUntil([&] { return fake->CountOf("InputRtp") == 9; }));
  // Ten thousand different user ids arrive faster than they need to be handled. Neither the table
  // of remote levels nor the receive queue may grow past its limit.
  for (int user = 0; user < 10000; ++user) {
    marl::audio::AudioRtpExtendInfo info;
    info.userId = 100000 + user;
    info.signalLevel = 1;
    session->RecvAudioNetData(8, {0x80}, marl::audio::NetStreamType::Rtp, info);
  }
  EXPECT_LE(session->GetAudioRemoteSignalLevel().size(), SfuSession::kMaxRemoteLevels);
  EXPECT_LE(session->GetQueue()->Size(), kReceiveQueueCapacity);
}

// StopSession runs on the very executor the receive thread is waiting for. If it simply joined
// that thread, both would wait forever, and the two-second limit below turns that into a failure.
TEST_F(SfuTest, StopFromTheLogicExecutorWhileTheThreadWaitsForADecoderTask) {
  Start();
  beamora::testing::LogCapture log;
  std::atomic<bool> stopped{false};
  Fiber::Async(
      [&] {
        marl::audio::AudioRtpExtendInfo info;
        info.userId = 5;
        info.ssrc = 500;
        session->RecvAudioNetData(8, LevelPacket(500, true, 10), marl::audio::NetStreamType::Rtp, info);
        // The receive thread now posts "audio.createDecoder" behind this task.
        WaitUntil([&] { return log.Count("SfuSession recv audio data count [0]") == 1; });
        session->StopSession();
        stopped = true;
      },
      Fiber::GetLogicExecutor(), "test.stop");
  EXPECT_TRUE(WaitUntil([&] { return stopped.load(); }, std::chrono::milliseconds(2000)));
  EXPECT_FALSE(session->started.load());
}

TEST_F(SfuTest, StopFromTheLogicExecutorWhileABarkWaitsForIt) {
  marl::base::threading::FakeClock clock;
  Start();
  ASSERT_TRUE(Handle(9, 12, 1, 110, 90));  // feeds the watchdog
  beamora::testing::LogCapture log;
  std::atomic<bool> stopped{false};
  std::atomic<bool> running{false};
  Fiber::Async(
      [&] {
        running = true;
        // The bark now waits for this executor.
        WaitUntil([&] { return log.Count("audioRx watch dog on bark") == 1; });
        session->StopSession();
        stopped = true;
      },
      Fiber::GetLogicExecutor(), "test.stop");
  // The clock may only move once the task occupies the logic executor. Otherwise the bark could be
  // served before the stop and the collision would not occur.
  ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
  clock.Advance(std::chrono::seconds(6));
  EXPECT_TRUE(WaitUntil([&] { return stopped.load(); }, std::chrono::milliseconds(2000)));
  // A bark task may still be queued behind the stop. It has to run out, without harm, while the
  // clock and the log capture still exist.
  beamora::testing::Drain(Fiber::GetLogicExecutor());
}

TEST_F(SfuTest, SendOnlySessionRunsNoReceiveThreadAndStopsInItsDestructor) {
  Start(marl::audio::MediaDirection::SendOnly);
  EXPECT_EQ(session->GetQueue(), nullptr);
  // The queue depends on the direction given at construction, and a later change to SendRecv
  // doesn't add one.
  session->UpdateDirection(marl::audio::MediaDirection::SendRecv);
  EXPECT_EQ(session->GetQueue(), nullptr);
  ASSERT_TRUE(manager->GetEngine(8));
  // Start's returned pointer was discarded, so the fixture holds the last reference and this runs
  // the destructor. The engine with id 8 leaving the manager shows that it stopped the session.
  session.reset();
  EXPECT_EQ(manager->GetEngine(8), nullptr);
}

}  // namespace
