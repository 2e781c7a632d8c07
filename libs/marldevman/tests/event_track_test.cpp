// The event-tracking module and its two upload tasks on the fake clock,
// uploading through a recording device-management module; the bodies judged
// by the platform's own decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/event_decoder.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_devman_event_uploads.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/cli/console.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/event_track/buried_point_vocabulary.h"
#include "schema/zdata_collector_protocol.pb.h"
#include "schema/zdata_ingestion_behaviors.pb.h"
#include "schema/zdata_ingestion_client.pb.h"
#include "marl/event_track/event_track_impl.h"

namespace marl::common::event_track::test {
namespace {

namespace behaviors = com::corvane::zdata::ingestion::behaviors;
using beamora::testing::OnLogic;
using marl::event_track::BuriedPointEvent;
using marl::event_track::MediaTrackInfo;
using std::chrono::seconds;

// The single payload of an upload's envelope.
std::string Payload(const std::string& body) {
  com::corvane::zdata::collector::protocol::Request request;
  EXPECT_TRUE(request.ParseFromString(body));
  // The count is checked without ending the test, because a function that returns a value cannot
  // use ASSERT. The conditional below then keeps an envelope without payloads from being indexed
  // and yields an empty string instead.
  EXPECT_EQ(request.payloads_size(), 1);
  return request.payloads_size() ? request.payloads(0) : std::string();
}

// The key ids of one behaviour upload, in order.
std::vector<std::string> KeyIds(const std::string& body) {
  // The body is unpacked in three layers: the envelope gives one payload, the payload parses as a
  // batch, and each entry of the batch is itself the serialized bytes of one report.
  behaviors::BehaviorsEventReportRequest batch;
  EXPECT_TRUE(batch.ParseFromString(Payload(body)));
  std::vector<std::string> keys;
  for (const auto& item : batch.event_reports()) {
    behaviors::BehaviorsEventReport report;
    EXPECT_TRUE(report.ParseFromString(item));
    keys.push_back(report.event_keyid());
  }
  return keys;
}

// The range is half open: Keys(1, 101) gives k1 to k100, one hundred keys, and Keys(80, 100) ends
// with k99.
std::vector<std::string> Keys(int from, int to) {
  std::vector<std::string> keys;
  for (int i = from; i < to; ++i) keys.push_back("k" + std::to_string(i));
  return keys;
}

// The fixture drives the module from the test's thread: calls go through OnLogic, time moves only
// through m_clock, and results are read back from what the fake has recorded. A test calls Start()
// itself, so that it can set profile values first.
class EventTrackTest : public ::testing::Test {
 protected:
  // The recording fake is registered under the type of the interface, so a lookup by that type
  // finds it. It has to be in place before Start() makes the module.
  void SetUp() override {
    marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::devman::Devman)), m_devman);
  }
  // Stopping comes first and on the logic executor, then the fixture gives up its reference, and
  // the last drain runs jobs still queued while the other members exist. The null check covers a
  // test that ended before Start().
  void TearDown() override {
    if (m_module) OnLogic([this] { m_module->OnStop(); });
    m_module.reset();
    Settle();
  }
  // The module is both made and started on the logic executor. The drain at the end means that
  // work posted by OnStart has run before the test goes on.
  void Start() {
    m_module = OnLogic([] { return std::make_shared<EventTrackImpl>(); });
    OnLogic([this] { m_module->OnStart(); });
    Settle();
  }
  void Settle() { beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor()); }
  // Moves the clock by `span` one second at a time, letting each due pass run.
  void Pass(seconds span) {
    // After each step the logic executor is drained, so a pass due at second 10 has finished
    // before the clock reads 11. Checks such as "nothing after 9 s, one upload after 10 s" depend
    // on this.
    for (seconds s{0}; s < span; ++s) {
      m_clock.Advance(seconds(1));
      Settle();
    }
  }
  void Event(const std::string& key, std::map<std::string, std::string> attributes = {}) {
    // The lambda borrows key and attributes by reference, which holds because OnLogic returns only
    // once the job has run. The scene is the same for each event, so the tests tell events apart
    // by their key.
    OnLogic([&] { m_module->UploadBuriedPointEvent({"homepage", key, attributes}); });
  }
  // Queued from one job of the logic executor, so no pass runs in between.
  void Events(const std::vector<std::string>& keys) {
    OnLogic([&] {
      for (const auto& key : keys) m_module->UploadBuriedPointEvent({"homepage", key, {}});
    });
  }
  // Raises the signal that tells the module whether the base information is uploaded, then drains,
  // so the new state is in force for the next event or pass.
  void BaseInfo(bool uploaded) {
    beamora::testing::RaiseBehaviorBaseInfoUploaded(*m_devman, uploaded);
    Settle();
  }
  // Decodes what the fake has recorded since the test began, one inner list per upload and in
  // upload order. Earlier batches therefore keep their index, and new ones are found at the end.
  std::vector<std::vector<std::string>> Batches() const {
    std::vector<std::vector<std::string>> batches;
    for (const auto& body : beamora::testing::BuriedPointUploads(*m_devman)) batches.push_back(KeyIds(body));
    return batches;
  }
  // Returns only the first line of the command's output, which holds the command's own answer.
  // Without a line break, find gives npos and substr returns the whole text.
  std::string Console() {
    std::ostringstream out;
    EXPECT_TRUE(marl::base::cli::ExecuteLine("marl event-track get-latest-meeting-uploaded-info", out));
    const std::string text = out.str();
    return text.substr(0, text.find('\n'));
  }

  // Members are destroyed in reverse order of declaration, so the framework outlives the profile,
  // the clock, the log capture, the fake and the module. Keep it first.
  beamora::testing::Framework m_framework;
  beamora::testing::TempProfile m_profile;
  marl::base::threading::FakeClock m_clock;
  beamora::testing::LogCapture m_log;
  std::shared_ptr<beamora::testing::FakeDevman> m_devman = std::make_shared<beamora::testing::FakeDevman>();
  std::shared_ptr<EventTrackImpl> m_module;
};

