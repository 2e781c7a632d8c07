// The dispatcher's cache, addresses and refresh, and its server-info query
// as the simulator's dispatcher role receives and answers it.
#include <atomic>
#include <chrono>
#include <thread>

#include "beamora/testing/drain.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "dispatcher_fixture.h"
#include "marl/base/net/network_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"

namespace marl::connection::test {
namespace {

using dispatcher::Dispatcher;
using dispatcher::DispatcherServerInfo;
using nlohmann::json;

DispatcherServerInfo Entry(const std::string& host, int port, json meta, const std::string& ipVersion = "v4") {
  DispatcherServerInfo entry;
  entry.schema = "https";
  entry.host = host;
  entry.port = port;
  entry.meta = std::move(meta);
  entry.ipVersion = ipVersion;
  return entry;
}

DispatcherServerInfo Managed(const std::string& host, const std::string& port, const std::string& verifyPort) {
  return Entry(host, 1,
               {{"external.soft_client_schema", "https"},
                {"external.soft_client_port", port},
                {"external.soft_client_verify_port", verifyPort}});
}

TEST(DispatcherAddresses, FormsVerifyPortsAndPromotion) {
  beamora::testing::Framework framework;
  beamora::testing::TempProfile profile;
  auto dispatcher = std::make_shared<TestDispatcher>();
  struct Case {
    const char* name;
    DispatcherServerInfo entry;
    int form;
    bool verify;
    const char* address;
    bool verified;
    int profileFlag;  // "global.access_verify" after the build (the management form leaves it)
  };
  const std::vector<Case> cases = {
      {"access with verify port", Entry("a", 443, {{"external.soft_client_verify_port", "8443"}}), 0, true,
       "https://a:8443", true, 1},
      {"access, verify not asked", Entry("a", 443, {{"external.soft_client_verify_port", "8443"}}), 0, false,
       "https://a:443", false, 0},
      {"access without verify port", Entry("a", 443, {{"external.soft_client_verify_port", ""}}), 0, true,
       "https://a:443", false, 0},
      {"access, non-decimal verify port", Entry("a", 443, {{"external.soft_client_verify_port", "84x"}}), 0, true, "",
       true, 1},
      {"management with verify port", Managed("m", "80", "8443"), 2, true, "https://m:8443", true, 1},
      {"management without verify port", Managed("m", "80", ""), 2, true, "https://m:80", false, 1},
      {"management, non-decimal port", Managed("m", "eighty", ""), 2, true, "", false, 1},
      {"unknown form", Managed("m", "80", ""), 1, true, "", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dispatcher->BuildServerUrl(c.entry, c.form, c.verify), c.address);
    if (c.form == 0 || c.form == 2) {
      EXPECT_EQ(dispatcher->IsAccessVerify(), c.verified);
    }
    int flag = -1;
    base::profile::ProfileGet("global.access_verify", flag);
    EXPECT_EQ(flag, c.profileFlag);
  }

  // GetServiceUrl skips entries without an address; promotion rotates.
  dispatcher->Put(
      {{"devman", {Managed("a", "x", ""), Managed("b", "2", ""), Managed("c", "3", "")}},
       {"zga", {Entry("a", 1, json::object()), Entry("b", 2, json::object()), Entry("c", 3, json::object())}}});
  EXPECT_EQ(dispatcher->GetServiceUrl("devman", true), "https://b:2");
  EXPECT_EQ(dispatcher->GetServiceUrl("smart", true), "");
  EXPECT_EQ(dispatcher->GetDevmanServers("devman"), (std::vector<std::string>{"", "https://b:2", "https://c:3"}));
  const auto order = [&] { return dispatcher->GetAccessServersByUri("/p", "t", true, false); };
  const std::vector<std::string> abc = {"https://a:1", "https://b:2", "https://c:3"};
  dispatcher->PromoteServer("https://a:1", "zga");
  dispatcher->PromoteServer("https://z:9", "zga");
  dispatcher->PromoteServer("https://a:1", "absent");
  EXPECT_EQ(order(), abc);
  dispatcher->PromoteServer("https://c:3", "zga");
  EXPECT_EQ(order(), (std::vector<std::string>{"https://c:3", "https://a:1", "https://b:2"}));
  dispatcher->PromoteServer("https://c:3", "devman");
  EXPECT_EQ(dispatcher->GetDevmanServers("devman"), (std::vector<std::string>{"https://c:3", "", "https://b:2"}));

  beamora::testing::LogCapture log;
  dispatcher->ClearServices();
  EXPECT_TRUE(dispatcher->GetAccessServersByUri("/p", "t", true, false).empty());
  EXPECT_TRUE(log.WaitFor("can not find zga service."));
}

TEST(DispatcherAddresses, HostChangesAndTheCache) {
  beamora::testing::Framework framework;
  beamora::testing::TempProfile profile;
  auto dispatcher = std::make_shared<TestDispatcher>();
  std::atomic<int> changed{0};
  base::threading::ScopedSignalConnection connection =
      dispatcher->onHostChanged.Connect([&] { ++changed; }, base::threading::Fiber::GetCallbackExecutor(), "test");
  dispatcher->SetDispatcherHost("https://one");
  dispatcher->Put({{"zga", {Entry("a", 1, json::object())}}});
  dispatcher->SetDispatcherHost("https://one");
  beamora::testing::Drain(base::threading::Fiber::GetCallbackExecutor());
  EXPECT_EQ(changed.load(), 1);
  EXPECT_TRUE(dispatcher->GetServices().empty());
  EXPECT_EQ(dispatcher->GetDispatcherHost(), "https://one");
  dispatcher->SetDispatcherHost("https://two");
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return changed.load() == 2; }));
}

