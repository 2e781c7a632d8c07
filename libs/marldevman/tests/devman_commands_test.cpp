// Pushed commands through the simulator's push queue to the module: the
// forwarded signals, the capture session's reports on the fake clock and the
// configuration file with its digest and allowlist.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "module_fixture.h"

namespace marl::connection::test {
namespace {

using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using nlohmann::json;

class CommandTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    OnLogic([&] {
      m_module->SetRegisterInfos(Info());
      m_module->SetDevmanEnable(true);
    });
    ASSERT_TRUE(WaitUntil([&] { return Road().find('P') != std::string::npos; })) << Road();
  }

  static std::string Command(const std::string& action, json body = json::object()) {
    return json{{"header", {{"action", action}}}, {"body", std::move(body)}}.dump();
  }
  void Push(const std::string& content) {
    const int sid = ++m_sid;
    m_sim->Command({{"cmd", "push"},
                    {"sid", sid},
                    {"msgType", 65536},
                    {"items", {{{"sender", "server"}, {"content", content}, {"stime", 1000 + sid}}}}});
  }
  // Waits until the module handed on `count` deliveries, moving `clock` when given.
  bool Delivered(size_t count, base::threading::FakeClock* clock = nullptr) {
    return WaitUntil([&] {
      if (clock) clock->Advance(std::chrono::milliseconds(100));
      return Signals().items.size() >= count;
    });
  }
  std::vector<std::string> Reports() const {
    std::vector<std::string> statuses;
    for (const auto& r : At("/clients/", true)) {
      const std::string path = r.value("path", "");
      if (path.size() > 9 && path.substr(path.size() - 9) == "/progress") statuses.push_back(r["body"].value("status", ""));
    }
    return statuses;
  }

  int m_sid = 0;
};

struct CommandRow {
  const char* name;
  const char* action;
  int reLogins;
  int dumps;
  int packages;
};

class CommandTable : public CommandTest, public ::testing::WithParamInterface<CommandRow> {};

