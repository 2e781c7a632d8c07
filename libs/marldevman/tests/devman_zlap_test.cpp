// The REST client's usage reports to the data platform, judged by the
// simulator (signatures, protoc's reading of the behaviour report), and the
// platform's feature switch on the fake clock.
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "client_fixture.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/secrets/secrets.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/entry2/entry2.h"

namespace marl::connection::test {
namespace {

using common::devman::DevmanClient;
using marl::devman::UploadResponse;
using nlohmann::json;

constexpr const char* kReport = "/api/v1/report";

class DevmanZlapTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Services({{"devman", {{{"name", "M"}}}}, {"zlap", {{{"name", "Z"}}}}, {"smart", {{{"name", "S"}}}}});
    marl::devman::RegisterInfo info;
    info.clientName = "desk 1";
    info.clientVersion = "5.1";
    info.labels = "lab";
    info.appId = "not sent";
    info.clientOs = "Debian 12";
    m_client->SetRegisterInfo(info);
  }
  std::pair<int, int> Outcome(const std::function<UploadResponse()>& upload) {
    const auto response = OnLogic(upload);
    return {response.result, response.retryAfter};
  }
  UploadResponse Media() { return m_client->UploadMediaTrackInfo("/qos", std::string("\x08\x01\x00", 3), 0); }
  size_t Features() const { return At("/feature").size(); }
  // Moves the fake clock; the dispatcher then looks its servers up again,
  // which also brings its server clock (signed on the steady clock) back to now.
  void Later(base::threading::FakeClock& clock, std::chrono::minutes span) {
    clock.Advance(span);
    m_dispatcher->ClearServices();
  }
  size_t Reports() const {
    return Logged([](const json& r) { return r.value("path", "").rfind(kReport, 0) == 0; }).size();
  }
};

TEST_F(DevmanZlapTest, SignedReportsAsThePlatformReadsThem) {
  EXPECT_EQ(Outcome([&] { return Media(); }), std::make_pair(0, 0));
  EXPECT_EQ(Outcome([&] { return m_client->UploadBuriedPointInfo("events"); }), std::make_pair(0, 0));
  EXPECT_EQ(Outcome([&] { return m_client->UploadBehaviors(); }), std::make_pair(0, 0));
  m_client->SetZlapEnv("staging");
  m_client->SetTenantId("t9");
  EXPECT_EQ(Outcome([&] { return Media(); }), std::make_pair(0, 0));

  const auto media = At(std::string(kReport) + "/qos");
  ASSERT_EQ(media.size(), 2u);
  for (const auto& [request, elements, environment, tenant] :
       {std::tuple{media[0], 9, "", "null"}, std::tuple{media[1], 10, "staging", "t9"}}) {
    EXPECT_EQ(request["verdicts"]["zlap"], "ok");
    EXPECT_EQ(request["signedElements"], elements);
    EXPECT_EQ(beamora::testing::DevmanSim::Header(request, "X-Z-Zlap-Source-Environment"), environment);
    EXPECT_EQ(beamora::testing::DevmanSim::Header(request, "X-Z-Zlap-Source-Tenant-Id"), tenant);
    EXPECT_EQ(beamora::testing::DevmanSim::Header(request, "X-Z-Zlap-Pb-Version"), "v2");
    EXPECT_EQ(beamora::testing::DevmanSim::Header(request, "pbVersion"), "v2");
    EXPECT_EQ(beamora::testing::DevmanSim::Header(request, "X-Z-Zlap-Source-Platform"), "COMMON");
    EXPECT_EQ(beamora::testing::DevmanSim::Header(request, "Content-Type"), "application/x-protobuf");
    EXPECT_EQ(request["entry"], "Z");
  }
  const auto events = At(std::string(kReport) + "/buried_point/behaviors_event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(beamora::testing::DevmanSim::Header(events[0], "X-Z-Zlap-Pb-Version"), "v1");
  EXPECT_EQ(beamora::testing::DevmanSim::Header(events[0], "pbVersion"), "");

  const auto behaviors = At(std::string(kReport) + "/buried_point/behaviors");
  ASSERT_EQ(behaviors.size(), 1u);
  EXPECT_EQ(behaviors[0]["verdicts"]["zlap"], "ok");
  const auto& proto = behaviors[0]["proto"];
  ASSERT_TRUE(proto.is_object()) << behaviors[0].dump();
  EXPECT_NEAR(proto["time"].get<double>(),
              static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()),
              60000.0);
  EXPECT_EQ(proto["client_info"]["client_name"], "desk 1");
  EXPECT_EQ(proto["client_info"]["client_version"], "5.1");
  EXPECT_EQ(proto["client_info"]["labes"], "lab");
  EXPECT_EQ(proto["client_info"]["client_os"], "Debian 12");
  EXPECT_FALSE(proto["client_info"].contains("app_id"));
  // The feature fetch carries the dispatcher's signature.
  ASSERT_EQ(Features(), 1u);
  EXPECT_EQ(At("/feature")[0]["verdicts"]["sig"], "ok");

  // User events: to the user-event service with the device's headers.
  m_client->SetAccessToken("a+b/c=");
  EXPECT_EQ(CodeOf([&] { m_client->UploadUserEvents("ev"); }), 0);
  const auto user = At("/client/behaviors/event/report");
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0]["entry"], "S");
  // The token is a header value like the others: percent-encoded.
  EXPECT_EQ(user[0]["verdicts"]["token"], "encoded");
  EXPECT_EQ(beamora::testing::DevmanSim::Header(user[0], "X-Z-Device-Name"), "desk%201");
  EXPECT_EQ(beamora::testing::DevmanSim::Header(user[0], "X-Z-Device-Os-Version"), "Debian%2012");
  EXPECT_EQ(beamora::testing::DevmanSim::Header(user[0], "X-Z-Token"), "***");
}

