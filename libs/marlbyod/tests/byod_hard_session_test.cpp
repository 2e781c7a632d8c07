// The pod's BYOD session against recording modules: what it asks the pod,
// and for each report of the pod the state, availability, host flag and
// answer (or none) it gives.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "beamora/testing/drain.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_driver.h"
#include "beamora/testing/on_logic.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/byod/session/hard_session.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::byod::test {
namespace {

using base::module::ModuleManager;
using base::threading::Fiber;
using beamora::testing::OnLogic;
using Json = nlohmann::json;

// Records what one session at a time signals, as text lines. Request, reply and availability
// signals go through the callback executor and arrive later; state and host signals name no
// executor and run inside the call that raises them. The two kinds can therefore be recorded in
// another order than they were raised in.
class ByodHardSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleManager::GetInstance()->Add(typeid(cast_transfer::CastTransfer), transfer);
  }
  // The slots capture the fixture, so they are dropped and the executor is drained before the
  // session goes; the modules are cleared last, once no session is left. The session is already
  // null when a test body reset it, as PodReports does after each row.
  void TearDown() override {
    if (session) OnLogic([&] { session->UnInit(); });
    connections.clear();
    // What UnInit signalled is delivered on the callback executor, into the
    // fixture's lines: it runs before the fixture goes.
    beamora::testing::Drain(Fiber::GetCallbackExecutor());
    session.reset();
    ModuleManager::GetInstance()->Clear();
  }
  // Slots are connected before Init because Init itself raises the first two requests. A test may
  // call this again after resetting the session; the old connections stay in the vector until
  // TearDown.
  void Make() {
    session = std::make_shared<HardSession>(9, "10.0.0.9");
    auto cb = Fiber::GetCallbackExecutor();
    connections.emplace_back(session->onRequest.Connect(
        [this](long long, const RequestData& r, ByodChannelType) { Add(r.url + " " + r.data); }, cb, "t"));
    // An empty answer still leaves the space after the code, which is why some expected lines end
    // in "200 ".
    connections.emplace_back(session->onReply.Connect(
        [this](long long, const ReplyData& r) { Add("reply " + r.url + " " + std::to_string(r.code) + " " + r.data); },
        cb, "t"));
    connections.emplace_back(session->onByodAvailableState.Connect(
        [this](long long, ByodAvailableState s) { Add("available " + std::to_string(s)); }, cb, "t"));
    // The state comes first, then the error: "state 5,2" is state 5 with error 2.
    connections.emplace_back(session->onByodState.Connect([this](long long, ByodState s, ByodErrorState e) {
      Add("state " + std::to_string(s) + "," + std::to_string(e));
    }));
    connections.emplace_back(
        session->onHostByodState.Connect([this](long long, bool on) { Add("host " + std::to_string(on)); }));
    OnLogic([&] { session->Init(); });
  }
  // Logic is drained first because its tasks may queue callbacks, which the reverse order would
  // miss. The lock is taken after both drains, since Add needs the same mutex while they run. The
  // exchange empties the store, so a call returns only the lines added since the last one.
  std::vector<std::string> Take() {
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    beamora::testing::Drain(Fiber::GetCallbackExecutor());
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  void Pod(const std::string& url, const std::string& body) {
    OnLogic([&] { session->OnRequest(ByodMessage{url, body, "p"}); });
  }
  void Add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }

  beamora::testing::Framework framework;
  std::shared_ptr<beamora::testing::FakeCastTransfer> transfer = std::make_shared<beamora::testing::FakeCastTransfer>();
  std::shared_ptr<HardSession> session;
  std::vector<base::threading::ScopedSignalConnection> connections;
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(ByodHardSession, InitAsksAndStartSwitchesThePod) {
  Make();
  EXPECT_EQ(Take(), (std::vector<std::string>{R"(/dpxctl/v1/capabilities_notify {"byod_state_query":"v2"})",
                                              R"(/dpxctl/v1/status/query {"byod_mode":"on"})"}));
  OnLogic([&] { session->StartByod(); });
  // The sync state reports come first; the requests follow on the executor.
  auto got = Take();
  // Sorting gives up the check on order: '/' sorts before 's' and "off" before "on", so this
  // proves which four lines came, not which came first.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{R"(/dpxctl/v1/status/set {"byod_mode":"off"})",
                                           R"(/dpxctl/v1/status/set {"byod_mode":"on"})", "state 1,1", "state 2,1"}));
  // A reconnect while on repeats just the "on" request, with no "off" before it and no new state
  // line.
  OnLogic([&] { session->Reconnected(); });
  EXPECT_EQ(Take(), (std::vector<std::string>{R"(/dpxctl/v1/status/set {"byod_mode":"on"})"}));
}

