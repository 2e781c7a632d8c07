// The REST client's envelope, its registration, heartbeat, software status,
// configuration poll and session reports against the simulator's routes.
#include <atomic>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "client_fixture.h"
#include "marl/base/http/http_error.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/platform/platform_system.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/entry2/entry2.h"

namespace marl::connection::test {
namespace {

using common::devman::CheckDevmanReply;
using common::devman::ConfigFileInfo;
using common::devman::DevmanClient;
using common::devman::ParseDevmanReply;
using common::devman::SessionStatusResponse;
using nlohmann::json;

// What a reply does to an operation that needs data or not: 0 success, else
// the code thrown; the HttpException's message and data.
struct Outcome {
  int code = 0;
  std::string message;
  std::string data;
};

template <typename T>
Outcome Check(const std::string& body, bool needData) {
  try {
    CheckDevmanReply(ParseDevmanReply<T>(body), needData);
  } catch (const serialize::HttpException& e) {
    return {e.Code(), e.what(), e.Data()};
  } catch (const base::exception::MarlException& e) {
    return {e.Code(), e.what(), {}};
  }
  return {};
}

TEST(DevmanEnvelope, SuccessCodesDataAndWarnings) {
  struct Case {
    const char* body;
    int withoutData;  // code for an operation that needs no data
    int withData;
    const char* message;
    const char* data;     // the HttpException's data
    const char* warning;  // logged on "marl.base.json", "" none
  };
  const std::vector<Case> cases = {
      {"{}", 0, 902005, "", "", ""},
      {"not json", 0, 902005, "", "", ""},
      {R"({"ret":0,"bizCode":500})", 0, 902005, "", "", ""},
      {R"({"ret":-1})", 0, 902005, "", "", ""},
      {R"({"ret":-1,"bizCode":900200,"data":{}})", 0, 0, "", "", ""},
      {R"({"bizCode":123})", 123, 123, "", "null", ""},
      {R"({"ret":-1,"bizCode":7,"error":"x","data":{"a":1}})", 7, 7, "x", R"({"a":1})", ""},
      {R"({"ret":-1,"bizCode":900401,"error":{"message":"expired","code":4}})", 900401, 900401, "expired", "null", ""},
      {R"({"ret":0,"data":null})", 0, 902005, "", "", ""},
      {R"({"ret":0,"data":{"configId":"c1","downloadUrl":"u1"}})", 0, 0, "", "", ""},
      {R"({"ret":0,"data":{"configId":12}})", 0, 0, "", "", "GetJsonValue raise exception"},
      {R"({"ret":0,"data":5})", 0, 902005, "", "", "parse json exception"},
      {R"({"ret":"0","bizCode":9})", 9, 9, "", "null", "GetJsonValue raise exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    beamora::testing::LogCapture log;
    const auto without = Check<ConfigFileInfo>(c.body, false);
    const auto with = Check<ConfigFileInfo>(c.body, true);
    EXPECT_EQ(without.code, c.withoutData);
    EXPECT_EQ(with.code, c.withData);
    if (c.withoutData != 0) {
      EXPECT_EQ(without.message, c.message);
      EXPECT_EQ(json::parse(without.data), json::parse(c.data));
    }
    if (c.withData == 902005) {
      EXPECT_EQ(with.message, "data is null");
    }
    if (*c.warning) {
      EXPECT_TRUE(log.WaitFor({c.warning}));
    }
  }
  const auto config = ParseDevmanReply<ConfigFileInfo>(R"({"ret":0,"data":{"configId":"c1","downloadUrl":"u1"}})");
  ASSERT_TRUE(config.data);
  EXPECT_EQ(config.data->configId, "c1");
  EXPECT_EQ(config.data->downloadUrl, "u1");
  EXPECT_EQ(config.data->configName + config.data->configRemark + config.data->fileMd5, "");
  EXPECT_TRUE(config.rawData.is_null());

  // Session verdicts: unknown ones read as proceeding.
  const std::vector<std::pair<json, int>> verdicts = {
      {"sessionOutOfTime", 1}, {"sessionFail", 2}, {"sessionProceeding", 0}, {2, 0}, {"done", 0}, {nullptr, 0}};
  for (const auto& [status, value] : verdicts) {
    const auto reply = ParseDevmanReply<SessionStatusResponse>(json{{"ret", 0}, {"data", {{"status", status}}}}.dump());
    ASSERT_TRUE(reply.data);
    EXPECT_EQ(reply.data->status, value) << status;
  }
}

TEST(DevmanRegisterInfo, ByteLimitsArchitectureAndDeviceName) {
  beamora::testing::Framework framework;
  auto client = std::make_shared<DevmanClient>();
  struct Limit {
    std::string marl::devman::RegisterInfo::*field;
    size_t limit;
  };
  using R = marl::devman::RegisterInfo;
  const std::vector<Limit> limits = {{&R::clientName, 128},    {&R::clientType, 64},      {&R::clientModel, 50},
                                     {&R::clientPlatform, 50}, {&R::clientVersion, 50},   {&R::customId, 50},
                                     {&R::updateChannel, 50},  {&R::clientOs, 50},        {&R::meta, 8500},
                                     {&R::clientMAC, 0},       {&R::clientSN, 0},         {&R::labels, 0},
                                     {&R::appId, 0},           {&R::clientModelAlias, 0}, {&R::clientCategory, 0}};
  for (const auto& l : limits) {
    for (size_t size : {l.limit ? l.limit : 9000, (l.limit ? l.limit : 9000) + 1}) {
      R info;
      info.*l.field = std::string(size, 'n');
      client->SetRegisterInfo(info);
      EXPECT_EQ((client->GetRegisterInfo().*l.field).size(), l.limit ? std::min(size, l.limit) : size) << size;
    }
  }
  R info;
  info.clientName = std::string(200, 'a');
  info.clientArch = "m68k";
  client->SetRegisterInfo(info);
  EXPECT_EQ(client->GetRegisterInfo().clientName, std::string(128, 'a'));
  EXPECT_EQ(client->GetRegisterInfo().clientArch, base::platform::GetCpuArchitecture());
  EXPECT_EQ(base::platform::PlatformSystem::GetInstance()->GetDeviceName(), std::string(200, 'a'));
  // A cut never splits a character: the body stays serialisable.
  info.clientName = std::string(127, 'a') + "\xc3\xa9";
  client->SetRegisterInfo(info);
  EXPECT_EQ(client->GetRegisterInfo().clientName, std::string(127, 'a'));
}

class DevmanClientTest : public ClientTest {};

TEST_F(DevmanClientTest, WireShapesOfEachOperation) {
  marl::devman::RegisterInfo info;
  info.clientName = "desk";
  info.labels = "l1";
  OnLogic([&] { m_client->SetRegisterInfo(info); });
  marl::devman::OtherInfo other;
  other.device.cpu = "c";
  other.device.driver.push_back({"d", "1.0", "usb\\1"});
  m_sim->Command({{"cmd", "config"}, {"record", {{"configId", "c1"}, {"downloadUrl", "https://x/f"}}}});
  m_sim->Command({{"cmd", "session"}, {"sid", "s1"}, {"status", "sessionFail"}});
  m_sim->Command({{"cmd", "messages"}, {"record", json::object()}});
  m_client->SetLanguage("en");
  marl::devman::DevmanRequest request{"devman", "/any/path?q=1", R"({"a":1})", {{"x-extra", "1"}}, 0};

  struct Row {
    const char* name;
    std::function<void()> call;
    std::string path;
    std::string query;
    bool signedRequest;
  };
  const std::string base = std::string("/clients/") + kClientId;
  const std::vector<Row> rows = {
      {"register", [&] { m_client->RegisterClientInfo([] { return false; }); }, "/clients", "", false},
      {"heartbeat", [&] { m_client->HeartBeat(); }, base + "/heart", "expire=300", false},
      {"software status", [&] { m_client->UploadDevmanOtherInfo(other); }, base + "/softwareStatus", "", false},
      {"config poll", [&] { EXPECT_EQ(m_client->GetConfigFileInfo().downloadUrl, "https://x/f"); },
       base + "/pollConfig", "", false},
      {"session progress", [&] { EXPECT_EQ(m_client->ReportSessionStatus("s1", "proceed"), 2); },
       base + "/sessions/s1/progress", "expire=120", false},
      {"upgrade failure", [&] { m_client->ReportUpgradeFailure("s2", R"({"status":"fail","reason":"r"})"); },
       base + "/sessions/s2/status", "", true},
      {"generic request", [&] { EXPECT_EQ(m_client->SendDevmanRequest(request).httpCode, 200); }, "/any/path", "q=1",
       false},
      {"forward", [&] { m_client->Forward("t 1", R"({"k":[1,2]})"); }, "/ziot-manager/api/v2/external/t%201/forward",
       "", true},
      {"static messages", [&] { EXPECT_TRUE(m_client->GetStaticMessageList().textMessageList.empty()); },
       "/message/static/clientGetMessageList", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CodeOf(row.call), 0);
    const auto seen = At(row.path);
    ASSERT_EQ(seen.size(), 1u);
    const auto& r = seen[0];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["query"], row.query);
    EXPECT_EQ(r["verdicts"].value("keys", "ok"), "ok");
    EXPECT_EQ(r["verdicts"].value("query", "ok"), "ok");
    EXPECT_EQ(r["verdicts"]["sig"], row.signedRequest ? "ok" : "absent");
    const bool hasBody = r["body"].is_object() && !r["body"].contains("size");
    EXPECT_EQ(beamora::testing::DevmanSim::Header(r, "Content-Type"), hasBody ? "application/json;charset=UTF-8" : "");
  }
  const auto body = At("/clients")[0]["body"];
  EXPECT_EQ(body["clientCategory"], "VC");
  EXPECT_EQ(body["clientId"], kClientId);
  EXPECT_EQ(body["labes"], "l1");
  EXPECT_EQ(body["clientName"], "desk");
  const auto status = At(base + "/softwareStatus")[0]["body"];
  EXPECT_EQ(status,
            (json{{"device",
                   {{"cpu", "c"},
                    {"memory", ""},
                    {"resolution", ""},
                    {"ip", ""},
                    {"hostname", ""},
                    {"model", ""},
                    {"ipv6", ""},
                    {"wifiMAC", ""},
                    {"mic", {{{"DriverDesc", "d"}, {"DriverVersion", "1.0"}, {"MatchingDeviceId", "usb\\1"}}}}}},
                  {"enterprise", {{"domain", ""}, {"id", ""}, {"name", ""}}}}));
  EXPECT_EQ(At(base + "/sessions/s1/progress")[0]["body"], (json{{"status", "proceed"}}));
  EXPECT_EQ(At(base + "/sessions/s2/status")[0]["body"], (json{{"status", "fail"}, {"reason", "r"}}));
  const auto generic = At("/any/path")[0];
  EXPECT_EQ(generic["body"], (json{{"a", 1}}));
  EXPECT_EQ(beamora::testing::DevmanSim::Header(generic, "language"), "en");
  EXPECT_EQ(beamora::testing::DevmanSim::Header(generic, "x-extra"), "1");
  EXPECT_EQ(At("/ziot-manager/api/v2/external/t%201/forward")[0]["body"],
            (json{{"source", entry2::Entry2::GetClientId()}, {"params", {{"k", {1, 2}}}}}));
  EXPECT_EQ(At("/message/static/clientGetMessageList")[0]["body"], (json{{"clientId", kClientId}}));
}

TEST_F(DevmanClientTest, OvoRegistersAsUcAndRepliesAreChecked) {
  base::module::ModuleManager::GetInstance()->CreateModules("ovo");
  EXPECT_EQ(CodeOf([&] { m_client->RegisterClientInfo({}); }), 0);
  EXPECT_EQ(At("/clients").back()["body"]["clientCategory"], "UC");

  Reply("/clients", {{"bizCode", 900400}}, 1);
  std::string message = "?";
  EXPECT_EQ(CodeOf([&] { m_client->RegisterClientInfo({}); }, &message), 900400);
  EXPECT_EQ(message, "");
  // Configuration without data, a rejected upgrade report without data.
  EXPECT_EQ(CodeOf([&] { m_client->GetConfigFileInfo(); }), 902005);
  Reply("/clients/cid-7/sessions/", {{"ret", 0}}, 1);
  EXPECT_EQ(CodeOf([&] { m_client->ReportUpgradeFailure("s", "{}"); }), 902005);
}

TEST_F(DevmanClientTest, OutsideSegmentsStayOneSegment) {
  m_client->SetClientId("a/b");
  EXPECT_EQ(CodeOf([&] { m_client->ReportSessionStatus("../x?y", "start"); }), 0);
  const auto seen = Logged([](const json& r) { return r.value("path", "").find("/sessions/") != std::string::npos; });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["path"], "/clients/a%2Fb/sessions/..%2Fx%3Fy/progress");
  EXPECT_EQ(seen[0]["query"], "expire=120");
}

// The heartbeat task, run by the test where it can tell when it ended.
struct TaskClient : DevmanClient {
  using DevmanClient::OnHeartBeatTimer;
};

TEST_F(DevmanClientTest, HeartBeatCycleOnTheFakeClock) {
  auto client = std::make_shared<TaskClient>();
  client->SetDispatcher(m_dispatcher);
  client->SetClientId(kClientId);
  client->OnStart();
  m_client = client;
  base::threading::FakeClock clock;
  std::atomic<int> failed{0};
  base::threading::ScopedSignalConnection connection =
      m_client->onHeartBeatFailed.Connect([&] { ++failed; }, base::threading::Fiber::GetCallbackExecutor(), "test");
  const std::string path = std::string("/clients/") + kClientId + "/heart";
  const auto beats = [&] { return At(path).size(); };
  m_client->StartHeartBeat();
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return beats() == 1; }));
  // The next one 180 s after the end of the previous.
  OnLogic([&] { client->OnHeartBeatTimer(); });
  EXPECT_EQ(beats(), 2u);
  clock.Advance(std::chrono::seconds(179));
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return beats() > 2; }, std::chrono::milliseconds(300)));
  Reply(path, {{"ret", -1}, {"bizCode", 900401}}, 1);
  clock.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return failed.load() == 1; }));
  EXPECT_EQ(beats(), 3u);
  // After a failure no further heartbeat, until StartHeartBeat.
  clock.Advance(std::chrono::seconds(400));
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return beats() > 3; }, std::chrono::milliseconds(300)));
  m_client->StartHeartBeat();
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return beats() == 4; }));
  EXPECT_EQ(failed.load(), 1);
}