TEST_F(DevmanZlapTest, FeatureCacheSwitchAndMissingKey) {
  base::threading::FakeClock clock;
  EXPECT_EQ(Outcome([&] { return Media(); }), std::make_pair(0, 0));
  Later(clock, std::chrono::minutes(10));
  EXPECT_EQ(Outcome([&] { return Media(); }), std::make_pair(0, 0));
  EXPECT_EQ(Features(), 1u);
  EXPECT_EQ(Reports(), 2u);
  Later(clock, std::chrono::minutes(21));
  m_sim->Command({{"cmd", "feature"}, {"record", {{"enableReport", false}}}});
  beamora::testing::LogCapture log;
  EXPECT_EQ(Outcome([&] { return Media(); }), std::make_pair(0, 0));
  EXPECT_EQ(Features(), 2u);
  EXPECT_EQ(Reports(), 2u);
  EXPECT_TRUE(log.WaitFor({"platform feature disabled, not uploading"}));

  // A failed fetch throws and keeps the record; no host for the report itself: 2.
  Later(clock, std::chrono::minutes(31));
  Reply("/feature", {{"ret", -1}, {"bizCode", 55}}, 1);
  EXPECT_EQ(CodeOf([&] { Media(); }), 55);
  m_sim->Command({{"cmd", "feature"}, {"record", {{"enableReport", true}}}});
  EXPECT_EQ(Outcome([&] { return Media(); }), std::make_pair(0, 0));
  Services({{"devman", {{{"name", "M"}}}}});
  m_dispatcher->ClearServices();
  EXPECT_EQ(Outcome([&] { return Media(); }), std::make_pair(2, -1));

  // Registration data missing: nothing at all is sent.
  const size_t features = Features();
  m_client->SetRegisterInfo({});
  EXPECT_EQ(CodeOf([&] { m_client->UploadBehaviors(); }), 900599);
  EXPECT_EQ(Features(), features);

  // Without an access key nothing is sent, and it is said once.
  marl::base::secrets::SetSecretsFile("/nonexistent/secrets.json");
  auto keyless = std::make_shared<DevmanClient>();
  keyless->SetDispatcher(m_dispatcher);
  keyless->OnStart();
  Services({{"zlap", {{{"name", "Z"}}}}});
  EXPECT_EQ(Outcome([&] { return keyless->UploadBuriedPointInfo("x"); }), std::make_pair(2, -1));
  EXPECT_EQ(Outcome([&] { return keyless->UploadBuriedPointInfo("x"); }), std::make_pair(2, -1));
  EXPECT_EQ(log.Count("access key not configured"), 1);
  EXPECT_EQ(Features(), features);
}

TEST_F(DevmanZlapTest, RetryAfterOutcomesAndProductTypes) {
  const std::string path = std::string(kReport) + "/qos";
  struct Case {
    const char* name;
    json fault;
    std::pair<int, int> outcome;
  };
  const std::vector<Case> cases = {
      {"refused with retry-after",
       {{"payload", {{"ret", -1}, {"bizCode", 7}}}, {"headers", {{"retry-after", "5"}}}},
       {1, 5}},
      {"refused without it", {{"payload", {{"ret", -1}, {"bizCode", 7}}}}, {0, 0}},
      {"accepted with it", {{"payload", {{"ret", 0}}}, {"headers", {{"Retry-After", "5"}}}}, {0, 0}},
      {"unreadable", {{"payload", {{"ret", -1}, {"bizCode", 7}}}, {"headers", {{"Retry-After", "later"}}}}, {0, 0}},
      {"clamped", {{"payload", {{"ret", -1}, {"bizCode", 7}}}, {"headers", {{"Retry-After", "99999"}}}}, {1, 300}},
      {"unavailable", {{"payload", {{"ret", -1}}}, {"code", 503}}, {2, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json fault = c.fault;
    fault.update({{"cmd", "fault"}, {"route", path}, {"kind", "reply"}, {"count", 1}});
    m_sim->Command(fault);
    EXPECT_EQ(Outcome([&] { return Media(); }), c.outcome);
  }

  // Product types: the app mode first, then the application's number.
  base::module::ModuleManager::GetInstance()->CreateModules("ovo");
  auto ovo = std::make_shared<DevmanClient>();
  ovo->SetDispatcher(m_dispatcher);
  ovo->OnStart();
  EXPECT_EQ(Outcome([&] { return ovo->UploadMediaTrackInfo("/p", "m", 0); }), std::make_pair(0, 0));
  EXPECT_EQ(beamora::testing::DevmanSim::Header(At(std::string(kReport) + "/p").back(), "X-Z-Zlap-Source-Platform"),
            "UC");
  base::module::ModuleManager::GetInstance()->CreateModules("");
  entry2::Entry2::SetProductType(1);
  auto zm = std::make_shared<DevmanClient>();
  zm->SetDispatcher(m_dispatcher);
  zm->OnStart();
  EXPECT_EQ(Outcome([&] { return zm->UploadMediaTrackInfo("/p", "m", 0); }), std::make_pair(0, 0));
  entry2::Entry2::SetProductType(0);
  EXPECT_EQ(beamora::testing::DevmanSim::Header(At(std::string(kReport) + "/p").back(), "X-Z-Zlap-Source-Platform"),
            "ZM");
}

}  // namespace
}  // namespace marl::connection::test
