// The forwarding variants' REST client: rule host names, two-host rule
// matching and the package query it steers, with a fake pairing guest.
#include <fstream>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_pairing_guest.h"
#include "beamora/testing/temp_dir.h"
#include "client_fixture.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/devman/devman_zmk_client.h"

namespace marl::connection::test {
namespace {

using common::devman::DevmanZmkClient;
using common::devman::RuleHost;
using common::devman::RuleInfo;
using common::devman::UpgradeRule;
using nlohmann::json;

using beamora::testing::FakePairingGuest;

marl::devman::RegisterInfo LinuxClient() {
  marl::devman::RegisterInfo info;
  info.clientModel = "M1";
  info.clientPlatform = "linux";
  return info;
}

TEST(DevmanZmkRules, HostNamesAndTwoHostMatching) {
  beamora::testing::Framework framework;
  auto client = std::make_shared<DevmanZmkClient>(std::make_shared<FakePairingGuest>());
  client->SetRegisterInfo(LinuxClient());
  for (const auto& [model, host] : std::vector<std::pair<std::string, std::string>>{
           {"Velmor 300 rev 2", "ZMR"}, {"FRN with Tarvik Slate", "FRN"}, {"Halvo R58", "ZMT"},
           {"Tarvik Slate", "ZMT"}, {"DK771", "DK771"}, {"Standard PC", ""}, {"", ""}}) {
    EXPECT_EQ(client->GetRuleHostName(model), host) << model;
  }
  EXPECT_EQ(client->GetPeerRuleHostName(), "ZMT");
  const auto hosts = client->GetRuleHosts();
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].name, "ZMT");
  EXPECT_EQ(hosts[0].version, "2.0");
  EXPECT_EQ(hosts[1].version, "");

  // One rule of the platform after an older one that every host accepts.
  const std::vector<RuleHost> two{{"ZMT", "2.0"}, {"FRN", ""}};
  struct Case {
    const char* name;
    std::vector<common::devman::RuleMapping> mapping;
    std::vector<std::string> matched;
  };
  const Case cases[] = {
      {"the host's version meets the minimum", {{"ZMT", "1.5"}}, {"2.0"}},
      {"the host's version is below it", {{"zmt", "2.1"}}, {"1.0", "2.0"}},
      {"a mapping of no listed host", {{"DK771", "9.9"}}, {"2.0"}},
      {"no mapping", {}, {"2.0"}},
      {"one of two mappings contradicted", {{"ZMT", "1.0"}, {"FRN", "1.0"}}, {"1.0", "2.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RuleInfo info{"n", "", "", "1", "",
                        {{"Linux", {UpgradeRule{"1.0", {}}, UpgradeRule{"2.0", c.mapping}}},
                         {"windows", {UpgradeRule{"9.0", {}}}}}};
    std::vector<std::string> matched;
    for (const auto& rule : client->FindMatchingRules(info, two)) matched.push_back(rule.minVersion);
    EXPECT_EQ(matched, c.matched);
  }
}

TEST(DevmanZmkRules, WithoutAPairingGuestTheHostQueriesFail) {
  beamora::testing::Framework framework;
  auto client = std::make_shared<DevmanZmkClient>(nullptr);
  for (const auto& query : std::vector<std::function<void()>>{[&] { client->GetRuleHosts(); },
                                                              [&] { client->GetPeerRuleHostName(); }}) {
    try {
      query();
      ADD_FAILURE() << "no exception";
    } catch (const base::exception::MarlException& error) {
      EXPECT_EQ(error.Code(), 902001);
      EXPECT_STREQ(error.what(), "pairing guest not available");
    }
  }
  EXPECT_EQ(client->GetRuleHostName("Velmor 300"), "ZMR");
}

class DevmanZmkClientTest : public ClientTest {
 protected:
  std::string Serve(const std::string& name, const json& content) {
    const auto path = m_dir.path / name;
    std::ofstream(path) << content.dump();
    EXPECT_EQ(m_sim->Command({{"cmd", "file"}, {"name", name}, {"path", path.string()}})["done"], "file");
    return m_sim->Base("plain") + "/files/" + name;
  }
  json LastQuery() const { return At("/packages/pollLatest").back()["body"]; }
  beamora::testing::TempDir m_dir{"devman_zmk_client"};
};

TEST_F(DevmanZmkClientTest, PackageQueryBoundedByTheRulesBothHostsMeet) {
  auto guest = std::make_shared<FakePairingGuest>();
  auto client = std::make_shared<DevmanZmkClient>(guest);
  client->SetDispatcher(m_dispatcher);
  client->SetClientId(kClientId);
  client->SetRegisterInfo(LinuxClient());
  beamora::testing::LogCapture log;

  EXPECT_EQ(CodeOf([&] { client->GetPackagesInfoByRules(); }), 0);
  EXPECT_TRUE(log.WaitFor({"rule is empty, use old upgrade"}));
  // The rule mark names the paired host's rule host name.
  EXPECT_NE(At("/packages/rules").back()["body"]["ruleMarkList"][0].get<std::string>().find("ZMT"),
            std::string::npos);

  const json content = {
      {"name", "r"},
      {"rules",
       {{{"platform", "LINUX"},
         {"rule",
          {{{"min_version", "1.0"}, {"mapping", json::array()}},
           {{"min_version", "2.0"}, {"mapping", {{{"name", "ZMT"}, {"min_version", "1.5"}}}}},
           {{"min_version", "3.0"}, {"mapping", {{{"name", "ZMT"}, {"min_version", "2.5"}}}}}}}}}}};
  m_sim->Command({{"cmd", "rule_files"}, {"record", {{{"ruleMark", "C1"}, {"version", "1"}, {"fileUrl", Serve("r.json", content)}}}}});
  EXPECT_EQ(CodeOf([&] { client->GetPackagesInfoByRules(); }), 0);
  EXPECT_EQ(LastQuery()["clientVersionLeft"], "2.0");
  EXPECT_EQ(LastQuery()["clientVersionRight"], "3.0");

  guest->info = {"1.0"};  // now below every mapped minimum but the empty rule's
  EXPECT_EQ(CodeOf([&] { client->GetPackagesInfoByRules(); }), 0);
  EXPECT_EQ(LastQuery()["clientVersionLeft"], "1.0");
  EXPECT_EQ(LastQuery()["clientVersionRight"], "2.0");

  // Unlike the base client, a failing rule-file request reaches the caller.
  Reply("/packages/rules", {{"ret", -1}, {"bizCode", 4711}, {"error", "no rules"}}, 1);
  EXPECT_EQ(CodeOf([&] { client->GetPackagesInfoByRules(); }), 4711);
}

}  // namespace
}  // namespace marl::connection::test
