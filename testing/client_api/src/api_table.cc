/*
 * Checks one row of a client-API table at a time against a scripted fake module. The two row
 * builders at the end only pack their inputs into a named closure, and the checks run when that
 * closure is called. An asynchronous row passes through a successful answer, a throwing module and
 * a failed frame on one fake, so recorded calls add up from phase to phase. A synchronous row
 * makes a single slow call and looks for its monitor line in the log.
 */
#include "beamora/testing/client_api/api_table.h"

namespace marl::client_api::test {
namespace {

using namespace std::chrono_literals;
using base::threading::Fiber;

// The one call the fake saw: its name, thread and argument copies.
void ExpectOneRecordedCall(RowFake& fake, const std::string& name, std::thread::id thread,
                           std::optional<bool> (*sameRecorded)(const std::any&)) {
  // A call is recorded before its script runs, so this waits for the end of the operation, not
  // merely its start. A failed ASSERT here leaves only this helper; the calling check carries on.
  ASSERT_TRUE(fake.WaitFinished(1));
  auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, name);
  EXPECT_EQ(calls[0].thread, thread);
  const auto same = sameRecorded(calls[0].arguments);
  ASSERT_TRUE(same.has_value()) << "argument types";
  EXPECT_TRUE(*same) << "arguments";
}

void CheckMethod(const MethodNames& names, const MethodPieces& pieces, const std::function<void(bool)>& setFrameFault) {
  SCOPED_TRACE(names.monitor);
  EXPECT_EQ(pieces.slot, names.slot) << "slot";
  const auto logic = ThreadOf(Fiber::GetLogicExecutor());
  const auto answering = names.answersOnCallbackExecutor ? ThreadOf(Fiber::GetCallbackExecutor()) : logic;
  // `slow`: the callback takes 20 ms of it, past its monitor.
  const auto call = [&pieces](base::threading::FakeClock* slow) -> std::optional<MethodAnswer> {
    // Shared with the callback, so an answer arriving after the 5 s limit still finds a live
    // promise.
    auto answered = std::make_shared<std::promise<MethodAnswer>>();
    pieces.call([answered, slow](const MethodAnswer& answer) {
      // The clock must move before the promise is set, since setting it releases the waiting test
      // thread.
      if (slow) slow->Advance(20ms);
      answered->set_value(answer);
    });
    auto future = answered->get_future();
    if (future.wait_for(5s) != std::future_status::ready) return std::nullopt;
    return future.get();
  };

  const auto fake = pieces.file();
  {
    base::threading::FakeClock clock;
    fake->Answer(pieces.answer);
    LogCapture log;
    auto answer = call(&clock);
    ASSERT_TRUE(answer.has_value()) << "no answer";
    EXPECT_EQ(answer->code, base::result::kSuccess);
    EXPECT_EQ(answer->message, "");
    EXPECT_EQ(answer->thread, answering) << "answering executor";
    if (pieces.hasValue) {
      EXPECT_TRUE(answer->moduleValue) << "value";
    }
    // Waits rather than counts, because the promise is fulfilled while the callback is still
    // running.
    EXPECT_TRUE(log.WaitFor({"[marl.api.callback]", std::string("api:[") + names.monitor + "]"})) << "monitor";
  }
  // Has to come before the throwing phase, which adds a second call to the same fake.
  ExpectOneRecordedCall(*fake, names.operation, names.runsOnCallbackExecutor ? answering : logic,
                        pieces.sameRecorded);

  fake->Throw(kTableFailureCode, "function not support");
  auto failed = call(nullptr);
  ASSERT_TRUE(failed.has_value()) << "no answer";
  EXPECT_EQ(failed->code, kTableFailureCode);
  EXPECT_EQ(failed->message, "function not support");
  EXPECT_TRUE(failed->defaultValue) << "default";

  LogCapture frameLog;
  setFrameFault(true);
  // Captured by reference and read without waiting: the callback must run inside `pieces.call`, on
  // this thread. If it doesn't, `direct` stays empty and the comparison fails.
  std::optional<int> direct;
  std::thread::id directThread;
  pieces.call([&direct, &directThread](const MethodAnswer& answer) {
    direct = answer.code;
    directThread = answer.thread;
  });
  setFrameFault(false);
  EXPECT_EQ(direct, base::result::kUnfinishedTask);
  EXPECT_EQ(directThread, std::this_thread::get_id());
  EXPECT_EQ(frameLog.Count({std::string("[") + names.tag + "]", names.context}), 1) << "error text";
  // The two are the successful call and the throwing one.
  EXPECT_EQ(fake->Calls().size(), 2u) << "a failed frame never reaches the module";
  Drain(Fiber::GetLogicExecutor());
  Drain(Fiber::GetCallbackExecutor());
}

void CheckSync(const char* name, const char* tag, bool limited, const SyncPieces& pieces) {
  SCOPED_TRACE(name);
  const auto fake = pieces.file();
  base::threading::FakeClock clock;
  // 60 ms exceeds both 10 and 50, so the threshold printed in the log line shows which limit
  // applied.
  fake->AnswerAfter(clock, 60ms, pieces.answer);  // past both thresholds
  LogCapture log;
  const auto response = pieces.call();
  EXPECT_EQ(response.code, base::result::kSuccess);
  EXPECT_EQ(response.message, "");
  if (pieces.hasValue) {
    EXPECT_TRUE(response.moduleValue) << "value";
  }
  ExpectOneRecordedCall(*fake, name, ThreadOf(Fiber::GetLogicExecutor()), pieces.sameRecorded);
  EXPECT_EQ(log.Count({std::string("[") + tag + "]", std::string("api:[") + name + "]",
                       limited ? "threshold:[10.000]ms" : "threshold:[50.000]ms"}),
            1)
      << "monitor";
  Drain(Fiber::GetLogicExecutor());
}

}  // namespace

TableRow MethodTableRow(MethodNames names, MethodPieces pieces, std::function<void(bool)> setFrameFault) {
  return {names.monitor, [names, pieces = std::move(pieces), setFrameFault = std::move(setFrameFault)] {
            CheckMethod(names, pieces, setFrameFault);
          }};
}

TableRow SyncTableRow(const char* name, const char* tag, bool limited, SyncPieces pieces) {
  // `name` and `tag` are kept as pointers, so their text must outlive the row.
  return {name, [name, tag, limited, pieces = std::move(pieces)] { CheckSync(name, tag, limited, pieces); }};
}

}  // namespace marl::client_api::test
