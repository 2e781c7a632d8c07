// The AVC engine's rules as tables: SRTP suites and keys, codec conversion,
// the level and bitrate-step tables, the share type, the engine
// configuration from the profile, the capability list, the statistics codec
// map; and the engine event sink's decoding.

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/drain.h"
#include "cast_stream_info.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/video/engine/avc_engine_rules.h"
#include "marl/video/engine/encoded_frame_wrapper.h"
#include "marl/video/session/event_sink.h"

namespace marl::business::talk::media::zrtc_video_engine {
namespace {

using marl::video::ChannelSettings;
using marl::video::VideoCodec;

// Returns the Base64 text of `length` identical bytes, so a test chooses the decoded length
// directly: Key(30) is 40 characters that decode back to 30 bytes. The fill character lets two
// keys in one test be told apart.
std::string Key(size_t length, char fill = 'k') {
  std::string bytes(length, fill);
  return marl::base::algorithm::Base64Encode(bytes);
}

TEST(AvcEngineRules, SuiteOfText) {
  struct Case {
    std::string text;
    std::optional<int32_t> suite;
  };
  // The rows pin a case-sensitive substring search: the suite name may have other text on both
  // sides ("x...y" still gives 4), the lower-case spelling gives nothing, and a text naming two
  // suites gives nothing rather than the first one.
  const std::vector<Case> cases = {
      {"AES_CM_128_HMAC_SHA1_80", 3},
      {"aes_cm_128_hmac_sha1_80", std::nullopt},
      {"1 AES_CM_128_HMAC_SHA1_80 inline:abc", 3},
      {"xAES_CM_128_HMAC_SHA1_32y", 4},
      {"AES_256_CM_HMAC_SHA1_80", 5},
      {"AES_256_CM_HMAC_SHA1_32", 6},
      {"AES_CM_128_HMAC_SHA1_80 AES_CM_128_HMAC_SHA1_32", std::nullopt},
      {"AES_CM_128_HMAC_SHA1", std::nullopt},  // 20 characters
      {std::string(22, 'A'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SuiteOfText(c.text), c.suite) << c.text;
}

TEST(AvcEngineRules, KeyOfTextCutsLifetimeAndMki) {
  const std::string key = Key(30);
  struct Case {
    std::string text;
    // An empty length means that KeyOfText must return no value; "inline:" with nothing behind it
    // is such a case, not a key of zero bytes.
    std::optional<size_t> length;
  };
  const std::vector<Case> cases = {
      {"inline:" + key, 30},
      {"AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^31|1:1", 30},
      {"inline:" + key + "|2^20", 30},
      {"no colon here", std::nullopt},
      {"inline:", std::nullopt},
      {"inline:***not base64***", std::nullopt},
  };
  for (const auto& c : cases) {
    auto bytes = KeyOfText(c.text);
    // Presence is compared first and stops the test on a mismatch, so the dereference of c.length
    // below is reached only when both sides hold a value.
    ASSERT_EQ(bytes.has_value(), c.length.has_value()) << c.text;
    if (bytes) {
      EXPECT_EQ(bytes->size(), *c.length) << c.text;
    }
  }
  // The table compares lengths alone; this compares the decoded bytes themselves, thirty times
  // 'k'.
  EXPECT_EQ(*KeyOfText("inline:" + key), std::vector<uint8_t>(30, 'k'));
}

// Each half, RTP and RTCP, gets its suite and key either from its own key text or from its params
// together with encryptType. The table checks both sources, a mix of them, and that one bad half
// spoils the whole channel.
TEST(AvcEngineRules, ChannelKeysPerHalf) {
  const std::string key30 = Key(30, 'a');
  const std::string key46 = Key(46, 'b');
  const std::string line80 = "AES_CM_128_HMAC_SHA1_80 inline:" + key30;
  struct Case {
    const char* name;
    ChannelSettings channel;
    ChannelKeyResult result;
    int32_t rtpSuite;
    int32_t rtcpSuite;
  };
  // The arguments are five strings in a row, so their order matters: RTP key text, RTCP key text,
  // encryptType, RTP params, RTCP params. An empty string stands for a part that was not supplied.
  auto settings = [](std::string rtpKey, std::string rtcpKey, std::string encrypt, std::string rtpParams,
                     std::string rtcpParams) {
    ChannelSettings channel;
    channel.rtpKey = std::move(rtpKey);
    channel.rtcpKey = std::move(rtcpKey);
    channel.encryptType = std::move(encrypt);
    channel.rtpKeyParams = std::move(rtpParams);
    channel.rtcpKeyParams = std::move(rtcpParams);
    return channel;
  };
  // A suite fixes the key length: 30 bytes (16 of key, 14 of salt) for the 128-bit suites and 46
  // (32 and 14) for the 256-bit ones. In the mixed row the RTP half takes suite 3 from its key
  // text, while the RTCP half takes suite 5 from encryptType.
  const std::vector<Case> cases = {
      {"all empty is clear", settings("", "", "", "", ""), ChannelKeyResult::kClear, 0, 0},
      {"both key texts", settings(line80, line80, "", "", ""), ChannelKeyResult::kProtected, 3, 3},
      {"params take encryptType", settings("", "", "AES_256_CM_HMAC_SHA1_32", "inline:" + key46, "inline:" + key46),
       ChannelKeyResult::kProtected, 6, 6},
      {"rtp from key text, rtcp from params",
       settings(line80, "", "AES_256_CM_HMAC_SHA1_80", "", "inline:" + key46), ChannelKeyResult::kProtected, 3, 5},
      {"rtcp half missing", settings(line80, "", "", "", ""), ChannelKeyResult::kMalformed, 0, 0},
      {"short key", settings("AES_CM_128_HMAC_SHA1_80 inline:" + Key(29), line80, "", "", ""),
       ChannelKeyResult::kMalformed, 0, 0},
      {"256-bit suite with a 128-bit key", settings("AES_256_CM_HMAC_SHA1_80 inline:" + key30, line80, "", "", ""),
       ChannelKeyResult::kMalformed, 0, 0},
      {"lower-case suite", settings("aes_cm_128_hmac_sha1_80 inline:" + key30, line80, "", "", ""),
       ChannelKeyResult::kMalformed, 0, 0},
      {"two suites", settings("AES_CM_128_HMAC_SHA1_80 AES_CM_128_HMAC_SHA1_32 inline:" + key30, line80, "", "", ""),
       ChannelKeyResult::kMalformed, 0, 0},
      {"params without encryptType", settings("", "", "", "inline:" + key30, "inline:" + key30),
       ChannelKeyResult::kMalformed, 0, 0},
  };
  for (const auto& c : cases) {
    zrtc::ChannelKeys keys;
    // No row expects 99, so a 0 found afterwards proves that ChannelKeysOf overwrote the old value
    // on the clear and malformed paths too.
    keys.rtpSuite = 99;
    EXPECT_EQ(ChannelKeysOf(c.channel, keys), c.result) << c.name;
    EXPECT_EQ(keys.rtpSuite, c.rtpSuite) << c.name;
    EXPECT_EQ(keys.rtcpSuite, c.rtcpSuite) << c.name;
    // The two halves are measured separately because their suites can differ, as in the row with 3
    // and 5.
    if (c.result == ChannelKeyResult::kProtected) {
      EXPECT_EQ(keys.rtpKey.size(), KeyLengthOfSuite(c.rtpSuite)) << c.name;
      EXPECT_EQ(keys.rtcpKey.size(), KeyLengthOfSuite(c.rtcpSuite)) << c.name;
    } else {
      // Nothing may be left half filled: in "rtcp half missing" the RTP key text is good on its
      // own, yet rtpKey must come back empty.
      EXPECT_TRUE(keys.rtpKey.empty() && keys.rtcpKey.empty()) << c.name;
    }
  }
}

// MjpegKeyOf works from rtpKey alone: here neither an RTCP half nor encryptType is set, a
// combination that ChannelKeysOf reports as malformed.
TEST(AvcEngineRules, MjpegKeyTakesTheKeyTextWithoutParams) {
  ChannelSettings channel;
  channel.rtpKey = "AES_CM_128_HMAC_SHA1_80 inline:" + Key(30);
  auto key = MjpegKeyOf(channel);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->suite, 3);
  EXPECT_EQ(key->key.size(), 30u);
  // Valid Base64 with a known suite still fails when it decodes to 12 bytes instead of 30.
  channel.rtpKey = "AES_CM_128_HMAC_SHA1_80 inline:" + Key(12);
  EXPECT_FALSE(MjpegKeyOf(channel));
  // No key text is not a failure: the optional holds a key with suite 0, whereas the short key
  // above gives an empty optional. A caller has to tell these two results apart.
  EXPECT_EQ(MjpegKeyOf(ChannelSettings{})->suite, 0);
}

TEST(AvcEngineRules, CodecConversion) {
  VideoCodec codec = marlvideo_test::CastCodec();
  // A zero rate makes ConvertCodec fall back to 90000, which is checked below; the later 1000
  // shows that a rate that is set passes through unchanged.
  codec.sampleRate = 0;
  // The "1" must not end up under zrtc::kMaxBps, where 2000000 is expected, while the "format"
  // entry must be carried over as it is.
  codec.param.params = {{"max-bps", "1"}, {"format", "x"}};
  struct Case {
    int profile;
    const char* text;
  };
  // Profile 7 stands for a value without a row of its own and must give "Baseline", the same text
  // as 1. The loop leaves 7 in codec, which the later checks do not depend on.
  for (const auto& c : std::vector<Case>{{0, "ConstrainedBaseline"}, {1, "Baseline"}, {2, "Main"},
                                         {3, "ConstrainedHigh"}, {4, "High"}, {7, "Baseline"}}) {
    codec.profile = static_cast<marl::video::CodecProfile>(c.profile);
    auto out = ConvertCodec(codec);
    EXPECT_EQ(out.params[zrtc::kProfile], c.text) << c.profile;
  }
  auto out = ConvertCodec(codec);
  EXPECT_EQ(out.clockRate, 90000);
  EXPECT_EQ(out.payloadType, 96);
  EXPECT_EQ(out.params[zrtc::kMaxBps], "2000000");
  EXPECT_EQ(out.params[zrtc::kMaxFps], "30");
  EXPECT_EQ(out.params[zrtc::kMaxWidth], "1280");
  EXPECT_EQ(out.params[zrtc::kMaxHeight], "720");
  EXPECT_EQ(out.params["format"], "x");
  codec.sampleRate = 1000;
  EXPECT_EQ(ConvertCodec(codec).clockRate, 1000);

  // Names are accepted in either case here, unlike suite names and unlike the codec type of
  // EncodedFrameWapper.
  for (const char* name : {"H264", "h264", "H263", "H263-1998", "H265", "MJPEG", "mjpeg", "ZX-FPR"}) {
    EXPECT_TRUE(IsAcceptedCodecName(name)) << name;
  }
  for (const char* name : {"VP8", "", "H.264", "AV1"}) EXPECT_FALSE(IsAcceptedCodecName(name)) << name;

  VideoCodec other = codec;
  other.name = "H265";
  other.payload = 97;
  // The duplicate keeps payload 96 under another accepted name, so it can be dropped only because
  // of its payload type.
  VideoCodec duplicate = codec;
  duplicate.name = "H263";
  // Payload 98 is unused elsewhere in the list, so only the name can be the reason for dropping
  // this entry.
  VideoCodec unknown = codec;
  unknown.name = "VP8";
  unknown.payload = 98;
  // The main codec comes first, then the extras that survive both rules: 96 is taken already, 97
  // is added, and 98 is refused for its name.
  auto list = CodecList(codec, {duplicate, other, unknown});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].payloadType, 96);
  EXPECT_EQ(list[1].payloadType, 97);
  // Payloads 98 and 96 do not clash, so a list of one means an entry was refused by name, even
  // with the unaccepted name in the main place.
  VideoCodec vp8 = unknown;
  EXPECT_EQ(CodecList(vp8, {codec}).size(), 1u);
}

TEST(AvcEngineRules, LevelAndBitrateStepTables) {
  // The results are multiples of 1024: 2048 * 1024 for 1080p at 30, twice that at 60, and 200 *
  // 1024 for the smallest picture. A size beyond the table gets the 4194304 of 1080p60 instead of
  // an error.
  EXPECT_EQ(LevelBitrate(1920, 1080, 30), 2097152);
  EXPECT_EQ(LevelBitrate(1920, 1080, 60), 4194304);
  EXPECT_EQ(LevelBitrate(176, 144, 15), 204800);
  EXPECT_EQ(LevelBitrate(20000, 20000, 120), 4194304);

  struct Case {
    int bitrate;
    BitrateStep step;
  };
  // A step starts exactly at its bitrate: 66560 (65 * 1024) gives 352x288 at 20, and one bit less
  // gives zeros. Likewise 1310720 gives 30 frames, while 1310719 keeps 1280x720 but drops to 20.
  // Above the last step the result stays at 1920x1080.
  const std::vector<Case> cases = {
      {66559, {0, 0, 0}},           {66560, {20, 352, 288}},        {136192, {10, 640, 360}},
      {1310720, {30, 1280, 720}},   {1310719, {20, 1280, 720}},     {2048000, {30, 1920, 1080}},
      {9000000, {30, 1920, 1080}},
  };
  for (const auto& c : cases) {
    auto step = BitrateStepOf(c.bitrate);
    EXPECT_EQ(step.fps, c.step.fps) << c.bitrate;
    EXPECT_EQ(step.width, c.step.width) << c.bitrate;
    EXPECT_EQ(step.height, c.step.height) << c.bitrate;
  }
}

TEST(AvcEngineRules, ShareTypeStatsCodecAndPlatformType) {
  // Modes outside the known range, -1 and 7, share type 2 with mode 2.
  for (auto [mode, type] : std::vector<std::pair<int, int>>{{-1, 2}, {0, 0}, {1, 1}, {2, 2}, {7, 2}}) {
    EXPECT_EQ(ShareTypeOf(mode), type) << mode;
  }
  // The map is not one to one: engine values 2 and 4 both give 1, 3 and 5 both give 3, and unknown
  // values give -1 rather than 0, which is a valid codec.
  for (auto [engine, codec] :
       std::vector<std::pair<int, int>>{{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, 1}, {5, 3}, {6, -1}, {-1, -1}}) {
    EXPECT_EQ(StatsCodecOf(engine), codec) << engine;
  }
  // Types 1 and 2 change places, 5 becomes 4, and both 4 and the unknown 6 fall back to 0.
  for (auto [hardware, platform] :
       std::vector<std::pair<int, int>>{{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, 0}, {5, 4}, {6, 0}}) {
    EXPECT_EQ(PlatformTypeOf(hardware), platform) << hardware;
  }
}

TEST(AvcEngineRules, EngineConfigurationFromSettings) {
  marl::video::VideoStreamInfo info;
  info.localCodec.width = 1920;
  info.localCodec.height = 1080;
  info.remoteCodec.width = 1280;
  info.remoteCodec.height = 720;
  struct Case {
    int hardwareType;
    bool pod;
    int encodeMode;
    int decodeMode;
    size_t bitrateSettings;
    bool podFlag;
  };
  // The pod flag changes more than its own field: type 3 decodes with mode 1 instead of 2, and
  // types 0 and 4 go from no bitrate settings to four, while type 3 keeps one.
  const std::vector<Case> cases = {
      {0, false, 0, 0, 0, false}, {1, false, 2, 2, 1, false}, {2, false, 2, 2, 1, false},
      {3, false, 1, 2, 1, false}, {4, false, 0, 0, 0, false}, {5, false, 2, 2, 1, false},
      {0, true, 0, 0, 4, true},   {3, true, 1, 1, 1, true},   {4, true, 0, 0, 4, true},
  };
  for (const auto& c : cases) {
    EngineSettings settings;
    settings.hardwareType = c.hardwareType;
    // The flag travels in the stream info, not in the settings, so it must be written to the
    // shared info before each build.
    info.enableDpxEncode = c.pod;
    auto config = BuildEngineConfig(info, 1, 2048000, 60, settings);
    EXPECT_EQ(config.configType, 1);
    EXPECT_EQ(config.videoType, 2);
    EXPECT_EQ(config.platformType, PlatformTypeOf(c.hardwareType));
    EXPECT_EQ(config.encodeMode, c.encodeMode) << c.hardwareType << c.pod;
    EXPECT_EQ(config.decodeMode, c.decodeMode) << c.hardwareType << c.pod;
    EXPECT_EQ(config.pod, c.podFlag) << c.hardwareType << c.pod;
    ASSERT_EQ(config.videoConfigs.size(), 1u);
    EXPECT_EQ(config.videoConfigs[0].Bitrates().size(), c.bitrateSettings) << c.hardwareType << c.pod;
  }
  // The last row left the flag on; it is cleared so that hardware type 1 yields the single bitrate
  // setting that is indexed below.
  info.enableDpxEncode = false;
  EngineSettings settings;
  settings.hardwareType = 1;
  auto config = BuildEngineConfig(info, 0, 2048000, 30, settings);
  EXPECT_EQ(config.videoType, 1);
  // The bitrate is handed over divided by 1024, so 2048000 becomes 2000.
  EXPECT_EQ(config.videoConfigs[0].Bitrates()[0].value, 2048000 / 1024);
  EXPECT_EQ(config.videoConfigs[0].Framerates().size(), 1u);
  info.transport = 4;
  EXPECT_FALSE(BuildEngineConfig(info, 0, 1, 30, settings).congestionControl);

  // With the local switch on, the remote params decide: "format-yuv444" allows it, a lone
  // "format-yuv420r44" of "0" does not, and an empty map counts as allowed.
  settings.yuv444Send = true;
  info.remoteCodec.param.params = {{"format-yuv444", "1"}};
  EXPECT_TRUE(BuildEngineConfig(info, 0, 1, 30, settings).i444Send);
  info.remoteCodec.param.params = {{"format-yuv420r44", "0"}};
  EXPECT_FALSE(BuildEngineConfig(info, 0, 1, 30, settings).i444Send);
  info.remoteCodec.param.params = {};
  EXPECT_TRUE(BuildEngineConfig(info, 0, 1, 30, settings).i444Send);
}

TEST(AvcEngineRules, EncodeCapabilitiesAndSsrc) {
  marl::base::profile::ProfileSet("video.hardware_accelerate", false);
  auto list = AvcEncodeCapabilities();
  // The override is removed before the first assertion, because a failing ASSERT leaves the test
  // at once and would leave the setting behind for later tests.
  marl::base::profile::ProfileDelete("video.hardware_accelerate");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "H264");
  EXPECT_EQ(list[0].sampleRate, 60);
  EXPECT_EQ(list[0].frameRate, 0);
  EXPECT_EQ(list[0].width, 1920);
  EXPECT_EQ(list[0].height, 1080);
  EXPECT_EQ(list[0].param.params.at("format-yuv420r44"), "1");
  // A hundred draws sample the range 1 to 2147483646; zero is excluded, and each value fits a
  // signed 32-bit integer.
  for (int i = 0; i < 100; ++i) {
    auto ssrc = NewLocalSsrc();
    EXPECT_NE(ssrc, 0u);
    EXPECT_LT(ssrc, 2147483647u);
  }
}

