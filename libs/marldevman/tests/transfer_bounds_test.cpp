// How transfers end: silent servers, cut answers, aborts, refused schemes and
// certificates, and the engine's stop.
#include <atomic>
#include <filesystem>
#include <thread>

#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "manager_fixture.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/http/http_check.h"
#include "marl/base/http/http_factory.h"

namespace marl::connection::test {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

class TransferBounds : public ManagerTest {
 protected:
  void SetUp() override {
    // Transfers that set no bounds of their own: connect 1 s, abort below 1 byte/s for 2 s.
    http::test::SetDefaultBounds(1000, 2);
    // The base fixture starts after the default bounds are set, so the transfers of each test run
    // under them.
    ManagerTest::SetUp();
  }
};

// One row of the table below. The name also forms the request path "/end/<name>" and the route of
// the fault, so names must be unique and fit into a URL.
struct Ending {
  const char* name;
  json fault;  // null: none
  // Runs after the URL is set and just before the request; an empty function leaves the default
  // bounds in force.
  std::function<void(Connection&)> setup;
  std::string url;  // empty: the plain role's base and the row's path
  // The number libcurl gives the result: 28 is a timeout, 42 an abort by callback, 18 a body cut
  // short, 52 an empty answer, 1 an unsupported scheme, 3 a malformed URL.
  int curlCode;
  int httpCode;  // -2: not checked
};

TEST_F(TransferBounds, EachWayATransferEnds) {
  // The file is removed and stays missing. A client that accepted file URLs would fail with
  // libcurl's 37, could not read the file, so the expected 1 shows that the scheme itself was
  // refused.
  const std::string canary = (std::filesystem::temp_directory_path() / "devman_canary").string();
  std::filesystem::remove(canary);
  const auto start = std::chrono::steady_clock::now();
  // The delays are chosen around the bounds: an answer after 1500 ms passes under a total of 4 s
  // and the 2 s of silence allowed by default, but ends with 28 under a total of 500 ms. A hang of
  // 20 s outlasts them all. A stall after the headers still reports status 200, as the status line
  // had arrived.
  const std::vector<Ending> endings = {
      {"hang", {{"kind", "hang"}, {"seconds", 20}}, {}, "", 28, -2},
      {"stall_after_headers", {{"kind", "stall_after_headers"}, {"seconds", 20}}, {}, "", 28, 200},
      {"slow_answer_within_total",
       {{"kind", "delay_ms"}, {"ms", 1500}},
       [](Connection& c) { c.SetTimeout3(seconds(4)); },
       "", 0, 200},
      {"total_bound", {{"kind", "delay_ms"}, {"ms", 1500}}, [](Connection& c) { c.SetTimeout3(milliseconds(500)); },
       "", 28, -2},
      {"abort_after_a_second",
       {{"kind", "hang"}, {"seconds", 20}},
       [](Connection& c) {
         // The clock starts when the row is set up, right before the request. One second is less
         // than the 2 s of the default low-speed bound, so the abort comes first and the result is
         // 42 instead of 28.
         const auto begin = std::chrono::steady_clock::now();
         c.SetAbortCallback([begin] { return std::chrono::steady_clock::now() - begin > seconds(1); });
       },
       "", 42, -2},
      {"partial_body", {{"kind", "partial_body"}}, {}, "", 18, 200},
      {"closed_without_answer", {{"kind", "close"}}, {}, "", 52, -2},
      {"status_502", {{"kind", "status"}, {"code", 502}}, {}, "", 0, 502},
      {"file_scheme", nullptr, {}, "file://" + canary, 1, -2},
      {"plain_http", nullptr, {}, "http://127.0.0.1:1/x", 1, -2},
      {"gm_http", nullptr, [](Connection& c) { c.SetGmHttp(1); }, "", 4, -2},
      // No host, no lookup: libcurl would take "api" for a host name.
      {"path_without_host", nullptr, {}, "/api/v1/service/multiple", 3, -2},
      {"empty_authority", nullptr, {}, "https:///api/v1/service/multiple", 3, -2},
      {"port_without_host", nullptr, {}, "https://:443/api", 3, -2},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    const std::string path = std::string("/end/") + ending.name;
    if (!ending.fault.is_null()) {
      // The row is const, so the fault is copied before the command, the route and the count are
      // added to it.
      json fault = ending.fault;
      fault["cmd"] = "fault";
      fault["route"] = path;
      fault["count"] = 1;
      ASSERT_EQ(m_sim->Command(fault)["done"], "fault");
    }
    auto connection = Create();
    // A row with a URL of its own is requested exactly as written, with an empty path in Get; the
    // others get the simulator's base and their path.
    connection->SetUrl(ending.url.empty() ? m_sim->Base("plain") : ending.url);
    if (ending.setup) ending.setup(*connection);
    const auto began = std::chrono::steady_clock::now();
    const auto response = connection->Get(ending.url.empty() ? path : "");
    EXPECT_EQ(response.curlCode, ending.curlCode) << response.errorText;
    if (ending.httpCode != -2) {
      EXPECT_EQ(response.httpCode, ending.httpCode);
    }
    // Five seconds is far below the 20 s the simulator holds a hanging request, so it is the
    // client's bound that must have ended it.
    EXPECT_LT(beamora::testing::Measured(ending.name, began), seconds(5));
    // How callers judge the response: the transfer first, then the status.
    const auto failure = [&]() -> std::pair<int, std::string> {
      // Turns the exception of the two checks into a pair of code and text, or 0 and an empty text
      // when neither throws, so that each outcome can be compared below.
      try {
        marl::serialize::CheckCurlCode(response);
        marl::serialize::CheckHttpCode(response);
      } catch (const marl::base::exception::MarlException& e) {
        return {e.Code(), e.what()};
      }
      return {0, ""};
    }();
    // The transfer's result outranks the status: stall_after_headers has status 200 and curl code
    // 28 and must fail with 902003. With curl code 0, status 502 gives 902004 and the text "http
    // status 502".
    if (response.curlCode != 0) {
      EXPECT_EQ(failure.first, 902003);
      // rfind with position 0 tests only the beginning of the text; what follows the colon is left
      // open.
      EXPECT_EQ(failure.second.rfind("curl error " + std::to_string(response.curlCode) + ": ", 0), 0u) << failure.second;
    } else if (response.httpCode < 200 || response.httpCode > 299) {
      EXPECT_EQ(failure, (std::pair<int, std::string>{902004, "http status " + std::to_string(response.httpCode)}));
    } else {
      EXPECT_EQ(failure.first, 0) << failure.second;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(canary));
  beamora::testing::Measured("all endings", start);
}

TEST_F(TransferBounds, CertificatesTheClientCannotTrustEndWith60) {
  for (const char* kind : {"expired_cert", "untrusted_cert"}) {
    SCOPED_TRACE(kind);
    // The fault names a role and no route, since a certificate is presented in the handshake,
    // before any path is sent.
    ASSERT_EQ(m_sim->Command({{"cmd", "fault"}, {"kind", kind}, {"role", "plain"}})["done"], "fault");
    auto connection = Create();
    connection->SetUrl(m_sim->Base("plain"));
    connection->EnableOption1();  // a fresh connection meets the new certificate
    EXPECT_EQ(connection->Get("/cert").curlCode, 60);
    // Cleared within the loop, so that the second kind is met alone and the request after the loop
    // finds the usual certificate again.
    ASSERT_EQ(m_sim->Command({{"cmd", "clear"}})["done"], "clear");
  }
  // The counter-check: the same steps without a fault succeed, so the 60 above comes from the
  // certificate and not from the way the request is made.
  auto trusted = Create();
  trusted->SetUrl(m_sim->Base("plain"));
  trusted->EnableOption1();
  EXPECT_EQ(trusted->Get("/cert").curlCode, 0);
}

TEST_F(TransferBounds, EngineStopEndsEveryWaiterAndRefusesLaterRequests) {
  ASSERT_EQ(m_sim->Command({{"cmd", "fault"}, {"route", "/wait"}, {"kind", "hang"}, {"seconds", 20}, {"count", -1}})["done"],
            "fault");
  http::test::SetDefaultBounds(1000, 30);  // the hang must outlast the stop
  std::vector<std::thread> waiters;
  std::atomic<int> aborted{0};
  for (int i = 0; i < 3; ++i) {
    auto connection = Create();
    connection->SetUrl(m_sim->Base("plain"));
    // The thread holds its own copy of the connection handle, as the loop's variable ends with
    // each pass. The counter is taken by reference, so the threads must be joined before it goes
    // out of scope.
    waiters.emplace_back([connection, &aborted] {
      if (connection->Get("/wait").curlCode == 42) ++aborted;
    });
  }
  // All three requests must have reached the simulator before the stop; one that had not started
  // yet could be refused instead of aborted and would not end with 42.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return m_sim->Requests().size() == 3; }));
  m_manager->StopMultiPerform();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(aborted, 3);
  try {
    // Create itself has to throw; reaching the next line is the failure.
    Create();
    ADD_FAILURE() << "a stopped manager made a request object";
  } catch (const base::exception::MarlException& error) {
    EXPECT_EQ(error.Code(), 900599);
    EXPECT_STREQ(error.what(), "Http connection stopped");
  }
}

}  // namespace
}  // namespace marl::connection::test
