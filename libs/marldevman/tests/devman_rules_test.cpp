// Upgrade rules, their matching and the package and version-update queries.
#include <filesystem>
#include <fstream>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_dir.h"
#include "client_fixture.h"
#include "marl/base/algorithm/version.h"

namespace marl::connection::test {
namespace {

using common::devman::DevmanClient;
using common::devman::RuleInfo;
using common::devman::UpgradeRule;
using nlohmann::json;

TEST(DevmanRules, HostNamesVersionsAndMatching) {
  beamora::testing::Framework framework;
  auto client = std::make_shared<DevmanClient>();
  // The lookup minds upper and lower case, as "FRN-2" is found and "frn" is not. A model without a
  // row gives an empty name.
  const std::vector<std::pair<std::string, std::string>> models = {
      {"Halvo R58 Pro", "R58"}, {"Velmor 300 with Tarvik Slate", "KVL"}, {"frn", ""}, {"FRN-2", "FRN"},
      {"DK771", "DK771"},       {"Standard PC (Q35 + ICH9, 2009)", ""},  {"", ""}};
  for (const auto& [model, host] : models) EXPECT_EQ(client->GetRuleHostName(model), host) << model;

  using base::algorithm::Version;
  // Versions are compared number by number: 2 is less than 10, although "1.2" sorts after "1.10"
  // as text. A missing part counts as zero, and two empty versions are equal.
  EXPECT_TRUE(Version("1.2") <= Version("1.10"));
  EXPECT_TRUE(Version("") <= Version(""));
  EXPECT_TRUE(Version("1.2.0") == Version("1.2"));
  EXPECT_FALSE(Version("2") <= Version("1.99.99"));

  // Rules A (oldest), B, C of one platform; the host is FRN.
  const auto rule = [](const char* version, std::vector<common::devman::RuleMapping> mapping) {
    return UpgradeRule{version, std::move(mapping)};
  };
  // The three arguments are the lowest host versions that rules A, B and C ask for. The client
  // versions 1.0, 2.0 and 3.0 are what a match returns.
  const auto rules = [&](const char* aMin, const char* bMin, const char* cMin) {
    return RuleInfo{
        "n", "",
        "",  "1",
        "",  {{"LINUX", {rule("1.0", {{"FRN", aMin}}), rule("2.0", {{"frn", bMin}}), rule("3.0", {{"FRN", cMin}})}}}};
  };
  struct Case {
    const char* name;
    RuleInfo info;
    std::string hostVersion;
    std::vector<std::string> matched;  // the matched rules' client versions
  };
  RuleInfo others = rules("1", "1", "1");
  // Rule C names another host first and FRN second. The expected result leaves C unmatched
  // although its FRN minimum of 0 is met, so the first entry of a mapping decides.
  others.rules[0].rule[2].mapping = {{"R58", "0"}, {"FRN", "0"}};
  others.rules[0].rule[1].mapping.clear();
  RuleInfo twoPlatforms = rules("1", "9", "9");
  twoPlatforms.rules.push_back({"windows", {rule("5.0", {{"FRN", "0"}})}});
  twoPlatforms.rules.push_back({"linux", {rule("7.0", {{"FRN", "0"}})}});
  // The result is the newest met rule followed by the next newer one as the upper end. With host
  // version 4.2, A (1.0) is met but B (5.0) is not, which gives 1.0 and 2.0. If the newest rule is
  // met, it stands alone.
  const std::vector<Case> cases = {
      {"only A met", rules("1.0", "5.0", "6.0"), "4.2", {"1.0", "2.0"}},
      {"C met", rules("1.0", "2.0", "3.0"), "3.1", {"3.0"}},
      {"none met", rules("5", "5", "5"), "4", {}},
      {"other host first, empty mapping skipped", others, "2", {"1.0", "2.0"}},
      {"platforms in order", twoPlatforms, "2", {"1.0", "2.0", "7.0"}},
      {"no rules", RuleInfo{}, "1", {}},
  };
  marl::devman::RegisterInfo info;
  // Picks the rule groups to search. "LINUX" and "linux" both fit and add their results in order,
  // while "windows" is passed over.
  info.clientPlatform = "linux";
  client->SetRegisterInfo(info);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> versions;
    for (const auto& r : client->FindMatchingRules(c.info, {"FRN", c.hostVersion})) versions.push_back(r.minVersion);
    EXPECT_EQ(versions, c.matched);
  }
}

// A client on a host the rule table knows, with a peer when given.
struct HostedClient : DevmanClient {
  std::string host = "FRN";
  std::string peer;
  // Replaces the lookup by the computer's own model, so the tests do not depend on the machine
  // they run on.
  std::string GetRuleHostName(const std::string&) override { return host; }
  std::string GetPeerRuleHostName() override { return peer; }
};

class DevmanRulesTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    m_folder = std::make_unique<beamora::testing::TempDir>("devman_rules");
    // The size has a fraction on purpose: the client is expected to cut 12.7 to 12.
    m_sim->Command({{"cmd", "package"}, {"record", {{"clientVersion", "9.9"}, {"file", {{"size", 12.7}}}}}});
  }
  // The rule file `content` served as /files/<name>; its address.
  std::string Serve(const std::string& name, const json& content) {
    const auto path = (m_folder->path / name).string();
    // The temporary stream is closed at the end of the statement, so the whole file is there
    // before the simulator is told about it.
    std::ofstream(path) << content.dump();
    m_sim->Command({{"cmd", "file"}, {"name", name}, {"path", path}});
    return m_sim->Base("plain") + "/files/" + name;
  }
  json LastQuery() const { return At("/packages/pollLatest").back()["body"]; }
  // Created in SetUp after the base is ready, and kept as long as the fixture because the
  // simulator serves files from it.
  std::unique_ptr<beamora::testing::TempDir> m_folder;
};