class DispatcherQuery : public DispatcherTest {
 protected:
  std::vector<json> Queries() const {
    return m_sim->Requests([](const json& r) { return r.value("path", "") == "/api/v1/service/multiple"; });
  }
  int Fault(json fault) {
    fault["cmd"] = "fault";
    return m_sim->Command(fault).value("done", "") == "fault";
  }
};

TEST_F(DispatcherQuery, SendsTheFiveServicesAndKeepsTheAnswer) {
  const auto ports = Services({{"zga", {{{"name", "A"}}}}, {"devman", {{{"name", "M"}, {"verifyPort", true}}}}});
  std::atomic<int> changed{0};
  base::threading::ScopedSignalConnection connection = m_dispatcher->onMultipleServerInfoChanged.Connect(
      [&] { ++changed; }, base::threading::Fiber::GetCallbackExecutor(), "test");
  EXPECT_EQ(m_dispatcher->GetServerTimeMs(), 0);
  OnLogic([&] { m_dispatcher->DiscoverServer(); });
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_NEAR(static_cast<double>(m_dispatcher->GetServerTimeMs()), static_cast<double>(now), 2000.0);
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return changed.load() == 1; }));

  auto [v4, v6] = net::NetworkManager::GetLocalIps();
  v4.insert(v4.end(), v6.begin(), v6.end());
  const auto queries = Queries();
  ASSERT_EQ(queries.size(), 1u);
  const json& body = queries[0]["body"];
  ASSERT_EQ(body.size(), 1u);
  ASSERT_EQ(body["services"].size(), 5u);
  const std::vector<std::string> names = {"zga", "devman", "zlap", "smart", "upgradeserver"};
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(body["services"][i], (json{{"name", names[i]}, {"limit", 10}, {"ipVersion", "all"}, {"localIp", v4}}));
  }
  EXPECT_EQ(beamora::testing::DevmanSim::Header(queries[0], "Expect"), "");
  EXPECT_EQ(queries[0]["method"], "POST");

  const std::string host = "https://127.0.0.1:";
  EXPECT_EQ(m_dispatcher->GetDevmanUrl(true), host + std::to_string(ports["M"]["verifyPort"].get<int>()));
  EXPECT_EQ(m_dispatcher->GetDevmanUrl(false), host + std::to_string(ports["M"]["port"].get<int>()));
  EXPECT_EQ(m_dispatcher->GetAccessServersByUri("", "", true, false),
            (std::vector<std::string>{host + std::to_string(ports["A"]["port"].get<int>())}));

  base::profile::ProfileSet("global.ip_version_force", std::string("v6"));
  OnLogic([&] { m_dispatcher->DiscoverServer(); });
  EXPECT_EQ(Queries().back()["body"]["services"][2]["ipVersion"], "v6");
}

