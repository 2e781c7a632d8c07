#pragma once

// Rows of a client-API table: one asynchronous method or one waiting
// function checked against a scripted fake filed with the module manager.
// A method row checks the virtual slot it reaches, the argument copies (the
// caller's objects are gone before the module runs), the module's value,
// the answering executor, the callback monitor, a failing operation
// (its code and text, a value-initialised value) and a failing frame
// (answered at once on the caller's thread, logged under the method's place
// and tag). A function row checks the value handed through and the monitor
// (name, tag, threshold: 10 ms bounded, 50 ms unbounded).
//
// `Fields` compares records (see Same); `Recorded` maps the generated
// argument tuple to what the fake records of it (identity by default).
// A row's template keeps only what needs the row's types (making arguments,
// calling the API, comparing values); the checks themselves are compiled
// once, in api_table.cc.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "beamora/testing/client_api/generated_arguments.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/client_api/event_recorder.h"
#include "beamora/testing/exports.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/entry2/entry2.h"
#include "marl/client_api/client_api_call.h"

namespace marl::client_api::test {

inline constexpr int kTableFailureCode = 902006;

struct AsIs {
  template <typename Tuple>
  Tuple operator()(const Tuple& arguments) const {
    return arguments;
  }
};

struct TableRow {
  std::string name;
  std::function<void()> check;
};

// A row's fake seen by the checks every row shares: filed with the module
// manager under its interface for its life.
class RowFake {
 public:
  struct Call {
    std::string name;
    std::any arguments;
    std::thread::id thread;
  };
  virtual ~RowFake() = default;
  // `value` as the operation's value (empty: none or the default).
  virtual void Answer(std::any value) = 0;
  virtual void AnswerAfter(base::threading::FakeClock& clock, std::chrono::nanoseconds spent, std::any value) = 0;
  virtual void Throw(int code, const std::string& message) = 0;
  virtual bool WaitFinished(std::size_t count) = 0;
  virtual std::vector<Call> Calls() const = 0;
};

template <typename Fake, typename Interface>
std::unique_ptr<RowFake> FileRowFake() {
  class Filed final : public RowFake {
   public:
    Filed() : m_fake(std::make_shared<Fake>()), m_registered(m_fake) {}
    void Answer(std::any value) override { m_fake->Answer(std::move(value)); }
    void AnswerAfter(base::threading::FakeClock& clock, std::chrono::nanoseconds spent, std::any value) override {
      m_fake->AnswerAfter(clock, spent, std::move(value));
    }
    void Throw(int code, const std::string& message) override { m_fake->Throw(code, message); }
    bool WaitFinished(std::size_t count) override { return m_fake->WaitFinished(count); }
    std::vector<Call> Calls() const override {
      std::vector<Call> calls;
      for (const auto& call : m_fake->Calls()) calls.push_back({call.name, call.arguments, call.thread});
      return calls;
    }

   private:
    std::shared_ptr<Fake> m_fake;
    RegisteredModule<Interface> m_registered;
  };
  return std::make_unique<Filed>();
}

// Whether the argument copies a fake recorded are the generated `Arguments`
// as `Recorded` maps them (nullopt: copies of other types).
template <typename Fields, typename Recorded, typename Arguments>
std::optional<bool> SameRecorded(const std::any& recorded) {
  const auto* copies = std::any_cast<std::invoke_result_t<Recorded, Arguments>>(&recorded);
  if (copies == nullptr) return std::nullopt;
  return Same(*copies, Recorded{}(MakeArguments<Arguments>()), Fields{});
}

// What names one method's row.
struct MethodNames {
  const char* operation;  // the module operation the fake records
  const char* monitor;    // monitor and task name
  const char* tag;
  const char* context;  // the frame's failure place
  std::ptrdiff_t slot;
  bool answersOnCallbackExecutor;
  bool runsOnCallbackExecutor = false;  // the task itself, not only its answer
};

// One answer of a method, its value already judged.
struct MethodAnswer {
  int code;
  std::string message;
  std::thread::id thread;
  bool moduleValue;   // the value the module answered
  bool defaultValue;  // a value-initialised value
};
using MethodSink = std::function<void(const MethodAnswer&)>;

// What a method row's checks need of its types (see MethodRow).
struct MethodPieces {
  std::ptrdiff_t slot;  // of the module operation
  bool hasValue;        // the callback hands a value
  std::any answer;      // the module's value, as the fake answers it
  std::unique_ptr<RowFake> (*file)();
  // Calls the method with generated arguments and a callback handing its
  // answer to the sink; the caller's copies are gone when it returns.
  std::function<void(const MethodSink&)> call;
  std::optional<bool> (*sameRecorded)(const std::any&);
};

// The checks of a method row (see the top of this file).
TableRow MethodTableRow(MethodNames names, MethodPieces pieces, std::function<void(bool)> setFrameFault);

template <typename Fields, typename Value, typename Api>
std::function<void(const MethodSink&)> MethodCaller(Api api) {
  return [api](const MethodSink& sink) {
    using Shape = ApiShape<Api>;
    auto all = MakeArguments<typename Shape::Arguments>();
    std::get<Shape::kCount - 1>(all) = MakeCallback<Value>([sink](int code, const std::string& message, Value value) {
      sink({code, message, std::this_thread::get_id(), Same(value, Generated<Value>(3), Fields{}),
            Same(value, Value{}, Fields{})});
    });
    std::apply(api, all);
  };
}

template <typename Fake, typename Interface, auto Operation, typename Fields, typename Recorded = AsIs, typename Api>
TableRow MethodRow(MethodNames names, Api api, std::function<void(bool)> setFrameFault) {
  using Shape = ApiShape<Api>;
  using All = typename Shape::Arguments;
  using Leading = typename Front<All, std::make_index_sequence<Shape::kCount - 1>>::type;
  using Value = typename CallbackValue<std::tuple_element_t<Shape::kCount - 1, All>>::type;
  using ModuleValue = ValueOf<Operation>;
  static_assert(std::is_same_v<Value, EmptyData> || std::is_same_v<Value, ModuleValue>);
  return MethodTableRow(names,
                        {Slot(Operation), !std::is_same_v<Value, EmptyData>, ScriptedAnswer(Generated<ModuleValue>(3)),
                         &FileRowFake<Fake, Interface>, MethodCaller<Fields, Value>(api),
                         &SameRecorded<Fields, Recorded, Leading>},
                        std::move(setFrameFault));
}

// One answer of a waiting function, its value already judged.
struct SyncAnswer {
  int code;
  std::string message;
  bool moduleValue;
};

// What a function row's checks need of its types (see SyncRow).
struct SyncPieces {
  bool hasValue;
  std::any answer;
  std::unique_ptr<RowFake> (*file)();
  std::function<SyncAnswer()> call;  // with generated arguments
  std::optional<bool> (*sameRecorded)(const std::any&);
};

TableRow SyncTableRow(const char* name, const char* tag, bool limited, SyncPieces pieces);

template <typename Fields, typename Value, typename F>
std::function<SyncAnswer()> SyncCaller(F function) {
  return [function] {
    const auto response = std::apply(function, MakeArguments<typename ApiShape<F>::Arguments>());
    bool same = true;
    if constexpr (!std::is_same_v<Value, EmptyData>) same = Same(response.value, Generated<Value>(3), Fields{});
    return SyncAnswer{response.code, response.message, same};
  };
}

// A waiting function: the module's value handed through under its monitor.
template <typename Fake, typename Interface, auto Operation, typename Fields, typename Recorded = AsIs, typename F>
TableRow SyncRow(const char* name, const char* tag, bool limited, F function) {
  using All = typename ApiShape<F>::Arguments;
  using Result = std::decay_t<decltype(std::apply(function, std::declval<All>()))>;
  using Value = typename ResponseValue<Result>::type;
  using ModuleValue = ValueOf<Operation>;
  static_assert(std::is_same_v<Value, EmptyData> || std::is_same_v<Value, ModuleValue>);
  return SyncTableRow(name, tag, limited,
                      {!std::is_same_v<Value, EmptyData>, ScriptedAnswer(Generated<ModuleValue>(3)),
                       &FileRowFake<Fake, Interface>, SyncCaller<Fields, Value>(function),
                       &SameRecorded<Fields, Recorded, All>});
}

// A forwarding function: `call(sink)` runs it with a callback that hands
// its code to `sink`. The caller's callback reaches the method (answered on
// the callback executor, or on the logic executor for a method answering
// there; the fake's operation of the row's name) under the function's own
// monitor; a failing frame answers inside the function, so a
// callback that takes 20 ms shows that monitor (tag, 10 ms) and the failure
// place "<apiClass>::<name>".
struct ForwardRow {
  const char* name;
  std::function<void(const std::function<void(int)>&)> call;
};

// The row of forwarding function `function`, called with generated
// arguments and a callback that hands its code to the sink.
template <typename... P>
ForwardRow Forwarded(const char* name, void (*function)(P...) noexcept) {
  return {name, [function](const std::function<void(int)>& sink) {
            using All = std::tuple<std::decay_t<P>...>;
            constexpr std::size_t kLast = sizeof...(P) - 1;
            using Value = typename CallbackValue<std::tuple_element_t<kLast, All>>::type;
            auto all = MakeArguments<All>();
            std::get<kLast>(all) = MakeCallback<Value>([sink](int code, const std::string&, Value) { sink(code); });
            std::apply(function, all);
          }};
}

template <typename Fake, typename Interface>
void ExpectForwarded(const std::vector<ForwardRow>& rows, const std::string& tag, const std::string& apiClass,
                     const std::function<void(bool)>& setFrameFault, bool answersOnCallbackExecutor = true) {
  using namespace std::chrono_literals;
  using base::threading::Fiber;
  const auto callbackThread =
      ThreadOf(answersOnCallbackExecutor ? Fiber::GetCallbackExecutor() : Fiber::GetLogicExecutor());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto fake = std::make_shared<Fake>();
    RegisteredModule<Interface> registered(fake);
    auto answered = std::make_shared<std::promise<std::pair<int, std::thread::id>>>();
    row.call([answered](int code) { answered->set_value({code, std::this_thread::get_id()}); });
    auto future = answered->get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const auto [code, thread] = future.get();
    EXPECT_EQ(code, base::result::kSuccess);
    EXPECT_EQ(thread, callbackThread);
    ASSERT_TRUE(fake->WaitFinished(1));
    EXPECT_EQ(fake->LastCall().name, row.name);

    base::threading::FakeClock clock;
    LogCapture log;
    setFrameFault(true);
    std::optional<int> direct;
    row.call([&](int code) {
      clock.Advance(20ms);
      direct = code;
    });
    setFrameFault(false);
    EXPECT_EQ(direct, base::result::kUnfinishedTask);
    EXPECT_EQ(log.Count({"[" + tag + "]", std::string("api:[") + row.name + "]", "threshold:[10.000]ms"}), 1);
    EXPECT_EQ(log.Count({"[" + tag + "]", apiClass + "::" + row.name}), 1);
    Drain(Fiber::GetCallbackExecutor());
  }
}

