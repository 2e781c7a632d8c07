// The dispatcher and the push service over the connection manager the
// framework creates, as the application starts it: discovery, a registration
// through the management servers, a pushed command, and a server restart.
#include <atomic>
#include <future>
#include <mutex>

#include "acceptance_world.h"
#include "beamora/testing/devman_sim.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/connection/http_connection_manager.h"
#include "marl/dispatcher/dispatcher.h"
#include "marl/dispatcher/reply_sink.h"
#include "marl/entry2/entry2.h"
#include "marl/push_service/push_service.h"

namespace marl::connection::test {
namespace {

using beamora::testing::WaitUntil;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

class ManagementDispatcher : public dispatcher::Dispatcher {
 public:
  ManagementDispatcher() : Dispatcher("marl.common.devman") { m_kind = 1; }
};

class ManagementPush : public push_service::PushService {
 public:
  ManagementPush() : PushService("marl.common.devman", 1) {
    m_connectionName = "marl.z.zpush";
    m_tenantId = 200;
  }
};

// Tasks capture the test's locals by reference and the test reads their results on the next line,
// so this must not return before the task has run. The plain auto return type hands back a value,
// or void for a task without a result.
template <typename F>
auto OnLogic(F&& task) {
  return base::threading::Fiber::Sync(std::forward<F>(task), base::threading::Fiber::GetLogicExecutor(), "test");
}

// rfind with start position 0 can match at index 0 alone, which makes it a prefix test:
// "/zpush/checksync" counts, "/a/zpush/" does not. A record without a path reads as "" and is left
// out.
std::vector<json> Pushes(const beamora::testing::DevmanSim& sim, const std::string& path = "/zpush/") {
  return sim.Requests([&](const json& r) { return r.value("path", "").rfind(path, 0) == 0; });
}

TEST(DevmanPushAcceptance, DiscoversRegistersReceivesACommandAndSurvivesARestart) {
  AcceptanceWorld world("Devman Push Acceptance CA");
  auto& sim = world.sim;
  auto& log = world.log;
  if (!sim.Started()) BEAMORA_FIXTURE_UNAVAILABLE(sim.Why());
  {
    // The inner block ends the framework before the request records and the log are judged, so
    // both cover its shutdown as well.
    beamora::testing::Framework framework;
    ASSERT_EQ(AcceptanceWorld::StartFramework(), 900200);
    auto manager = base::module::ModuleManager::GetInstance()->Get<HttpConnectionManager>();
    ASSERT_EQ(sim.Command({{"cmd", "services"},
                           {"services",
                            {{"zga", {{{"name", "A"}, {"verifyPort", true}}}},
                             {"devman", {{{"name", "M"}, {"verifyPort", true}}}}}}})
                  .value("done", ""),
              "services");
    // Delivery is asserted within 1 second below; against a 3-second hold that shows the command
    // did not wait for the hold to run out.
    sim.Command({{"cmd", "push_hold"}, {"seconds", 3}});

    std::shared_ptr<ManagementDispatcher> dispatcher;
    std::shared_ptr<ManagementPush> push;
    // The client id comes from Entry2, so this block needs the started framework. Both pointers
    // live outside the lambda and are released on the same executor at the end.
    OnLogic([&] {
      dispatcher = std::make_shared<ManagementDispatcher>();
      dispatcher->SetDispatcherHost(sim.Base("dispatcher"));
      push = std::make_shared<ManagementPush>();
      push->OnStart();
      push->SetDispatcher(dispatcher);
      push->SetClientId(entry2::Entry2::GetClientId());
    });

    // Registration from an empty cache: discovery, then the management server's verify port.
    http::HttpResponse registered;
    // The dispatcher picks the address and calls back with it, a string for the body and whether
    // mutual authentication is wanted. Each call builds a new connection, so nothing carries over
    // from one address to another.
    OnLogic([&] {
      registered = dispatcher->SendRequestToDevman(
          [&](const std::string& url, std::shared_ptr<std::string> sink, bool verify) {
            auto connection = manager->CreateConnection(true);
            connection->SetUrl(url);
            if (verify) connection->EnableMutualAuth();
            connection->SetReceiveCallback(dispatcher::BoundedSink(sink));
            connection->SetBody(std::string(R"({"sn":"A1","clientId":"c"})"), "application/json");
            return connection->Post("/api/v1/device/register");
          },
          {}, std::make_shared<std::string>());
    });
    EXPECT_EQ(registered.httpCode, 200);
    const auto registration = sim.WaitForRequest("POST", "/api/v1/device/register");
    // Indexing a const json value with [] needs an object holding the key, so the test stops here
    // when no record came.
    ASSERT_TRUE(registration.is_object());
    EXPECT_EQ(registration["entry"], "M");
    EXPECT_EQ(registration["role"], "verify");
    EXPECT_NE(registration.value("peerSubject", json()).dump().find("beamora-test-client"), std::string::npos);
    EXPECT_EQ(Pushes(sim, "/api/v1/service/multiple").size(), 1u);

    // A command queued while a checksync is held.
    std::mutex mutex;
    // Filled on the callback executor and read on the test's thread, hence the mutex around each
    // access.
    std::vector<std::pair<Clock::time_point, push_service::PushMessages>> deliveries;
    base::threading::ScopedSignalConnection subscription = push->onZPushMessages().Connect(
        [&](const push_service::PushMessages& messages) {
          std::lock_guard<std::mutex> lock(mutex);
          deliveries.emplace_back(Clock::now(), messages);
        },
        base::threading::Fiber::GetCallbackExecutor(), "acceptance.push");
    auto delivered = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      return deliveries.size();
    };
    OnLogic([&] { push->StartPollTask(); });
    ASSERT_TRUE(sim.WaitForHeld(0));
    const auto queued = Clock::now();
    sim.Command({{"cmd", "push"},
                 {"sid", 1},
                 {"msgType", 65536},
                 {"items", {{{"sender", "server"}, {"content", R"({"cmd":"reboot"})"}, {"seqId", 77}, {"stime", 1}}}}});
    ASSERT_TRUE(WaitUntil([&] { return delivered() == 1; }));
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_LT(deliveries[0].first - queued, std::chrono::seconds(1));
      ASSERT_EQ(deliveries[0].second.at(65536).size(), 1u);
      EXPECT_EQ(deliveries[0].second.at(65536)[0].content, R"({"cmd":"reboot"})");
    }
    // The acknowledgement travels in a later push request, whose sids must name seqId 77.
    // Searching the dumped text finds it at whatever depth it stands.
    ASSERT_TRUE(WaitUntil([&] {
      for (const auto& request : Pushes(sim)) {
        if (request["body"].value("sids", json::array()).dump().find("\"seqId\":77") != std::string::npos) return true;
      }
      return false;
    }));

