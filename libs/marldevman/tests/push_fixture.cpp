#include "push_fixture.h"

#include "beamora/testing/wait.h"

namespace marl::connection::test {

void PushTest::SetUp() {
  DispatcherTest::SetUp();
  if (HasFatalFailure() || IsSkipped()) return;
  Services({{"zga", {{{"name", "A"}, {"verifyPort", true}}}}});
  m_sim->Command({{"cmd", "push_hold"}, {"seconds", 1}});
  m_push = std::make_shared<TestPushService>();
  OnLogic([&] {
    m_push->OnStart();
    m_push->SetDispatcher(m_dispatcher);
    m_push->SetClientId("c1");
  });
  m_subscription = m_push->onZPushMessages().Connect(
      [this](const push_service::PushMessages& messages) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deliveries.push_back(messages);
        m_deliveryThreads.push_back(std::this_thread::get_id());
      },
      base::threading::Fiber::GetCallbackExecutor(), "test.push");
}

void PushTest::TearDown() {
  if (m_push) {
    Stop();
    // A cycle in flight holds the service until it ends.
    EXPECT_TRUE(beamora::testing::WaitUntil([&] { return m_push.use_count() == 1; }, std::chrono::seconds(10)));
    OnLogic([&] { m_push.reset(); });
  }
  m_subscription.Disconnect();
  DispatcherTest::TearDown();
}

void PushTest::Push(int sid, int msgType, const std::vector<nlohmann::json>& items) {
  const auto answer =
      m_sim->Command({{"cmd", "push"}, {"sid", sid}, {"msgType", msgType}, {"items", nlohmann::json(items)}});
  EXPECT_EQ(answer["done"], "push") << answer.dump();
}

void PushTest::Start() {
  OnLogic([&] { m_push->StartPollTask(); });
}

void PushTest::Stop() {
  OnLogic([&] { m_push->StopPollTask(); });
}

std::vector<nlohmann::json> PushTest::Bodies(const std::string& action) const {
  std::vector<nlohmann::json> out;
  for (const auto& request :
       m_sim->Requests([](const nlohmann::json& r) { return r.value("path", "").rfind("/zpush/api/v1/", 0) == 0; })) {
    const auto& body = request["body"];
    if (body.is_object() && body.contains("basic") && body["basic"].value("action", "") == action) {
      out.push_back(body);
    }
  }
  return out;
}

std::vector<push_service::PushMessages> PushTest::Deliveries() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_deliveries;
}

bool PushTest::WaitCycles(uint64_t n) const {
  return beamora::testing::WaitUntil([&] { return m_push->CyclesForTest() >= n; }, std::chrono::seconds(10));
}

}  // namespace marl::connection::test
