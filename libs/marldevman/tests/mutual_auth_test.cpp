// The client certificate on the verify port and the process-wide
// mutual-authentication state with its two signals.
#include <mutex>
#include <vector>

#include "beamora/testing/wait.h"
#include "manager_fixture.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"

namespace marl::connection::test {
namespace {

using nlohmann::json;

// Starts without the client certificate; the test installs it mid-way.
class MutualAuth : public ManagerTest {
 protected:
  bool StartLater() const override { return true; }
  void SetUp() override {
    ManagerTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    m_certificate = TakeProfile("global.orblink_client_cert");
    m_key = TakeProfile("global.orblink_client_pk");
    StartManager();
    m_connections.emplace_back(m_manager->onMutualAuthSuccess.Connect(
        [this] { Record(0); }, base::threading::Fiber::GetCallbackExecutor(), "test.success"));
    m_connections.emplace_back(m_manager->onMutualAuthFailed.Connect(
        [this](int32_t code) { Record(code == 0 ? -1000 : code); }, base::threading::Fiber::GetCallbackExecutor(),
        "test.failed"));
  }
  void TearDown() override {
    m_connections.clear();
    ManagerTest::TearDown();
  }

  static std::string TakeProfile(const std::string& key) {
    std::string value;
    base::profile::ProfileGet(key, value);
    base::profile::ProfileDelete(key);
    return value;
  }

  void Record(int32_t event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
  }
  std::vector<int32_t> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  // Waits for `count` signals, then checks that no more come for a moment.
  std::vector<int32_t> EventsAfter(size_t count) {
    EXPECT_TRUE(beamora::testing::WaitUntil([&] { return Events().size() >= count; }));
    EXPECT_TRUE(beamora::testing::StaysFalse([&] { return Events().size() > count; }, std::chrono::milliseconds(200)));
    return Events();
  }

  http::HttpResponse Verified(const std::string& path) {
    auto connection = Create();
    connection->SetUrl(m_sim->Base("verify"));
    connection->EnableMutualAuth();
    return connection->Post(path);
  }

  std::string m_certificate, m_key;
  std::mutex m_mutex;
  std::vector<int32_t> m_events;  // 0 success, otherwise the failure code
  std::vector<base::threading::ScopedSignalConnection> m_connections;
};

TEST_F(MutualAuth, StateFollowsTransfersAndAnnouncesEachChangeOnce) {
  // No certificate: a TLS 1.3 server refuses after the handshake, met while
  // receiving (56) or, with the request still going out, while sending (55).
  const int32_t refused = Verified("/auth/none").curlCode;
  EXPECT_TRUE(refused == 56 || refused == 55) << refused;
  EXPECT_FALSE(m_manager->IsMutualAuthOk());
  const int32_t again = Verified("/auth/none").curlCode;
  EXPECT_TRUE(again == 56 || again == 55) << again;
  EXPECT_FALSE(m_manager->IsMutualAuthOk());
  EXPECT_EQ(EventsAfter(1), (std::vector<int32_t>{refused}));

  // The certificate arrives through the profile ("\n" form) while running.
  base::profile::ProfileSet("global.orblink_client_pk", m_key);
  base::profile::ProfileSet("global.orblink_client_cert", m_certificate);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Verified("/auth/cert").curlCode == 0; }));
  const auto seen = m_sim->WaitForRequest("POST", "/auth/cert");
  ASSERT_TRUE(seen.is_object());
  EXPECT_NE(seen["peerSubject"].get<std::string>().find("beamora-test-client"), std::string::npos);
  EXPECT_TRUE(m_manager->IsMutualAuthOk());
  EXPECT_EQ(EventsAfter(2), (std::vector<int32_t>{refused, 0}));

  // The server's business code counts whatever the transfer's result.
  ASSERT_EQ(m_sim->Command({{"cmd", "fault"}, {"route", "/auth/biz"}, {"kind", "header"}, {"name", "Ssl-Bizcode"},
                            {"value", "1203"}})["done"],
            "fault");
  EXPECT_EQ(Verified("/auth/biz").curlCode, 0);
  EXPECT_EQ(EventsAfter(3), (std::vector<int32_t>{refused, 0, 1203}));
  EXPECT_EQ(Verified("/auth/ok").curlCode, 0);
  // An unreadable code is a refusal too, and never an exception.
  ASSERT_EQ(m_sim->Command({{"cmd", "fault"}, {"route", "/auth/abc"}, {"kind", "header"}, {"name", "ssl-bizcode"},
                            {"value", "abc"}})["done"],
            "fault");
  EXPECT_NO_THROW(Verified("/auth/abc"));
  EXPECT_EQ(EventsAfter(5), (std::vector<int32_t>{refused, 0, 1203, 0, -1}));
  EXPECT_EQ(Verified("/auth/ok").curlCode, 0);
  EXPECT_EQ(EventsAfter(6).back(), 0);

  // An aborted transfer says nothing about the server.
  auto aborted = Create();
  aborted->SetUrl(m_sim->Base("verify"));
  aborted->EnableMutualAuth();
  aborted->SetAbortCallback([] { return true; });
  EXPECT_EQ(aborted->Post("/auth/abort").curlCode, 42);
  EXPECT_TRUE(m_manager->IsMutualAuthOk());

  // Deleting the key keeps the material loaded before.
  base::profile::ProfileDelete("global.orblink_client_cert");
  EXPECT_EQ(Verified("/auth/kept").curlCode, 0);

  // A plain request that times out turns the state bad as well.
  ASSERT_EQ(m_sim->Command({{"cmd", "fault"}, {"route", "/auth/slow"}, {"kind", "hang"}, {"seconds", 10}})["done"],
            "fault");
  auto plain = Create();
  plain->SetUrl(m_sim->Base("plain"));
  plain->SetTimeout3(std::chrono::milliseconds(300));
  EXPECT_EQ(plain->Get("/auth/slow").curlCode, 28);
  EXPECT_FALSE(m_manager->IsMutualAuthOk());
  EXPECT_EQ(EventsAfter(7).back(), 28);
}

}  // namespace
}  // namespace marl::connection::test