TEST_F(EventTrackTest, BehaviourEventsWaitForTheBaseInformationAndGoOutInOrder) {
  Start();
  // One event more than the queue holds: k100 takes the place of k0. That is why the queue reports
  // 100 below and the batch starts at k1.
  for (int i = 0; i < 101; ++i) Event("k" + std::to_string(i));
  Pass(seconds(30));
  EXPECT_TRUE(Batches().empty());
  // Thirty seconds cover three passes of the default 10 s interval, and each one that finds the
  // base information missing logs this line. The text has to match the log letter by letter,
  // "dose" included.
  EXPECT_GE(m_log.Count("base info dose not upload"), 3);
  EXPECT_EQ(OnLogic([this] { return m_module->BehaviourTask().Queued(); }), 100u);

  // The oldest was overwritten; the rest goes in one pass, then the timer stops.
  BaseInfo(true);
  // The events still waiting have kept the timer running, so no new event is needed to get them
  // out: the next pass comes within one interval.
  Pass(seconds(10));
  EXPECT_EQ(Batches(), (std::vector<std::vector<std::string>>{Keys(1, 101)}));
  // Three more intervals with an empty queue must add nothing, not even an upload with an empty
  // batch.
  Pass(seconds(30));
  EXPECT_EQ(Batches().size(), 1u);

  // A single event goes out in the pass that follows; false holds events again.
  Event("late");
  Pass(seconds(10));
  ASSERT_EQ(Batches().size(), 2u);
  EXPECT_EQ(Batches()[1], (std::vector<std::string>{"late"}));
  BaseInfo(false);
  Event("held");
  // Twenty seconds are two full intervals, so a pass had its chance to send "held" and did not.
  Pass(seconds(20));
  EXPECT_EQ(Batches().size(), 2u);
  EXPECT_TRUE(m_log.WaitFor("base info upload=false"));
}