TEST_F(ByodHardSession, PodReports) {
  struct Row {
    const char* name;
    bool running;
    const char* url;
    const char* body;
    std::vector<std::string> expected;
  };
  const std::string ok = R"({"code":0,"reason":""})";
  // The exact status/update path gets no reply, while a longer path containing it does. A body
  // without a mode, or one that does not parse, gives no line at all. On status/set the refusing
  // modes are answered with an empty body and "on" with ok; a path that merely starts with it
  // still reports availability and host, but no state or reply. A busy query raises no state line
  // and sends the same JSON as a request and as the reply.
  const std::vector<Row> rows{
      {"connecting", false, "/dpxctl/v1/status/update", R"({"byod_mode":"connecting"})", {"available 0"}},
      {"no mode", false, "/dpxctl/v1/status/update", R"({"x":1})", {}},
      {"not JSON", false, "/dpxctl/v1/status/update", "{", {}},
      {"unsupport", false, "/dpxctl/v1/status/set", R"({"byod_mode":"unsupport"})",
       {"host 0", "available 3", "reply /dpxctl/v1/status/set 200 "}},
      {"hostunable", false, "/dpxctl/v1/status/set", R"({"byod_mode":"hostunable"})",
       {"host 0", "available 6", "reply /dpxctl/v1/status/set 200 "}},
      {"driver_unsupport", false, "/dpxctl/v1/status/set", R"({"byod_mode":"driver_unsupport"})",
       {"host 0", "available 2", "reply /dpxctl/v1/status/set 200 "}},
      {"disconnect while on", true, "/dpxctl/v1/event/notify", R"({"byod_mode":"disconnect"})",
       {"state 2,1", "available 4", "reply /dpxctl/v1/event/notify 200 "}},
      {"busy calling on an update", false, "x/dpxctl/v1/status/update/y",
       R"({"byod_mode":"busy","busy_status":"calling"})",
       {"available 1", "host 1", "state 5,2", "reply x/dpxctl/v1/status/update/y 200 " + ok}},
      {"busy on a query: only the report", false, "/dpxctl/v1/status/query",
       R"({"byod_mode":"busy","busy_status":"calling"})",
       {"available 1", "host 1",
        R"(/dpxctl/v1/status/query-report {"byod_mode":"on","code":0,"reason":"","upgrade_check":true})",
        R"(reply /dpxctl/v1/status/query 200 {"byod_mode":"on","code":0,"reason":"","upgrade_check":true})"}},
      {"idle while on", true, "/dpxctl/v1/status/query-report", R"({"byod_mode":"idle"})",
       {"available 1", "host 1", "reply /dpxctl/v1/status/query-report 200 " + ok}},
      {"on", false, "/dpxctl/v1/status/set", R"({"byod_mode":"on"})",
       {"available 1", "host 1", "state 1,1", "reply /dpxctl/v1/status/set 200 " + ok}},
      {"a path only beginning with set", false, "/dpxctl/v1/status/set/more", R"({"byod_mode":"on"})",
       {"available 1", "host 1"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Make();
    if (row.running) {
      OnLogic([&] { session->StartByod(); });
    }
    // Drops what Init and StartByod produced, so that the next Take holds only the effect of the
    // pod's report.
    Take();
    Pod(row.url, row.body);
    auto got = Take();
    // The synchronous reports ran before the queued ones: compare each kind in order.
    auto split = [](const std::vector<std::string>& all, bool sync) {
      std::vector<std::string> part;
      for (const auto& line : all) {
        // The prefix decides the kind: "available 1", "host 1", "state 5,2", "reply ..." splits
        // into "host 1", "state 5,2" and "available 1", "reply ...". Order is checked within each
        // half, not between them.
        const bool isSync = line.rfind("state", 0) == 0 || line.rfind("host", 0) == 0;
        if (isSync == sync) part.push_back(line);
      }
      return part;
    };
    EXPECT_EQ(split(got, true), split(row.expected, true));
    EXPECT_EQ(split(got, false), split(row.expected, false));
    // The checks above do not abort, so this cleanup also runs after a failing row. The Take keeps
    // UnInit's lines out of the next row.
    OnLogic([&] { session->UnInit(); });
    Take();
    session.reset();
  }
}

// Only "byod_mode" and "busy_status" are the session's: the pod's other
// members, whatever their kind, are not read and draw no warning.
TEST_F(ByodHardSession, OnlyTheModeAndTheBusyWordAreRead) {
  Make();
  Take();
  beamora::testing::LogCapture log;
  Pod("/dpxctl/v1/status/update",
      R"({"byod_mode":"busy","busy_status":"booting","ip":5,"pc_connected":"yes","system_type":"rx9"})");
  EXPECT_EQ(session->GetByodState(), ByodStateBusy);
  EXPECT_FALSE(log.Contains("GetJsonValue raise exception")) << log.All();
  Pod("/dpxctl/v1/status/update", R"({"byod_mode":7})");
  // The count covers both messages, but the first was just shown to add none, so the one warning
  // belongs to the numeric mode. That message leaves the busy state as it was.
  EXPECT_EQ(log.Count("GetJsonValue raise exception"), 1) << "a mode of the wrong kind is reported";
  EXPECT_EQ(session->GetByodState(), ByodStateBusy);
}

TEST_F(ByodHardSession, ABusyPodRefusesTheStartUntilItsNextReport) {
  Make();
  Pod("/dpxctl/v1/status/update", R"({"byod_mode":"busy","busy_status":"hdmi_in"})");
  Take();
  OnLogic([&] { session->StartByod(); });
  EXPECT_EQ(Take(), (std::vector<std::string>{"state 5,6"}));
  // The refused start sent the pod nothing, yet a stop still sends "off". It does not lift the
  // busy state; only the idle report below turns it to off.
  OnLogic([&] { session->StopByod(1); });
  EXPECT_EQ(Take(), (std::vector<std::string>{R"(/dpxctl/v1/status/set {"byod_mode":"off"})"}));
  EXPECT_EQ(session->GetByodState(), ByodStateBusy);
  Pod("/dpxctl/v1/status/update", R"({"byod_mode":"idle"})");
  EXPECT_EQ(session->GetByodState(), ByodStateOff);
}

}  // namespace
}  // namespace marl::byod::test