TEST_F(DispatcherQuery, EnvelopeStatusAndDateVariants) {
  Services({{"zga", {{{"name", "A"}}}}});
  // Without "Date" the clock stays unset.
  ASSERT_TRUE(Fault({{"route", "/api/v1/service/multiple"}, {"kind", "no_date"}}));
  OnLogic([&] { m_dispatcher->DiscoverServer(); });
  EXPECT_EQ(m_dispatcher->GetServerTimeMs(), 0);
  EXPECT_EQ(m_dispatcher->GetServices().at("zga")[0].host, "127.0.0.1");
  // Without "ret" and "bizCode", data alone is accepted.
  ASSERT_TRUE(Fault({{"route", "/api/v1/service/multiple"},
                     {"kind", "reply"},
                     {"payload", {{"data", {{"zga", {{{"host", "h"}, {"port", 1}, {"schema", "https"}}}}}}}}}));
  OnLogic([&] { m_dispatcher->DiscoverServer(); });
  EXPECT_EQ(m_dispatcher->GetAccessServersByUri("", "", true, false), (std::vector<std::string>{"https://h:1"}));

  // An error status: raised by the discovery, passed by the refresh.
  ASSERT_TRUE(Fault({{"route", "/api/v1/service/multiple"}, {"kind", "status"}, {"code", 500}, {"count", 2}}));
  m_dispatcher->ClearServices();
  int code = 0;
  OnLogic([&] {
    try {
      m_dispatcher->DiscoverServer();
    } catch (const base::exception::MarlException& e) {
      code = e.Code();
    }
  });
  EXPECT_EQ(code, 902004);
  EXPECT_TRUE(m_dispatcher->GetServices().empty());
  OnLogic([&] {
    m_dispatcher->AcquireMultipleServerInfo(
        "RefreshAddress:devman", [] { return false; }, true);
  });
  EXPECT_EQ(m_dispatcher->GetServices().count("zga"), 1u);

  // A rejected code keeps the cache.
  ASSERT_TRUE(Fault({{"route", "/api/v1/service/multiple"},
                     {"kind", "reply"},
                     {"payload", {{"ret", -3}, {"bizCode", 900412}, {"error", {{"message", "no"}}}}}}));
  OnLogic([&] {
    try {
      m_dispatcher->DiscoverServer();
      ADD_FAILURE() << "accepted";
    } catch (const serialize::HttpException& e) {
      EXPECT_EQ(e.Code(), 900412);
      EXPECT_STREQ(e.what(), "no");
    }
  });
  EXPECT_EQ(m_dispatcher->GetServices().count("zga"), 1u);
}

TEST_F(DispatcherQuery, AReplyBeyondTheBoundEndsTheTransfer) {
  Services({{"zga", {{{"name", "A"}}}}});
  OnLogic([&] { m_dispatcher->DiscoverServer(); });
  ASSERT_TRUE(Fault({{"route", "/api/v1/service/multiple"},
                     {"kind", "reply"},
                     {"payload", {{"ret", 0}, {"data", {{"pad", std::string(9u << 20, 'x')}}}}}}));
  std::string message;
  OnLogic([&] {
    try {
      m_dispatcher->DiscoverServer();
    } catch (const base::exception::MarlException& e) {
      message = e.what();
    }
  });
  EXPECT_EQ(message.rfind("curl error 23", 0), 0u) << message;
  EXPECT_EQ(m_dispatcher->GetServices().count("zga"), 1u);  // the cache as it was
}

TEST_F(DispatcherQuery, PreferredIpVersionMovesItsEntriesFirst) {
  const auto given = Services({{"zga",
                                {{{"name", "A"}, {"ipVersion", "v4"}},
                                 {{"name", "B"}, {"ipVersion", "v6"}},
                                 {{"name", "C"}, {"ipVersion", "v4"}},
                                 {{"name", "D"}, {"ipVersion", "v6"}}}}});
  base::profile::ProfileSet("global.ip_version_preferred", std::string("v6"));
  OnLogic([&] { m_dispatcher->DiscoverServer(); });
  std::vector<int> ports;
  const auto services = m_dispatcher->GetServices();
  for (const auto& entry : services.at("zga")) ports.push_back(entry.port);
  std::vector<int> expected;
  for (const char* name : {"B", "D", "A", "C"}) expected.push_back(given[name]["port"].get<int>());
  EXPECT_EQ(ports, expected);
}