TEST_F(DevmanClientTest, HangingHeartBeatFailsOnceWithinTheGuard) {
  http::test::SetDefaultBounds(2000, 1);
  std::atomic<int> failed{0};
  base::threading::ScopedSignalConnection connection =
      m_client->onHeartBeatFailed.Connect([&] { ++failed; }, base::threading::Fiber::GetCallbackExecutor(), "test");
  const std::string path = std::string("/clients/") + kClientId + "/heart";
  m_sim->Command({{"cmd", "fault"}, {"route", path}, {"kind", "stall_after_headers"}, {"seconds", 10}});
  m_client->StartHeartBeat();
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return failed.load() == 1; }, std::chrono::seconds(10)));
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return At(path).size() > 1 || failed.load() > 1; },
                                           std::chrono::milliseconds(500)));
}

TEST_F(DevmanClientTest, StopEndsEveryOperationAndResumeRegistersAgain) {
  Services({{"devman", {{{"name", "M"}}, {{"name", "N"}}}}});
  m_client->Stop();
  EXPECT_TRUE(m_client->IsStopped());
  EXPECT_TRUE(m_client->IsHeartBeatStopped());
  const std::vector<std::function<void()>> operations = {
      [&] { m_client->RegisterClientInfo([&] { return m_client->IsStopped(); }); },
      [&] { m_client->UploadDevmanOtherInfo({}); },
      [&] { m_client->GetConfigFileInfo(); },
      [&] { m_client->ReportSessionStatus("s", "stop"); },
      [&] { m_client->ReportUpgradeFailure("s", "{}"); },
  };
  for (const auto& operation : operations) {
    std::string message;
    EXPECT_EQ(CodeOf(operation, &message), 902003);
    EXPECT_EQ(message, "request stop by callback");
  }
  EXPECT_TRUE(Logged([](const json& r) {
                return r.value("status", 0) == 200 && r.value("path", "").rfind("/clients", 0) == 0;
              }).empty());
  m_client->Resume();
  EXPECT_EQ(CodeOf([&] { m_client->RegisterClientInfo([&] { return m_client->IsStopped(); }); }), 0);
}

TEST_F(DevmanClientTest, ReleasedClientAnswersEmptyAndNoHostIsReported) {
  // No devman server at all.
  Services({{"zga", {{{"name", "A"}}}}});
  m_dispatcher->ClearServices();
  std::string message;
  EXPECT_EQ(CodeOf([&] { m_client->HeartBeat(); }, &message), 902900);
  EXPECT_EQ(message, "devman service is empty");
  // The manager stopped: its refusal passes on.
  Services({{"devman", {{{"name", "M"}}}}});
  m_manager->StopMultiPerform();
  EXPECT_EQ(CodeOf([&] { m_client->HeartBeat(); }, &message), 900599);
}

}  // namespace
}  // namespace marl::connection::test