    // The servers go away mid-poll and come back on the same ports.
    ASSERT_TRUE(sim.WaitForHeld(sim.HeldChecksyncs(), std::chrono::seconds(10)));
    ASSERT_TRUE(sim.Restart()) << sim.Why();
    const auto restarted = Clock::now();
    ASSERT_TRUE(sim.WaitForHeld(sim.HeldChecksyncs(), std::chrono::seconds(10)));
    // The wait allows 10 seconds but the limit is 2, so a recovery of 4 seconds is reported as a
    // measured time instead of a plain timeout.
    EXPECT_LT(beamora::testing::Measured("polling after the restart", restarted), std::chrono::seconds(2));

    OnLogic([&] { push->StopPollTask(); });
    // A running poll can hold its own reference. Once the count is 1, the reset below is the one
    // that destroys the service, on the logic executor.
    EXPECT_TRUE(WaitUntil([&] { return push.use_count() == 1; }, std::chrono::seconds(10)));
    subscription.Disconnect();
    OnLogic([&] {
      push.reset();
      dispatcher.reset();
    });
    entry2::Entry2::Stop();
  }
  const auto pushes = Pushes(sim);
  // Without this an empty list would pass the loop below unchecked.
  ASSERT_FALSE(pushes.empty());
  for (const auto& request : pushes) {
    EXPECT_EQ(request["verdicts"]["sig"], "ok");
    EXPECT_NE(request.value("peerSubject", json()).dump().find("beamora-test-client"), std::string::npos);
  }
  const std::string all = log.All();
  EXPECT_EQ(all.find("appid=\"qds\""), std::string::npos);
  EXPECT_EQ(all.find("sign=\""), std::string::npos);
  http::test::SetDefaultCaBundle("");
}

}  // namespace
}  // namespace marl::connection::test
