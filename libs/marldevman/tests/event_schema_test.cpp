// The data platform's report messages on the wire: byte for byte against
// bodies the platform is known to accept, and as the platform's own decoder
// (decode_events.py over its schema, protoc --decode_raw) reads ours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "beamora/testing/event_decoder.h"
#include "beamora/testing/fixture.h"
#include "marl/base/algorithm/encoding.h"
#include "schema/zdata_collector_protocol.pb.h"
#include "schema/zdata_ingestion_behaviors.pb.h"
#include "schema/zdata_ingestion_client.pb.h"

namespace marl::event_track::test {
namespace {

namespace behaviors = com::corvane::zdata::ingestion::behaviors;
using com::corvane::zdata::collector::protocol::Request;
using com::corvane::zdata::ingestion::client::MeetingReportList;

// Fixed so that the golden bodies stay the same on every run. As a varint it is the six bytes 80
// d0 95 ff bc 31 after tag 08 in the expected hex, so a new value means new hex too.
constexpr long long kTime = 1700000000000LL;

std::string Hex(const std::string& bytes) { return marl::base::algorithm::HexEncode(bytes); }
std::string Bytes(const std::string& hex) { return marl::base::algorithm::HexDecode(hex); }

std::string Wrapped(const std::string& payload) {
  Request request;
  request.add_payloads(payload);
  return request.SerializeAsString();
}

// One attribute only: protobuf promises no order for the entries of a map, so a second one could
// make the byte comparison unstable. The vocabulary check also starts from this event and replaces
// its uuid, scene and key id.
behaviors::BehaviorsEventReport GoldenEvent() {
  behaviors::BehaviorsEventReport report;
  report.set_event_time(kTime);
  report.set_event_uuid("00000000-0000-0000-0000-000000000001");
  report.set_event_scenes("homepage");
  report.set_event_keyid("QuickMeetingClick");
  (*report.mutable_event_attributes())["is_success"] = "true";
  return report;
}

// Serializes three times, since each outer message holds the inner one as finished bytes: the
// report goes into the batch, the batch into the request. A field set on the report after its
// SerializeAsString would not reach the body.
std::string GoldenEventBody() {
  behaviors::BehaviorsEventReportRequest batch;
  batch.add_event_reports(GoldenEvent().SerializeAsString());
  return Wrapped(batch.SerializeAsString());
}

// One level less than for events: the payload is the BehaviorsRequest itself, with client_info as
// a true submessage. The order of the setters does not matter, as fields are written by number:
// labes has tag 62 (field 12) and so precedes client_arch with 72 (field 14).
std::string GoldenBaseInfoBody() {
  behaviors::BehaviorsRequest base;
  base.set_report_time(kTime);
  auto* info = base.mutable_client_info();
  info->set_client_name("host");
  info->set_client_type("software");
  info->set_client_category("VC");
  info->set_client_model("Beamora Helper");
  info->set_client_platform("linux");
  info->set_labes("a,b");
  info->set_client_arch("x86_64");
  info->set_client_version("1.2.3");
  return Wrapped(base.SerializeAsString());
}

TEST(EventSchema, BodiesByteForByte) {
  const std::string eventBody = GoldenEventBody();
  // The report takes 94 bytes: 7 for the time, 38 for the uuid, 10 for the scene, 19 for the key
  // id and 20 for the attribute. Two wrappings add a tag and a length byte each, so 94 + 2 + 2 =
  // 98.
  EXPECT_EQ(eventBody.size(), 98u);
  EXPECT_EQ(Hex(eventBody),
            "0a600a5e0880d095ffbc31122430303030303030302d303030302d303030302d303030302d3030303030303030303030311a"
            "08686f6d65706167652211517569636b4d656574696e67436c69636b2a120a0a69735f73756363657373120474727565");
  EXPECT_EQ(Hex(GoldenBaseInfoBody()),
            "0a480880d095ffbc31123f0a04686f73741208736f6674776172651a025643220e4265616d6f72612048656c70657232056c"
            "696e75786203612c6272067838365f36347a05312e322e33");

  // Empty texts and maps are not written; an empty payload still is.
  behaviors::BehaviorsEventReport bare;
  bare.set_event_time(kTime);
  EXPECT_EQ(Hex(bare.SerializeAsString()), "0880d095ffbc31");
  EXPECT_EQ(Hex(Wrapped("")), "0a00");
  behaviors::ClientInfo os;
  os.set_client_os("x");
  // Field 16 is the first whose tag needs two bytes: 16 * 8 + 2 = 130, written as 82 01, then
  // length 01 and the x.
  EXPECT_EQ(Hex(os.SerializeAsString()), "820101" "78");
  MeetingReportList list;
  // The length is given because the text starts with a zero byte, at which a plain literal would
  // end.
  list.add_meeting_reports(std::string("\x00\x01", 2));
  list.add_meeting_reports("z");
  EXPECT_EQ(Hex(list.SerializeAsString()), "0a020001" "0a017a");
}

TEST(EventSchema, UnknownFieldsAreKeptAndTypesNamed) {
  // client_name "h", then field 7 (which ClientInfo lacks), then field 99 as a varint.
  const std::string wire = Bytes("0a0168" "3a0141" "980605");
  behaviors::ClientInfo info;
  ASSERT_TRUE(info.ParseFromString(wire));
  EXPECT_EQ(info.client_name(), "h");
  // Both unknown fields have to survive the parsing. The bytes can match exactly because
  // client_name stands first in wire, and known fields are written before unknown ones.
  EXPECT_EQ(Hex(info.SerializeAsString()), Hex(wire));

  const std::pair<std::string, std::string> names[] = {
      {behaviors::BehaviorsRequest().GetTypeName(), "com.corvane.zdata.ingestion.behaviors.BehaviorsRequest"},
      {behaviors::BehaviorsEventReportRequest().GetTypeName(),
       "com.corvane.zdata.ingestion.behaviors.BehaviorsEventReportRequest"},
      {behaviors::BehaviorsEventReport().GetTypeName(), "com.corvane.zdata.ingestion.behaviors.BehaviorsEventReport"},
      {behaviors::ClientInfo().GetTypeName(), "com.corvane.zdata.ingestion.behaviors.ClientInfo"},
      {MeetingReportList().GetTypeName(), "com.corvane.zdata.ingestion.client.MeetingReportList"},
      {Request().GetTypeName(), "com.corvane.zdata.collector.protocol.Request"},
  };
  for (const auto& [actual, expected] : names) EXPECT_EQ(actual, expected);
}

TEST(EventSchema, ThePlatformReadsOurBodies) {
  if (const auto missing = beamora::testing::EventDecoderMissing(); !missing.empty()) {
    BEAMORA_FIXTURE_UNAVAILABLE(missing);
  }
  const auto events = beamora::testing::DecodeEvents(
      "behaviors_event", GoldenEventBody(),
      {"--content-type", "application/x-protobuf", "--since", std::to_string(kTime), "--until",
       std::to_string(kTime), "--vocabulary"});
  ASSERT_TRUE(events.is_object());
  EXPECT_EQ(events["problems"], nlohmann::json::array()) << events.dump();
  ASSERT_EQ(events["events"].size(), 1u);
  EXPECT_EQ(events["events"][0]["event_attributes"], (nlohmann::json{{"is_success", "true"}}));

  const auto base = beamora::testing::DecodeEvents("behaviors", GoldenBaseInfoBody());
  EXPECT_EQ(base["problems"], nlohmann::json::array()) << base.dump();
  EXPECT_EQ(base["report_time"], kTime);
  EXPECT_EQ(base["client_info"]["labes"], "a,b");
  EXPECT_EQ(base["client_info"]["client_model"], "Beamora Helper");

  MeetingReportList list;
  list.add_meeting_reports("AB");
  const auto reports = beamora::testing::DecodeEvents("report", Wrapped(list.SerializeAsString()));
  EXPECT_EQ(reports["problems"], nlohmann::json::array()) << reports.dump();
  // Report bytes come back as hex, so AB reads 4142. The braces build a JSON array of one element,
  // not a string.
  EXPECT_EQ(reports["meeting_reports"], (nlohmann::json{"4142"}));

  // The judge is not blind: two payloads are refused.
  Request twice;
  twice.add_payloads("a");
  twice.add_payloads("b");
  EXPECT_EQ(beamora::testing::DecodeEvents("join", twice.SerializeAsString())["problems"].size(), 1u);

  // Every scene and key id of our vocabulary is one the platform knows.
  std::vector<std::string> scenes, keys;
#define MARL_BURIED_POINT(group, name, value) \
  if (std::string(#group) == "BuriedPointScenes") scenes.push_back(value); \
  if (std::string(#group) == "BuriedPointKeyId") keys.push_back(value);
#include "marl/event_track/buried_point_vocabulary.def"
#undef MARL_BURIED_POINT
  behaviors::BehaviorsEventReportRequest all;
  for (size_t i = 0; i < keys.size(); ++i) {
    auto report = GoldenEvent();
    report.set_event_uuid("u" + std::to_string(i));
    // One event per key id, with the scenes taken in turn: with 16 scenes, key 16 gets scene 0
    // again. Each scene is covered only while there are at least as many key ids as scenes, as
    // with 34 to 16.
    report.set_event_scenes(scenes[i % scenes.size()]);
    report.set_event_keyid(keys[i]);
    all.add_event_reports(report.SerializeAsString());
  }
  const auto vocabulary =
      beamora::testing::DecodeEvents("behaviors_event", Wrapped(all.SerializeAsString()), {"--vocabulary"});
  EXPECT_EQ(vocabulary["problems"], nlohmann::json::array()) << vocabulary.dump();
  EXPECT_EQ(vocabulary["events"].size(), 34u);

  std::string raw;
  ASSERT_TRUE(beamora::testing::DecodeRaw(GoldenEventBody(), &raw)) << raw;
  // Raw decoding uses no schema and tells nested messages from their bytes alone, so finding the
  // key id in quotes shows that request, batch and report all opened as messages.
  EXPECT_NE(raw.find("\"QuickMeetingClick\""), std::string::npos) << raw;
}

}  // namespace
}  // namespace marl::event_track::test
