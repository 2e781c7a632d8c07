// The event uploads as the simulator keeps them: the REST client's bodies on
// each event path with their Content-Type, judged by the platform's decoder.
#include "beamora/testing/event_decoder.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/temp_dir.h"
#include "client_fixture.h"
#include "schema/zdata_collector_protocol.pb.h"
#include "schema/zdata_ingestion_client.pb.h"

namespace marl::connection::test {
namespace {

// Puts the payload into the envelope as its single entry. An empty payload still makes one entry,
// so Wrapped("") is a valid envelope around an empty batch.
std::string Wrapped(const std::string& payload) {
  com::corvane::zdata::collector::protocol::Request request;
  request.add_payloads(payload);
  return request.SerializeAsString();
}

class EventUploadPaths : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // A fatal failure or a skip in the base class leaves only that function, so it has to be
    // checked before m_client and m_sim are used.
    if (HasFatalFailure() || IsSkipped()) return;
    if (const auto missing = beamora::testing::EventDecoderMissing(); !missing.empty()) {
      BEAMORA_FIXTURE_UNAVAILABLE(missing);
    }
    Services({{"devman", {{{"name", "M"}}}}, {"zlap", {{{"name", "Z"}}}}});
    marl::devman::RegisterInfo info;
    // The name comes back at the end of the test: the body of the behaviors upload is built by the
    // client, and its client_name must be this one.
    info.clientName = "desk 1";
    info.clientVersion = "5.1";
    m_client->SetRegisterInfo(info);
  }
};

TEST_F(EventUploadPaths, EveryEventPathIsKeptWithItsContentType) {
  // The simulator writes the captured bodies into this folder, so it has to live until the last
  // one has been read.
  beamora::testing::TempDir folder("event_capture");
  ASSERT_EQ(m_sim->Command({{"cmd", "event_capture"}, {"folder", folder.path.string()}})["done"], "event_capture");

  com::corvane::zdata::ingestion::client::MeetingReportList list;
  list.add_meeting_reports("r1");
  list.add_meeting_reports("r2");
  struct Sent {
    std::string path, body, kind;
  };
  const std::vector<Sent> sent = {
      {"/media_quality/join", Wrapped("join data"), "join"},
      {"/media_quality/report", Wrapped(list.SerializeAsString()), "report"},
      {"/media_quality/leave", Wrapped("leave data"), "leave"},
  };
  for (const auto& item : sent) {
    EXPECT_EQ(OnLogic([&] { return m_client->UploadMediaTrackInfo(item.path, item.body, 0); }).result, 0);
  }
  const std::string events = Wrapped("");
  EXPECT_EQ(OnLogic([&] { return m_client->UploadBuriedPointInfo(events); }).result, 0);
  EXPECT_EQ(OnLogic([&] { return m_client->UploadBehaviors(); }).result, 0);
  m_sim->Sync();

  const auto captured = m_sim->Command({{"cmd", "events"}})["events"];
  // Five uploads are expected: three media, one event batch and one behaviors. The loop indexes
  // them, so a different number ends the test here.
  ASSERT_EQ(captured.size(), 5u) << captured.dump();
  const std::vector<std::string> paths = {"/media_quality/join", "/media_quality/report", "/media_quality/leave",
                                          "/buried_point/behaviors_event", "/buried_point/behaviors"};
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(captured[i]["path"], paths[i]);
    EXPECT_EQ(captured[i]["contentType"], "application/x-protobuf");
    EXPECT_EQ(captured[i]["zlap"], "ok");
    const std::string body = beamora::testing::ReadFile(captured[i]["file"].get<std::string>());
    // The first four bodies were made by the test and must arrive byte for byte. The fifth is
    // built inside the client, so only the decoder judges it.
    if (i < sent.size()) {
      EXPECT_EQ(body, sent[i].body);
    } else if (i == 3) {
      EXPECT_EQ(body, events);
    }
    // The part after the last slash names the schema for the decoder: "/media_quality/join" gives
    // "join".
    const std::string kind = paths[i].substr(paths[i].rfind('/') + 1);
    const auto verdict = beamora::testing::DecodeEvents(
        kind, body, {"--content-type", captured[i]["contentType"].get<std::string>()});
    EXPECT_EQ(verdict["problems"], nlohmann::json::array()) << verdict.dump();
    if (kind == "report") {
      // The decoder shows the opaque reports in hexadecimal: "r1" is the bytes 72 31.
      EXPECT_EQ(verdict["meeting_reports"], (nlohmann::json{"7231", "7232"}));
    } else if (kind == "behaviors") {
      EXPECT_EQ(verdict["client_info"]["client_name"], "desk 1");
    }
  }
}

}  // namespace
}  // namespace marl::connection::test
