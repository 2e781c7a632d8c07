// Poll cycles against the simulator's push gateway: what it receives (its
// own parser and signature check), what the subscriber gets, and when the
// next cycle comes.
#include <atomic>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/fake_clock.h"
#include "push_fixture.h"

namespace marl::connection::test {
namespace {

using beamora::testing::WaitUntil;
using nlohmann::json;

json Item(const char* name, int seqId, int stime) {
  return {{"sender", "s"}, {"content", name}, {"seqId", seqId}, {"stime", stime}};
}

std::vector<std::string> Contents(const std::vector<push_service::SyncItemResponse>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.content);
  return out;
}

TEST_F(PushTest, OneCycleFetchesGroupsAcknowledgesAndDeliversOnce) {
  beamora::testing::LogCapture log;
  Push(3, 65536, {Item("a", 11, 20), Item("b", 12, 5)});
  Push(5, 65536, {Item("c", 21, 10)});
  Push(9, 7, {});
  Start();
  ASSERT_TRUE(WaitUntil([&] { return !Deliveries().empty(); }));
  const auto delivered = Deliveries().front();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(Contents(delivered.at(65536)), (std::vector<std::string>{"c", "a"}));
  EXPECT_TRUE(log.WaitFor("PollTaskExec item size is zero, msgtype=7"));
  EXPECT_EQ(log.Count("Add msgType=0x10000"), 1);
  const auto callbackThread = base::threading::Fiber::Sync([] { return std::this_thread::get_id(); },
                                                           base::threading::Fiber::GetCallbackExecutor(), "id");
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    EXPECT_EQ(m_deliveryThreads.front(), callbackThread);
  }

  const json basic = {{"clientId", "c1"}, {"platform", "pc"}, {"tenantId", 200}};
  auto with = [&](const char* action) {
    json out = basic;
    out["action"] = action;
    return out;
  };
  ASSERT_FALSE(Bodies("checksync").empty());
  EXPECT_EQ(Bodies("checksync").front(), (json{{"basic", with("checksync")}}));
  ASSERT_FALSE(Bodies("sync").empty());
  EXPECT_EQ(Bodies("sync").front(),
            (json{{"basic", with("sync")},
                  {"sids", {{{"limit", 10}, {"sid", 3}}, {{"limit", 10}, {"sid", 5}}, {{"limit", 10}, {"sid", 9}}}}}));
  ASSERT_FALSE(Bodies("ack").empty());
  // The last item as received, whatever its stime; nothing for a sid without items.
  EXPECT_EQ(Bodies("ack").front(),
            (json{{"basic", with("ack")}, {"sids", {{{"seqId", 12}, {"sid", 3}}, {{"seqId", 21}, {"sid", 5}}}}}));

  for (const auto& request :
       m_sim->Requests([](const json& r) { return r.value("path", "").rfind("/zpush/", 0) == 0; })) {
    EXPECT_EQ(request["verdicts"]["sig"], "ok");
    EXPECT_EQ(request["role"], "verify");
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(beamora::testing::DevmanSim::Header(request, "Content-Type"), "application/json;charset=UTF-8");
    EXPECT_EQ(beamora::testing::DevmanSim::Header(request, "Expect"), "");
  }
  // Later cycles find nothing new.
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return Deliveries().size() > 1; }, std::chrono::milliseconds(1500)));
  EXPECT_EQ(log.All().find(Bodies("ack").empty() ? "x" : "sign=\""), std::string::npos);
}

TEST_F(PushTest, KeysInTextOrderAndAckZeroDropsTheSid) {
  m_sim->Command({{"cmd", "ack_values"}, {"values", {{"5", 0}}}});
  Push(9, 65536, {Item("nine", 31, 3)});
  Push(10, 65536, {Item("ten", 41, 1)});
  Push(5, 65536, {Item("five", 51, 2)});
  Start();
  ASSERT_TRUE(WaitUntil([&] { return !Deliveries().empty(); }));
  EXPECT_EQ(Contents(Deliveries().front().at(65536)), (std::vector<std::string>{"ten", "nine"}));
  const auto sync = Bodies("sync").front();
  std::vector<int> sids;
  for (const auto& sid : sync["sids"]) sids.push_back(sid["sid"]);
  EXPECT_EQ(sids, (std::vector<int>{10, 5, 9}));
}

TEST_F(PushTest, NothingQueuedStillSyncsAnEmptyListAndSendsNoAck) {
  Start();
  ASSERT_TRUE(WaitCycles(1));
  ASSERT_FALSE(Bodies("sync").empty());
  EXPECT_EQ(Bodies("sync").front()["sids"], json::array());
  EXPECT_TRUE(Bodies("ack").empty());
  EXPECT_TRUE(Deliveries().empty());
}

