// JSON forms of the audio records: the writers against golden texts, the
// readers over a table of texts with the warnings they log.
#include "marl/audio/audio_types.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "beamora/testing/log_capture.h"

namespace {

using namespace marl::audio;
using beamora::testing::LogCapture;

// Checks the JSON conversion of the audio records in both directions. The writer test dumps
// records and compares them with golden texts or key counts. The reader test runs a table of JSON
// texts through FromJsonObject into a fresh AudioStreamInfo, lets each row check the fields, and
// then holds the captured log to exactly the warnings the row names. The constant below is the
// text by which those warnings are found.
const char* kWarning = "GetJsonValue raise exception: what:[";

TEST(AudioRecordsJson, WritersWriteEveryFieldUnderItsKey) {
  // The golden text lists keys alphabetically because nlohmann::json keeps object members sorted,
  // so the order of the struct's fields doesn't matter.
  EXPECT_EQ(nlohmann::json(Stats{}).dump(),
            R"({"receive":{"bitrate":0,"codec":-1,"delay":0,"jitter":0,"lossRate":0,"mos":0,"sampleRate":0,)"
            R"("totalLostPackets":0,"valid":false},"send":{"bitrate":0,"codec":-1,"delay":0,"jitter":0,"lossRate":0,)"
            R"("mos":0,"sampleRate":0,"totalLostPackets":0,"valid":false},"statisticsValue":0})");
  EXPECT_EQ(nlohmann::json(NoiseBlockConfig{}).dump(), R"({"ansNb":1,"tns":1})");
  DspScheduleInfo dsp;
  // 2^40 = 1099511627776 doesn't fit in 32 bits; a writer that narrowed the value would print 0.
  dsp.processLastUs = 1LL << 40;
  dsp.processAtomCnt = 3;
  EXPECT_EQ(nlohmann::json(dsp).dump(),
            R"({"processAtom":0,"processAtomCnt":3,"processCount":0,"processInvalCnt":0,"processInvalMaxUs":0,)"
            R"("processLastMs":0,"processLastUs":1099511627776,"processOverCnt":0,"processOverMaxUs":0,)"
            R"("processPeriodMaxUs":0,"runOverloadCnt":0,"runOverloadMaxMs":0})");
  RecvReportInfo recv;
  recv.rtpChanInfo.lossContinueGt8OrHigh = 4;
  recv.jibCacheSize = 9;
  const nlohmann::json written = recv;
  // Counting keys catches a field added to or dropped from the writer without spelling out the
  // whole text.
  EXPECT_EQ(written.size(), 14u);
  EXPECT_EQ(written["rtpChanInfo"].size(), 25u);
  EXPECT_EQ(written["rtpChanInfo"]["lossContinueGt8OrHigh"], 4);
  EXPECT_EQ(written["jibCacheSize"], 9);
  const nlohmann::json send = SendReportInfo{};
  ASSERT_EQ(send.size(), 1u);
  EXPECT_EQ(send["rtpChanInfo"], nlohmann::json(RtpChanInfo{}));
}

TEST(AudioRecordsJson, ReadersKeepDefaultsAndLogOnlyWhatIsWronglyTyped) {
  struct Case {
    const char* name;
    const char* text;
    std::function<void(const AudioStreamInfo&)> check;
    // Keys expected in warnings, one per warning. An empty list demands silence, as for a null
    // codec list; an object or text in its place is warned about.
    std::vector<std::string> warnedKeys;
  };
  const std::vector<Case> cases{
      {"codec reads seven keys", R"({"localCodec":{"name":"opus","payload":111,"channel":2,"fecCodeType":1}})",
       [](const AudioStreamInfo& info) {
         EXPECT_EQ(info.localCodec.name, "opus");
         EXPECT_EQ(info.localCodec.payload, 111);
         EXPECT_EQ(info.localCodec.channel, 2);
         EXPECT_EQ(info.localCodec.sampleRate, 0);
         EXPECT_EQ(info.localCodec.packetTime, 0);
         // The text gives 1, yet the field stays 0 without a warning: the reader doesn't take this
         // key.
         EXPECT_EQ(info.localCodec.fecCodeType, 0);
       },
       {}},
      {"channel 1 by default", R"({"remoteCodec":{"name":"PCMU"}})",
       [](const AudioStreamInfo& info) { EXPECT_EQ(info.remoteCodec.channel, 1); }, {}},
      {"payload as text", R"({"localCodec":{"payload":"111","name":"x"}})",
       [](const AudioStreamInfo& info) {
         EXPECT_EQ(info.localCodec.payload, 0);
         // A failed member doesn't stop the read: name arrives although payload was refused.
         EXPECT_EQ(info.localCodec.name, "x");
       },
       {"payload"}},
      {"enumeration refuses a boolean, an integer takes it",
       R"({"stream":{"transportId":3,"mediaDirection":true,"channelSend":{"rtpPort":true,"ipAddr":5,"rtpKey":"k"}}})",
       [](const AudioStreamInfo& info) {
         EXPECT_EQ(info.stream.transportId, 3);
         // true is refused here and the default stays, while rtpPort below turns the same true
         // into 1.
         EXPECT_EQ(info.stream.mediaDirection, MediaDirection::Inactive);
         EXPECT_EQ(info.stream.channelSend.rtpPort, 1);
         EXPECT_EQ(info.stream.channelSend.ipAddr, "");
         EXPECT_EQ(info.stream.channelSend.rtpKey, "k");
       },
       {"mediaDirection", "ipAddr"}},
      {"enumeration from a number", R"({"stream":{"mediaDirection":3}})",
       [](const AudioStreamInfo& info) { EXPECT_EQ(info.stream.mediaDirection, MediaDirection::SendRecv); }, {}},
      {"parameters of text", R"({"localCodec":{"param":{"params":{"a":"b"}}}})",
       [](const AudioStreamInfo& info) {
         EXPECT_EQ(info.localCodec.param.params, (std::map<std::string, std::string>{{"a", "b"}}));
       },
       {}},
      {"parameters of a number", R"({"localCodec":{"param":{"params":{"a":1}}}})",
       [](const AudioStreamInfo& info) { EXPECT_TRUE(info.localCodec.param.params.empty()); }, {"params"}},
      {"codec list null", R"({"localCodecs":null})",
       [](const AudioStreamInfo& info) { EXPECT_TRUE(info.localCodecs.empty()); }, {}},
      {"codec list object", R"({"localCodecs":{}})",
       [](const AudioStreamInfo& info) { EXPECT_TRUE(info.localCodecs.empty()); }, {"localCodecs"}},
      {"codec list text", R"({"remoteCodecs":"x"})",
       [](const AudioStreamInfo& info) { EXPECT_TRUE(info.remoteCodecs.empty()); }, {"remoteCodecs"}},
      {"codec list of two", R"({"localCodecs":[{"name":"a","payload":8},{"name":"b","channel":2}],"rtpSsrcId":7})",
       [](const AudioStreamInfo& info) {
         // ASSERT leaves only this lambda, which is enough to keep the indexing below in bounds;
         // the loop's log checks still run.
         ASSERT_EQ(info.localCodecs.size(), 2u);
         EXPECT_EQ(info.localCodecs[0].payload, 8);
         EXPECT_EQ(info.localCodecs[0].channel, 1);
         EXPECT_EQ(info.localCodecs[1].name, "b");
         EXPECT_EQ(info.localCodecs[1].channel, 2);
         EXPECT_EQ(info.rtpSsrcId, 7);
       },
       {}},
      {"fractions cut, keys kept out of the log",
       R"({"payloadDtmf":101.9,"stream":{"channelReceive":{"rtpKey":"inline:secret","rtcpPort":"x"}}})",
       [](const AudioStreamInfo& info) {
         // 101.9 is truncated, not rounded to 102, and no warning is due.
         EXPECT_EQ(info.payloadDtmf, 101);
         EXPECT_EQ(info.stream.channelReceive.rtpKey, "inline:secret");
       },
       {"rtcpPort"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row and before the read, so that the count below covers this row's
    // warnings.
    LogCapture log;
    AudioStreamInfo info;
    // True is expected even for rows with wrongly typed members: those show only in the log.
    EXPECT_TRUE(marl::base::json::FromJsonObject(nlohmann::json::parse(c.text), info));
    c.check(info);
    // Waits for each expected line before the count below, which could otherwise run too early.
    // The key is the member being converted: for {"params":{"a":1}} it is params, not a.
    for (const auto& key : c.warnedKeys) EXPECT_TRUE(log.WaitFor({"[marl.base.json]", kWarning, "key:[" + key + "]"}));
    // The exact count also fails a row that logs a warning it doesn't name.
    EXPECT_EQ(log.Count({"[marl.base.json]", kWarning}), static_cast<int>(c.warnedKeys.size())) << log.All();
    // Matters for the last row, where rtpKey holds this word and its neighbour rtcpPort triggers a
    // warning: the warning must not quote the surrounding object.
    EXPECT_FALSE(log.Contains("secret"));
  }
}

}  // namespace