// A full ring writes each new event over its oldest entry: reports of every
// length, written over longer and shorter ones, still go out whole.
TEST_F(EventTrackTest, EventsWrittenOverOlderOnesOfOtherLengthsGoOutWhole) {
  Start();
  // Lengths run from 0 to 240 in steps of 40. For i = 150 it is 150 % 7 = 3, so 120 characters,
  // each a 'u' (150 % 26 = 20). Entries 100 apart never have the same length, as 100 % 7 = 2: k150
  // with 120 characters follows k50 with 40.
  const auto text = [](int i) { return std::string(static_cast<std::size_t>(i % 7) * 40, static_cast<char>('a' + i % 26)); };
  OnLogic([&] {
    // With 250 events and room for 100, the ring goes round more than twice and k150 to k249
    // remain. The whole burst is one job, so no pass can take events out in the middle.
    for (int i = 0; i < 250; ++i) m_module->UploadBuriedPointEvent({"homepage", "k" + std::to_string(i), {{"n", text(i)}}});
  });
  // Raised after the burst, so nothing could be sent before the ring had wrapped.
  BaseInfo(true);
  Pass(seconds(10));
  const auto bodies = beamora::testing::BuriedPointUploads(*m_devman);
  ASSERT_EQ(bodies.size(), 1u);
  behaviors::BehaviorsEventReportRequest batch;
  ASSERT_TRUE(batch.ParseFromString(Payload(bodies[0])));
  // This has to be an ASSERT: the loop below reads entries 0 to 99 by index.
  ASSERT_EQ(batch.event_reports_size(), 100);
  std::set<std::string> uuids;
  for (int i = 150; i < 250; ++i) {
    behaviors::BehaviorsEventReport report;
    ASSERT_TRUE(report.ParseFromString(batch.event_reports(i - 150))) << i;
    EXPECT_EQ(report.event_keyid(), "k" + std::to_string(i));
    EXPECT_EQ(report.event_scenes(), "homepage");
    EXPECT_EQ(report.event_attributes_size(), 1) << i;
    // The count comes first because at() on a protobuf map ends the process when the key is
    // absent. The word "missing" also keeps an absent value apart from an empty one, which is what
    // text(154) gives.
    EXPECT_EQ(report.event_attributes().count("n") ? report.event_attributes().at("n") : "missing", text(i)) << i;
    EXPECT_EQ(report.event_uuid().size(), 36u);
    uuids.insert(report.event_uuid());
  }
  // A set drops duplicates, so a size of 100 shows that no two reports share an id. A stale id
  // left in an overwritten entry could show up here.
  EXPECT_EQ(uuids.size(), 100u);
}

// The passes are one configured interval apart (not the timer's own 10 s);
// the first start has no delay: the pass is posted before the clock moves.
class EventTrackIntervalTest : public EventTrackTest, public ::testing::WithParamInterface<int> {};

TEST_P(EventTrackIntervalTest, BatchesOfTheMaximumNumberOneIntervalApart) {
  const int interval = GetParam();
  // Both values are set before Start(), and the log line awaited below shows that the task runs
  // with them.
  marl::base::profile::ProfileSet("general.event_track.buried_point_max_num", 40);
  marl::base::profile::ProfileSet("general.event_track.buried_point_upload_interval", interval);
  Start();
  EXPECT_TRUE(m_log.WaitFor("BuriedPointTask UploadInterval=" + std::to_string(interval) +
                            ", UploadMaxNum=40, SendSpeedLimit=0"));
  BaseInfo(true);
  // One hundred events fill the queue without overwriting any, and with 40 per batch they split
  // into 40, 40 and 20.
  Events(Keys(0, 100));
  // The smallest step of the clock is enough for a pass without delay. That the first batch
  // already holds 40 keys shows that the pass ran after the whole burst and not after its first
  // event.
  m_clock.Advance(std::chrono::nanoseconds(1));
  Settle();
  ASSERT_EQ(Batches().size(), 1u);
  EXPECT_EQ(Batches()[0].size(), 40u);
  // For each further batch, one second less than the interval must bring nothing and the last
  // second exactly one upload. With an interval of 10 the batches come 10 and 20 seconds after the
  // first.
  for (std::size_t passes = 2; passes <= 3; ++passes) {
    Pass(seconds(interval - 1));
    EXPECT_EQ(Batches().size(), passes - 1);
    Pass(seconds(1));
    EXPECT_EQ(Batches().size(), passes);
  }
  // Two more intervals pass before the full comparison, so an extra upload after the third batch
  // would show.
  Pass(seconds(2 * interval));
  EXPECT_EQ(Batches(), (std::vector<std::vector<std::string>>{Keys(0, 40), Keys(40, 80), Keys(80, 100)}));
}

