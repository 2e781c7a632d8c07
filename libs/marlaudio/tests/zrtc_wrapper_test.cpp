/*
 * Drives a ZrtcWrapperImpl through its public calls and checks what reaches the zrtc engine and
 * what comes back from it. Most tests go through the fixture: Init() builds a wrapper, gives it a
 * parameter set, runs EngineInit() and returns the fake engine that was made. The test then either
 * calls the wrapper and reads the calls the fake recorded, or feeds the fake statistics, frames
 * and events and reads the wrapper's answers and signals. The ZrtcAudioRules tests call the
 * conversion functions directly, without an engine. The last test runs without the fake factory
 * and inspects packets on their way out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/zrtc_audio_fake.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/threading/fiber.h"
#include "marl/business/talk/media/audio_engine/calculate_mos.h"
#include "marl/business/talk/media/audio_engine/zrtc_audio_rules.h"
#include "marl/business/talk/media/audio_engine/zrtc_wrapper_impl.h"
#include "marl/entry2/entry2.h"
#include "opus_codec.h"
#include "zrtc/global.h"

namespace {

using beamora::testing::FakeAudioEngine;
using beamora::testing::FakeAudioEngineFactory;
using beamora::testing::WaitUntil;
using namespace marl::business::talk::media::audio_engine;

// Builds a key text around `bytes` raw bytes, so a test chooses the decoded length and not the
// text length. 30 bytes become 40 base64 characters without padding; 29 bytes also become 40, the
// last one being "=". `tail` follows the base64 directly.
std::string KeyText(const std::string& suite, size_t bytes, char fill = 'k', const std::string& tail = "") {
  const std::string key = marl::base::algorithm::Base64Encode(std::string(bytes, fill));
  return suite + " inline:" + key + tail;
}

// A parameter set that passes the key checks: all four key texts, RTP and RTCP in both directions,
// are the same valid 30-byte key. Tests change single fields from here.
AudioEngineParam Param(int mode, int talkId = 7) {
  AudioEngineParam param;
  param.talkId = talkId;
  param.localSsrc = 1234;
  param.engineMode = mode;
  param.streamInfo.localCodec = OpusTalkCodec();
  param.streamInfo.remoteCodec = OpusTalkCodec();
  const std::string key = KeyText("AES_CM_128_HMAC_SHA1_80", 30);
  for (auto* channel : {&param.streamInfo.stream.channelSend, &param.streamInfo.stream.channelReceive}) {
    channel->rtpKey = key;
    channel->rtcpKey = key;
  }
  return param;
}

class ZrtcWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { marl::entry2::Entry2::Create(); }
  // Undoes SetUp in reverse: the wrapper was made after Entry2, so the fixture's reference to it
  // is dropped before Entry2 is destroyed.
  void TearDown() override {
    wrapper.reset();
    marl::entry2::Entry2::Destroy();
  }

  // Replaces the fixture's wrapper, so a test that needs two of them must copy `wrapper` between
  // calls. The fake is returned even when the init was expected to fail, which lets a test check
  // that it was destroyed.
  std::shared_ptr<FakeAudioEngine> Init(const AudioEngineParam& param, bool expected = true) {
    wrapper = std::make_shared<ZrtcWrapperImpl>();
    wrapper->SetEngineParam(param);
    EXPECT_EQ(wrapper->EngineInit(), expected);
    return factory.Last();
  }

  // Being a member, the factory exists before SetUp() runs and outlives TearDown(), so it covers
  // the whole life of each wrapper a test makes.
  FakeAudioEngineFactory factory;
  std::shared_ptr<ZrtcWrapperImpl> wrapper;
};

// Modes 1 and 4 configure the engine with mode 1 and add one stream. Modes 0 and 2 give mode 0 and
// no stream.
TEST_F(ZrtcWrapperTest, EngineInitOverModesAndKeepAlive) {
  struct Row {
    int mode;
    bool keepAlive;
    bool streamConfig;
  };
  for (const Row& row : {Row{0, true, false}, Row{1, true, true}, Row{2, true, false}, Row{4, true, true},
                         Row{4, false, true}}) {
    SCOPED_TRACE(testing::Message() << "mode " << row.mode << " keep-alive " << row.keepAlive);
    auto param = Param(row.mode);
    param.streamInfo.trailingFlag = row.keepAlive;
    param.streamInfo.transportKind = 1;
    auto engine = Init(param);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->Config().mode, row.streamConfig ? 1 : 0);
    EXPECT_EQ(engine->Config().groupName, "group_name");
    EXPECT_EQ(engine->CountOf("Initialize"), 1u);
    EXPECT_EQ(engine->CountOf("GetMaxDecoderNum"), 1u) << "read in every mode";
    const auto streams = engine->StreamConfigs();
    ASSERT_EQ(streams.size(), row.streamConfig ? 1u : 0u);
    if (!row.streamConfig) continue;
    const auto& stream = streams[0];
    EXPECT_EQ(stream.localSsrc, 1234u);
    EXPECT_EQ(stream.direction, 3);
    EXPECT_EQ(stream.dataType, 1);
    EXPECT_EQ(stream.send.rtpSuite, 3);
    // Counts the decoded bytes: the 40 base64 characters of the key text have become 30.
    EXPECT_EQ(stream.receive.rtcpKey.size(), 30u);
    // The broken timeout is expected in each stream; the two keep-alive entries only when
    // trailingFlag is set. Comparing whole maps also catches an entry too many.
    std::map<std::string, std::string> params{{zrtc::kBrokenTimeout, "20"}};
    if (row.keepAlive) {
      params[zrtc::kKeepalivePayloadType] = "127";
      params[zrtc::kKeepaliveInterval] = "1";
    }
    EXPECT_EQ(stream.params, params);
    ASSERT_EQ(stream.localCodecs.size(), 1u) << "the list's copy of the main codec is not repeated";
    EXPECT_EQ(stream.localCodecs[0].name, "opus");
  }
}

TEST(ZrtcAudioRules, CodecConversionAndNumbers) {
  marl::audio::AudioCodec ares;
  // Only the name and the channel count are set here, so the clock rate and bitrate checked below
  // don't come from the test. Two channels show up as the "stereo" parameter.
  ares.name = "ARES";
  ares.channel = 2;
  auto converted = ConvertCodec(ares);
  EXPECT_EQ(converted.bitrate, 64000);
  EXPECT_EQ(converted.clockRate, 8000);
  EXPECT_EQ(converted.params, (std::map<std::string, std::string>{{"useinbandfec", "1"},
                                                                  {"stereo", "1"},
                                                                  {"maxaveragebitrate", "64000"},
                                                                  {zrtc::kBitrate, "64000"}}));
  marl::audio::AudioCodec pcmu;
  pcmu.name = "PCMU";
  pcmu.payload = 0;
  // packetTime wins over a packet time already in the parameter map: "10" goes in and "30" comes
  // out, while the unrelated "x" passes through untouched.
  pcmu.packetTime = 30;
  pcmu.param.params = {{zrtc::kPTime, "10"}, {"x", "y"}};
  converted = ConvertCodec(pcmu);
  EXPECT_EQ(converted.clockRate, 8000);
  EXPECT_EQ(converted.bitrate, 0);
  EXPECT_EQ(converted.params, (std::map<std::string, std::string>{{zrtc::kPTime, "30"}, {"x", "y"}}));

  // The main codec comes first, then the others in their given order. Opus is in both arguments
  // and kept once, so four codecs go in and three come out.
  auto list = CodecList(OpusTalkCodec(), {pcmu, OpusTalkCodec(), ares});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "opus");
  EXPECT_EQ(list[1].name, "PCMU");
  EXPECT_EQ(list[2].name, "ARES");

  // The lookup ignores case, and an unknown or empty name gives -1. Zero is a real number here
  // (ares), so callers can't treat it as "none".
  for (auto [name, number] : std::vector<std::pair<std::string, int>>{
           {"ares", 0}, {"OPUS", 1}, {"g722", 2}, {"PCMU", 7}, {"pcma", 8}, {"L16", -1}, {"", -1}}) {
    EXPECT_EQ(CodecNumberOf(name), number) << name;
  }
}

TEST(ZrtcAudioRules, KeyTextTable) {
  struct Row {
    std::string text;
    int suite;  // 0: refused
    size_t bytes;
  };
  // The key must have exactly the length of its suite: 30 bytes for the 128-bit suites (16 of key,
  // 14 of salt) and 46 for the 256-bit ones (32 and 14). A leading tag such as "1 " and parameters
  // after "|" are skipped. Suite names are case-sensitive, and a text that names two suites is
  // refused. The row with 22 characters does contain a colon, so it is the short suite name that
  // gets tested there.
  const std::vector<Row> rows = {
      {KeyText("AES_CM_128_HMAC_SHA1_80", 30), 3, 30},
      {KeyText("AES_CM_128_HMAC_SHA1_32", 30), 4, 30},
      {KeyText("AES_256_CM_HMAC_SHA1_80", 46), 5, 46},
      {KeyText("AES_256_CM_HMAC_SHA1_32", 46), 6, 46},
      {"1 " + KeyText("AES_CM_128_HMAC_SHA1_80", 30, 'x', "|2^31|1:4"), 3, 30},
      {KeyText("AES_CM_128_HMAC_SHA1_80", 29), 0, 0},
      {KeyText("AES_CM_128_HMAC_SHA1_80", 31), 0, 0},
      {KeyText("AES_256_CM_HMAC_SHA1_80", 45), 0, 0},
      {KeyText("AES_256_CM_HMAC_SHA1_80", 30), 0, 0},
      {"AES_256_CM_HMAC_SHA1_80 inline:", 0, 0},
      {"AES_CM_128_HMAC_SHA1_80 no colon at all here", 0, 0},
      {KeyText("AES_CM_128_HMAC_SHA1_80 AES_CM_128_HMAC_SHA1_32", 30), 0, 0},
      {KeyText("aes_cm_128_hmac_sha1_80", 30), 0, 0},
      {"AES_CM_128_HMAC_SHA1_8:", 0, 0},  // 22 characters
      {"", 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto half = KeyHalfOfText(row.text);
    // A refused text gives an empty result, so the loop moves on before the result is
    // dereferenced.
    if (row.suite == 0) {
      EXPECT_FALSE(half);
      continue;
    }
    ASSERT_TRUE(half);
    EXPECT_EQ(half->suite, row.suite);
    EXPECT_EQ(half->key.size(), row.bytes);
  }
}

TEST_F(ZrtcWrapperTest, MalformedKeysFailTheInitAndNoKeyIsLogged) {
  // Made before the first Init(), so the search for the key at the end covers the log of each init
  // in this test.
  beamora::testing::LogCapture log;
  const std::string secret = KeyText("AES_CM_128_HMAC_SHA1_80", 30, 's');
  struct Row {
    const char* name;
    // Applied to a stream whose keys are all valid, so the edited key is the sole reason for the
    // init to fail.
    std::function<void(marl::audio::StreamTransport&)> edit;
    const char* channel;
  };
  const std::vector<Row> rows = {
      {"send rtp key 29 bytes", [](auto& s) { s.channelSend.rtpKey = KeyText("AES_CM_128_HMAC_SHA1_80", 29); },
       "send"},
      {"receive rtcp key empty", [](auto& s) { s.channelReceive.rtcpKey.clear(); }, "receive"},
      {"send rtp key without suite", [](auto& s) { s.channelSend.rtpKey = "inline:AAAAAAAAAAAAAAAAAAAAAAAAAAAA"; },
       "send"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto param = Param(4);
    // None of the rows edits this key, so a real key is present in each failing init and would
    // show in the log if the texts were printed.
    param.streamInfo.stream.channelSend.rtcpKey = secret;
    row.edit(param.streamInfo.stream);
    auto engine = Init(param, false);
    ASSERT_TRUE(engine);
    // The test still holds the fake, so Destroyed() is a state the fake records and not the end of
    // the object. It is already true while the wrapper lives: the failed init itself lets go of
    // the engine.
    EXPECT_TRUE(engine->Destroyed()) << "nothing leaves in clear";
    EXPECT_TRUE(engine->StreamConfigs().empty());
    EXPECT_TRUE(log.WaitFor({"marl.audio.zrtc", std::string("invalid SRTP key of talk 7 channel ") + row.channel}));
    // A failed init leaves the no-op engine: receivers are still taken.
    EXPECT_TRUE(wrapper->CreateReceiver(1, {}));
    EXPECT_EQ(wrapper->GetSendStatistics(0).send.codec, -1);
  }
  // All four empty: clear text with a warning.
  auto param = Param(1);
  // Clears all four key texts at once. That differs from the row above with a single empty key:
  // one missing key among filled ones fails the init, while none at all is accepted as an
  // unencrypted stream with suite 0.
  param.streamInfo.stream = {};
  auto engine = Init(param);
  ASSERT_EQ(engine->StreamConfigs().size(), 1u);
  EXPECT_EQ(engine->StreamConfigs()[0].send.rtpSuite, 0);
  EXPECT_TRUE(engine->StreamConfigs()[0].send.rtpKey.empty());
  EXPECT_TRUE(log.WaitFor("audio stream of talk 7 is not encrypted"));
  // Searches for the base64 part alone, because the suite name in front of it is no secret and may
  // appear in a log line.
  const std::string keyBase64 = secret.substr(secret.find(':') + 1);
  EXPECT_EQ(log.All().find(keyBase64), std::string::npos) << "no key in the log";
}

TEST_F(ZrtcWrapperTest, FailedCreationLeavesANoOpEngine) {
  beamora::testing::LogCapture log;
  factory.FailCreate(true);
  wrapper = std::make_shared<ZrtcWrapperImpl>();
  wrapper->SetEngineParam(Param(1, 42));
  EXPECT_FALSE(wrapper->EngineInit());
  EXPECT_TRUE(log.WaitFor("failed to create audio engine, talkId = [42]"));
  EXPECT_TRUE(wrapper->CreateReceiver(3, {}));
  EXPECT_EQ(wrapper->GetSendReport(3).rtpChanInfo.codecType, -1);
  EXPECT_EQ(wrapper->GetRecvReport(3).rtpChanInfo.ssrc, 0);
  // Filled with 5 to show whether the pull writes anything; without an engine the buffer keeps its
  // content. The last argument counts bytes, 960 samples of 2 bytes being 1920.
  std::vector<int16_t> buffer(960, 5);
  wrapper->GetPlayoutData(2, 48000, buffer.data(), 1920);
  EXPECT_EQ(buffer[0], 5);
  // A later init after a new parameter set carries the new talk id.
  wrapper->SetEngineParam(Param(1, 43));
  EXPECT_FALSE(wrapper->EngineInit());
  EXPECT_TRUE(log.WaitFor("failed to create audio engine, talkId = [43]"));
}

TEST_F(ZrtcWrapperTest, ChannelTablesMapIdsToSsrcs) {
  auto engine = Init(Param(1));
  AudioSenderConfig sender;
  sender.ssrc = 100;
  sender.userId = 5;
  sender.mediaKind = 2;
  wrapper->CreateSender(1, sender);
  // The same id is created again with another ssrc. From here on calls for sender 1 must reach
  // 200, and 100 no longer belongs to any id.
  sender.ssrc = 200;
  sender.mediaKind = 1;
  wrapper->CreateSender(1, sender);  // the second ssrc wins
  AudioReceiverConfig receiver;
  receiver.ssrc = 300;
  receiver.userId = 6;
  receiver.mediaKind = 9;
  receiver.receiveOption = 1;
  EXPECT_TRUE(wrapper->CreateReceiver(2, receiver));

  // The channels are listed in order of creation, and their media kinds are translated: 2 becomes
  // 1, 1 becomes 0, and 9 becomes 2.
  const auto channels = engine->ChannelConfigs();
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_EQ(channels[0].mediaKind, 1);
  EXPECT_EQ(channels[1].mediaKind, 0);
  EXPECT_EQ(channels[2].mediaKind, 2);
  EXPECT_EQ(engine->CallsNamed("SetReceiveOption")[0].args, (std::vector<int64_t>{300, 1}));

  // The wrapper's switch and the engine's call have opposite senses: 1 turns VAD on, which arrives
  // as DisableVad with 0.
  wrapper->SetSenderVad(1, 1);
  wrapper->SetSenderVad(1, 0);
  wrapper->HoldSender(1, true);
  wrapper->StopSender(9);  // unknown id: channel -1
  const uint8_t packet[12] = {0x80, 111};
  wrapper->ReceivePacket(2, packet, sizeof(packet), kRtp);
  wrapper->ReceivePacket(2, packet, sizeof(packet), kRtcp);
  // A type that is neither RTP nor RTCP. The single InputRtcp counted below shows that it isn't
  // taken for RTCP by default.
  wrapper->ReceivePacket(2, packet, sizeof(packet), static_cast<DataType>(5));
  wrapper->StopReceiver(2);
  EXPECT_EQ(engine->CallsNamed("DisableVad")[0].args, (std::vector<int64_t>{200, 0})) << "1: VAD on";
  EXPECT_EQ(engine->CallsNamed("DisableVad")[1].args, (std::vector<int64_t>{200, 1}));
  EXPECT_EQ(engine->CallsNamed("HoldSender")[0].args, (std::vector<int64_t>{200, 1}));
  // The recorded ssrc is unsigned, so channel -1 reads as 4294967295 and must be cast the same way
  // to compare equal.
  EXPECT_EQ(engine->CallsNamed("DeleteSender")[0].args[0], static_cast<int64_t>(uint32_t(-1)));
  EXPECT_EQ(engine->CallsNamed("InputRtp")[0].args[0], 300);
  EXPECT_EQ(engine->CountOf("InputRtcp"), 1u);
  EXPECT_EQ(engine->CallsNamed("DeleteReceiver")[0].args[0], 300);

  // Packets out name the sender id of their ssrc; an old ssrc names 0.
  std::vector<std::pair<int, DataType>> sent;
  // Connected without an executor. The test relies on the slot running inside the Fire calls,
  // which is why `sent` has neither a lock nor a wait.
  auto connection = wrapper->onDataToSend.Connect(
      [&](int id, const uint8_t*, int, DataType type) { sent.emplace_back(id, type); });
  const uint8_t rtp[4] = {1, 2, 3, 4};
  engine->FireSendData(rtp, 200);
  engine->FireSendData(rtp, 100);
  engine->FireSendSignal(rtp, 200);
  EXPECT_EQ(sent, (std::vector<std::pair<int, DataType>>{{1, kRtp}, {0, kRtp}, {1, kRtcp}}));
}

TEST_F(ZrtcWrapperTest, FramesInAndPlayoutOutAreBounded) {
  beamora::testing::LogCapture log;
  auto param = Param(1);
  param.streamInfo.transportKind = 1;
  auto engine = Init(param);
  // Twice the largest block, so the 8160 samples of the oversized call below would still lie
  // inside the buffer.
  std::vector<int16_t> samples(7680 * 2, 9);
  wrapper->PutMicFrame(2, 48000, samples.data(), 1920);
  wrapper->PutSpkFrame(1, 16000, samples.data(), 320);
  wrapper->PutShareFrame(2, 44100, samples.data(), 1764);
  // The byte length is 0 here, so the size comes from rate and channels: 48000 / 100 = 480 samples
  // per channel, times 16 is 7680. With 17 channels it is 8160 and the block is dropped.
  wrapper->PutMicFrame(16, 48000, samples.data(), 0);   // 7680: the largest block
  wrapper->PutMicFrame(17, 48000, samples.data(), 0);   // over the bound
  wrapper->PutMicFrame(2, 0, samples.data(), 0);        // rate 0
  const auto pushes = engine->CallsNamed("PushFrame");
  ASSERT_EQ(pushes.size(), 4u);
  // The recorded values are rate, channels, samples per channel, data type and source, with 0 for
  // microphone, 1 for speaker and 2 for share. A block lasts 10 ms, so 44100 Hz gives 441 samples
  // per channel.
  EXPECT_EQ(pushes[0].args, (std::vector<int64_t>{48000, 2, 480, 1, 0}));
  EXPECT_EQ(pushes[1].args, (std::vector<int64_t>{16000, 1, 160, 1, 1}));
  EXPECT_EQ(pushes[2].args, (std::vector<int64_t>{44100, 2, 441, 0, 2})) << "share frames carry no data type";
  EXPECT_EQ(pushes[3].args[2], 480);
  EXPECT_TRUE(log.WaitFor("audio block of 8160 samples dropped"));

  zrtc::AudioDataEx playout;
  playout.sampleRate = 48000;
  playout.channels = 1;
  playout.samplesPerChannel = 480;
  // Each sample equals its own index, and -1 never occurs among them, so the checks below see
  // exactly where the copy ended.
  for (int i = 0; i < 480; ++i) playout.data[i] = static_cast<int16_t>(i);
  engine->SetPlayout(playout);
  std::vector<int16_t> buffer(1000, -1);
  // The size is in bytes: 2000 leaves room for 1000 samples, but only the 480 that the engine
  // delivered are written.
  wrapper->GetPlayoutData(1, 48000, buffer.data(), 2000);
  EXPECT_EQ(buffer[479], 479);
  EXPECT_EQ(buffer[480], -1) << "480 samples at 48000 Hz mono";
  std::fill(buffer.begin(), buffer.end(), -1);
  // Now the buffer is the limit: 200 bytes hold 100 samples, so the copy stops after index 99.
  wrapper->GetPlayoutData(1, 48000, buffer.data(), 200);
  EXPECT_EQ(buffer[99], 99);
  EXPECT_EQ(buffer[100], -1) << "never more than the buffer's size";
  playout.sampleRate = 16000;
  playout.channels = 2;
  playout.samplesPerChannel = 160;
  engine->SetPlayout(playout);
  std::fill(buffer.begin(), buffer.end(), -1);
  // 160 samples per channel in two channels make 320 interleaved samples. `playout` still holds
  // the ramp from above, so index 319 reads 319.
  wrapper->GetPlayoutData(2, 16000, buffer.data(), 2000);
  EXPECT_EQ(buffer[319], 319);
  EXPECT_EQ(buffer[320], -1) << "320 samples at 16000 Hz stereo";
}

// Adds what the speaker tests share: slots that collect the two speaker signals, and a helper that
// runs one complete check and waits for its signals.
class ZrtcSpeakerTest : public ZrtcWrapperTest {
 protected:
  // Filled on the logic executor, hence the mutex. Tests read the lists without it, which is sound
  // only after Check() has drained that executor.
  struct Events {
    std::mutex mutex;
    std::vector<std::vector<int>> speakers;
    std::vector<int> incentives;
  };
  // The slots keep a reference to `events`, so it must outlive the connections collected here.
  void Connect(ZrtcWrapperImpl& engine, Events& events) {
    auto logic = marl::base::threading::Fiber::GetLogicExecutor();
    connections.push_back(engine.onSpeakerIds.Connect(
        [&events](const std::vector<int>& ids) {
          std::lock_guard<std::mutex> lock(events.mutex);
          events.speakers.push_back(ids);
        },
        logic, "test.speakers"));
    connections.push_back(engine.onIncentiveId.Connect(
        [&events](int id) {
          std::lock_guard<std::mutex> lock(events.mutex);
          events.incentives.push_back(id);
        },
        logic, "test.incentive"));
  }
  // One speaker check: 100 playout pulls.
  static void Check(ZrtcWrapperImpl& engine, FakeAudioEngine& fake, std::vector<zrtc::SpeakerLevel> levels) {
    // Set before the pulls, because it is the pulls that trigger the check which reads the levels.
    fake.SetSpeakerLevels(std::move(levels));
    int16_t buffer[960];
    for (int i = 0; i < 100; ++i) engine.GetPlayoutData(1, 48000, buffer, sizeof(buffer));
    // The signals are delivered on the logic executor; draining it makes sure that the slots have
    // run before the test looks at the events.
    beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
  }
  std::vector<marl::base::threading::SignalConnection> connections;
};

TEST_F(ZrtcSpeakerTest, ActiveSpeakersKeptFirstAndEmptyChecksPerEngine) {
  auto engineA = Init(Param(1));
  auto wrapperA = wrapper;
  auto engineB = Init(Param(1, 8));
  auto wrapperB = wrapper;
  Events a, b;
  Connect(*wrapperA, a);
  Connect(*wrapperB, b);

  // Levels 32768 (0 dB) and 104 (-49.97 dB) are speech, 103 and 0 are not.
  Check(*wrapperA, *engineA, {{7, 32768}, {3, 104}, {5, 103}, {6, 0}});
  // 7 and 3 were active before and keep their places whatever order the engine lists them in; the
  // newcomer 9 goes to the end, giving {7, 3, 9}.
  Check(*wrapperA, *engineA, {{3, 900}, {9, 900}, {7, 900}});
  Check(*wrapperA, *engineA, {{9, 900}, {7, 900}, {3, 900}});  // same size, 7 kept: nothing
  EXPECT_EQ(a.speakers, (std::vector<std::vector<int>>{{7, 3}, {7, 3, 9}}));

  // Two empty checks in a row on engine A report once; engine B's own
  // silence is counted apart and does not hide A's.
  Check(*wrapperB, *engineB, {});
  // The first empty check reports nothing, the second reports an empty list and incentive -1, and
  // the third adds nothing more.
  Check(*wrapperA, *engineA, {});
  Check(*wrapperA, *engineA, {});
  Check(*wrapperA, *engineA, {});
  EXPECT_EQ(a.speakers.size(), 3u);
  EXPECT_TRUE(a.speakers.back().empty());
  EXPECT_EQ(a.incentives, (std::vector<int>{-1}));
  EXPECT_TRUE(b.speakers.empty()) << "one empty check of B";
  Check(*wrapperA, *engineA, {{4, 32768}});
  EXPECT_EQ(a.speakers.back(), (std::vector<int>{4}));
  // B's second empty check. A's checks in between, even the one with a speaker, have not reset B's
  // count.
  Check(*wrapperB, *engineB, {});
  EXPECT_EQ(b.incentives, (std::vector<int>{-1}));
  // Events `a` and `b` end with this test body but the connections belong to the fixture, so they
  // are dropped first.
  connections.clear();
}

TEST_F(ZrtcWrapperTest, StatisticsAndReportsFromTheEngineLists) {
  auto engine = Init(Param(1));
  AudioSenderConfig sender;
  sender.ssrc = 11;
  wrapper->CreateSender(1, sender);
  AudioReceiverConfig receiver;
  receiver.ssrc = 22;
  wrapper->CreateReceiver(2, receiver);

  zrtc::AudioSendStats send;
  send.ssrc = 11;
  send.codecName = "OPUS";
  send.bitrate = 64000;
  // The fraction becomes a whole percentage by truncation: 0.057 is 5.7 %, reported as 5 and not
  // 6.
  send.lossFraction = 0.057f;
  send.cumulativeLost = 4;
  send.jitterMs = 12;
  send.rttMs = 150;
  send.packets = 500;
  send.bytes = 40000;
  send.audioEnergy = 300;
  send.audioQuality = 99;
  zrtc::AudioSendStats other = send;
  other.ssrc = 99;
  other.codecName = "PCMA";
  engine->SetSendStats({send, other});
  // A foreign ssrc stands first in the list on purpose. It separates the statistics, which take
  // the first entry, from the reports, which look up the ssrc of the given id.
  zrtc::AudioReceiveStats first;
  first.ssrc = 33;
  first.codecName = "g722";
  first.lossRate = 2000;  // 20 %
  first.lostPktsTotal = 17;
  first.jitterMs = 8;
  zrtc::AudioReceiveStats mine;
  mine.ssrc = 22;
  mine.codecName = "opus";
  mine.packets = 70;
  mine.cngPackets = 3;
  mine.expandRate = 4;
  mine.jitterMs = 6;
  mine.jibDelayCurMs = 40;
  mine.jibDelayMaxMs = 80;
  engine->SetReceiveStats({first, mine});

  // No sender 5 was created, yet the answer is valid: the statistics come from the first entry
  // whatever the id.
  const auto sendStats = wrapper->GetSendStatistics(5).send;
  EXPECT_TRUE(sendStats.valid);
  EXPECT_EQ(sendStats.codec, 1);
  EXPECT_EQ(sendStats.lossRate, 5);
  EXPECT_EQ(sendStats.delay, 150);
  EXPECT_EQ(sendStats.sampleRate, 48000);
  EXPECT_EQ(sendStats.totalLostPackets, 4);
  EXPECT_EQ(sendStats.mos, CalculateMos(5, 150, true));
  const auto receiveStats = wrapper->GetReceiveStatistics(0).receive;
  EXPECT_EQ(receiveStats.codec, 2) << "from the first entry";
  EXPECT_EQ(receiveStats.lossRate, 20);
  EXPECT_EQ(receiveStats.delay, 0);
  EXPECT_EQ(receiveStats.mos, 34);

  const auto sendReport = wrapper->GetSendReport(1).rtpChanInfo;
  EXPECT_EQ(sendReport.ssrc, 11);
  // Reports number codecs differently from statistics: the same OPUS entry is 0 here and 1 in
  // sendStats.codec.
  EXPECT_EQ(sendReport.codecType, 0);
  EXPECT_EQ(sendReport.fecMode, 1);
  EXPECT_EQ(sendReport.vadEnable, 1);
  EXPECT_EQ(sendReport.lossRate, 5);
  EXPECT_EQ(sendReport.mediaPktNum, 500);
  EXPECT_EQ(sendReport.audioQuality, 99);
  const auto recvReport = wrapper->GetRecvReport(2);
  EXPECT_EQ(recvReport.rtpChanInfo.ssrc, 22);
  EXPECT_EQ(recvReport.rtpChanInfo.fecMode, 2);
  EXPECT_EQ(recvReport.rtpChanInfo.cngPktNum, 3);
  EXPECT_EQ(recvReport.jitterExpandRate, 4);
  EXPECT_EQ(recvReport.jitterDelay, 6);
  EXPECT_EQ(wrapper->GetJitterBufferInfo(2), (std::pair<int, int>{40, 80}));
  // Id 1 belongs to a sender and has no receiver, so the pair is zero.
  EXPECT_EQ(wrapper->GetJitterBufferInfo(1), (std::pair<int, int>{0, 0}));
  EXPECT_EQ(wrapper->GetRecvReport(7).rtpChanInfo.codecType, -1) << "unknown id";
}

TEST_F(ZrtcWrapperTest, ReleaseWhileDeviceThreadsPushAndPull) {
  auto engine = Init(Param(1));
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // Each thread holds its own reference to the wrapper, so what is tested is the release of the
    // engine under running calls and not the end of the wrapper.
    threads.emplace_back([&, w = wrapper] {
      std::vector<int16_t> samples(960, 1);
      while (!stop.load()) {
        w->PutMicFrame(2, 48000, samples.data(), 1920);
        w->GetDtmfData(2, 48000, samples.data());
        ++rounds;
      }
    });
  }
  std::thread puller([&, w = wrapper] {
    std::vector<int16_t> samples(960, 1);
    while (!stop.load()) w->GetPlayoutData(2, 48000, samples.data(), 1920);
  });
  // Makes sure that the threads are in full swing, so the release falls among running calls.
  ASSERT_TRUE(WaitUntil([&] { return rounds.load() > 200; }));
  wrapper->ReleaseEngine();
  // ReleaseEngine() may return while a device thread is still inside a call with its own copy of
  // the engine, so the destruction has to be waited for.
  ASSERT_TRUE(WaitUntil([&] { return engine->Destroyed(); })) << "destroyed once the last copy went";
  const int after = rounds.load();
  // The threads must get through another 200 rounds, which shows that calls after the release
  // neither block nor crash.
  ASSERT_TRUE(WaitUntil([&] { return rounds.load() > after + 200; }));
  stop = true;
  for (auto& thread : threads) thread.join();
  puller.join();
  // Counted after the joins, so no other thread can add a push between this line and the
  // comparison.
  const size_t pushes = engine->CountOf("PushFrame");
  // The temporary vector lives until the end of this statement, which is long enough for the call.
  wrapper->PutMicFrame(2, 48000, std::vector<int16_t>(960).data(), 1920);
  EXPECT_EQ(engine->CountOf("PushFrame"), pushes) << "a released engine is a no-op";
}

TEST_F(ZrtcWrapperTest, EventsAndFramesAreForwarded) {
  auto engine = Init(Param(1));
  // These two are set on the logic executor, so they are atomic and awaited below. The record and
  // frame slots are connected without an executor and fill plain vectors that are read right after
  // firing.
  std::atomic<int> agc{0};
  std::atomic<int> muteDetections{0};
  std::vector<marl::audio::RecordDataInfo> records;
  std::vector<int> frameRates;
  auto logic = marl::base::threading::Fiber::GetLogicExecutor();
  auto c1 = wrapper->onAgcDB.Connect([&](int level) { agc = level; }, logic, "test.agc");
  auto c2 = wrapper->onMuteDetection.Connect([&] { ++muteDetections; }, logic, "test.mute");
  auto c3 = wrapper->onRecordData.Connect([&](const marl::audio::RecordDataInfo& r) { records.push_back(r); });
  auto c4 = wrapper->onAudioFrameData.Connect([&](const int16_t*, int channels, int rate) {
    frameRates.push_back(rate / 100 * channels);
  });
  engine->FireEvent(zrtc::kEventAgcLevel, -6);
  engine->FireEvent(zrtc::kEventMutedSpeech, 1);
  // An event number the wrapper doesn't know; it must raise neither of the two signals.
  engine->FireEvent(4242, 1);
  const uint8_t payload[3] = {7, 8, 9};
  zrtc::AudioRecordFrame frame;
  frame.ssrc = 77;
  frame.sequence = 5;
  frame.payloadType = 111;
  frame.data = payload;
  frame.size = 3;
  engine->FireRecordFrame(frame);
  zrtc::AudioDataEx pcm;
  pcm.sampleRate = 48000;
  pcm.channels = 2;
  pcm.samplesPerChannel = 480;
  engine->FireAudioFrame(pcm);
  // The same block as in the call before. Had it been forwarded too, frameRates would hold 960
  // twice.
  engine->FireCaptureFrame(pcm);
  ASSERT_TRUE(WaitUntil([&] { return agc.load() == -6 && muteDetections.load() == 1; }));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].codecName, "ares");
  EXPECT_EQ(records[0].ssrc, 77);
  EXPECT_EQ(records[0].sequence, 5);
  EXPECT_EQ(records[0].data, (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(records[0].size, 3);
  EXPECT_EQ(frameRates, (std::vector<int>{960})) << "the capture frame is not forwarded";
}

// The base class can be used on its own: its queries answer with codec -1 and its creating calls
// return false, while its signals work as usual.
TEST(AudioEngineDefaults, AnEngineWithoutOverridesAnswersDefaults) {
  AudioEngine engine;
  EXPECT_FALSE(engine.GetSendStatistics(1).send.valid);
  EXPECT_EQ(engine.GetSendStatistics(1).send.codec, -1);
  EXPECT_EQ(engine.GetSendReport(1).rtpChanInfo.ssrc, 0);
  EXPECT_EQ(engine.GetSendReport(1).rtpChanInfo.codecType, -1);
  EXPECT_EQ(engine.GetRecvReport(1).rtpChanInfo.codecType, -1);
  EXPECT_FALSE(engine.CreateReceiver(1, {}));
  EXPECT_FALSE(engine.EngineInit());
  int calls = 0;
  auto connection = engine.onAudioFrameData.Connect([&](const int16_t*, int, int) { ++calls; });
  engine.onAudioFrameData(nullptr, 2, 48000);
  connection.Disconnect();
  // Fired after the disconnect, so the count stays at 1.
  engine.onAudioFrameData(nullptr, 2, 48000);
  EXPECT_EQ(calls, 1);
}

}  // namespace

namespace {

// Works outside the fixture, as that would bring in the fake factory. Entry2 is therefore created
// and destroyed by hand, and the inner block ends the wrapper and its connection before Destroy().
TEST(ZrtcWrapperRealEngine, MicrophoneFramesLeaveAsSrtpPacketsOfTheSender) {
  marl::entry2::Entry2::Create();
  {
    auto wrapper = std::make_shared<ZrtcWrapperImpl>();
    auto param = Param(4);
    param.streamInfo.localCodecs = {OpusTalkCodec()};
    wrapper->SetEngineParam(param);
    ASSERT_TRUE(wrapper->EngineInit());
    AudioSenderConfig sender;
    sender.ssrc = 1234;
    sender.userId = 1;
    sender.mediaKind = 1;
    wrapper->CreateSender(3, sender);
    // Declared before the connection, as is `packets`, so both are still there when the connection
    // is destroyed at the end of the block.
    std::mutex mutex;
    std::vector<std::pair<int, std::vector<uint8_t>>> packets;
    auto connection = wrapper->onDataToSend.Connect([&](int id, const uint8_t* data, int length, DataType type) {
      if (type != kRtp) return;
      std::lock_guard<std::mutex> lock(mutex);
      packets.emplace_back(id, std::vector<uint8_t>(data, data + length));
    });
    std::vector<int16_t> samples(960);
    for (int block = 0; block < 100; ++block) {
      for (size_t i = 0; i < 480; ++i) {
        // A 440 Hz tone, equal in both channels. The sample index runs on across blocks (block 1
        // starts at 480), so the wave has no jumps at the block borders.
        samples[2 * i] = samples[2 * i + 1] =
            static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(block * 480 + i) / 48000));
      }
      // One hundred blocks of 10 ms make one second of sound, from which at least 10 packets are
      // expected.
      wrapper->PutMicFrame(2, 48000, samples.data(), 1920);
    }
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return packets.size() >= 10;
    }));
    {
      // Released before the engine ends: its send path, under the engine's
      // lock, takes this one.
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto& [id, bytes] : packets) {
        EXPECT_EQ(id, 3);
        ASSERT_GE(bytes.size(), 12u + 10u) << "header, payload and the 10-byte SRTP tag";
        // SRTP leaves the RTP header unencrypted, so it can be read here. The mask removes the
        // marker bit, which shares this byte with the payload type.
        EXPECT_EQ(bytes[1] & 0x7f, 111);
        // The ssrc is in bytes 8 to 11, highest byte first: 1234 is sent as 00 00 04 D2.
        EXPECT_EQ((uint32_t(bytes[8]) << 24 | uint32_t(bytes[9]) << 16 | uint32_t(bytes[10]) << 8 | bytes[11]), 1234u);
      }
    }
    wrapper->ReleaseEngine();
  }
  marl::entry2::Entry2::Destroy();
}

}  // namespace
