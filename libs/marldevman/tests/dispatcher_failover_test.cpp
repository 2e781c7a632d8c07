// Requests through several cached servers, each a server of the simulator's
// own: which servers are tried, in what order, and what the caller gets.
#include <atomic>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "dispatcher_fixture.h"
#include "marl/base/http/http_factory.h"

namespace marl::connection::test {
namespace {

using nlohmann::json;

enum class Family { kAccess, kService };

struct FailoverCase {
  const char* name;
  Family family;
  json entries;  // of "zga" (access) or "devman" (service)
  json faults;   // each with "entry"
  bool stopAfterFailure;
  // Expected: the code raised (0: answered), the entry that answered, the
  // entries the simulator saw in order, the cache order afterwards (empty:
  // emptied), stop calls, onAccessUnavailable fired.
  int raises;
  const char* message;
  const char* answered;
  std::vector<std::string> seen;
  std::vector<std::string> order;
  int stopCalls;
  bool unavailable;
};

json Plain(const char* name) { return {{"name", name}}; }
json Fault(const char* entry, json fault) {
  fault["entry"] = entry;
  fault["route"] = "/api/v1/register";
  return fault;
}

class DispatcherFailover : public DispatcherTest {};

TEST_F(DispatcherFailover, TriesTheServersInOrderAndKeepsTheOneThatAnswered) {
  const json dead = {{"name", "A"}, {"dead", true}};
  const std::vector<FailoverCase> cases = {
      {"unreachable first server",
       Family::kService,
       {dead, Plain("B"), Plain("C")},
       json::array(),
       false,
       0,
       "",
       "B",
       {"B"},
       {"B", "C", "A"},
       1,
       false},
      {"502 then 200 on access",
       Family::kAccess,
       {Plain("A"), Plain("B")},
       {Fault("A", {{"kind", "status"}, {"code", 502}})},
       false,
       0,
       "",
       "B",
       {"A", "B"},
       {"B", "A"},
       0,
       false},
      {"502 on the last access server",
       Family::kAccess,
       {Plain("A")},
       {Fault("A", {{"kind", "status"}, {"code", 502}})},
       false,
       902003,
       "request failed by 502",
       "",
       {"A"},
       {"A"},
       0,
       true},
      {"502 is no reason to move on for a service",
       Family::kService,
       {Plain("A"), Plain("B")},
       {Fault("A", {{"kind", "status"}, {"code", 502}})},
       false,
       902004,
       "http status 502",
       "",
       {"A"},
       {},
       0,
       false},
      {"404 is not retried",
       Family::kService,
       {Plain("A"), Plain("B")},
       {Fault("A", {{"kind", "status"}, {"code", 404}})},
       false,
       902004,
       "http status 404",
       "",
       {"A"},
       {},
       0,
       false},
      {"stop after the first failure",
       Family::kService,
       {dead, Plain("B")},
       json::array(),
       true,
       902003,
       "request stop by callback",
       "",
       {},
       {},
       1,
       false},
      {"stop after the first access failure",
       Family::kAccess,
       {dead, Plain("B")},
       json::array(),
       true,
       902003,
       "request stop by callback",
       "",
       {},
       {"A", "B"},
       1,
       false},
      {"unreachable single access server",
       Family::kAccess,
       {dead},
       json::array(),
       false,
       902003,
       "",
       "",
       {},
       {"A"},
       0,
       true},
      {"partial body, then the next server",
       Family::kService,
       {Plain("A"), Plain("B")},
       {Fault("A", {{"kind", "partial_body"}})},
       false,
       0,
       "",
       "B",
       {"A", "B"},
       {"B", "A"},
       1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_sim->Command({{"cmd", "clear"}});
    const std::string service = c.family == Family::kAccess ? "zga" : "devman";
    const auto ports = Services({{service, c.entries}});
    for (const auto& fault : c.faults) {
      auto command = fault;
      command["cmd"] = "fault";
      ASSERT_EQ(m_sim->Command(command).value("done", ""), "fault");
    }
    const size_t before = m_sim->Requests().size();
    std::atomic<int> unavailable{0};
    base::threading::ScopedSignalConnection connection = m_dispatcher->onAccessUnavailable.Connect(
        [&](const std::string& host) { unavailable += host == m_sim->Base("dispatcher") ? 1 : 100; },
        base::threading::Fiber::GetCallbackExecutor(), "test");
    int stopCalls = 0;
    auto stop = [&] {
      ++stopCalls;
      return c.stopAfterFailure;
    };
    auto body = std::make_shared<std::string>();
    int code = 0;
    std::string message;
    http::HttpResponse response;
    OnLogic([&] {
      try {
        m_dispatcher->ClearServices();
        response = c.family == Family::kAccess
                       ? m_dispatcher->SendRequestToAccessInternal(PostTo("/api/v1/register"), stop, body)
                       : m_dispatcher->SendRequestToDevman(PostTo("/api/v1/register"), stop, body);
      } catch (const base::exception::MarlException& e) {
        code = e.Code();
        message = e.what();
      }
    });
    EXPECT_EQ(code, c.raises) << message;
    if (*c.message != '\0') {
      EXPECT_EQ(message, c.message);
    }
    if (c.raises == 0) {
      EXPECT_EQ(response.httpCode, 200);
      // The sink holds the answering server's reply only.
      EXPECT_EQ(json::parse(*body, nullptr, false).value("ret", -1), 0) << *body;
    }
    std::vector<std::string> seen;
    const auto requests = m_sim->Requests();
    for (size_t i = before; i < requests.size(); ++i) {
      if (requests[i].value("path", "") == "/api/v1/register") seen.push_back(requests[i]["entry"]);
    }
    if (!c.seen.empty() || c.raises != 0) {
      EXPECT_EQ(seen, c.seen);
    }
    if (*c.answered != '\0') {
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back(), c.answered);
    }
    std::vector<std::string> order;
    OnLogic([&] {
      auto services = m_dispatcher->GetServices();
      for (const auto& entry : services[service]) {
        for (const auto& [name, port] : ports.items()) {
          if (port["port"] == entry.port) order.push_back(name);
        }
      }
    });
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(stopCalls, c.stopCalls);
    beamora::testing::Drain(base::threading::Fiber::GetCallbackExecutor());
    EXPECT_EQ(unavailable.load(), c.unavailable ? 1 : 0);
  }
}

TEST_F(DispatcherFailover, EachServerGetsItsOwnVerifyFlag) {
  const auto ports = Services({{"zga", {{{"name", "V"}, {"verifyPort", true}}, Plain("P")}}});
  ASSERT_EQ(
      m_sim->Command(
          {{"cmd", "fault"}, {"entry", "V"}, {"route", "/api/v1/register"}, {"kind", "status"}, {"code", 502}})["done"],
      "fault");
  auto body = std::make_shared<std::string>();
  http::HttpResponse response;
  OnLogic([&] { response = m_dispatcher->SendRequestToAccessInternal(PostTo("/api/v1/register"), {}, body); });
  EXPECT_EQ(response.httpCode, 200);
  const auto seen = m_sim->Requests([](const json& r) { return r.value("path", "") == "/api/v1/register"; });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["entry"], "V");
  EXPECT_EQ(seen[0]["role"], "verify");
  EXPECT_NE(seen[0]["peerSubject"].get<std::string>().find("beamora-test-client"), std::string::npos);
  EXPECT_EQ(seen[1]["entry"], "P");
  EXPECT_TRUE(seen[1]["peerSubject"].is_null());
}

TEST_F(DispatcherFailover, ASingleServerThatNeverAnswers) {
  http::test::SetDefaultBounds(10000, 1);
  for (auto family : {Family::kAccess, Family::kService}) {
    m_sim->Command({{"cmd", "clear"}});
    const std::string service = family == Family::kAccess ? "zga" : "devman";
    Services({{service, {Plain("A")}}});
    m_sim->Command({{"cmd", "fault"}, {"entry", "A"}, {"route", "/api/v1/register"}, {"kind", "hang"}, {"seconds", 5}});
    std::atomic<int> unavailable{0};
    base::threading::ScopedSignalConnection connection = m_dispatcher->onAccessUnavailable.Connect(
        [&](const std::string&) { ++unavailable; }, base::threading::Fiber::GetCallbackExecutor(), "t");
    std::string message;
    bool cached = true;
    OnLogic([&] {
      m_dispatcher->ClearServices();
      try {
        if (family == Family::kAccess) {
          m_dispatcher->SendRequestToAccessInternal(PostTo("/api/v1/register"), {}, nullptr);
        } else {
          m_dispatcher->SendRequestToDevman(PostTo("/api/v1/register"), {}, nullptr);
        }
      } catch (const base::exception::MarlException& e) {
        message = e.what();
      }
      cached = !m_dispatcher->GetServices().empty();
    });
    EXPECT_EQ(message.rfind("curl error 28", 0), 0u) << message;
    beamora::testing::Drain(base::threading::Fiber::GetCallbackExecutor());
    EXPECT_EQ(unavailable.load(), family == Family::kAccess ? 1 : 0);
    EXPECT_EQ(cached, family == Family::kAccess);
  }
}

TEST_F(DispatcherFailover, NoServerEvenAfterDiscovery) {
  Services(json::object());
  for (auto family : {Family::kAccess, Family::kService}) {
    std::string message;
    int code = 0;
    OnLogic([&] {
      try {
        if (family == Family::kAccess) {
          m_dispatcher->SendRequestToAccessInternal(PostTo("/x"), {}, nullptr);
        } else {
          m_dispatcher->SendRequestToZlap(PostTo("/x"), {}, nullptr);
        }
      } catch (const base::exception::MarlException& e) {
        message = e.what();
        code = e.Code();
      }
    });
    EXPECT_EQ(code, 902900);
    EXPECT_EQ(message, family == Family::kAccess ? "access service is empty" : "devman service is empty");
  }
}

}  // namespace
}  // namespace marl::connection::test