TEST_F(DispatcherQuery, AStopMidTransferEndsItAsATransportFailure) {
  Services({{"zga", {{{"name", "A"}}}}});
  ASSERT_TRUE(Fault({{"route", "/api/v1/service/multiple"}, {"kind", "hang"}, {"seconds", 3}}));
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    m_sim->WaitForRequest("POST", "/api/v1/service/multiple");
    stop = true;
  });
  int code = 0;
  const auto began = std::chrono::steady_clock::now();
  OnLogic([&] {
    try {
      m_dispatcher->DiscoverServer([&] { return stop.load(); });
    } catch (const base::exception::MarlException& e) {
      code = e.Code();
    }
  });
  stopper.join();
  EXPECT_EQ(code, 902003);
  EXPECT_LT(beamora::testing::Measured("stopped query", began), std::chrono::milliseconds(2900));
  EXPECT_TRUE(m_dispatcher->GetServices().empty());
}

// An answer that arrives after the host changed is the former host's: the
// cache the change cleared stays empty and no change is announced.
TEST_F(DispatcherQuery, AnAnswerOfTheFormerHostIsNotKept) {
  Services({{"devman", {{{"name", "M"}}}}});
  ASSERT_TRUE(Fault({{"route", "/api/v1/service/multiple"}, {"kind", "delay_ms"}, {"ms", 1500}, {"count", 1}}));
  std::atomic<int> changed{0};
  base::threading::ScopedSignalConnection connection = m_dispatcher->onMultipleServerInfoChanged.Connect(
      [&] { ++changed; }, base::threading::Fiber::GetCallbackExecutor(), "test");
  beamora::testing::LogCapture log;
  std::atomic<bool> done{false};
  base::threading::Fiber::Async(
      [&] {
        try {
          m_dispatcher->DiscoverServer();
        } catch (const std::exception&) {
        }
        done = true;
      },
      base::threading::Fiber::GetLogicExecutor(), "discover");
  ASSERT_TRUE(log.WaitFor({">>> Post", m_sim->Base("dispatcher") + "/api/v1/service/multiple"}));
  OnLogic([&] { m_dispatcher->SetDispatcherHost("https://127.0.0.1:9"); });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return done.load(); }));
  ASSERT_EQ(Queries().size(), 1u);  // the answer was given
  EXPECT_TRUE(OnLogic([&] { return m_dispatcher->GetDevmanServers("devman"); }).empty());
  beamora::testing::Drain(base::threading::Fiber::GetCallbackExecutor());
  EXPECT_EQ(changed.load(), 0);
}

TEST_F(DispatcherQuery, RefreshTimerRunsOnTheIntervalFromTheProfile) {
  Services({{"zga", {{{"name", "A"}}}}});
  base::profile::ProfileSet("global.dispatcher.refresh_interval", 2);
  base::threading::FakeClock clock;
  const auto count = [&] { return Queries().size(); };

  OnLogic([&] { m_dispatcher->StartUpdateTask(true); });
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return count() == 1; }));
  OnLogic([&] { m_dispatcher->StartUpdateTask(false); });
  clock.Advance(std::chrono::milliseconds(1900));
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return count() > 1; }, std::chrono::milliseconds(300)));
  clock.Advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return count() == 2; }));

  // With the refresh switch on, only a forced stop stops it.
  base::profile::ProfileSet("global.dispatcher.refresh", true);
  OnLogic([&] { m_dispatcher->StopUpdateTask(false); });
  clock.Advance(std::chrono::seconds(2));
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return count() == 3; }));
  OnLogic([&] { m_dispatcher->StopUpdateTask(true); });
  clock.Advance(std::chrono::seconds(4));
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return count() > 3; }, std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace marl::connection::test
