// The REST client's event, alarm and USB device reports as the simulator
// receives them, and the alarm table.
#include <filesystem>
#include <fstream>

#include "beamora/testing/temp_dir.h"
#include "client_fixture.h"
#include "test_data.h"

namespace marl::connection::test {
namespace {

using common::devman::BuildAlarmReport;
using nlohmann::json;

TEST(DevmanAlarmTable, CodesNamesTypesAndLevels) {
  struct Case {
    int32_t code;
    const char* name;
    const char* type;
    const char* level;
  };
  // Besides the known codes the table holds both neighbours of their range, 479999 and 480010, as
  // well as zero and a negative code. These four must fall back to the unknown name with type 1
  // and level 2.
  const std::vector<Case> cases = {
      {480000, "主进程崩溃", "0", "0"},
      {480002, "渲染进程崩溃", "0", "0"},
      {480003, "连接会议失败", "0", "1"},
      {480004, "会议异常断开", "0", "1"},
      {480005, "会议控制API错误", "1", "1"},
      {480009, "UI卡顿", "1", "1"},
      {479999, "未知", "1", "2"},
      {480010, "未知", "1", "2"},
      {0, "未知", "1", "2"},
      {-480001, "未知", "1", "2"},
  };
  marl::devman::RegisterInfo info;
  info.clientPlatform = "linux";
  info.clientVersion = "1.2.3";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The alarm carries the extra pair x and y, which the expected JSON does not have. The
    // comparison is exact, so an added key fails as surely as a missing one.
    const auto report = BuildAlarmReport({c.code, "d", 1700000000001, {{"x", "y"}}, "app"}, info);
    const json wire = report;
    // The code travels as text, the time as a number. Platform and version are taken from the
    // register info, not from the alarm.
    EXPECT_EQ(wire, (json{{"alarmCode", std::to_string(c.code)},
                          {"alarmName", c.name},
                          {"alarmType", c.type},
                          {"alarmLevel", c.level},
                          {"alarmDesc", "d"},
                          {"clientPlatform", "linux"},
                          {"clientVersion", "1.2.3"},
                          {"alarmTime", 1700000000001},
                          {"appId", "app"}}));
  }
}

class DevmanReportTest : public ClientTest {};

TEST_F(DevmanReportTest, WireShapesOfTheReports) {
  beamora::testing::TempDir folder("devman_reports");
  const auto log = (folder.path / "alarm.log").string();
  // Pattern(4000) is computed again for the checksum below, so it has to give the same bytes for
  // the same length.
  std::ofstream(log) << Pattern(4000);
  // The slash in the id is deliberate. In a path it must arrive as %2F, or "pod/1" would become
  // two path segments.
  marl::devman::UsbInfo pod{"pod/1", "P1", "2.0", "aa:bb", "SN1"};
  const std::string base = std::string("/clients/") + kClientId;
  struct Row {
    const char* name;
    std::function<void()> call;
    const char* method;
    std::string path;
  };
  // Taken before the first call, as the lower bound for the time the client puts into the event.
  const auto before = std::chrono::system_clock::now();
  // One row for each kind of report, with the method and the path it must use. An unplug without
  // an id still sends its DELETE, to the path that ends in "/usbs/".
  const std::vector<Row> rows = {
      {"event",
       [&] {
         m_client->UploadEvent({"E1", "join", "", "移动"});
       },
       "POST", base + "/events"},
      {"alarm",
       [&] {
         m_client->UploadAlarm({480009, "stall", 5, {}, "a"}, log);
       },
       "POST", base + "/alarms"},
      {"all usbs",
       [&] {
         // The second device is empty. It must be sent as an object with five empty strings and
         // not be left out.
         m_client->UploadAllUsbsInfo({pod, {}});
       },
       "POST", base + "/usbs"},
      {"plug", [&] { m_client->UploadPlugUsbsInfo(pod); }, "PUT", base + "/usbs/pod%2F1"},
      {"unplug", [&] { m_client->UploadUnplugUsbsInfo("pod/1"); }, "DELETE", base + "/usbs/pod%2F1"},
      {"unplug, no id", [&] { m_client->UploadUnplugUsbsInfo(""); }, "DELETE", base + "/usbs/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Counts before the call, because rows share paths: unplug finds the PUT of plug already
    // there, so its count has to go from 1 to 2. A repeated request would fail the row as well.
    const size_t seen = At(row.path).size();
    EXPECT_EQ(CodeOf(row.call), 0);
    const auto requests = At(row.path);
    ASSERT_EQ(requests.size(), seen + 1);
    EXPECT_EQ(requests.back()["method"], row.method);
    EXPECT_EQ(requests.back()["verdicts"]["keys"], "ok");
  }
  const auto event = At(base + "/events")[0]["body"];
  // eventData is JSON text inside a string, compared as text with its keys in sorted order. The
  // third and fourth fields of the event end up as networkMode and isp.
  EXPECT_EQ(event["eventData"], R"({"isp":"移动","networkMode":""})");
  // Both bounds and the event are compared in whole milliseconds, so an event made in the same
  // millisecond as the bound passes.
  const auto ms = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(event["eventTime"].get<int64_t>(), ms(before));
  EXPECT_LE(event["eventTime"].get<int64_t>(), ms(std::chrono::system_clock::now()));

  json param;
  std::string logSum;
  const json parts = At(base + "/alarms")[0]["body"]["parts"];
  // Picks the parts by name, so their order in the form does not matter. The param part is JSON in
  // text form and is parsed before it is checked.
  for (const auto& part : parts) {
    if (part["name"] == "param") param = json::parse(part["text"].get<std::string>());
    if (part["name"] == "log") logSum = part["sha256"];
  }
  EXPECT_EQ(param["alarmName"], "UI卡顿");
  EXPECT_EQ(param["alarmCode"], "480009");
  // The alarm keeps the time given by the caller, unlike the event, whose time is set during the
  // call.
  EXPECT_EQ(param["alarmTime"], 5);
  // Equal checksums mean the log arrived byte for byte.
  EXPECT_EQ(logSum, Sha256Hex(Pattern(4000)));
  EXPECT_EQ(
      At(base + "/usbs")[0]["body"]["deviceInfoList"],
      (json{
          {{"usbClientId", "pod/1"}, {"clientModel", "P1"}, {"clientVersion", "2.0"}, {"mac", "aa:bb"}, {"sn", "SN1"}},
          {{"usbClientId", ""}, {"clientModel", ""}, {"clientVersion", ""}, {"mac", ""}, {"sn", ""}}}));
  // An empty device list is still sent, as an empty array and not as null or as a missing key.
  EXPECT_EQ(CodeOf([&] { m_client->UploadAllUsbsInfo({}); }), 0);
  EXPECT_EQ(At(base + "/usbs").back()["body"], (json{{"deviceInfoList", json::array()}}));
  // An alarm without a log posts its param alone.
  EXPECT_EQ(CodeOf([&] { m_client->UploadAlarm({1, "", 0, {}, ""}, ""); }), 0);
  EXPECT_EQ(At(base + "/alarms").back()["body"]["parts"].size(), 1u);
}

TEST_F(DevmanReportTest, EachHostTriedBuildsItsOwnEventTime) {
  // The first host is dead and the second, "M", answers, so the event has to move on to reach
  // anyone.
  const auto ports = Services({{"devman", {{{"name", "dead"}, {"dead", true}}, {{"name", "M"}}}}});
  EXPECT_EQ(CodeOf([&] { m_client->UploadEvent({"E2", "n", "wifi", "isp"}); }), 0);
  const auto seen = At(std::string("/clients/") + kClientId + "/events");
  // Exactly one event is seen: moving on to the next host must not deliver it twice.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["entry"], "M");
}

}  // namespace
}  // namespace marl::connection::test