struct ErrorCase {
  const char* name;
  json fault;           // on the polling route; null: the clock is set 10 minutes off
  bool pushError;       // onPushError fires
  bool retrySoon;       // next cycle after 100 ms, else the poll-error wait
  const char* verdict;  // of the checksync's signature
};

TEST_F(PushTest, ServerErrorsEndTheCycleAsTheirCodeSays) {
  std::atomic<int> pushErrors{0};
  base::threading::ScopedSignalConnection errors =
      m_push->onPushError().Connect([&] { ++pushErrors; }, base::threading::Fiber::GetCallbackExecutor(), "test.error");
  const std::vector<ErrorCase> cases = {
      {"retry code", {{"kind", "push_error"}, {"code", 720602}}, false, true, "ok"},
      {"unauthorised code", {{"kind", "push_error"}, {"code", 720401}}, true, false, "ok"},
      {"bad signature", {{"kind", "bad_signature"}}, true, false, "ok"},
      {"no usable ret", {{"kind", "reply"}, {"payload", json::object()}}, false, false, "ok"},
      {"clock ten minutes off", nullptr, true, false, "stale"},
  };
  base::threading::FakeClock clock;  // no later cycle runs by itself
  uint64_t cycles = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_sim->Command({{"cmd", "clear"}});
    if (c.fault.is_null()) {
      const auto stale =
          std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::minutes(10));
      char date[64];
      std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&stale));
      m_sim->Command({{"cmd", "fault"},
                      {"route", "/api/v1/service/multiple"},
                      {"kind", "header"},
                      {"name", "Date"},
                      {"value", date}});
      OnLogic([&] { m_dispatcher->DiscoverServer(); });
    } else {
      auto fault = c.fault;
      fault["cmd"] = "fault";
      fault["route"] = "/zpush/api/v1/polling";
      m_sim->Command(fault);
    }
    const int errorsBefore = pushErrors.load();
    const size_t before = m_sim->Requests().size();
    Start();
    ASSERT_TRUE(WaitCycles(++cycles));
    const auto delay = m_push->NextDelayForTest();
    if (c.retrySoon) {
      EXPECT_EQ(delay, 100);
    } else {
      EXPECT_GE(delay, 1000);
      EXPECT_LE(delay, 60000);
    }
    beamora::testing::Drain(base::threading::Fiber::GetCallbackExecutor());
    EXPECT_EQ(pushErrors.load() - errorsBefore, c.pushError ? 1 : 0);
    const auto requests = m_sim->Requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests.back()["path"], "/zpush/api/v1/polling");
    EXPECT_EQ(requests.back()["verdicts"]["sig"], c.verdict);
    Stop();
  }
}

TEST_F(PushTest, BackOffTables) {
  base::threading::FakeClock clock;
  m_sim->Command(
      {{"cmd", "fault"}, {"route", "/zpush/api/v1/polling"}, {"kind", "push_error"}, {"code", 1}, {"count", 61}});
  m_sim->Command(
      {{"cmd", "fault"}, {"route", "/zpush/api/v1/polling"}, {"kind", "status"}, {"code", 500}, {"count", 3}});
  Start();
  // False results: one second more each time up to 60, for the whole process.
  std::vector<int64_t> delays;
  for (uint64_t cycle = 1; cycle <= 64; ++cycle) {
    ASSERT_TRUE(WaitCycles(cycle)) << cycle;
    delays.push_back(m_push->NextDelayForTest());
    ASSERT_GT(delays.back(), 0);
    clock.Advance(std::chrono::milliseconds(delays.back()));
  }
  for (size_t i = 1; i < 61; ++i) {
    EXPECT_EQ(delays[i], std::min<int64_t>(delays[i - 1] + 1000, 60000)) << i;
  }
  EXPECT_EQ(delays[60], 60000);
  // Exceptions after a cycle that returned: doubled from 100 ms.
  EXPECT_EQ(std::vector<int64_t>(delays.begin() + 61, delays.end()), (std::vector<int64_t>{200, 400, 800}));
}

TEST_F(PushTest, StopDuringARequestEndsPolling) {
  beamora::testing::LogCapture log;
  m_sim->Command({{"cmd", "push_hold"}, {"seconds", 3}});
  Start();
  ASSERT_TRUE(m_sim->WaitForHeld(0));
  const auto stopped = std::chrono::steady_clock::now();
  Stop();
  ASSERT_TRUE(WaitCycles(1));
  // The held request was ended by the stop, not by the hold.
  EXPECT_LT(beamora::testing::Measured("stopped poll", stopped), std::chrono::milliseconds(2900));
  EXPECT_EQ(m_push->NextDelayForTest(), -1);
  EXPECT_TRUE(log.Contains("polling catch exceptin code=902003"));
  const auto polls = [&] { return Bodies("checksync").size(); };
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return polls() > 1; }, std::chrono::milliseconds(500)));
}