TEST(EncodedFrameWapper, CodecTypeAndData) {
  uint8_t bytes[4] = {0, 0, 0, 1};
  VideoCodec codec;
  codec.sampleRate = 90000;
  codec.width = 640;
  // The match is case-sensitive: "h264" gives -1 although IsAcceptedCodecName takes it.
  for (auto [name, type] : std::vector<std::pair<std::string, int>>{{"H264", 2}, {"H265", 3}, {"h264", -1}}) {
    codec.name = name;
    video::EncodedFrameWapper frame(bytes, 4, codec);
    EXPECT_EQ(frame.GetCodecType(), type);
    // This compares addresses, not contents: the wrapper hands out the caller's own buffer, which
    // therefore has to outlive the frame.
    EXPECT_EQ(frame.GetData(), bytes);
    EXPECT_EQ(frame.GetDataSize(), 4);
    EXPECT_EQ(frame.GetSampleRate(), 90000);
    EXPECT_EQ(frame.GetWidth(), 640);
  }
}

}  // namespace
}  // namespace marl::business::talk::media::zrtc_video_engine

namespace marl::business::talk::media::video {
namespace {

// Each event id: what OnEvent emits (a text naming the signal and its values)
// for its payload.
TEST(EventSink, DecodesEachEvent) {
  auto executor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.events", 1);
  EventSink sink(7, 1);
  std::mutex mutex;
  std::vector<std::string> seen;
  // Every handler turns its signal into one text, so comparing a single vector checks which signal
  // fired, with which values, and that nothing else did. The lock is needed because handlers run
  // on the executor while the test reads on its own thread.
  auto record = [&](std::string text) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(std::move(text));
  };
  // Declared after the mutex and the vector, the connections are destroyed before them; the
  // handlers hold both by reference.
  std::vector<marl::base::threading::ScopedSignalConnection> connections;
  connections.emplace_back(sink.onIntelligentShareModeChanged.Connect(
      [&](marl::video::ShareMode mode) { record("share " + std::to_string(static_cast<int>(mode))); }, executor, "t"));
  connections.emplace_back(sink.onSendLowerResolution.Connect(
      [&](int ow, int oh, int lw, int lh, zrtc::ResolutionLimitType type) {
        record("lower " + std::to_string(ow) + "x" + std::to_string(oh) + " " + std::to_string(lw) + "x" +
               std::to_string(lh) + " " + std::to_string(static_cast<int>(type)));
      },
      executor, "t"));
  connections.emplace_back(
      sink.onCaptureFrameRateChanged.Connect([&](int fps) { record("fps " + std::to_string(fps)); }, executor, "t"));
  connections.emplace_back(sink.onSfuCpuStatus.Connect(
      [&](marl::video::SfuCpuStatus state) { record("cpu " + std::to_string(static_cast<int>(state))); }, executor,
      "t"));
  connections.emplace_back(
      sink.onRequestKeyFrame.Connect([&](int ssrc) { record("key " + std::to_string(ssrc)); }, executor, "t"));
  connections.emplace_back(sink.onSendSizeChanged.Connect(
      [&](int w, int h) { record("size " + std::to_string(w) + "x" + std::to_string(h)); }, executor, "t"));
  connections.emplace_back(sink.onForbidHardwareCodec.Connect([&] { record("forbid"); }, executor, "t"));