TEST_P(CommandTable, ReachesItsSignal) {
  const auto& row = GetParam();
  json body = {{"sessionId", "s-1"}, {"url", ""}, {"header", json::object()}};
  if (std::string(row.action) == "/client/updateSoftware") {
    body.update({{"version", "2.0.1"},
                 {"name", "app.deb"},
                 {"url", "https://example.invalid/app.deb"},
                 {"md5", "0123456789abcdef0123456789abcdef"},
                 {"size", 12345},
                 {"releaseNotes", {{"fr", "notes fr"}, {"en", "notes en"}}},
                 {"releaseDate", "2026-12-01"}});
  }
  const std::string content = Command(row.action, body);
  Push(content);
  ASSERT_TRUE(Delivered(1));
  const auto items = Signals().items.front();
  ASSERT_EQ(items.count(65536), 1u);
  ASSERT_EQ(items.at(65536).size(), 1u);
  EXPECT_EQ(items.at(65536).front().content, content);
  EXPECT_EQ(items.at(65536).front().sender, "server");
  const auto settled = [&] {
    const auto seen = Signals();
    return seen.reLogins == row.reLogins && seen.dumps == row.dumps &&
           static_cast<int>(seen.packages.size()) == row.packages;
  };
  EXPECT_TRUE(WaitUntil(settled));
  EXPECT_TRUE(StaysFalse([&] { return !settled(); }, std::chrono::milliseconds(300)));
  EXPECT_TRUE(Signals().captures.empty());
  EXPECT_EQ(Road().find_first_of("SQ"), std::string::npos) << Road();
  if (row.packages == 1) {
    const auto info = Signals().packages.front();
    EXPECT_EQ(info.sessionId, "s-1");
    EXPECT_EQ(info.version, "2.0.1");
    EXPECT_EQ(info.packageInfo.packageFileName, "app.deb");
    EXPECT_EQ(info.packageInfo.packageFileUrl, "https://example.invalid/app.deb");
    EXPECT_EQ(info.packageInfo.packageFileMd5, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(info.packageInfo.packageFileSize, 12345);
    EXPECT_EQ(info.packageInfo.releaseNote, "notes en");
    EXPECT_EQ(info.packageInfo.releaseDate, "2026-12-01");
    EXPECT_TRUE(info.packageInfo.clientVersion.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandTable,
                         ::testing::Values(CommandRow{"RefreshRegister", "/client/refreshRegister", 1, 0, 0},
                                           CommandRow{"MeetingDump", "/client/meetingDump", 0, 1, 0},
                                           CommandRow{"UpdateSoftware", "/client/updateSoftware", 0, 0, 1},
                                           CommandRow{"Reboot", "/client/reboot", 0, 0, 0},
                                           CommandRow{"UpdateFirmware", "/client/updateFirmware", 0, 0, 0},
                                           CommandRow{"CapitalLetters", "/client/STARTPACKET", 0, 0, 0},
                                           CommandRow{"Unknown", "/client/selfDestruct", 0, 0, 0}),
                         [](const ::testing::TestParamInfo<CommandRow>& info) { return std::string(info.param.name); });

// The pushed size is kept whole, also past 2 GiB; one that is no count of
// bytes (a text, a negative or fractional number) is marked unreadable, never
// taken for no size. The package still comes on: the upgrade module refuses it.
TEST_F(CommandTest, APackageSizeIsKeptWholeOrMarkedUnreadable) {
  const struct {
    const char* name;
    json size;  // null: absent
    int64_t read;
  } rows[] = {
      {"absent", nullptr, 0},
      {"2^31 - 1", 2147483647, 2147483647},
      {"2^31", 2147483648u, 2147483648},
      {"2^32", 4294967296u, 4294967296},
      {"10^13", 10000000000000u, 10000000000000},
      {"10^13 in exponent form", 1e13, 10000000000000},
      {"past 64 bits", 1e19, marl::devman::kUnreadableFileSize},
      {"as text", "307200", marl::devman::kUnreadableFileSize},
      {"negative", -307200, marl::devman::kUnreadableFileSize},
      {"fractional", 307200.5, marl::devman::kUnreadableFileSize},
  };
  size_t delivered = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    json body = {{"sessionId", "s-2"}, {"version", "2.0.2"}, {"name", "app.deb"}, {"url", "https://example.invalid/app.deb"}};
    if (!row.size.is_null()) body["size"] = row.size;
    Push(Command("/client/updateSoftware", body));
    ASSERT_TRUE(Delivered(++delivered));
    ASSERT_TRUE(WaitUntil([&] { return Signals().packages.size() == delivered; }));
    const auto info = Signals().packages.back();
    EXPECT_EQ(info.sessionId, "s-2");
    EXPECT_EQ(info.packageInfo.packageFileName, "app.deb");
    EXPECT_EQ(info.packageInfo.packageFileSize, row.read);
  }
}

TEST_F(CommandTest, OtherMessageTypesArePassedOnButNotObeyed) {
  m_sim->Command({{"cmd", "push"},
                  {"sid", 77},
                  {"msgType", 1},
                  {"items", {{{"sender", "x"}, {"content", Command("/client/refreshRegister")}, {"stime", 5}}}}});
  ASSERT_TRUE(Delivered(1));
  EXPECT_EQ(Signals().items.front().count(1), 1u);
  EXPECT_TRUE(StaysFalse([&] { return Signals().reLogins > 0; }, std::chrono::milliseconds(300)));
}

// Reports "start" at once and "proceed" every 5 s until the server's verdict
// ends the session; the stop command still reports "stop".
TEST_F(CommandTest, CaptureSessionReportsUntilItsVerdict) {
  // The command comes with a held checksync, so that the session's clock
  // does not move before it starts.
  m_sim->Command({{"cmd", "push_hold"}, {"seconds", 10}});
  const int held = m_sim->HeldChecksyncs();
  ASSERT_TRUE(m_sim->WaitForHeld(held));
  base::threading::FakeClock clock;
  Push(Command("/client/startPacket", {{"sessionId", "cap-1"}}));
  ASSERT_TRUE(Delivered(1));
  EXPECT_TRUE(WaitUntil([&] { return Reports().size() == 1; }));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"start"}));
  EXPECT_TRUE(WaitUntil([&] { return Signals().captures == std::vector<bool>{true}; }));
  clock.Advance(std::chrono::milliseconds(4800));
  EXPECT_TRUE(StaysFalse([&] { return Reports().size() > 1; }, std::chrono::milliseconds(200)));
  clock.Advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(WaitUntil([&] { return Reports().size() == 2; }));
  m_sim->Command({{"cmd", "session"}, {"sid", "cap-1"}, {"status", "sessionOutOfTime"}});
  clock.Advance(std::chrono::seconds(5));
  EXPECT_TRUE(WaitUntil([&] { return Signals().captures == std::vector<bool>{true, false}; }));
  clock.Advance(std::chrono::seconds(20));
  EXPECT_TRUE(StaysFalse([&] { return Reports().size() > 3; }, std::chrono::milliseconds(300)));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"start", "proceed", "proceed"}));
  // The stop reports, ends the session and uploads what it packed (here no
  // component supplies capture files: an archive without entries), once.
  Push(Command("/client/stopPacket", {{"sessionId", "cap-1"}, {"url", ""}}));
  ASSERT_TRUE(Delivered(2, &clock));
  EXPECT_TRUE(WaitUntil([&] { return Reports().size() == 4; }));
  EXPECT_EQ(Reports().back(), "stop");
  EXPECT_TRUE(WaitUntil([&] { return Signals().captures == std::vector<bool>{true, false, false}; }));
  EXPECT_TRUE(WaitUntil([&] { return Signals().uploaded == 1; }));
  EXPECT_TRUE(StaysFalse([&] { return Signals().uploaded > 1; }, std::chrono::milliseconds(200)));
}