// Two waiting calls while the framework stops: `first` holds the logic
// thread in the fake (its script must wait for the release it is given) and
// `second` is queued behind it and dropped. Both end with 900599 "unfinished
// task handle!"; the module saw only the first. The framework is made again
// afterwards for the tests that follow in the process.
template <typename Fake, typename First, typename Second>
void ExpectStoppingEndsWaits(Fake& fake, First first, Second second) {
  using namespace std::chrono_literals;
  using base::threading::Fiber;
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  fake.SetScript([released](const typename Fake::Call&) -> std::any {
    released.wait_for(5s);
    return {};
  });
  auto running = std::async(std::launch::async, first);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return !fake.Calls().empty(); }));
  auto pool = std::dynamic_pointer_cast<base::threading::ThreadPoolExecutor>(Fiber::GetLogicExecutor());
  ASSERT_NE(pool, nullptr);
  const size_t queuedBefore = pool->QueuedJobs();
  auto queued = std::async(std::launch::async, second);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return pool->QueuedJobs() > queuedBefore; }));
  std::thread releaser([release, logic = Fiber::GetLogicExecutor()] {
    beamora::testing::WaitUntil([&] { return logic->Stopped(); });
    release->set_value();
  });
  entry2::Entry2::Destroy();
  releaser.join();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(queued.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(running.get().code, base::result::kUnfinishedTask);
  const auto dropped = queued.get();
  EXPECT_EQ(dropped.code, base::result::kUnfinishedTask);
  EXPECT_EQ(dropped.message, "unfinished task handle!");
  EXPECT_EQ(fake.Calls().size(), 1u);
  RecreateFramework();
}

