// The BYOD message records: readers by the member rule (warnings on
// "marl.base.json", silent nested non-objects, lists replaced whole), fresh
// values, and the writers of both forms.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "beamora/testing/log_capture.h"
#include "marl/byod/byod_host_capability_json.h"
#include "marl/byod/records/byod_records.h"

namespace marl::byod::test {
namespace {

using beamora::testing::LogCapture;
using records::FromJsonText;
using records::ToJsonText;

// The fixed part of the warning text. Tests count it, so a change to the wording in the reader
// must be made here too.
constexpr const char* kWarning = "GetJsonValue raise exception";

// One document and its expected outcome. An empty `warnedKeys` is a check as well: the read must
// be silent.
struct ReadRow {
  const char* name;
  const char* text;
  std::function<void(const std::string& text)> check;  // reads the text and checks the fields
  std::vector<const char*> warnedKeys;
};

class ByodRecordReading : public ::testing::TestWithParam<ReadRow> {};

// The total and the count for each key are checked together. With two keys expected, exactly two
// warnings must appear, one for each, so a warning for some other key cannot slip in.
TEST_P(ByodRecordReading, FieldsAndWarnings) {
  const ReadRow& row = GetParam();
  // Opened before the row's check runs, because the warnings are logged during the read.
  LogCapture log(4096, "marl.base.json");
  row.check(row.text);
  EXPECT_EQ(log.Count(kWarning), static_cast<int>(row.warnedKeys.size())) << log.All();
  for (const char* key : row.warnedKeys) EXPECT_EQ(log.Count({kWarning, std::string("key:[") + key + "]"}), 1) << key;
}

const ReadRow kReadRows[] = {
    {"ResolutionStringWidth", R"({"width":"640","height":360})",
     [](const std::string& t) {
       // No conversion from text: "640" leaves width at its fresh 0 and warns, and the read goes
       // on to height.
       auto r = FromJsonText<VideoResolution>(t);
       EXPECT_EQ(r.width, 0);
       EXPECT_EQ(r.height, 360);
     },
     {"width"}},
    {"ControlFreshValues", "{}",
     [](const std::string& t) {
       // Volumes and samples start at -1, so a control message that does not mention them can be
       // told from one that sets them to 0. Ports and phone flags start at 0.
       auto r = FromJsonText<ByodControlInfo>(t);
       EXPECT_EQ(r.spk_vol, -1);
       EXPECT_EQ(r.mic_vol, -1);
       EXPECT_EQ(r.spk_sample, -1);
       EXPECT_EQ(r.mic_sample, -1);
       EXPECT_TRUE(r.video_switch.empty());
       EXPECT_EQ(r.video_format.port, 0);
       EXPECT_EQ(r.phone_message.offhook, 0);
     },
     {}},
    {"ControlNullVolumeStays", R"({"spk_vol":null,"mic_vol":30})",
     [](const std::string& t) {
       // A null counts as absent: the fresh -1 stays and nothing is logged, unlike a value of the
       // wrong type.
       auto r = FromJsonText<ByodControlInfo>(t);
       EXPECT_EQ(r.spk_vol, -1);
       EXPECT_EQ(r.mic_vol, 30);
     },
     {}},
    {"ControlStringVolumeKeepsFreshAndReadsTheRest",
     R"({"spk_vol":"50","spk_mute":"mute","platform":"win","video_format":{"port":65321,"enc_key":"k"}})",
     [](const std::string& t) {
       // One bad member costs only itself; those after it, including the nested record, are still
       // read.
       auto r = FromJsonText<ByodControlInfo>(t);
       EXPECT_EQ(r.spk_vol, -1);
       EXPECT_EQ(r.spk_mute, "mute");
       EXPECT_EQ(r.platform, "win");
       EXPECT_EQ(r.video_format.port, 65321);
       EXPECT_EQ(r.video_format.enc_key, "k");
     },
     {"spk_vol"}},
    {"ControlNullVideoFormatSilent", R"({"video_format":null,"phone_message":7})",
     [](const std::string& t) {
       // Nested records differ from plain members: a null or a number in their place is skipped
       // without a warning.
       auto r = FromJsonText<ByodControlInfo>(t);
       EXPECT_EQ(r.video_format.width, 0);
       EXPECT_EQ(r.phone_message.ring, 0);
     },
     {}},
    {"ProxyControlIgnoresPlatform", R"({"platform":"win","mic_vol":5})",
     [](const std::string& t) {
       // A separate type with the same name in the proxy's namespace. It takes no notice of
       // "platform", and does so without a warning.
       auto r = FromJsonText<byod_proxy::ByodControlInfo>(t);
       EXPECT_EQ(r.mic_vol, 5);
       EXPECT_EQ(r.spk_vol, -1);
     },
     {}},
    {"StatusReportStartsAtZero", "{}",
     [](const std::string& t) {
       // The report starts its volumes at 0, not at -1 like the control record, so an absent
       // volume reads the same as a volume of 0.
       auto r = FromJsonText<ByodStatusReport>(t);
       EXPECT_EQ(r.spk_vol, 0);
       EXPECT_EQ(r.mic_sample, 0);
     },
     {}},
    {"HostCapabilityVideoNotObjectSilent", R"({"ip":"10.0.0.2","video":5,"enable":true})",
     [](const std::string& t) {
       // This record is read from a parsed value through its own function, yet keeps the same rule
       // for nested records: the 5 is skipped silently.
       auto r = ReadByodHostCapability(nlohmann::json::parse(t));
       EXPECT_EQ(r.ip, "10.0.0.2");
       EXPECT_TRUE(r.enable);
       EXPECT_TRUE(r.video.resolution.empty());
     },
     {}},
    {"VideoCapabilityResolutionObjectIsTypeError", R"({"resolution":{"width":1},"codec":["H264"]})",
     [](const std::string& t) {
       // Lists are stricter than nested records: an object where a list belongs is a type error
       // with a warning, and the list stays empty.
       auto r = FromJsonText<VideoCapability>(t);
       EXPECT_TRUE(r.resolution.empty());
       EXPECT_EQ(r.codec, std::vector<std::string>{"H264"});
     },
     {"resolution"}},
    {"ResolutionElementsFreshPerElement", R"({"resolution":[1,{"width":640}]})",
     [](const std::string& t) {
       // An element that is not an object is kept as a fresh one, not dropped, so positions hold:
       // 1 becomes a resolution of zeros at index 0. The second element has no "fps" and reads 0.
       auto r = FromJsonText<VideoCapability>(t);
       ASSERT_EQ(r.resolution.size(), 2u);
       EXPECT_EQ(r.resolution[0].width, 0);
       EXPECT_EQ(r.resolution[1].width, 640);
       EXPECT_EQ(r.resolution[1].fps, 0);
     },
     {}},
    {"CodecListWithNumberUnchanged", R"({"codec":["H264",7],"transports":["stp"]})",
     [](const std::string& t) {
       // A list is taken whole or not at all. The 7 spoils it, so "H264" is not kept either, and
       // there is one warning for the list, not one per element.
       auto r = FromJsonText<VideoCapability>(t);
       EXPECT_TRUE(r.codec.empty());
       EXPECT_EQ(r.transports, std::vector<std::string>{"stp"});
     },
     {"codec"}},
    {"DeviceStatusNumberFlag", R"({"dpsignal":1,"dev_status":"busy","busy_status":"calling"})",
     [](const std::string& t) {
       // The number 1 is not accepted as true; the flag keeps its fresh false.
       auto r = FromJsonText<ByodDeviceStatus>(t);
       EXPECT_FALSE(r.dpsignal);
       EXPECT_EQ(r.dev_status, "busy");
       EXPECT_EQ(r.busy_status, "calling");
     },
     {"dpsignal"}},
    {"ProxyAudioFormatBl", R"({"audio":{"devices":[{"id":1,"cap":[{"ar":32000,"bl":2}]}]}})",
     [](const std::string& t) {
       // "bl" has to survive both directions, so the record is also written back and looked up in
       // the result.
       auto r = FromJsonText<byod_proxy::ByodClientCapability>(t);
       ASSERT_EQ(r.audio.devices.size(), 1u);
       ASSERT_EQ(r.audio.devices[0].cap.size(), 1u);
       EXPECT_EQ(r.audio.devices[0].cap[0].bl, 2);
       EXPECT_EQ(nlohmann::json(r)["audio"]["devices"][0]["cap"][0]["bl"], 2);
     },
     {}},
    {"NotJsonGivesFreshRecord", "not json",
     [](const std::string& t) {
       // Text that does not parse throws nothing and adds no member warning; the caller gets the
       // same record as for {}.
       auto r = FromJsonText<ByodControlInfo>(t);
       EXPECT_EQ(r.spk_vol, -1);
     },
     {}},
    {"ArrayDocumentGivesFreshRecord", "[1,2]",
     [](const std::string& t) { EXPECT_EQ(FromJsonText<ByodResult>(t).code, 0); }, {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, ByodRecordReading, ::testing::ValuesIn(kReadRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The first form is compared as text, which pins the sorted key order and shows that empty lists
// are written as [] and not left out.
TEST(ByodRecordWriting, FreshClientCapabilityInBothForms) {
  EXPECT_EQ(ToJsonText(ByodClientCapability{}),
            R"({"audio":{"codec":[],"devices":[],"supportEncrypt":false},"code":0,"enable":false,"reason":"",)"
            R"("uac":false,"uvc":false,"video":{"codec":[],"resolution":[],"transports":[]}})");
  // The proxy's form of the same record writes no "transports" inside "video".
  const auto proxy = nlohmann::json::parse(ToJsonText(byod_proxy::ByodClientCapability{}));
  EXPECT_EQ(proxy["video"], nlohmann::json::parse(R"({"codec":[],"resolution":[]})"));
}

// Reading and writing are not symmetrical here: "transports" is read into the record but not
// written, so a read followed by a write loses it.
TEST(ByodRecordWriting, ProxyCapabilityReadWithTransportsIsWrittenWithout) {
  auto read = FromJsonText<byod_proxy::ByodClientCapability>(
      R"({"video":{"transports":["stp"],"codec":["H264"],"resolution":[{"width":1280,"height":720,"fps":30}]}})");
  EXPECT_EQ(read.video.transports, std::vector<std::string>{"stp"});
  EXPECT_EQ(nlohmann::json(read)["video"],
            nlohmann::json::parse(R"({"codec":["H264"],"resolution":[{"fps":30,"height":720,"width":1280}]})"));
}

// The transport is given a value first, so its absence cannot be put down to an empty field being
// skipped.
TEST(ByodRecordWriting, VideoFormatWritesExactlyItsSevenKeysAndNoTransport) {
  ByodVideoFormat format;
  format.transport = "trpt";
  format.codec = "H264";
  std::vector<std::string> keys;
  // Parentheses, since braces can make the JSON library wrap the value in an array. It is also a
  // named variable because items() refers to it throughout the loop.
  const nlohmann::json written(format);
  for (auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"codec", "conv", "enc_key", "fps", "height", "port", "width"}));
}

// The platform is set and then lost on the way through text, while the volume, the port and the
// phone flag come back. The untouched mic_vol must return as -1, not as 0.
TEST(ByodRecordWriting, ControlNeverWritesPlatformAndRoundTrips) {
  ByodControlInfo control;
  control.platform = "mac";
  control.spk_vol = 40;
  control.video_format.port = 65321;
  control.phone_message.mute = 1;
  const auto written = nlohmann::json(control);
  EXPECT_FALSE(written.contains("platform"));
  EXPECT_EQ(written["spk_vol"], 40);
  auto back = FromJsonText<ByodControlInfo>(ToJsonText(control));
  EXPECT_TRUE(back.platform.empty());
  EXPECT_EQ(back.spk_vol, 40);
  EXPECT_EQ(back.mic_vol, -1);
  EXPECT_EQ(back.video_format.port, 65321);
  EXPECT_EQ(back.phone_message.mute, 1);
}

// A device with no formats still carries a "cap" key holding [], not null.
TEST(ByodRecordWriting, AudioDeviceWithoutFormatsWritesEmptyCap) {
  ByodAudioDevice device{0, "Corvane Room SPK", "SPK", {}};
  EXPECT_EQ(ToJsonText(device), R"({"cap":[],"id":0,"name":"Corvane Room SPK","type":"SPK"})");
}

// The members set here include a nested one, so the trip through text also covers the video
// format.
TEST(ByodRecordWriting, StatusReportAndResultRoundTripThroughText) {
  ByodStatusReport report;
  report.code = 3;
  report.ip = "10.1.1.1";
  report.byod_started = true;
  report.spk_alt = "enable";
  report.video_format.fps = 30;
  auto back = FromJsonText<ByodStatusReport>(ToJsonText(report));
  EXPECT_EQ(back.code, 3);
  EXPECT_EQ(back.ip, "10.1.1.1");
  EXPECT_TRUE(back.byod_started);
  EXPECT_EQ(back.spk_alt, "enable");
  EXPECT_EQ(back.video_format.fps, 30);
  EXPECT_EQ(ToJsonText(ByodResult{0, ""}), R"({"code":0,"reason":""})");
}

}  // namespace
}  // namespace marl::byod::test

namespace {

// The client API's names for the records, and the status query.
TEST(ByodRecordNames, TheClientApiNamesReadAndWriteTheSameRecords) {
  // Under this name the record starts its volume at -1, like the control record and unlike
  // ByodStatusReport, which starts at 0.
  marl::byod::StatusData status;
  EXPECT_EQ(status.spk_vol, -1);
  // get() builds a new record, so nothing of the old status carries over. The "platform" in the
  // text must not show up when the record is written again.
  status = nlohmann::json::parse(R"({"spk_vol":30,"phone_message":{"ring":1},"platform":"p"})").get<marl::byod::StatusData>();
  EXPECT_EQ(status.spk_vol, 30);
  EXPECT_EQ(status.phone_message.ring, 1);
  EXPECT_FALSE(nlohmann::json(status).contains("platform"));
  marl::byod::ResultReply reply{900200, "ok"};
  // The nested braces form an object, because each inner pair begins with a string.
  EXPECT_EQ(nlohmann::json(reply), (nlohmann::json{{"code", 900200}, {"reason", "ok"}}));
  EXPECT_EQ(nlohmann::json(marl::byod::AudioDevice{}).at("cap"), nlohmann::json::array());
  EXPECT_EQ(nlohmann::json(marl::byod::VideoFormat{}).size(), 7u);

  struct Row {
    const char* body;
    std::vector<std::string> reqlist;
  };
  // A missing list, a string in its place and a null document each give an empty list. None may
  // throw, as get() has no guard around it here.
  for (const Row& row : {Row{R"({"reqlist":["spk_vol","mic_mute"]})", {"spk_vol", "mic_mute"}}, Row{R"({})", {}},
                         Row{R"({"reqlist":"spk_vol"})", {}}, Row{"null", {}}}) {
    SCOPED_TRACE(row.body);
    EXPECT_EQ(nlohmann::json::parse(row.body).get<marl::byod::StatusQuery>().reqlist, row.reqlist);
  }
}

}  // namespace

