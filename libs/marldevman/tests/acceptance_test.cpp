// libmarldevman.so as the application loads it: the framework creates the
// manager and its stopper, and the product's three kinds of exchange run
// against the simulator.
#include <dlfcn.h>

#include <fstream>
#include <future>

#include "acceptance_world.h"
#include "beamora/testing/devman_sim.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_dir.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/module/component_module.h"
#include "marl/base/module/module_manager.h"
#include "marl/connection/http_connection_manager.h"
#include "marl/devman/devman.h"
#include "marl/entry2/entry2.h"
#include "marl/event_track/event_track.h"
#include "marl/feedback/feedback.h"
#include "marl/file_transfer/file_transfer.h"
#include "marl/log_export/log_export.h"
#include "marl/upgrade/upgrade.h"
#include "test_data.h"

namespace marl::connection::test {
namespace {

// RTLD_NOLOAD gives a handle just when the library is already in the process, and null otherwise,
// so nothing is loaded for the test's sake. A missing symbol also comes back as null, which the
// caller asserts against.
base::module::GetComponentModulesFunction Export() {
  void* library = dlopen("libmarldevman.so", RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  auto function = reinterpret_cast<base::module::GetComponentModulesFunction>(
      dlsym(library, base::module::kGetComponentModulesSymbol));
  // This drops the reference dlopen added. The function pointer stays usable because the test
  // program itself keeps the library loaded.
  dlclose(library);
  return function;
}

TEST(ComponentRegistry, ExportsTheManagerAndItsStopperForEveryAppType) {
  // Referencing the library keeps it loaded.
  ASSERT_NE(&typeid(HttpConnectionManager), nullptr);
  auto get = Export();
  ASSERT_NE(get, nullptr);
  base::module::ComponentModules first;
  // A leftover entry in the output: the export must replace the list, as appending would give 12
  // entries instead of 11.
  first.modules.push_back({std::type_index(typeid(int)), {}, {"stale"}});
  get(first);
  base::module::ComponentModules second;
  get(second);
  // The size is asserted first because indexes 0 to 10 are read below.
  ASSERT_EQ(first.modules.size(), 11u);
  ASSERT_EQ(second.modules.size(), 11u);
  EXPECT_EQ(first.version, second.version);
  EXPECT_TRUE(first.version.starts_with("unknown(b=,c=")) << first.version;
  EXPECT_EQ(first.modules[0].type, std::type_index(typeid(HttpConnectionManager)));
  EXPECT_EQ(first.modules[1].type, std::type_index(typeid(ConnectionManagerStopper)));
  // 15 names, the empty one included; the later sets can be checked against it.
  const std::set<std::string> all = {"zm",  "ovo",      "zmt",      "zmr",      "agent",           "ovoPhone",
                                     "whiteBoard", "castScreen", "osd", "zmk", "hardware", "zmrSlave",
                                     "castScreenSlave", "assist", ""};
  // Compares the two calls as well, so a second request for the list must give the same modules,
  // not a used-up one.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(first.modules[i].appTypes, all);
    EXPECT_EQ(first.modules[i].type, second.modules[i].type);
    EXPECT_EQ(first.modules[i].appTypes, second.modules[i].appTypes);
  }
  // The file-transfer module, for every app type but "agent".
  EXPECT_EQ(first.modules[2].type, std::type_index(typeid(file_transfer::FileTransfer)));
  std::set<std::string> transfer = all;
  transfer.erase("agent");
  EXPECT_EQ(first.modules[2].appTypes, transfer);
  // The device-management module for the main process and the meeting app types.
  EXPECT_EQ(first.modules[3].type, std::type_index(typeid(marl::devman::Devman)));
  EXPECT_EQ(first.modules[3].appTypes, (std::set<std::string>{"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard",
                                                              "castScreen", "osd", "hardware", "assist", ""}));
  // Its forwarding variant for the paired app types.
  EXPECT_EQ(first.modules[4].type, std::type_index(typeid(marl::devman::Devman)));
  // The 11 names above and these 3 share none and add up to 14, all but "agent", so no app type
  // gets both variants. The upgrade module's two sets split the same way.
  EXPECT_EQ(first.modules[4].appTypes, (std::set<std::string>{"zmk", "zmrSlave", "castScreenSlave"}));
  // The upgrade module for the master app types, after the device-management module it uses.
  EXPECT_EQ(first.modules[5].type, std::type_index(typeid(upgrade::Upgrade)));
  EXPECT_EQ(first.modules[5].appTypes,
            (std::set<std::string>{"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen", "osd",
                                   "hardware", "assist", ""}));
  // Its slave variant for the paired app types.
  EXPECT_EQ(first.modules[6].type, std::type_index(typeid(upgrade::Upgrade)));
  EXPECT_EQ(first.modules[6].appTypes, (std::set<std::string>{"zmrSlave", "castScreenSlave", "zmk"}));
  // The event-tracking module.
  EXPECT_EQ(first.modules[7].type, std::type_index(typeid(marl::event_track::EventTrack)));
  // 11 of the 15: "agent", "assist", "zmrSlave" and "castScreenSlave" are missing, while "zmk" is
  // in.
  EXPECT_EQ(first.modules[7].appTypes, (std::set<std::string>{"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard",
                                                              "castScreen", "osd", "hardware", "", "zmk"}));
  // The feedback module's two variants and the log-export module.
  EXPECT_EQ((std::multiset<std::type_index>{first.modules[8].type, first.modules[9].type, first.modules[10].type}),
            (std::multiset<std::type_index>{std::type_index(typeid(marl::feedback::Feedback)),
                                            std::type_index(typeid(marl::feedback::Feedback)),
                                            std::type_index(typeid(marl::log_export::LogExport))}));
}

TEST(DevmanAcceptance, ManagerFromTheFrameworkRunsTheProductsExchanges) {
  AcceptanceWorld world("Devman Acceptance CA");
  auto& sim = world.sim;
  auto& log = world.log;
  if (!sim.Started()) BEAMORA_FIXTURE_UNAVAILABLE(sim.Why());
  beamora::testing::TempDir dir("devman_acceptance");
  {
    beamora::testing::Framework framework;
    ASSERT_EQ(AcceptanceWorld::StartFramework(), 900200);
    auto manager = base::module::ModuleManager::GetInstance()->Get<HttpConnectionManager>();

    // A mutually authenticated POST on the verify port.
    auto verified = manager->CreateConnection(true);
    verified->SetUrl(sim.Base("verify"));
    // The peer subject checked below comes from the client certificate this asks for.
    verified->EnableMutualAuth();
    verified->SetBody(std::string(R"({"sn":"A1"})"), "application/json");
    const auto answer = verified->Post("/api/v1/register");
    // 0 is curl's success; the HTTP status is judged on its own, since curl by default reports
    // success for an error status too.
    EXPECT_EQ(answer.curlCode, 0) << answer.errorText;
    EXPECT_EQ(answer.httpCode, 200);
    const auto seen = sim.WaitForRequest("POST", "/api/v1/register");
    ASSERT_TRUE(seen.is_object());
    EXPECT_NE(seen["peerSubject"].get<std::string>().find("beamora-test-client"), std::string::npos);

    // An asynchronous 5 MiB upload.
    const std::string upload = Pattern(5 * 1024 * 1024);
    auto put = manager->CreateConnection(false);
    put->SetUrl(sim.Base("upload"));
    put->SetBody(upload.data(), static_cast<int64_t>(upload.size()), "application/octet-stream");
    // Shared with the callback, so the promise still exists if the wait times out and the answer
    // comes later. set_value may run once; a second call would throw.
    auto uploaded = std::make_shared<std::promise<http::HttpResponse>>();
    put->SetDoneCallback([uploaded](const http::HttpResponse& response) { uploaded->set_value(response); });
    put->PreparePut("/up/pkg-1");
    manager->SendRequest(put);
    // Taking the future after sending loses nothing: the promise keeps a value that was set
    // earlier.
    auto upDone = uploaded->get_future();
    ASSERT_EQ(upDone.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(upDone.get().httpCode, 200);
    const auto stored = sim.WaitForRequest("PUT", "/up/pkg-1");
    ASSERT_TRUE(stored.is_object());
    EXPECT_EQ(stored["body"]["sha256"], Sha256Hex(upload));

    // A download cut by the server, resumed by the second attempt.
    const std::string served = (dir.path / "served.bin").string();
    // 3145745 bytes, 17 past a whole number of MiB, so the last piece is a short one.
    const std::string content = Pattern(3 * 1024 * 1024 + 17);
    std::ofstream(served, std::ios::binary) << content;
    ASSERT_EQ(sim.Command({{"cmd", "file"}, {"name", "pkg.bin"}, {"path", served}})["done"], "file");
    ASSERT_EQ(sim.Command({{"cmd", "fault"}, {"route", "/files/pkg.bin"}, {"kind", "partial_body"}})["done"], "fault");
    const std::string target = (dir.path / "pkg.bin").string();
    // Both attempts write to the same target through a new connection, so what the second one
    // resumes from is the part left on disk. The first must end with curl's 18, a partial file,
    // the second with 0.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto connection = manager->CreateConnection(false);
      connection->SetUrl("");
      const auto response = manager->CreateHttpDownload(connection)->DownloadFile(sim.Base("upload") + "/files/pkg.bin", target);
      EXPECT_EQ(response.curlCode, attempt == 0 ? 18 : 0);
    }
    // A hash of the whole file would show a gap or a doubled stretch where the two parts meet.
    EXPECT_EQ(Sha256Hex(beamora::testing::ReadFile(target)), Sha256Hex(content));
    entry2::Entry2::Stop();
  }
  // Counted after the framework's block has closed, so a stop logged during teardown is included;
  // a second one would fail the test.
  EXPECT_EQ(log.Count("MultiPerform stop"), 1);
  const std::string all = log.All();
  EXPECT_EQ(all.find(beamora::testing::TestPki::KeyPassword()), std::string::npos);
  http::test::SetDefaultCaBundle("");
}

}  // namespace
}  // namespace marl::connection::test