TEST_F(PushTest, ARestartDuringARequestLeavesOneRun) {
  beamora::testing::LogCapture log;
  Start();
  ASSERT_TRUE(m_sim->WaitForHeld(0));
  Start();
  ASSERT_TRUE(m_sim->WaitForHeld(1));
  ASSERT_TRUE(log.WaitFor("current running polling task: 2, stopped task: 1"));
  Push(4, 65536, {Item("x", 61, 1)});
  ASSERT_TRUE(WaitUntil([&] { return !Deliveries().empty(); }));
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return Deliveries().size() > 1; }, std::chrono::milliseconds(1500)));
  // One run polls: one checksync at a time.
  const auto polls = Bodies("checksync").size();
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return Bodies("checksync").size() > polls + 2; },
                                           std::chrono::milliseconds(1500)));
}

// A restart while a run is fetching: both runs receive the same items
// before either acknowledges them; each item is still delivered once.
TEST_F(PushTest, AnItemFetchedByTwoRunsIsDeliveredOnce) {
  Push(4, 65536, {Item("x", 61, 1), Item("y", 62, 2)});
  // The sync answers wait, so that the second run's sync is answered before
  // the first run's ack.
  m_sim->Command({{"cmd", "fault"}, {"route", "/zpush/api/v1/gateway"}, {"kind", "delay_ms"}, {"ms", 1500}, {"count", 2}});
  Start();
  // The first run's checksync is answered: its sync is next, and waits.
  ASSERT_TRUE(WaitUntil([&] { return Bodies("checksync").size() >= 1; }));
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Bodies("ack").size() >= 2; }, std::chrono::seconds(15)))
      << Bodies("sync").size() << " syncs, " << Bodies("ack").size() << " acks";
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] {
        int copies = 0;
        for (const auto& delivery : Deliveries()) {
          for (const auto& [type, items] : delivery) copies += static_cast<int>(items.size());
        }
        return copies > 1;
      },
      std::chrono::milliseconds(1000)));
  int copies = 0;
  for (const auto& delivery : Deliveries()) {
    for (const auto& [type, items] : delivery) {
      for (const auto& item : items) {
        EXPECT_EQ(item.content, "x") << "the front item of the sid, as every cycle takes it";
        ++copies;
      }
    }
  }
  EXPECT_EQ(copies, 1);
}

TEST_F(PushTest, WithoutDispatcherOrOwnerNothingRuns) {
  beamora::testing::LogCapture log;
  auto lone = std::make_shared<TestPushService>();
  OnLogic([&] {
    lone->OnStart();
    lone->StartPollTask();
  });
  ASSERT_TRUE(log.WaitFor("m_dispatcher is null"));
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return log.Count("m_dispatcher is null") > 1; },
                                           std::chrono::milliseconds(300)));
  OnLogic([&] { lone.reset(); });

  // Destroyed while armed: the firing finds nothing.
  base::threading::FakeClock clock;
  m_sim->Command({{"cmd", "fault"}, {"route", "/zpush/api/v1/polling"}, {"kind", "push_error"}, {"code", 1}});
  Start();
  ASSERT_TRUE(WaitCycles(1));
  ASSERT_GT(m_push->NextDelayForTest(), 0);
  OnLogic([&] { m_push.reset(); });
  const auto polls = Bodies("checksync").size();
  clock.Advance(std::chrono::seconds(61));
  EXPECT_TRUE(
      beamora::testing::StaysFalse([&] { return Bodies("checksync").size() > polls; }, std::chrono::milliseconds(300)));
}

class PushSlow : public PushTest {};

TEST_F(PushSlow, AChecksyncThatNeverAnswersEndsAtItsBound) {
  beamora::testing::LogCapture log;
  m_sim->Command({{"cmd", "fault"}, {"route", "/zpush/api/v1/polling"}, {"kind", "hang"}, {"seconds", 60}});
  Start();
  // From the held request on: what comes before it (the servers' fetch) takes
  // longer on a loaded machine.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return !m_sim->Requests([](const json& r) { return r.value("path", "") == "/zpush/api/v1/polling"; }).empty();
      },
      std::chrono::seconds(15)));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return m_push->CyclesForTest() >= 1; }, std::chrono::seconds(55)));
  const auto span = beamora::testing::Measured("held checksync", began);
  EXPECT_GE(span, std::chrono::seconds(35));
  EXPECT_LT(span, std::chrono::seconds(50));
  EXPECT_TRUE(log.Contains("polling catch exceptin code=902003,message=curl error 28"));
  // The servers are fetched again, and the next cycle waits 200 ms.
  EXPECT_EQ(m_sim->Requests([](const json& r) { return r.value("path", "") == "/api/v1/service/multiple"; }).size(),
            2u);
  EXPECT_EQ(m_push->NextDelayForTest(), 200);
}

}  // namespace
}  // namespace marl::connection::test