// One member of a signal block and the observer event it feeds: `raise`
// emits generated arguments, `sameArguments` checks what a recorder kept.
struct EventRow {
  std::string event;
  std::ptrdiff_t member;
  std::ptrdiff_t observerSlot;
  std::function<void()> raise;
  std::function<bool(const std::any&)> sameArguments;
};

template <typename Fields, typename Block, typename SignalT, typename Event>
EventRow MakeEventRow(const char* event, std::ptrdiff_t member, Block& block, SignalT Block::*signal,
                      Event observerEvent) {
  using Arguments = typename SignalArguments<SignalT>::type;
  return {event, member, Slot(observerEvent),
          [&block, signal] {
            std::apply([&](const auto&... a) { (block.*signal)(a...); }, MakeArguments<Arguments>());
          },
          [](const std::any& recorded) {
            const auto* copies = std::any_cast<Arguments>(&recorded);
            return copies && Same(*copies, MakeArguments<Arguments>(), Fields{});
          }};
}

// Raises each row and waits for its record: event k in slot k (observers
// have no virtual destructor), on `thread`, with the emitted arguments.
inline void ExpectEventsDelivered(const std::vector<EventRow>& rows, EventRecorder& recorder, std::thread::id thread) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event);
    EXPECT_EQ(row.observerSlot, row.member);
    const auto before = recorder.Records().size();
    row.raise();
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return recorder.Records().size() == before + 1; }));
    const auto record = recorder.Records().back();
    EXPECT_EQ(record.name, row.event);
    EXPECT_EQ(record.thread, thread);
    EXPECT_TRUE(row.sameArguments(record.arguments)) << "arguments";
  }
}

// The code symbols of `library` whose names begin with one of `prefixes`
// ("marl::byod::") are exactly the lines of the checked-in list `listFile`.
inline void ExpectExportsListed(const std::string& library, const std::string& listFile,
                                const std::vector<std::string>& prefixes) {
  std::ifstream listed(listFile);
  ASSERT_TRUE(listed) << listFile;
  std::set<std::string> expected;
  for (std::string line; std::getline(listed, line);) {
    if (!line.empty()) expected.insert(line);
  }
  std::set<std::string> exported;
  for (const auto& symbol : beamora::testing::ExportedSymbols(library)) {
    const bool ours = std::any_of(prefixes.begin(), prefixes.end(),
                                  [&](const std::string& prefix) { return symbol.name.starts_with(prefix); });
    if (symbol.kind == 'T' && ours) exported.insert(symbol.name);
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(exported, expected);
}

}  // namespace marl::client_api::test