  // OnEvent receives a bare pointer, so the order and widths of these fields must match what the
  // sink reads. The counts are numbers of width and height pairs, not of integers.
  struct LowerPayload {
    int32_t limitType;
    uint32_t originCount;
    const int32_t* origin;
    uint32_t limitCount;
    const int32_t* limit;
  };
  const int32_t origins[] = {1920, 1080, 1280, 720, 640, 360};
  const int32_t limits[] = {960, 540};
  // Three pairs use all six origin values and one pair uses both limits. The signal carries the
  // first pair of each list, and the log carries the full lists.
  LowerPayload lower{2, 3, origins, 1, limits};
  LowerPayload emptyLower{2, 0, origins, 1, limits};
  const int32_t mode1 = 1, mode2 = 2, rate[] = {1280, 720, 15}, cpu = 77, ssrc = 1234, size[] = {640, 480};

  struct Case {
    uint32_t id;
    const void* data;
    std::vector<std::string> expected;
  };
  // An empty list means that the event must stay silent. Event 2004 needs no payload and fires on
  // null, while 2001, 2003 and 2005 must ignore null; share mode 2 and the ids 2006 and 9999 emit
  // nothing either.
  const std::vector<Case> cases = {
      {2000, size, {"size 640x480"}},
      {2001, &mode1, {"share 1"}},
      {2001, &mode2, {}},
      {2001, nullptr, {}},
      {2003, &lower, {"lower 1920x1080 960x540 2"}},
      {2003, &emptyLower, {}},
      {2003, nullptr, {}},
      {2004, nullptr, {"forbid"}},
      {2005, &ssrc, {"key 1234"}},
      {2005, nullptr, {}},
      {2007, rate, {"fps 15"}},
      {3002, &cpu, {"cpu 77"}},
      {2006, &ssrc, {}},
      {9999, &ssrc, {}},
  };
  beamora::testing::LogCapture log;
  for (const auto& c : cases) {
    {
      // The lock ends with this inner block: the handlers take the same mutex, so holding it
      // through Drain would block them and the wait with them.
      std::lock_guard<std::mutex> lock(mutex);
      seen.clear();
    }
    sink.OnEvent(c.id, 4, c.data);
    // Waiting for the executor makes the silent rows meaningful; otherwise a late text could be
    // missed here and turn up in the next row.
    beamora::testing::Drain(executor);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen, c.expected) << c.id;
  }
  // Each event is logged on arrival, including those with null payloads and unknown ids, so the
  // count is 14 although fewer signals fire.
  EXPECT_EQ(log.Count("Received event: id="), static_cast<int>(cases.size()));
  EXPECT_TRUE(log.Contains("limitType:2, origin:[1920*1080,1280*720,640*360,], limit:[960*540,]"));
  // Event 2007 carries 1280, 720 and 15, but its signal passes on just the 15; the size can be
  // seen in the log alone.
  EXPECT_TRUE(log.Contains("Received event CaptureRequired 1280x720@15"));
  executor->Stop();
}

}  // namespace
}  // namespace marl::business::talk::media::video