// The value 10 equals the timer's own interval and could not show whether the setting is used.
// With 30, a pass still running every 10 s would already fail the check at 29 s.
INSTANTIATE_TEST_SUITE_P(Intervals, EventTrackIntervalTest, ::testing::Values(10, 30));

TEST_F(EventTrackTest, PauseFlushesOrDropsAndFailuresLeaveAWarning) {
  Start();
  // Paused before the base information: the queue is emptied, nothing sent.
  Event("a");
  Event("b");
  OnLogic([this] { m_module->OnPause(); });
  Settle();
  EXPECT_EQ(OnLogic([this] { return m_module->BehaviourTask().Queued(); }), 0u);
  // The base information arrives after the pause. If the pause had only held the events back, a
  // and b would go out in the two intervals that follow.
  BaseInfo(true);
  Pass(seconds(20));
  EXPECT_TRUE(Batches().empty());

  // With it: one upload of everything queued, even beyond the maximum number.
  marl::base::profile::ProfileSet("general.event_track.buried_point_max_num", 1);
  OnLogic([this] { m_module->OnPause(); });  // empty queue: nothing
  Events({"c", "d", "e"});
  OnLogic([this] { m_module->OnPause(); });
  Settle();
  // Calling back() on an empty vector is undefined, so the test has to end here if nothing was
  // sent.
  ASSERT_FALSE(Batches().empty());
  EXPECT_EQ(Batches().back(), (std::vector<std::string>{"c", "d", "e"}));

  // The script is set before the event is queued, so the next pass meets the exception. It must
  // end in a log line and must not stop later passes, which "g" shows.
  m_devman->Throw(902020, "server gone");
  Event("f");
  Pass(seconds(10));
  EXPECT_TRUE(m_log.WaitFor("upload buried point info catch,code=902020,err=server gone"));
  // An error answer counts as delivered: the batch is not sent again.
  m_devman->Answer(marl::devman::UploadResponse{503, 0});
  Event("g");
  Pass(seconds(10));
  m_devman->SetScript({});
  ASSERT_FALSE(Batches().empty());
  // The last batch holds g alone: f, whose upload threw, has not been put back to travel with it.
  EXPECT_EQ(Batches().back(), (std::vector<std::string>{"g"}));

  // Stopped, an event arms the timer again.
  const auto sent = Batches().size();
  // Uploads are counted relative to those already recorded, so this part does not depend on the
  // steps before it. TearDown stops the module once more, so OnStop has to bear being called
  // twice.
  OnLogic([this] { m_module->OnStop(); });
  Event("h");
  Pass(seconds(10));
  EXPECT_EQ(Batches().size(), sent + 1);
}

