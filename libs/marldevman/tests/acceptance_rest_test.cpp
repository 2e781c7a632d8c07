// The management server's REST client in the framework as the application
// starts it: the framework's connection manager, a dispatcher of the
// management kind and the client, against the simulator's verify port with
// the client certificate.

#include <fstream>

#include "acceptance_world.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/platform/platform_system.h"
#include "marl/devman/devman_client.h"
#include "marl/dispatcher/dispatcher.h"
#include "test_data.h"

namespace marl::connection::test {
namespace {

using beamora::testing::OnLogic;
using nlohmann::json;

// Kept in the unnamed namespace, so it does not clash with the class of the same name in the push
// test when both are linked into one program.
class ManagementDispatcher : public dispatcher::Dispatcher {
 public:
  ManagementDispatcher() : Dispatcher("marl.common.devman") { m_kind = 1; }
};

TEST(DevmanRestAcceptance, RegistersReportsAndUploadsThroughTheFramework) {
  AcceptanceWorld world("Devman REST Acceptance CA");
  auto& sim = world.sim;
  if (!sim.Started()) BEAMORA_FIXTURE_UNAVAILABLE(sim.Why());
  beamora::testing::TempDir dir("devman_rest_acceptance");
  const std::string config = "{\"general.devman.feedback.enable\":true}";
  // The temporary stream closes at the end of the statement, so the whole file is on disk before
  // the simulator is told to serve it.
  std::ofstream(dir.path / "config.json") << config;
  // Looks the manager up at each call, so it works just while the framework runs. The 16 digest
  // bytes become 32 hex characters.
  const auto md5 = [&](const std::string& text) {
    unsigned char digest[16];
    base::module::ModuleManager::GetInstance()->Get<HttpConnectionManager>()->Md5(text, digest);
    return base::algorithm::HexEncode(digest, sizeof digest);
  };
  // Lives outside the framework's block because its hash is compared after shutdown, and the
  // connection is handed a pointer into it.
  const std::string archive = Pattern(200000);
  {
    beamora::testing::Framework framework;
    ASSERT_EQ(AcceptanceWorld::StartFramework(), 900200);
    auto dispatcher = std::make_shared<ManagementDispatcher>();
    dispatcher->SetDispatcherHost(sim.Base("dispatcher"));
    ASSERT_EQ(sim.Command({{"cmd", "services"}, {"services", {{"devman", {{{"name", "M"}, {"verifyPort", true}}}}}}})
                  .value("done", ""),
              "services");
    auto client = std::make_shared<common::devman::DevmanClient>();
    client->SetDispatcher(dispatcher);
    client->SetClientId(entry2::Entry2::GetClientId());
    OnLogic([&] {
      client->OnStart();
      client->SetRegisterInfo(AcceptanceWorld::ThisComputer());
    });
    sim.Command({{"cmd", "file"}, {"name", "config.json"}, {"path", (dir.path / "config.json").string()}});
    // The record offers the file registered above together with its MD5; the client later
    // downloads from this URL and the result is held against this sum.
    sim.Command(
        {{"cmd", "config"},
         {"record",
          {{"configId", "c1"}, {"downloadUrl", sim.Base("upload") + "/files/config.json"}, {"fileMd5", md5(config)}}}});

    OnLogic([&] { client->RegisterClientInfo([&] { return client->IsStopped(); }); });
    client->StartHeartBeat();
    const std::string base = "/clients/" + entry2::Entry2::GetClientId();
    EXPECT_TRUE(sim.WaitForRequest("POST", base + "/heart").is_object());
    const auto offered = OnLogic([&] { return client->GetConfigFileInfo(); });
    // Stored under another name in the same folder as the served config.json, so the check below
    // cannot read the source by mistake.
    OnLogic([&] { client->DownloadFile({offered.downloadUrl, dir.path.string(), "configfiletemp.json"}); });
    EXPECT_EQ(md5(beamora::testing::ReadFile((dir.path / "configfiletemp.json").string())), offered.fileMd5);
    EXPECT_EQ(OnLogic([&] { return client->ReportSessionStatus("s-1", "start"); }), common::devman::SessionProceeding);

    // An upload through the upload service: negotiate, URLs, the transfer, completion.
    ASSERT_TRUE(OnLogic([&] { return client->CheckIfSupportUss(); }));
    // Each upload step feeds the next: the URL answer gives the headers and address for the PUT,
    // and its session id closes the upload.
    const auto urls = OnLogic([&] {
      return client->GetUploadUrl(
          {client->GetClientId(),
           {{common::devman::UploadTypeFeedback, "log.zip", common::devman::UploadFileTypeLog, "log.zip"}}});
    });
    ASSERT_EQ(urls.params.size(), 1u);
    auto manager = base::module::ModuleManager::GetInstance()->Get<HttpConnectionManager>();
    auto put = manager->CreateConnection(false);
    put->SetUrl("");
    for (const auto& [name, value] : urls.header) put->AddHeader(name, value);
    put->SetBody(archive.data(), static_cast<int64_t>(archive.size()), "application/octet-stream");
    EXPECT_EQ(put->Put(urls.params[0].url).httpCode, 200);
    OnLogic([&] {
      client->FinishUpload(
          serialize::ToJsonString(json{{"clientId", client->GetClientId()}, {"sessionId", urls.sessionId}}), {});
    });
    // The same id is plugged and unplugged, which gives a PUT and a DELETE on one path in the list
    // below.
    OnLogic([&] {
      client->UploadPlugUsbsInfo({"pod-1", "P1", "2.0", "aa:bb", "SN1"});
      client->UploadUnplugUsbsInfo("pod-1");
    });
    client->Stop();
    entry2::Entry2::Stop();
  }

  sim.Sync();
  // A missing entry reads as null, not as a string, so requests recorded without a service entry
  // are left out.
  const auto managed = sim.Requests([](const json& r) { return r.value("entry", json()).is_string(); });
  // A set folds repeats such as heartbeats into one member, so a count of 1 means seen at least
  // once. The single registration is checked apart.
  std::set<std::string> paths;
  for (const auto& request : managed) {
    SCOPED_TRACE(request.dump());
    paths.insert(request["method"].get<std::string>() + " " + request["path"].get<std::string>());
    EXPECT_EQ(request["role"], "verify");
    EXPECT_NE(request.value("peerSubject", json("")).get<std::string>().find("beamora-test-client"), std::string::npos);
    // A missing verdict counts as "ok"; one that is present must say so. The signature verdict is
    // demanded for /ziot-manager paths alone.
    EXPECT_EQ(request["verdicts"].value("keys", "ok"), "ok");
    EXPECT_EQ(request["verdicts"].value("query", "ok"), "ok");
    if (request["path"].get<std::string>().rfind("/ziot-manager", 0) == 0) {
      EXPECT_EQ(request["verdicts"]["sig"], "ok");
    }
  }
  const std::string base = "/clients/" + entry2::Entry2::GetClientId();
  for (const std::string& expected : std::vector<std::string>{
           "POST /clients", "POST " + base + "/heart", "POST " + base + "/pollConfig",
           "POST " + base + "/sessions/s-1/progress", "POST /ziot-manager/api/v1/external/negotiate",
           "POST /ziot-manager/api/v1/external/files/getUploadUrl",
           "POST /ziot-manager/api/v1/external/files/finishUpload", "PUT " + base + "/usbs/pod-1",
           "DELETE " + base + "/usbs/pod-1"}) {
    EXPECT_EQ(paths.count(expected), 1u) << expected;
  }
  const auto registration = sim.Requests([](const json& r) { return r.value("path", "") == "/clients"; });
  ASSERT_EQ(registration.size(), 1u);
  // ThisComputer leaves clientArch empty, so this value must have been filled in by the client.
  EXPECT_EQ(registration[0]["body"]["clientArch"], base::platform::GetCpuArchitecture());
  EXPECT_EQ(registration[0]["body"]["clientOs"], AcceptanceWorld::ThisComputer().clientOs);
  const auto stored = sim.WaitForRequest("PUT", "/up/0-log.zip");
  ASSERT_TRUE(stored.is_object());
  // Comparing hashes shows that all 200000 bytes arrived unchanged and in order.
  EXPECT_EQ(stored["body"]["sha256"], Sha256Hex(archive));

  // The whole run is searched, shutdown included: no password, key secret, signature or private
  // key may have been logged.
  const std::string all = world.log.All();
  EXPECT_EQ(all.find(beamora::testing::TestPki::KeyPassword()), std::string::npos);
  EXPECT_EQ(all.find(beamora::testing::DevmanSim::kZlapKeySecret), std::string::npos);
  EXPECT_EQ(all.find("sign=\""), std::string::npos);
  EXPECT_EQ(all.find("PRIVATE KEY"), std::string::npos);
  http::test::SetDefaultCaBundle("");
}

}  // namespace
}  // namespace marl::connection::test
