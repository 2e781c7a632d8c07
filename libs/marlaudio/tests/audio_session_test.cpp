/*
 * Tests the audio sessions of a talk against fake engines: their start, stop and failure paths,
 * the packets they move and the frames they let through. Sent packets go from the fake engine
 * through a send queue to the slots of onDataToSend; received ones go from RecvAudioNetData
 * through a receive queue into the engine. The two queues are served by net threads, so tests wait
 * for results and guard shared records. A start creates the engine and these threads, and a stop
 * must take both away, which many tests check against a thread count taken in SetUp.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/process_usage.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/zrtc_audio_fake.h"
#include "marl/audio/dpx_session.h"
#include "marl/audio/global_session.h"
#include "marl/audio/p2p_session.h"
#include "marl/audio/pair_session.h"
#include "marl/audio/pstn_session.h"
#include "marl/audio/rtsp_session_manager.h"
#include "marl/audio/sfu_session.h"
#include "marl/audio/ssrc_generator.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager_impl.h"
#include "marl/entry2/entry2.h"
#include "opus_codec.h"
#include "session_fixture.h"

namespace {

using beamora::testing::FakeAudioEngine;
using beamora::testing::WaitUntil;
using marl::base::exception::MarlException;
using marl::base::threading::Fiber;
using namespace marl::business::talk::media::audio;
using marl::business::talk::media::audio_engine::AudioEngineManagerImpl;

// The code and text a call throws; {0, ""} when it does not.
std::pair<int, std::string> Failure(const std::function<void()>& call) {
  // Catches MarlException alone; an exception of another type passes through to the test, which
  // gtest then reports as a failure.
  try {
    call();
  } catch (const MarlException& error) {
    return {error.Code(), error.what()};
  }
  return {0, ""};
}

// Adds to the engine fixture a baseline of net threads and a ready-made stream description.
class SessionTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Taken after the fixture's own set-up, so threads that exist without a session are part of
    // the baseline and later differences belong to sessions.
    baseThreads = NetThreads();
  }
  // Describes a stream with the same Opus codec on both sides; the direction is both ways unless
  // the caller names another.
  static marl::audio::AudioStreamInfo Info(marl::audio::MediaDirection direction = marl::audio::MediaDirection::SendRecv) {
    marl::audio::AudioStreamInfo info;
    info.localCodec = OpusTalkCodec();
    info.remoteCodec = OpusTalkCodec();
    info.stream.mediaDirection = direction;
    return info;
  }

  int baseThreads = 0;
};

// Ssrcs are drawn from 1 to 2147483646, so neither 0 nor the largest int can come up.
TEST(SsrcTest, DrawsStayInRangeAndLeaveRandAlone) {
  for (int i = 0; i < 100000; ++i) {
    const int value = SsrcGenerator::Next();
    ASSERT_GE(value, 1);
    ASSERT_LE(value, 2147483646);
  }
  // Seeds the C generator, takes its first number, then seeds it alike and draws an ssrc in
  // between. Had Next() used rand() or srand(), the following number would differ.
  srand(7);
  const int expected = rand();
  srand(7);
  SsrcGenerator::Next();
  EXPECT_EQ(rand(), expected) << "the C generator is neither seeded nor drawn";
}

TEST_F(SessionTest, SessionsMadeBackToBackGetDifferentSsrcs) {
  auto a = std::make_shared<P2PSession>(1, factory, 1);
  auto b = std::make_shared<P2PSession>(2, factory, 1);
  a->UpdateAudioStreamInfo(Info());
  b->UpdateAudioStreamInfo(Info());
  EXPECT_NE(a->GetLocalSsrc(), b->GetLocalSsrc());
  // 0 lies outside the generator's range, so it would mean that no ssrc was drawn.
  EXPECT_NE(a->GetLocalSsrc(), 0);
}

// A poor round trip lowers the level at once, but recovery climbs one step at a time and needs
// time to pass. The fake clock lets the test cross these waits without sleeping.
TEST_F(SessionTest, SignalLevelFollowsTheRoundTripOnTheFrameworkClock) {
  marl::base::threading::FakeClock clock;
  auto fresh = std::make_shared<P2PSession>(1, factory, 1);
  // A session without a bad past starts at the top: 200 gives 3 on the first call.
  EXPECT_EQ(fresh->CalculateSignalLevel(1, 200), 3);
  auto session = std::make_shared<P2PSession>(2, factory, 1);
  EXPECT_EQ(session->CalculateSignalLevel(2, 1500), 1);
  EXPECT_EQ(session->CalculateSignalLevel(2, 200), 1) << "just recovered";
  EXPECT_EQ(session->CalculateSignalLevel(2, 200), 1);
  clock.Advance(std::chrono::milliseconds(1500));
  // The same round trip of 200 now gives 2 after 1500 ms on the clock, and 3 after another 1500
  // ms.
  EXPECT_EQ(session->CalculateSignalLevel(2, 200), 2);
  clock.Advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(session->CalculateSignalLevel(2, 200), 3);
  auto pstn = std::make_shared<PstnSession>(3, factory, 1);
  // This kind does not derive a level from the round trip and answers -1.
  EXPECT_EQ(pstn->CalculateSignalLevel(3, 200), -1);
}

// Calls the same operations on one unstarted session of each kind and compares the error each
// gives. The order of the sessions here fixes the column order of the table and the indices used
// further down.
TEST_F(SessionTest, RefusalsAndDefaultsByKind) {
  std::vector<std::shared_ptr<Session>> sessions = {
      std::make_shared<SfuSession>(1, factory, 1, marl::audio::MediaDirection::SendRecv),
      std::make_shared<P2PSession>(2, factory, 1), std::make_shared<PstnSession>(3, factory, 1),
      std::make_shared<DpxSession>(4, factory, 1)};
  using Call = std::function<void(Session&)>;
  // What Failure() returns when nothing is thrown.
  const std::pair<int, std::string> ok{0, ""};
  const std::pair<int, std::string> invalid{900599, "Invalid interface"};
  // One operation with the expected outcome for each of the four kinds.
  struct Row {
    const char* slot;
    Call call;
    std::pair<int, std::string> sfu, p2p, pstn, dpx;
  };
  // The rows run in order on the same four objects, so a setter's effect is still there for the
  // rows after it. A new row should not depend on fresh sessions.
  const std::vector<Row> rows = {
      {"GetSpeakerIds", [](Session& s) { s.GetSpeakerIds(); }, ok, invalid, invalid, invalid},
      {"GetIncentiveId", [](Session& s) { s.GetIncentiveId(); }, ok, invalid, invalid, invalid},
      {"SetIncentiveId", [](Session& s) { s.SetIncentiveId(5); }, ok, ok, invalid, ok},
      {"SetSpeakerIds", [](Session& s) { s.SetSpeakerIds({1}); }, ok, ok, invalid, ok},
      {"GetRecvReport", [](Session& s) { s.GetRecvReport(); }, ok,
       {902006, "tvs session get recv report not support."}, invalid,
       {902006, "dpx session get recv report not support."}},
      {"GetSendReport", [](Session& s) { s.GetSendReport(); }, ok,
       {902006, "tvs session get send report not support."}, invalid,
       {902006, "dpx session get send report not support."}},
      {"UpdateCodecInfo", [](Session& s) { s.UpdateCodecInfo({}, marl::audio::CodecTypeDefault); }, ok, ok, invalid,
       ok},
      {"CreateEncoder-PSTN", [](Session& s) {
         // Calls CreateEncoder for this one kind; for the others the row does nothing, so their
         // "ok" says nothing about their encoders.
         if (s.GetSessionType() == marl::audio::Pstn) s.CreateEncoder(marl::audio::CodecStreamMain, 0);
       }, ok, ok, invalid, ok},
      {"GetAudioSendChannel", [](Session& s) { s.GetAudioSendChannel(marl::audio::CodecStreamMain); }, ok, ok, invalid,
       ok},
      {"IsInterpretationUser", [](Session& s) { s.IsInterpretationUser(1); }, ok, ok, invalid, ok},
      {"StopSession", [](Session& s) { s.StopSession(); }, ok,
       {9028016, "audio session can't stop before start"}, {9028016, "audio session can't stop before start"},
       {9028016, "audio session can't stop before start"}},
  };
  for (const auto& row : rows) {
    // Lines the expectations up with the sessions vector, so one index serves both.
    const std::pair<int, std::string> expected[] = {row.sfu, row.p2p, row.pstn, row.dpx};
    for (size_t i = 0; i < sessions.size(); ++i) {
      EXPECT_EQ(Failure([&] { row.call(*sessions[i]); }), expected[i]) << row.slot << " kind " << i;
    }
  }
  for (auto& session : sessions) {
    // Defaults that answer a value; engine forwards before a start do nothing.
    const auto stats = session->GetSessionType() == marl::audio::Sfu ? session->GetStats()
                                                                        : Session::AudioEngine::DefaultStats();
    EXPECT_FALSE(stats.send.valid);
    EXPECT_EQ(stats.send.codec, -1);
    EXPECT_EQ(stats.receive.codec, -1);
    EXPECT_EQ(session->Reserved36(), 0);
    EXPECT_TRUE(session->GetAudioRemoteSignalLevel().empty());
    // No engine exists yet, so these calls must return without touching one.
    session->SetMicVolume(50);
    session->EnableAec(1);
    std::vector<marl::audio::AudioFrameData> frames;
    session->GetPlayoutData(2, 48000, frames);
    EXPECT_TRUE(frames.empty());
  }
  // Index 2 is the PstnSession and index 1 the P2PSession; for an unknown ssrc they give different
  // answers, 0 and -1.
  EXPECT_EQ(sessions[2]->GetUserIdBySsrc(5), 0);
  EXPECT_EQ(sessions[1]->GetUserIdBySsrc(5), -1);
  // A null factory is refused by the constructor, so no half-made session can be started later.
  EXPECT_EQ(Failure([&] { std::make_shared<DpxSession>(1, nullptr, 1); }),
            (std::pair<int, std::string>{900400, "audio codec factory is nullptr"}));
  EXPECT_EQ(Failure([&] { std::make_shared<SfuSession>(1, nullptr, 1, marl::audio::MediaDirection::SendRecv); }),
            (std::pair<int, std::string>{900400, "Vexo factory is nullptr"}));
}

// The pairs sit on both sides of each limit. For codec 0 the level falls at a loss of 40, 45 and
// 50; for codecs 9 and -1 it falls at 5, 10 and 15. A loss of 42 is therefore level 3 for codecs 0
// and 1 but level 1 for codec 9.
TEST(PstnLevelTest, LossBoundariesByCodec) {
  struct Row {
    int codec, loss, level;
  };
  const Row rows[] = {{0, 39, 4}, {0, 40, 3}, {0, 44, 3}, {0, 45, 2}, {0, 49, 2}, {0, 50, 1},
                      {1, 42, 3}, {9, 4, 4},  {9, 5, 3},  {9, 9, 3},  {9, 10, 2}, {9, 14, 2},
                      {9, 15, 1}, {9, 42, 1}, {-1, 0, 4}, {-1, 5, 3}, {-1, 15, 1}};
  for (const auto& row : rows) {
    EXPECT_EQ(PstnSession::LossLevel(row.codec, row.loss), row.level) << row.codec << "/" << row.loss;
  }
}

// Follows one session through its whole life: start, a packet of each type in both directions,
// stop, and the refusal of a second start and a second stop.
TEST_F(SessionTest, PodSessionCarriesPacketsBothWaysAndStopsClean) {
  auto session = std::make_shared<DpxSession>(4, factory, 0);
  session->UpdateAudioStreamInfo(Info());
  const int local = static_cast<int>(session->GetLocalId());
  // The slot below runs on the session's sending thread while the test polls the list.
  std::mutex mutex;
  std::vector<std::pair<marl::audio::NetStreamType, int>> sent;
  auto c = session->onDataToSend.Connect(
      [&](const std::vector<uint8_t>& bytes, marl::audio::NetStreamType type, const marl::audio::AudioRtpExtendInfo& info) {
        std::lock_guard<std::mutex> lock(mutex);
        sent.emplace_back(type, info.channelId);
        EXPECT_EQ(bytes.size(), 20u);
        EXPECT_EQ(info.userId, 0);
      });
  session->StartSession();
  // A refused second start must leave the running session as it is; the packets that follow depend
  // on it.
  EXPECT_EQ(Failure([&] { session->StartSession(); }),
            (std::pair<int, std::string>{902801, "audio session can't restart"}));
  EXPECT_EQ(session->GetEngineType(), 1);
  auto fake = fakes.Last();
  ASSERT_TRUE(fake);
  const std::vector<uint8_t> packet(20, 0x80);
  // The session's local id serves as the ssrc of the outgoing stream, and the fake uses it to find
  // the sender.
  ASSERT_TRUE(fake->FireSendData(packet, static_cast<uint32_t>(local)));
  ASSERT_TRUE(fake->FireSendSignal(packet, static_cast<uint32_t>(local)));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return sent.size() == 2;
  }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    // RTP comes before RTCP because both pass through the sender in the order in which they were
    // fired; both carry channel 1.
    EXPECT_EQ(sent[0], (std::pair<marl::audio::NetStreamType, int>{marl::audio::NetStreamType::Rtp, 1}));
    EXPECT_EQ(sent[1], (std::pair<marl::audio::NetStreamType, int>{marl::audio::NetStreamType::Rtcp, 1}));
  }
  session->RecvAudioNetData(4, packet, marl::audio::NetStreamType::Rtp, {});
  session->RecvAudioNetData(4, packet, marl::audio::NetStreamType::Rtcp, {});
  // RecvAudioNetData merely queues the packet, so the engine input is awaited and not read at
  // once.
  ASSERT_TRUE(WaitUntil([&] { return fake->CountOf("InputRtp") == 1 && fake->CountOf("InputRtcp") == 1; }));
  EXPECT_EQ(fake->CallsNamed("InputRtp")[0].args[0], local) << "the receiver is configured with the local ssrc";
  EXPECT_EQ(session->GetUserIdBySsrc(local), local);
  // A started session owns two net threads, one for sending and one for receiving.
  EXPECT_TRUE(NetThreadsReach(baseThreads + 2));
  session->StopSession();
  // The stop has to undo everything the start made: threads back to the baseline, no engine under
  // the talk id, and the engine object destroyed.
  EXPECT_TRUE(NetThreadsReach(baseThreads));
  EXPECT_EQ(manager->GetEngine(4), nullptr);
  EXPECT_TRUE(fake->Destroyed());
  EXPECT_EQ(Failure([&] { session->StopSession(); }).first, 9028016);
}

// Makes the creation of engines fail and checks that a refused start rolls back completely, so the
// session is not left marked as started or holding a thread.
TEST_F(SessionTest, FailedStartsLeaveNoEngineNoThread) {
  fakes.FailCreate(true);
  for (std::shared_ptr<Session> session :
       {std::static_pointer_cast<Session>(std::make_shared<DpxSession>(4, factory, 1)),
        std::static_pointer_cast<Session>(std::make_shared<P2PSession>(5, factory, 1)),
        std::static_pointer_cast<Session>(std::make_shared<PstnSession>(6, factory, 1))}) {
    EXPECT_EQ(Failure([&] { session->StartSession(); }),
              (std::pair<int, std::string>{902827, "audio engine create failed"}));
    // With the flag left set, a later start would be refused as a restart.
    EXPECT_FALSE(session->started.load());
    EXPECT_EQ(manager->GetEngine(session->GetTalkId()), nullptr);
    EXPECT_EQ(session->GetEngine(), nullptr);
    EXPECT_TRUE(NetThreadsReach(baseThreads));
  }
}

// The second half leaves out StopSession() on purpose: releasing the last reference must do the
// same work as a stop.
TEST_F(SessionTest, PeerToPeerSessionStartsStopsAndStopsInItsDestructor) {
  auto session = std::make_shared<P2PSession>(7, factory, 0);
  session->UpdateAudioStreamInfo(Info());
  std::atomic<int> rtp{0};
  auto c = session->onDataToSend.Connect(
      [&](const std::vector<uint8_t>&, marl::audio::NetStreamType type, const marl::audio::AudioRtpExtendInfo&) {
        if (type == marl::audio::NetStreamType::Rtp) ++rtp;
      });
  session->StartSession();
  auto fake = fakes.Last();
  ASSERT_TRUE(fake);
  const std::vector<uint8_t> packet(20, 0x80);
  fake->FireSendData(packet, static_cast<uint32_t>(session->GetLocalSsrc()));
  // The signal arrives from the sending thread, hence the atomic counter and the wait.
  EXPECT_TRUE(WaitUntil([&] { return rtp.load() == 1; }));
  session->RecvAudioNetData(7, packet, marl::audio::NetStreamType::Rtp, {});
  EXPECT_TRUE(WaitUntil([&] { return fake->CountOf("InputRtp") == 1; }));
  EXPECT_TRUE(session->IsRxUser(session->GetLocalSsrc()));
  const auto stats = session->GetStats();
  EXPECT_TRUE(stats.send.valid);
  EXPECT_TRUE(stats.receive.valid);
  // Nothing else may own the session here. If a thread or slot kept it alive, the destructor would
  // not run and the threads would stay.
  session.reset();  // still started
  EXPECT_TRUE(NetThreadsReach(baseThreads));
  EXPECT_EQ(manager->GetEngine(7), nullptr);
}

// Runs each row on a new session and watches the engine to learn which frames got through.
// Direction, the two framing flags and the session's kind decide together.
TEST_F(SessionTest, FrameGatesByKindDirectionAndFlags) {
  // (kind, direction, mic flag, spk flag) → which of mic, spk, share, playout reach the engine.
  struct Row {
    int kind;
    marl::audio::MediaDirection direction;
    bool micFlag, spkFlag;
    bool mic, spk, share, playout;
  };
  using D = marl::audio::MediaDirection;
  // Examples of how the parts combine: kind 1 with SendOnly blocks everything until the flags are
  // set, which open mic, spk and playout but not share. Kind 4 lets the microphone through on
  // SendOnly without a flag. Inactive blocks kind 1 even with both flags.
  const Row rows[] = {
      {1, D::SendRecv, false, false, true, true, true, true},
      {1, D::SendOnly, false, false, false, false, false, false},
      {1, D::RecvOnly, false, false, false, false, false, true},
      {1, D::SendOnly, true, true, true, true, false, true},
      {1, D::Inactive, true, true, false, false, false, false},
      {4, D::SendOnly, false, false, true, false, false, false},
      {4, D::RecvOnly, false, true, false, true, false, true},
      {2, D::SendRecv, false, false, true, true, true, true},
  };
  // A new talk id for each row gives it an engine of its own, so nothing carries over from the row
  // before.
  int talk = 20;
  for (const auto& row : rows) {
    std::shared_ptr<Session> session;
    // The kinds are plain numbers: 1, 2 and 4. A row with another number would leave the session
    // null and crash at the start.
    if (row.kind == 1) session = std::make_shared<P2PSession>(talk, factory, 1);
    if (row.kind == 2) session = std::make_shared<PstnSession>(talk, factory, 1);
    if (row.kind == 4) session = std::make_shared<DpxSession>(talk, factory, 1);
    session->StartSession();
    session->UpdateDirection(row.direction);
    session->EnableMarlMicFraming(row.micFlag);
    session->EnableMarlSpkFraming(row.spkFlag);
    auto fake = fakes.Last();
    const std::vector<int16_t> samples(960, 1);
    // The three Put calls end in the same PushFrame count, so each check starts from the frames
    // already let through. With mic and spk accepted, share has passed once the count is above
    // before + 2.
    const size_t before = fake->CountOf("PushFrame");
    session->PutMicFrame(1, 48000, samples.data(), 960);
    const bool mic = fake->CountOf("PushFrame") > before;
    session->PutSpkFrame(1, 48000, samples.data(), 960);
    const bool spk = fake->CountOf("PushFrame") > before + (mic ? 1 : 0);
    session->PutShareFrame(1, 48000, samples.data(), 960);
    const bool share = fake->CountOf("PushFrame") > before + (mic ? 1 : 0) + (spk ? 1 : 0);
    std::vector<marl::audio::AudioFrameData> frames;
    session->GetPlayoutData(2, 48000, frames);
    const bool playout = !frames.empty();
    if (playout) {
      // 48000 / 100 = 480 samples for each channel, times 2 channels, is 960.
      EXPECT_EQ(frames[0].data.size(), 960u) << "10 ms of 48 kHz stereo";
    }
    EXPECT_EQ(mic, row.mic) << "kind " << row.kind << " direction " << static_cast<int>(row.direction);
    EXPECT_EQ(spk, row.spk) << "kind " << row.kind << " direction " << static_cast<int>(row.direction);
    EXPECT_EQ(share, row.share) << "kind " << row.kind << " direction " << static_cast<int>(row.direction);
    EXPECT_EQ(playout, row.playout) << "kind " << row.kind << " direction " << static_cast<int>(row.direction);
    // Malformed frames never reach the engine.
    const size_t now = fake->CountOf("PushFrame");
    // Opens the direction again, so that a refusal below comes from the frame's own shape and not
    // from the direction.
    session->UpdateDirection(D::SendRecv);
    session->PutMicFrame(1, 48000, samples.data(), 100);   // short of 10 ms
    session->PutMicFrame(9, 48000, samples.data(), 960);   // 9 channels
    session->PutMicFrame(1, 96000, samples.data(), 960);   // rate out of range
    EXPECT_EQ(fake->CountOf("PushFrame"), now);
    session->StopSession();
    ++talk;
  }
}

// The global session works with the engine stored under talk 0 and passes on signals of the engine
// manager. The test covers a repeated Init() and a change of engine type.
TEST_F(SessionTest, GlobalSessionRelaysOncePerSignalAndDropsTalkZeroSpeakers) {
  auto global = std::make_shared<GlobalSession>(manager);
  global->Init();
  // The second call must not connect the relays again, or each signal would arrive twice.
  global->Init();
  auto engine = global->GetEngine();
  ASSERT_TRUE(engine);
  EXPECT_EQ(manager->GetEngine(0), engine);
  std::atomic<int> agc{0};
  // No lock is needed: the manager's signals are emitted here and their effect is read on the next
  // lines of the same thread.
  std::vector<int> speakerTalks;
  auto c1 = global->onAgcDB.Connect([&](int, int) { ++agc; });
  auto c2 = global->onSpeakerIds.Connect([&](int talk, const std::vector<int>&) { speakerTalks.push_back(talk); });
  manager->onAgcDB(3, -10);
  // Talk 0 is the global engine's own key, so its speakers are not passed on; those of talk 5 are.
  manager->onSpeakerIds(0, std::vector<int>{1});
  manager->onSpeakerIds(5, std::vector<int>{1});
  EXPECT_EQ(agc.load(), 1) << "one relay per signal after two inits";
  EXPECT_EQ(speakerTalks, (std::vector<int>{5}));
  global->ResetAudioEngine(global->GetEngineType());
  EXPECT_EQ(global->GetEngine(), engine) << "the same type keeps the engine";
  // Picks whichever type differs from the current one. The old engine is then released and no new
  // one is made at once.
  global->ResetAudioEngine(global->GetEngineType() == 1 ? 0 : 1);
  EXPECT_EQ(global->GetEngine(), nullptr);
  EXPECT_EQ(manager->GetEngine(0), nullptr);
  EXPECT_EQ(global->VexoDump(), "");
  std::vector<marl::audio::AudioFrameData> frames;
  // Without an engine the output list must stay untouched, so a caller sees empty playout and no
  // error.
  global->GetPlayoutData(2, 48000, frames);
  EXPECT_TRUE(frames.empty());
}

// Runs RTSP streams next to a normal talk with the same id, 3. The streams need engine keys that
// cannot meet a talk id, and stopping them must leave the talk running.
TEST_F(SessionTest, RtspStreamsUseTheirOwnEngineKeysAndStopClean) {
  auto talk = std::make_shared<P2PSession>(3, factory, 1);
  talk->StartSession();
  auto talkEngine = manager->GetEngine(3);
  ASSERT_TRUE(talkEngine);
  // The talk alone accounts for two net threads; whatever the streams add is measured from here.
  const int threadsWithTalk = baseThreads + 2;
  EXPECT_TRUE(NetThreadsReach(threadsWithTalk));
  auto rtsp = std::make_shared<RtspSessionManager>(factory);
  marl::audio::AudioCodec codec;
  codec.name = "L16";
  codec.sampleRate = 16000;
  rtsp->SetRtspAudioCodecInfo(3, codec);
  // 160 samples at 16000 Hz are 10 ms of mono sound.
  marl::audio::AudioFrameData frame{1, 16000, std::vector<int16_t>(160, 5)};
  rtsp->PushData(3, 0, marl::audio::RtspStreamLocalMic, frame);  // no session of talk 3 yet: not posted
  rtsp->UpdateSubList(3, {5, 0}, {});
  rtsp->UpdateSubList(3, {5}, {5});  // unsubscribed first, then again: one session
  // The answer is sorted and holds no duplicate, although user 5 was subscribed twice and named as
  // 5 before 0.
  EXPECT_EQ(rtsp->GetRtspSubList(), (std::map<int, std::vector<int>>{{3, {0, 5}}}));
  auto keys = rtsp->EngineKeys();
  ASSERT_EQ(keys.size(), 2u);
  // The keys lie at or below kFirstEngineKey, which sets them apart from the talk ids.
  for (int key : keys) EXPECT_LE(key, RtspSessionManager::kFirstEngineKey);
  marl::audio::AudioRtpExtendInfo info;
  info.userId = 5;
  info.ssrc = 3;  // a room ssrc equal to the talk id never names an engine
  rtsp->PushRtpData(3, std::vector<uint8_t>(20, 0x80), marl::audio::NetStreamType::Rtp, info, marl::audio::Sfu);
  info.userId = 77;  // not subscribed: dropped
  rtsp->PushRtpData(3, std::vector<uint8_t>(20, 0x80), marl::audio::NetStreamType::Rtp, info, marl::audio::Sfu);
  // Two engines from the subscriptions plus one for the first packet of user 5. The packet of user
  // 77 added none.
  EXPECT_EQ(rtsp->EngineKeys().size(), 3u) << "user 5's first packet made a receive engine";
  EXPECT_EQ(manager->GetEngine(3), talkEngine);
  rtsp->StartAllRtpStreamMix(3, true);
  rtsp->StartAllRtpStreamMix(3, false);  // kept: the first
  // The mix of all streams is listed as -1 behind the single users. The second request changed
  // nothing, so -1 appears once.
  EXPECT_EQ(rtsp->GetRtspSubList()[3], (std::vector<int>{0, 5, -1}));
  EXPECT_TRUE(NetThreadsReach(threadsWithTalk + 3));
  rtsp->Stop();
  EXPECT_TRUE(rtsp->EngineKeys().empty());
  // These keys were read before the receive engine and the mix came up; the empty EngineKeys()
  // above covers the ones made later.
  for (int key : keys) EXPECT_EQ(manager->GetEngine(key), nullptr);
  EXPECT_EQ(manager->GetEngine(3), talkEngine) << "the talk keeps its engine";
  EXPECT_TRUE(NetThreadsReach(threadsWithTalk));
  EXPECT_EQ(rtsp->GetRtspAudioCodecInfo(3).name, "L16") << "settings kept";
  // Nothing was set for talk 4, so it answers the default codec with one channel.
  EXPECT_EQ(rtsp->GetRtspAudioCodecInfo(4).channel, 1);
  talk->StopSession();
}

// Pushes far more packets than the queue holds, first from a plain thread and then from a fiber.
// Pushing must not wait in either case; the queue drops old packets to make room.
TEST_F(SessionTest, ReceiveFloodsNeverWaitAndKeepTheNewest) {
  auto session = std::make_shared<DpxSession>(4, factory, 1);
  session->StartSession();
  auto fake = fakes.Last();
  auto queue = session->GetQueue();
  constexpr uint32_t kPushed = 100000;
  std::atomic<size_t> largest{0};
  auto flood = [&](uint32_t base) {
    // Bytes 2 to 5 carry the running number, highest byte first, so the last packet to arrive can
    // be identified.
    for (uint32_t i = 0; i < kPushed; ++i) {
      const uint32_t n = base + i;
      session->RecvAudioNetData(4, {0x80, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)},
                                marl::audio::NetStreamType::Rtp, {});
      size_t size = queue->Size();
      size_t seen = largest.load();
      // Raises the maximum without a lock. When another thread has changed it,
      // compare_exchange_weak reloads seen, and the loop ends once the stored value is large
      // enough.
      while (size > seen && !largest.compare_exchange_weak(seen, size)) {
      }
    }
  };
  std::thread plain([&] { flood(0); });
  plain.join();
  std::atomic<bool> done{false};
  Fiber::Async(
      [&] {
        // Continues the numbering at 100000, so the two floods together cover 0 to 199999.
        flood(kPushed);
        done = true;
      },
      Fiber::GetLogicExecutor(), "test.flood");
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(WaitUntil([&] { return queue->Size() == 0; }));
  EXPECT_LE(largest.load(), kReceiveQueueCapacity);
  const auto delivered = fake->CountOf("InputRtp");
  // No packet may vanish: those delivered and those counted as dropped must add up to the 200000
  // pushed.
  EXPECT_EQ(delivered + queue->Drops(), 2 * kPushed);
  const auto last = fake->CallsNamed("InputRtp").back().bytes;
  ASSERT_EQ(last.size(), 6u);
  EXPECT_EQ(uint32_t(last[2]) << 24 | uint32_t(last[3]) << 16 | uint32_t(last[4]) << 8 | last[5], 2 * kPushed - 1)
      << "the newest packet came through";
  session->StopSession();
}

// A gate the engine side blocks in until the test opens it.
class Gate {
 public:
  // Blocks the caller until the gate is open. The count goes up before the wait, so the test can
  // see that a thread is held here.
  void Pass() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
    --m_waiting;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The gate stays open for good; threads that come later go straight through.
    m_open = true;
    m_changed.notify_all();
  }
  bool Entered() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // True while a thread is held, and false again once the gate has let it go.
    return m_waiting > 0;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
  int m_waiting = 0;
};

// Packets numbered in bytes 2..5, padded to a realistic size.
std::vector<uint8_t> Numbered(uint32_t n) {
  std::vector<uint8_t> bytes(1200, 0);
  bytes[0] = 0x80;
  // Shifts of 24, 16, 8 and 0 put the highest byte first: n = 258 gives the bytes 0, 0, 1, 2.
  for (int i = 0; i < 4; ++i) bytes[2 + i] = uint8_t(n >> (24 - 8 * i));
  return bytes;
}
uint32_t NumberOf(const std::vector<uint8_t>& bytes) {
  // A packet too short to hold a number gives a value far above those the tests use, so it cannot
  // pass for a real one.
  return bytes.size() < 6 ? 0xffffffffu
                          : uint32_t(bytes[2]) << 24 | uint32_t(bytes[3]) << 16 | uint32_t(bytes[4]) << 8 | bytes[5];
}

// Sanitizer quarantine keeps freed blocks resident: the memory bound is a
// plain-build check (the sanitizer build checks for leaks instead).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasureResidentMemory = false;
#else
constexpr bool kMeasureResidentMemory = true;
#endif
// 100000 packets of 1200 bytes are 120,000,000 bytes, or about 117,187 KiB. The limit of 24,576
// KiB is about a fifth of that, so even one flood kept in full would exceed it.
constexpr long kFloodResidentGrowthKb = 24 * 1024;  // unbounded: over 117,000 KiB a flood

// Holds the receiving and the sending thread inside a gate and floods both queues. With no
// consumer at work, the exact size, the drop count and the memory growth can be checked, and then
// that the newest packets survive.
TEST_F(SessionTest, FloodsAgainstABlockedEngineDropTheOldestAndKeepMemoryBounded) {
  auto session = std::make_shared<DpxSession>(4, factory, 0);
  session->UpdateAudioStreamInfo(Info());
  const auto local = static_cast<uint32_t>(session->GetLocalId());
  // One gate for each direction: input stops the thread that feeds the engine, slot the thread
  // that calls onDataToSend.
  Gate input;
  Gate slot;
  std::atomic<uint64_t> sentCount{0};
  std::atomic<uint32_t> lastSent{0};
  auto c = session->onDataToSend.Connect(
      [&](const std::vector<uint8_t>& bytes, marl::audio::NetStreamType, const marl::audio::AudioRtpExtendInfo&) {
        slot.Pass();
        // Stored before the counter goes up, so once the test sees the full count, the number of
        // the last packet is already in place.
        lastSent = NumberOf(bytes);
        ++sentCount;
      });
  session->StartSession();
  auto fake = fakes.Last();
  ASSERT_TRUE(fake);
  fake->SetRtpInputHook([&] { input.Pass(); });
  auto receiveQueue = session->GetQueue();
  auto sendQueue = session->GetTx()->GetQueue();
  constexpr uint32_t kPushed = 100000;

  // The receive thread holds one packet in the blocked engine input.
  session->RecvAudioNetData(4, Numbered(0), marl::audio::NetStreamType::Rtp, {});
  // The held packet must have left the queue before the flood starts; otherwise the "+ 1" in the
  // sums below would not hold.
  ASSERT_TRUE(WaitUntil([&] { return input.Entered(); }));
  // Measured after the start, so the session's own memory is not counted as growth.
  const long before = beamora::testing::RssKb();
  std::atomic<size_t> largest{0};
  auto flood = [&](uint32_t base) {
    for (uint32_t i = 0; i < kPushed; ++i) {
      session->RecvAudioNetData(4, Numbered(base + i), marl::audio::NetStreamType::Rtp, {});
      const size_t size = receiveQueue->Size();
      size_t seen = largest.load();
      while (size > seen && !largest.compare_exchange_weak(seen, size)) {
      }
    }
  };
  // Number 0 sits in the gate, so the floods use 1 to 100000 and 100001 to 200000.
  std::thread plain([&] { flood(1); });
  plain.join();
  std::atomic<bool> done{false};
  Fiber::Async(
      [&] {
        flood(1 + kPushed);
        done = true;
      },
      Fiber::GetLogicExecutor(), "test.flood");
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }, std::chrono::seconds(60)))
      << "a push waited for the blocked engine";
  EXPECT_LE(largest.load(), kReceiveQueueCapacity);
  // Nothing was taken out, so the queue must be exactly full.
  EXPECT_EQ(receiveQueue->Size(), kReceiveQueueCapacity);
  EXPECT_EQ(receiveQueue->Drops() + receiveQueue->Size() + 1, 2 * kPushed + 1) << "held + queued + dropped = pushed";

  // The engine emits while the session's slot blocks on the sending thread.
  ASSERT_TRUE(fake->FireSendData(Numbered(0), local));
  ASSERT_TRUE(WaitUntil([&] { return slot.Entered(); }));
  for (uint32_t i = 1; i <= kPushed; ++i) {
    ASSERT_TRUE(fake->FireSendData(Numbered(i), local));
    // Checked after each push: the bound has to hold all along and not just at the end.
    ASSERT_LE(sendQueue->Size(), kSendQueueCapacity);
  }
  EXPECT_EQ(sendQueue->Size(), kSendQueueCapacity);
  // The packet held in the slot is the one that is neither queued nor dropped, out of 100001
  // fired.
  EXPECT_EQ(sendQueue->Drops() + sendQueue->Size() + 1, kPushed + 1);
  if (kMeasureResidentMemory) {
    EXPECT_LT(beamora::testing::RssKb() - before, kFloodResidentGrowthKb)
        << "three floods of 1200-byte packets left their packets resident";
  }

  // Both gates must open before the waits below, or neither queue could empty.
  input.Open();
  slot.Open();
  ASSERT_TRUE(WaitUntil([&] { return receiveQueue->Size() == 0 && sendQueue->Size() == 0; }));
  // An empty queue does not yet mean that the last packet has passed the slot, so the sum of sent
  // and dropped is awaited too.
  ASSERT_TRUE(WaitUntil([&] { return sentCount.load() + sendQueue->Drops() == kPushed + 1; }));
  EXPECT_EQ(lastSent.load(), kPushed) << "the newest sent packet came through";
  ASSERT_TRUE(WaitUntil([&] { return fake->CountOf("InputRtp") + receiveQueue->Drops() == 2 * kPushed + 1; }));
  EXPECT_EQ(NumberOf(fake->CallsNamed("InputRtp").back().bytes), 2 * kPushed) << "the newest received packet came through";
  session->StopSession();
  EXPECT_TRUE(NetThreadsReach(baseThreads));
}

// A talk restarted just as it ends: a second stop on the same one-thread
// executor comes while the first still waits for a net thread (held in its
// packet by a gate). The second never waits behind the first, and both end
// once the thread does. Rows: the send thread, the receive thread.
TEST_F(SessionTest, ASecondStopWhileTheFirstWaitsForANetThreadEndsWithoutIt) {
  for (const bool sending : {true, false}) {
    // Names the row in a failure message, since both rows run the same lines.
    SCOPED_TRACE(sending ? "send thread held" : "receive thread held");
    auto session = std::make_shared<DpxSession>(4, factory, 0);
    session->UpdateAudioStreamInfo(Info());
    const auto local = static_cast<uint32_t>(session->GetLocalId());
    Gate gate;
    auto slot = session->onDataToSend.Connect(
        [&](const std::vector<uint8_t>&, marl::audio::NetStreamType, const marl::audio::AudioRtpExtendInfo&) {
          if (sending) gate.Pass();
        });
    session->StartSession();
    auto fake = fakes.Last();
    ASSERT_TRUE(fake);
    fake->SetRtpInputHook([&] {
      if (!sending) gate.Pass();
    });
    auto sendQueue = session->GetTx()->GetQueue();
    auto receiveQueue = session->GetQueue();
    // Looks at the queue of the thread that is held; the other queue may close at another moment
    // and would not show that the first stop has reached its wait.
    const auto heldClosed = [&] { return sending ? sendQueue->IsClosed() : receiveQueue->IsClosed(); };
    if (sending) {
      ASSERT_TRUE(fake->FireSendData(Numbered(0), local));
    } else {
      session->RecvAudioNetData(4, Numbered(0), marl::audio::NetStreamType::Rtp, {});
    }
    ASSERT_TRUE(WaitUntil([&] { return gate.Entered(); }));

    // Kept beyond the test when a stop hangs: its thread is then stuck for good.
    auto executor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.stops", 1);
    std::atomic<int> ended{0};
    // Holds the session by value, so it lives until both stops are done. An exception is swallowed
    // because a repeated stop may be refused, and the end is counted in either case.
    const auto stop = [session, &ended] {
      try {
        session->StopSession();
      } catch (...) {
      }
      ++ended;
    };
    Fiber::Async(stop, executor, "test.restart.stop");
    // The first stop closed the held thread's queue and waits for the thread.
    ASSERT_TRUE(WaitUntil(heldClosed));
    // The executor has one thread. This stop can run at all only if the first gives the thread
    // back while it waits.
    Fiber::Async(stop, executor, "test.quit.stop");
    // The gate is still shut, so the first stop cannot have ended; a count of 1 must come from the
    // second.
    const bool secondEnded = WaitUntil([&] { return ended.load() == 1; }, std::chrono::seconds(5));
    EXPECT_TRUE(secondEnded) << "the second stop waited behind the first";
    gate.Open();
    if (!secondEnded) {
      // Keeps one reference to the executor and one to the session for ever. Their destructors
      // would otherwise wait for a thread that is stuck, and the test program would hang instead
      // of reporting the failure.
      new std::shared_ptr<marl::base::threading::ThreadPoolExecutor>(executor);
      new std::shared_ptr<DpxSession>(session);
      return;
    }
    ASSERT_TRUE(WaitUntil([&] { return ended.load() == 2; })) << "the first stop never ended";
    // Released before the final checks, when both stops are known to be over.
    executor.reset();
    EXPECT_FALSE(session->started.load());
    EXPECT_EQ(manager->GetEngine(4), nullptr);
    EXPECT_TRUE(NetThreadsReach(baseThreads)) << NetThreads();
  }
}

// A sent packet's one copy is the send queue's: the slot of onDataToSend gets
// the queued bytes themselves.
TEST_F(SessionTest, SentPacketsReachTheSlotAsTheQueuedBytes) {
  // The kinds 0, 1 and 4 cover the three ways a session here gets its sender.
  for (int kind : {0, 1, 4}) {
    SCOPED_TRACE(kind);
    std::shared_ptr<Session> session;
    std::shared_ptr<AudioTx> tx;
    if (kind == 0) {
      auto sfu = std::make_shared<SfuSession>(31, factory, 1, marl::audio::MediaDirection::SendRecv);
      session = sfu;
      session->StartSession();
      // This session keeps its senders in a map, and the first is enough for the test; the pair
      // sessions have a single one.
      tx = sfu->Senders().begin()->second;
    } else {
      std::shared_ptr<PairSession> pair;
      if (kind == 1) pair = std::make_shared<P2PSession>(31, factory, 1);
      if (kind == 4) pair = std::make_shared<DpxSession>(31, factory, 1);
      session = pair;
      session->StartSession();
      tx = pair->GetTx();
    }
    ASSERT_TRUE(tx);
    std::mutex mutex;
    std::vector<const uint8_t*> atSlot;
    std::vector<const void*> emitted;
    auto slot = session->onDataToSend.Connect(
        [&](const std::vector<uint8_t>& bytes, marl::audio::NetStreamType, const marl::audio::AudioRtpExtendInfo&) {
          std::lock_guard<std::mutex> lock(mutex);
          // Notes the address and not the content: an extra copy on the way would hold equal bytes
          // at another address.
          atSlot.push_back(bytes.data());
        });
    // Connected after the session's own handler: runs after it, same emission.
    auto seen = tx->onRtpData.Connect([&](void* data, int, int, int) {
      std::lock_guard<std::mutex> lock(mutex);
      emitted.push_back(data);
    });
    auto fake = fakes.Last();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fake->FireSendData(Numbered(i), static_cast<uint32_t>(tx->GetSsrcId())));
    // The second handler runs after the session's own, so three entries here mean that the slot's
    // three are complete as well.
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return emitted.size() == 3;
    }));
    {
      std::lock_guard<std::mutex> lock(mutex);
      ASSERT_EQ(atSlot.size(), 3u);
      for (size_t i = 0; i < 3; ++i) EXPECT_EQ(static_cast<const void*>(atSlot[i]), emitted[i]) << "packet " << i;
    }
    session->StopSession();
  }
}

// 4 kinds times 100 cycles on the same talk id. A thread or engine that one stop leaves behind
// would add up or be found under id 30.
TEST_F(SessionTest, StartStopCyclesLeaveNoThreadBehind) {
  const std::vector<uint8_t> packet(20, 0x80);
  for (int kind : {0, 1, 2, 4}) {
    for (int cycle = 0; cycle < 100; ++cycle) {
      std::shared_ptr<Session> session;
      if (kind == 0) session = std::make_shared<SfuSession>(30, factory, 1, marl::audio::MediaDirection::SendRecv);
      if (kind == 1) session = std::make_shared<P2PSession>(30, factory, 1);
      if (kind == 2) session = std::make_shared<PstnSession>(30, factory, 1);
      if (kind == 4) session = std::make_shared<DpxSession>(30, factory, 1);
      session->StartSession();
      auto fake = fakes.Last();
      // The result is ignored: the cycle just needs traffic under way when the stop comes, whether
      // or not the fake finds a sender for 0.
      fake->FireSendData(packet, 0);
      marl::audio::AudioRtpExtendInfo info;
      info.userId = 5;
      session->RecvAudioNetData(30, packet, marl::audio::NetStreamType::Rtp, info);
      // Called right after the packets, so the stop has to cope with work still queued.
      session->StopSession();
      // A thread that stops itself is detached and ends just after.
      ASSERT_TRUE(NetThreadsReach(baseThreads)) << "kind " << kind << " cycle " << cycle << ": " << NetThreads();
      ASSERT_EQ(manager->GetEngine(30), nullptr);
    }
  }
}

// An engine manager whose engines refuse receivers.
class RefusingManager : public AudioEngineManagerImpl {
 public:
  // Overrides the initialisation alone, so the engine starts well and the request for a receiver
  // falls to the base class, which makes none.
  class Engine : public Session::AudioEngine {
   public:
    bool EngineInit() override { return true; }
  };
  std::shared_ptr<Session::AudioEngine> CreateEngine(int talkId) override {
    engines[talkId] = std::make_shared<Engine>();
    return engines[talkId];
  }
  std::shared_ptr<Session::AudioEngine> GetEngine(int talkId) override {
    auto found = engines.find(talkId);
    return found == engines.end() ? nullptr : found->second;
  }
  void ReleaseEngine(int talkId) override { engines.erase(talkId); }
  // Open to the test, which checks that a failed start has removed its entry.
  std::map<int, std::shared_ptr<Session::AudioEngine>> engines;
};

// Fails a start at a later step than the engine's creation: the engine is there, but the receiver
// is refused. What was already made must be taken back.
TEST_F(SessionTest, PodStartWithTheReceiverRefusedLeavesNothing) {
  auto refusing = std::make_shared<RefusingManager>();
  // Takes its own factory because the one of the fixture is tied to the manager with working
  // engines.
  auto own = std::make_shared<AudioCodecFactory>(refusing);
  auto session = std::make_shared<DpxSession>(4, own, 1);
  EXPECT_EQ(Failure([&] { session->StartSession(); }),
            (std::pair<int, std::string>{902827, "dpx audio Rx create failed"}));
  EXPECT_FALSE(session->started.load());
  EXPECT_TRUE(refusing->engines.empty()) << "the engine is released";
  // The sender must not survive the failed start, as its engine is gone.
  EXPECT_EQ(session->GetTx(), nullptr);
  EXPECT_TRUE(NetThreadsReach(baseThreads));
  // After the rollback there is no engine to make a stream from, so a new encoder is refused with
  // the sender's error text.
  EXPECT_EQ(Failure([&] { session->CreateEncoder(marl::audio::CodecStreamSoundShare, 2); }),
            (std::pair<int, std::string>{902827, "dpx audio Tx create failed"}))
      << "no engine: no stream, nothing stored";
  EXPECT_EQ(session->GetSender(2), nullptr);
}

}  // namespace