TEST_F(DevmanRulesTest, RuleMarksAndTheOldUpgradePaths) {
  // This client is not the one of the fixture, so it needs the dispatcher and the client id before
  // its first request.
  auto hosted = std::make_shared<HostedClient>();
  hosted->SetDispatcher(m_dispatcher);
  hosted->SetClientId(kClientId);
  marl::devman::RegisterInfo info;
  info.clientModel = "M1";
  info.clientPlatform = "Linux";
  struct Mark {
    const char* customId;
    const char* host;
    const char* peer;
    const char* mark;
  };
  // The mark joins custom id, host and peer with dashes and leaves out an empty host or peer
  // together with its dash. An empty custom id keeps the dash behind it, giving "-FRN".
  for (const auto& m : std::vector<Mark>{{"C1", "FRN", "", "C1-FRN"},
                                         {"", "FRN", "", "-FRN"},
                                         {"C1", "", "", "C1"},
                                         {"C1", "FRN", "P2", "C1-FRN-P2"},
                                         {"C1", "", "P2", "C1-P2"}}) {
    info.customId = m.customId;
    // The custom id reaches the client only through the register info, so it is handed over again
    // for each row.
    hosted->SetRegisterInfo(info);
    hosted->host = m.host;
    hosted->peer = m.peer;
    EXPECT_EQ(CodeOf([&] { hosted->GetUpgradeRuleFiles(); }), 0);
    const auto sent = At("/packages/rules").back();
    EXPECT_EQ(sent["verdicts"]["keys"], "ok");
    EXPECT_EQ(sent["body"], (json{{"clientModel", "M1"}, {"ruleMarkList", {m.mark}}}));
  }

  hosted->host = "FRN";
  hosted->peer = "";
  beamora::testing::LogCapture log;
  // No rule files; then a rejected request: both ask without a window.
  marl::devman::PackageInfo package;
  EXPECT_EQ(CodeOf([&] { package = hosted->GetPackagesInfoByRules(); }), 0);
  EXPECT_TRUE(log.WaitFor({"rule is empty, use old upgrade"}));
  EXPECT_EQ(package.clientVersion, "9.9");
  EXPECT_EQ(package.packageFileSize, 12);
  // Empty bounds on both sides ask for the latest package without regard to any rule.
  EXPECT_EQ(LastQuery()["clientVersionLeft"], "");
  EXPECT_EQ(LastQuery()["clientVersionRight"], "");
  EXPECT_EQ(At("/packages/pollLatest").back()["verdicts"]["keys"], "ok");
  // The rejection applies to one request. It must not fail the call: the error is logged and the
  // package is asked for without rules.
  Reply("/packages/rules", {{"ret", -1}, {"bizCode", 4711}, {"error", "no rules"}}, 1);
  EXPECT_EQ(CodeOf([&] { hosted->GetPackagesInfoByRules(); }), 0);
  EXPECT_TRUE(log.WaitFor({"GetUpgradeRuleFiles catch exception, code=4711,err=no rules"}));

  // Two files: only the first is fetched; its newest met rule bounds the query.
  const json content = {{"name", "r"},
                        {"rules",
                         {{{"platform", "LINUX"},
                           {"rule",
                            {{{"min_version", "1.0"}, {"mapping", {{{"name", "FRN"}, {"min_version", ""}}}}},
                             {{"min_version", "2.0"}, {"mapping", {{{"name", "FRN"}, {"min_version", "1"}}}}}}}}}}};
  const auto first = Serve("first.json", content);
  // Has the same content as the first file, so the query could not tell which was used. The
  // request counts below do.
  const auto second = Serve("second.json", content);
  m_sim->Command({{"cmd", "rule_files"},
                  {"record",
                   {{{"ruleMark", "C1"}, {"version", "1"}, {"fileUrl", first}},
                    {{"ruleMark", "C1"}, {"version", "1"}, {"fileUrl", second}}}}});
  EXPECT_EQ(CodeOf([&] { hosted->GetPackagesInfoByRules(); }), 0);
  EXPECT_EQ(At("/files/first.json").size(), 1u);
  EXPECT_TRUE(At("/files/second.json").empty());
  EXPECT_EQ(LastQuery()["clientVersionLeft"], "1.0");
  EXPECT_EQ(LastQuery()["clientVersionRight"], "2.0");

  // This computer's own model is in no row of the table.
  EXPECT_EQ(CodeOf([&] { m_client->GetPackagesInfoByRules(); }), 0);
  EXPECT_TRUE(log.WaitFor({"deviceModel is not supported, use old upgrade"}));
  // The count goes from one to two: the rule file is fetched in this case too, before the client
  // turns to the query without rules.
  EXPECT_EQ(At("/files/first.json").size(), 2u);

  // A missing rule file is no rule file.
  m_sim->Command({{"cmd", "rule_files"}, {"record", {{{"fileUrl", m_sim->Base("plain") + "/files/absent.json"}}}}});
  std::string message;
  // Unlike the rejected request above, a rule file that cannot be fetched fails the whole call,
  // and the HTTP status is found in the message.
  EXPECT_EQ(CodeOf([&] { hosted->GetPackagesInfoByRules(); }, &message), 902004);
  EXPECT_NE(message.find("404"), std::string::npos) << message;
}