TEST_F(EventTrackTest, ThePlatformReadsTheBehaviourBodies) {
  // Checked before Start(), so when the decoder is missing no module exists yet, a case TearDown
  // allows for.
  if (const auto missing = beamora::testing::EventDecoderMissing(); !missing.empty()) {
    BEAMORA_FIXTURE_UNAVAILABLE(missing);
  }
  namespace words = marl::event_track;
  // The window is read from the system clock, not from the fake one. It opens here before any
  // event is made and closes after the pass, and the decoder gets both ends.
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  Start();
  BaseInfo(true);
  // The std::string lengths are given explicitly so that the raw bytes are kept as they stand.
  // Each invalid UTF-8 byte is expected back as one U+FFFD of three bytes: "bad" and two such
  // bytes, 5 in all, become 9. The long value has 303 bytes, above the 127 that a one-byte length
  // can express.
  const std::vector<BuriedPointEvent> events = {
      {words::BuriedPointScenes::quickMeeting, words::BuriedPointKeyId::quickMeetingClick,
       {{words::BuriedPointAttributesKey::isSuccess, words::BuriedPointAttributesValue::boolTrue}}},
      {words::BuriedPointScenes::joinMeeting, words::BuriedPointKeyId::joinMeetingResult,
       {{words::BuriedPointAttributesKey::failReason, std::string("bad\xff\xfe", 5)},
        {std::string("\xc0key", 4), words::BuriedPointAttributesValue::notLoginJoinMeeting}}},
      // No attributes; then a value whose length takes two bytes and two keys
      // that become one once repaired (the later one's value stays).
      {words::BuriedPointScenes::joinMeeting, words::BuriedPointKeyId::joinMeetingResult, {}},
      {words::BuriedPointScenes::joinMeeting, words::BuriedPointKeyId::joinMeetingResult,
       {{"long", std::string(300, 'v') + "\xe6\x9c\xaa"},
        {"", "empty key"},
        {std::string("k\xfe", 2), "first"},
        {std::string("k\xff", 2), "second"}}}};
  // One job for the four events, so that one pass picks them up together and the single body
  // asserted below can hold them.
  OnLogic([&] {
    for (const auto& event : events) m_module->UploadBuriedPointEvent(event);
  });
  Pass(seconds(10));
  const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  const auto bodies = beamora::testing::BuriedPointUploads(*m_devman);
  ASSERT_EQ(bodies.size(), 1u);
  const auto verdict = beamora::testing::DecodeEvents(
      "behaviors_event", bodies[0],
      {"--since", std::to_string(since), "--until", std::to_string(until), "--vocabulary"});
  ASSERT_TRUE(verdict.is_object());
  EXPECT_EQ(verdict["problems"], nlohmann::json::array()) << verdict.dump();
  // Asserted, because the checks below index the four events.
  ASSERT_EQ(verdict["events"].size(), 4u);
  EXPECT_EQ(verdict["events"][0]["event_keyid"], "QuickMeetingClick");
  EXPECT_EQ(verdict["events"][1]["event_attributes"]["fail_reason"], "bad\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(verdict["events"][1]["event_attributes"]["\xef\xbf\xbdkey"], "\u672a\u767b\u5f55\u52a0\u5165\u4f1a\u8bae");
  EXPECT_EQ(verdict["events"][0]["event_uuid"].get<std::string>().size(), 36u);
  // An event without attributes has to come back with an empty object, not with the field left
  // out.
  EXPECT_EQ(verdict["events"][2]["event_attributes"], nlohmann::json::object());
  EXPECT_EQ(verdict["events"][2]["event_keyid"], "JoinMeetingResult");
  // The byte fe sorts before ff in the attribute map, so "first" is written before "second". Once
  // both keys are repaired to the same text, the later value wins and three entries are left of
  // four. The empty key is kept.
  EXPECT_EQ(verdict["events"][3]["event_attributes"],
            (nlohmann::json{{"long", std::string(300, 'v') + "\xe6\x9c\xaa"},
                            {"", "empty key"},
                            {"k\xef\xbf\xbd", "second"}}));
}

// A media upload as the test expects it: its path and its payload's content.
struct Media {
  std::string path;
  std::vector<std::string> reports;  // a report list's entries, or the one opaque payload
  // Compares path and reports, which lets whole lists of uploads be checked with one EXPECT_EQ.
  bool operator==(const Media&) const = default;
};

// Turns the recorded uploads into comparable values. The path decides whether a payload is read as
// a list, because opaque bytes might happen to parse as one too.
std::vector<Media> MediaOf(const beamora::testing::FakeDevman& devman) {
  std::vector<Media> out;
  for (const auto& upload : beamora::testing::MediaUploads(devman)) {
    const std::string payload = Payload(upload.body);
    // Starts with the payload as one opaque entry. If a report list does not parse, this stays,
    // and the raw bytes appear in the failure message.
    Media media{upload.path, {payload}};
    com::corvane::zdata::ingestion::client::MeetingReportList list;
    if (upload.path == "/media_quality/report" && list.ParseFromString(payload)) {
      media.reports.assign(list.meeting_reports().begin(), list.meeting_reports().end());
    }
    out.push_back(media);
  }
  return out;
}

TEST_F(EventTrackTest, MediaReportsJoinAtOnceThenBatchesUnderTheByteBudget) {
  Start();
  EXPECT_EQ(Console(), "has not meeting");
  OnLogic([this] { m_module->UploadMediaTrackEvent({0, std::string(500, 'j'), "m1"}); });
  // No time has passed and no pass has run, so the join was sent within the call itself.
  EXPECT_EQ(MediaOf(*m_devman), (std::vector<Media>{{"/media_quality/join", {std::string(500, 'j')}}}));
  const std::string joined = Console();
  EXPECT_NE(joined.find("meetingId=m1, startTimestamp="), std::string::npos) << joined;
  // The 500 are the bytes of the join's own data without its envelope, and uploadTime stays 0, as
  // the join is not counted there.
  EXPECT_NE(joined.find(", successTotalSize=500, failedTotalSize=0, uploadTime=0"), std::string::npos) << joined;

  // Together a and b make 12000 bytes and share one report list, while c has to wait for the next
  // pass although it has only 100 bytes. The batch is closed by its size, not by a number of
  // reports.
  const std::string a(6000, 'a'), b(6000, 'b'), c(100, 'c');
  // The first number selects the path: 0 is a join, 1 a report and 2 a leave. The 3 matches none
  // of these and is expected on the bare "/media_quality" path.
  for (const auto& info : {MediaTrackInfo{1, a, "m1"}, MediaTrackInfo{1, b, "m1"}, MediaTrackInfo{1, c, "m1"},
                           MediaTrackInfo{2, "bye", "m1"}, MediaTrackInfo{3, "odd", "m1"}}) {
    OnLogic([&] { m_module->UploadMediaTrackEvent(info); });
  }
  // The first pass comes one interval after the first queued report.
  Pass(seconds(9));
  EXPECT_EQ(MediaOf(*m_devman).size(), 1u);
  // The first second completes the interval of 10, and three more intervals follow. Each pass
  // sends one upload, so the four queued ones leave at 10, 20, 30 and 40 seconds.
  Pass(seconds(1 + 10 + 10 + 10));
  const std::vector<Media> expected = {{"/media_quality/join", {std::string(500, 'j')}},
                                       {"/media_quality/report", {a, b}},
                                       {"/media_quality/report", {c}},
                                       {"/media_quality/leave", {"bye"}},
                                       {"/media_quality", {"odd"}}};
  EXPECT_EQ(MediaOf(*m_devman), expected);
  int64_t sent = 500;
  // Queued uploads are counted with the size of their whole body, envelope included, unlike the
  // join, which enters with its bare 500 bytes. The loop therefore starts at 1, and uploadTime=4
  // counts these four.
  for (size_t i = 1; i < 5; ++i) sent += static_cast<int64_t>(beamora::testing::MediaUploads(*m_devman)[i].body.size());
  EXPECT_NE(Console().find("successTotalSize=" + std::to_string(sent) + ", failedTotalSize=0, uploadTime=4"),
            std::string::npos);

  // A stopped module still answers with the latest meeting's record.
  OnLogic([this] { m_module->OnStop(); });
  EXPECT_NE(Console().find("meetingId=m1"), std::string::npos);
}

TEST_F(EventTrackTest, MediaFailuresTalkLimitAndANewJoin) {
  marl::base::profile::ProfileSet("general.event_track.media_quality_speed_limit", 7);
  Start();
  OnLogic([this] { m_module->UploadMediaTrackEvent({0, "j1", "m1"}); });
  OnLogic([this] { m_module->SetInTalk(true); });
  EXPECT_TRUE(m_log.WaitFor("is in talk true"));
  OnLogic([this] { m_module->UploadMediaTrackEvent({1, "r1", "m1"}); });
  // Set after the join and before the pass, so it is the upload of r1 that fails.
  m_devman->Throw(902020, "server gone");
  Pass(seconds(10));
  m_devman->SetScript({});
  const auto uploads = beamora::testing::MediaUploads(*m_devman);
  // The fake records an upload even when it then throws, so the failed r1 is the second entry and
  // its size can be read.
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].sendSpeedLimit, 0);
  // The join went out before the talk began and has no limit. The configured 7 applies to the
  // upload made during the talk.
  EXPECT_EQ(uploads[1].sendSpeedLimit, 7);
  // Success is still the two bytes of "j1". The failed body goes to failedTotalSize with its full
  // size, and uploadTime does not move.
  EXPECT_NE(Console().find("successTotalSize=2, failedTotalSize=" + std::to_string(uploads[1].body.size()) +
                           ", uploadTime=0"),
            std::string::npos);
  // An error answer counts as a success; neither leaves a log line.
  m_devman->Answer(marl::devman::UploadResponse{503, 0});
  OnLogic([this] { m_module->UploadMediaTrackEvent({1, "r2", "m1"}); });
  Pass(seconds(10));
  m_devman->SetScript({});
  const auto answered = beamora::testing::MediaUploads(*m_devman);
  ASSERT_EQ(answered.size(), 3u);
  // The 503 adds r2's body to the two bytes of "j1" and raises uploadTime to 1, while the failed
  // size stays as r1 left it.
  EXPECT_NE(Console().find("successTotalSize=" + std::to_string(2 + answered[2].body.size()) +
                           ", failedTotalSize=" + std::to_string(uploads[1].body.size()) + ", uploadTime=1"),
            std::string::npos);
  // The behaviour task writes a warning when an upload throws. For media uploads the failure shows
  // only in the record's numbers.
  EXPECT_FALSE(m_log.Contains("server gone"));
  EXPECT_FALSE(m_log.Contains("media track"));

  // A join that throws leaves no record and reaches the caller.
  m_devman->Throw(902021, "join refused");
  // A join is sent inside the caller's job, so its exception passes through OnLogic to the test,
  // whereas a queued report fails later in a pass, where no caller waits.
  EXPECT_THROW(OnLogic([this] { m_module->UploadMediaTrackEvent({0, "j2", "m2"}); }),
               marl::base::exception::MarlException);
  m_devman->SetScript({});
  // The record of m1 is gone as well: a new join drops the old record even when it fails itself.
  EXPECT_EQ(Console(), "has not meeting");

  // A new meeting's record is not touched by the old meeting's queued reports.
  OnLogic([this] { m_module->UploadMediaTrackEvent({1, "old", "m1"}); });
  OnLogic([this] { m_module->UploadMediaTrackEvent({0, "j3", "m3"}); });
  Pass(seconds(10));
  EXPECT_NE(Console().find("meetingId=m3, "), std::string::npos);
  EXPECT_NE(Console().find("successTotalSize=2, failedTotalSize=0, uploadTime=0"), std::string::npos);
  EXPECT_EQ(MediaOf(*m_devman).back(), (Media{"/media_quality/report", {"old"}}));
}

TEST_F(EventTrackTest, TheConsoleFollowsTheModuleMadeLast) {
  Start();
  OnLogic([this] { m_module->UploadMediaTrackEvent({0, "j", "first"}); });
  EXPECT_NE(Console().find("meetingId=first"), std::string::npos);
  OnLogic([this] { m_module->OnStop(); });
  m_module.reset();
  Settle();
  // With the module gone the command is still known and succeeds, as Console() checks, but its
  // first line is empty.
  EXPECT_EQ(Console(), "");
  Start();
  // The second module starts without a record: nothing of the meeting "first" is carried over from
  // the one before.
  EXPECT_EQ(Console(), "has not meeting");
}

}  // namespace
}  // namespace marl::common::event_track::test