TEST_F(CommandTest, CaptureSessionEndsItselfAfterAnHour) {
  base::threading::FakeClock clock;
  Push(Command("/client/startPacket", {{"sessionId", "cap-2"}}));
  ASSERT_TRUE(Delivered(1, &clock));
  EXPECT_TRUE(WaitUntil([&] { return Signals().captures == std::vector<bool>{true}; }));
  for (int tick = 0; tick < 720; ++tick) {
    clock.Advance(std::chrono::seconds(5));
    if (tick % 60 == 59) {
      ASSERT_TRUE(WaitUntil([&] { return Reports().size() >= static_cast<size_t>(tick + 2); }));
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return Signals().captures == std::vector<bool>{true, false}; }));
  const size_t reports = Reports().size();
  clock.Advance(std::chrono::seconds(30));
  EXPECT_TRUE(StaysFalse([&] { return Reports().size() > reports; }, std::chrono::milliseconds(300)));
}

constexpr const char* kSame = "<unchanged>";

struct ConfigRow {
  const char* name;
  const char* settings;  // the text of "extraSetting"
  bool rightDigest;
  std::map<std::string, std::string> stored;  // key -> stored text afterwards (kSame: as before)
  size_t otherBytes = 0;  // an unread member of this size makes the file large
};

class ConfigUpdate : public CommandTest, public ::testing::WithParamInterface<ConfigRow> {};

TEST_P(ConfigUpdate, AppliesOnlyAllowedKeysOfAMatchingFile) {
  const auto& row = GetParam();
  beamora::testing::LogCapture log;
  std::map<std::string, std::string> before;
  for (const auto& [key, value] : row.stored) before[key] = m_profile.StoredValue(key);
  beamora::testing::TempDir dir("devman_config");
  const auto file = dir.path / "config.json";
  const json other = row.otherBytes == 0 ? json(1) : json(std::string(row.otherBytes, 'x'));
  std::ofstream(file) << json{{"extraSetting", row.settings}, {"other", other}}.dump();
  const std::string md5 = beamora::testing::ShellOutput("md5sum " + file.string()).substr(0, 32);
  m_sim->Command({{"cmd", "file"}, {"name", "config.json"}, {"path", file.string()}});
  m_sim->Command({{"cmd", "config"},
                  {"record",
                   {{"configId", "c1"},
                    {"configName", "n"},
                    {"configRemark", ""},
                    {"downloadUrl", m_sim->Base("plain") + "/files/config.json"},
                    {"fileMd5", row.rightDigest ? md5 : std::string(32, '0')}}}});
  Push(Command("/client/updateConfig", {{"sessionId", "cfg-1"}}));
  ASSERT_TRUE(Delivered(1));
  ASSERT_TRUE(m_sim->WaitForRequest("GET", "/files/config.json").is_object());
  // The update ends with the line of its last member by name, or the digest's.
  const char* last = row.rightDigest ? "value is invalid, ignored[key=video.rate]" : "config file md5 mismatch";
  EXPECT_TRUE(WaitUntil([&] { return log.Count(last) == 1; })) << log.All();
  // One line per member, in ascending order of the names, the ignored ones among them.
  std::vector<std::string> keys;
  for (const auto& line : log.Lines()) {
    const auto at = line.find("UpdateConfigFileFromServer");
    const auto key = line.find("[key=", at == std::string::npos ? line.size() : at);
    if (key == std::string::npos) continue;
    const auto end = line.find_first_of(",]", key);
    keys.push_back(line.substr(key + 5, end - key - 5));
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << log.All();
  EXPECT_EQ(keys.size(), row.rightDigest ? json::parse(row.settings).size() : 0u) << log.All();
  for (const auto& [key, value] : row.stored) {
    EXPECT_EQ(m_profile.StoredValue(key), value == kSame ? before[key] : value) << key;
  }
  EXPECT_EQ(log.Count("value is invalid, ignored[key=video.rate]"), row.rightDigest ? 1 : 0);
  // The value of a secret-looking key never reaches the log; the file is gone.
  EXPECT_EQ(log.Count("tok-secret-1"), 0);
  auto temp = base::filesystem::GetAppWorkPath();
  temp.Append("devman/config_file/configfiletemp.json");
  EXPECT_TRUE(WaitUntil([&] { return !temp.Exists(); }));
}

const char* const kSettings =
    R"({"general.feature.alpha":"1","audio.level":"","video.rate":7,"global.corvane_equipment_issuing_ca":"pem",)"
    R"("general.devman_address":"https://evil.invalid","general.devman.config_allow_prefixes":"[\"\"]",)"
    R"("general.other":"x","general.feature.api_token":"tok-secret-1"})";

INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigUpdate,
    ::testing::Values(ConfigRow{"AllowedKeysOnly",
                                kSettings,
                                true,
                                {{"general.feature.alpha", "1"},
                                 {"general.feature.api_token", "tok-secret-1"},
                                 {"video.rate", ""},
                                 {"global.corvane_equipment_issuing_ca", kSame},
                                 {"general.devman_address", kSame},
                                 {"general.devman.config_allow_prefixes", ""},
                                 {"general.other", ""}}},
                      ConfigRow{"WrongDigestAppliesNothing", kSettings, false, {{"general.feature.alpha", ""}}},
                      ConfigRow{"LargeFileApplies", kSettings, true, {{"general.feature.alpha", "1"}}, 3u << 20}),
    [](const ::testing::TestParamInfo<ConfigRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marl::connection::test