TEST_F(DevmanRulesTest, PackageAndVersionQueries) {
  marl::devman::RegisterInfo info;
  info.clientName = "desk";
  info.clientPlatform = "Linux x86";
  // Non-ASCII letters and an ampersand test the escaping of the query. An unescaped ampersand
  // would end the value and start another parameter.
  info.customId = "客户&1";
  m_client->SetRegisterInfo(info);
  EXPECT_EQ(CodeOf([&] { m_client->GetPackagesInfo("1.0", "2.0"); }), 0);
  EXPECT_EQ(beamora::testing::DevmanSim::FindHeader(At("/packages/pollLatest").back(), "language"),
            std::optional<std::string>(""))
      << "sent, empty, before a language is known";
  m_client->SetLanguage("de");
  EXPECT_EQ(CodeOf([&] { m_client->GetPackagesInfo("1.0", "2.0"); }), 0);
  const auto query = At("/packages/pollLatest").back();
  EXPECT_EQ(query["verdicts"]["keys"], "ok");
  EXPECT_EQ(query["body"]["clientName"], "desk");
  EXPECT_EQ(query["body"]["clientVersionRight"], "2.0");
  EXPECT_EQ(beamora::testing::DevmanSim::Header(query, "language"), "de");

  // The flag is given as text instead of a boolean, and the English note sits under a key the
  // client does not read. Both fields must keep their defaults while the rest of the record is
  // still taken over.
  m_sim->Command({{"cmd", "version"},
                  {"record",
                   {{"upgradeCheckFlag", "true"},
                    {"thirdPartyLoginFlag", true},
                    {"forceUpgradeVersion", "3.0"},
                    {"releaseNoteMap", {{"releaseNote_enUS", "wrong"}, {"releaseNote_zhCN", "说明"}}}}}});
  beamora::testing::LogCapture log;
  marl::devman::VersionUpdateInfo version;
  EXPECT_EQ(CodeOf([&] { version = m_client->GetVersionUpdateInfo(); }), 0);
  EXPECT_FALSE(version.upgradeCheckFlag);
  EXPECT_TRUE(log.WaitFor({"GetJsonValue raise exception", "upgradeCheckFlag"}));
  EXPECT_TRUE(version.thirdPartyLoginFlag);
  EXPECT_EQ(version.forceUpgradeVersion, "3.0");
  EXPECT_EQ(version.releaseNoteEn, "");
  EXPECT_EQ(version.releaseNoteZh, "说明");
  const auto asked = At("/upgradePush/getLatest").back();
  EXPECT_EQ(asked["method"], "GET");
  EXPECT_EQ(asked["verdicts"]["keys"], "ok");
  // The space becomes %20 and not a plus sign, each Chinese character becomes three escaped UTF-8
  // bytes, and "&1" becomes "%261".
  EXPECT_EQ(asked["query"], "clientPlatform=Linux%20x86&customId=%E5%AE%A2%E6%88%B7%261&clientId=cid-7");

  // Clears the platform and the custom id. Empty values are left out of the query, while the
  // client id is set separately and stays.
  m_client->SetRegisterInfo({});
  EXPECT_EQ(CodeOf([&] { m_client->GetVersionUpdateInfo(); }), 0);
  EXPECT_EQ(At("/upgradePush/getLatest").back()["query"], "clientId=cid-7");
  m_sim->Command({{"cmd", "version"}, {"record", nullptr}});
  // A reply without a record is an error of its own, not an empty version info.
  EXPECT_EQ(CodeOf([&] { m_client->GetVersionUpdateInfo(); }), 902005);
  // A file entry without a size is accepted and counts as 0.
  m_sim->Command({{"cmd", "package"}, {"record", {{"file", json::object()}}}});
  marl::devman::PackageInfo package;
  EXPECT_EQ(CodeOf([&] { package = m_client->GetPackagesInfo("", ""); }), 0);
  EXPECT_EQ(package.packageFileSize, 0);
}

}  // namespace
}  // namespace marl::connection::test
