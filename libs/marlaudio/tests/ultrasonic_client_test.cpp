// The ultrasonic module's client API, exported functions and observer
// against the recording ultrasonic module, and its records' JSON forms.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/client_api/api_table.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_ultrasonic_algorithm.h"
#include "beamora/testing/wait.h"
#include "marl/audio/api/api_frame.h"
#include "marl/audio/audio_sync_api.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm_api.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm_sync_api.h"

namespace marl::ultrasonic_algorithm::test {
namespace {

using namespace std::chrono_literals;
using base::threading::Fiber;
using beamora::testing::FakeUltrasonicAlgorithm;
using beamora::testing::LogCapture;
using client_api::test::Drain;
using client_api::test::RegisteredModule;
using client_api::test::TableRow;
using client_api::test::ThreadOf;

// Checks the ultrasonic module's client side against a fake module that records its calls. Macros
// turn each method name into a table row that carries its own check, once for the asynchronous API
// and once for the exported sync functions. The fixture registers the fake for the length of a
// test, so failures, timeouts and observer signals can be staged through it. The last test needs
// no module and covers the records' JSON forms.
struct Fields {
  // std::tie makes a tuple of references, so the result must not outlive the record it was made
  // from.
  auto operator()(const DualFreInfo& r) const { return std::tie(r.frequencyLow, r.frequencyHigh); }
  auto operator()(const UltrasonicConfig& r) const {
    return std::tie(r.frequencyNumber, r.frequency, r.amplitude, r.dataRate, r.frameSize, r.sampleRate,
                    r.dualFreqNumber, r.dualFreq);
  }
};

// What the recording module keeps of the arguments it is given.
struct PairCount {
  std::tuple<std::size_t> operator()(const std::tuple<std::vector<DualFreInfo>>& a) const {
    return {std::get<0>(a).size()};
  }
};
// Of the whole configuration only the sample rate is kept and compared in the SetEncoderConfig
// rows.
struct EncoderConfigRecord {
  std::tuple<int> operator()(const std::tuple<UltrasonicConfig>& a) const { return {std::get<0>(a).sampleRate}; }
};
struct DecoderConfigRecord {
  // Keeps the plain numbers and the length of dualFreq. The two frequency fields and the contents
  // of the pairs are not part of the record.
  std::tuple<float, int, int, int, int, std::size_t> operator()(const std::tuple<UltrasonicConfig>& a) const {
    const auto& c = std::get<0>(a);
    return {c.amplitude, c.dataRate, c.frameSize, c.sampleRate, c.dualFreqNumber, c.dualFreq.size()};
  }
};

// Passed to the method rows as a plain function so that a row can switch the fault on and off; the
// sync rows do not take it.
void SetFault(bool enabled) { audio::detail::Hooks().SetMethodFrameFault(enabled); }

// Builds the strings and both member pointers from one name. For Encoder the strings are
// "Encoder", "ultrasonic_algorithmEncoder" and "UltrasonicAlgorithmApi::Encoder", so a renamed
// method changes all of them together.
#define MARL_ULTRASONIC_ROW_AS(Recorded, Name, Slot)                                                                  \
  client_api::test::MethodRow<FakeUltrasonicAlgorithm, UltrasonicAlgorithm, &UltrasonicAlgorithm::Name, Fields,      \
                              Recorded>({#Name, "ultrasonic_algorithm" #Name, "marl.ultrasonic_algorithm",           \
                                         "UltrasonicAlgorithmApi::" #Name, Slot, false},                             \
                                        &UltrasonicAlgorithmApi::Name, SetFault)
// For methods whose arguments the fake records unchanged; the others name their own reduced
// record.
#define MARL_ULTRASONIC_ROW(Name, Slot) MARL_ULTRASONIC_ROW_AS(client_api::test::AsIs, Name, Slot)

TEST(UltrasonicApiTable, EveryMethodRunsItsOperationOnceAndAnswersOnTheLogicExecutor) {
  // The slots run from 7 to 14 in this order, one per method. A row with the wrong recorder would
  // compare something the fake never kept.
  const std::vector<TableRow> rows{
      MARL_ULTRASONIC_ROW(Encoder, 7),
      MARL_ULTRASONIC_ROW_AS(PairCount, DualFreEncoder, 8),
      MARL_ULTRASONIC_ROW(Decoder, 9),
      MARL_ULTRASONIC_ROW_AS(EncoderConfigRecord, SetEncoderConfig, 10),
      MARL_ULTRASONIC_ROW(GetEncoderConfig, 11),
      MARL_ULTRASONIC_ROW_AS(DecoderConfigRecord, SetDecoderConfig, 12),
      MARL_ULTRASONIC_ROW(GetDecoderConfig, 13),
      MARL_ULTRASONIC_ROW(GetEncoderAudioLength, 14),
  };
  for (const auto& row : rows) row.check();
}

// Same idea as the method rows but without a slot or a fault switch: the free function of the same
// name is called.
#define MARL_ULTRASONIC_SYNC_ROW_AS(Recorded, Name)                                                              \
  client_api::test::SyncRow<FakeUltrasonicAlgorithm, UltrasonicAlgorithm, &UltrasonicAlgorithm::Name, Fields, \
                            Recorded>(#Name, "marl.ultrasonic_algorithm", true, &ultrasonic_algorithm::Name)
#define MARL_ULTRASONIC_SYNC_ROW(Name) MARL_ULTRASONIC_SYNC_ROW_AS(client_api::test::AsIs, Name)

TEST(UltrasonicSyncFunctions, EachFunctionHandsTheModulesValueThroughUnderItsMonitor) {
  // The same eight methods with the same recorders as in the table above; a new method belongs in
  // both.
  const std::vector<TableRow> rows{
      MARL_ULTRASONIC_SYNC_ROW(Encoder),
      MARL_ULTRASONIC_SYNC_ROW_AS(PairCount, DualFreEncoder),
      MARL_ULTRASONIC_SYNC_ROW(Decoder),
      MARL_ULTRASONIC_SYNC_ROW_AS(EncoderConfigRecord, SetEncoderConfig),
      MARL_ULTRASONIC_SYNC_ROW(GetEncoderConfig),
      MARL_ULTRASONIC_SYNC_ROW_AS(DecoderConfigRecord, SetDecoderConfig),
      MARL_ULTRASONIC_SYNC_ROW(GetDecoderConfig),
      MARL_ULTRASONIC_SYNC_ROW(GetEncoderAudioLength),
  };
  for (const auto& row : rows) row.check();
}

class UltrasonicSyncTest : public ::testing::Test {
 protected:
  // Resets the limit so that the 50 ms one test sets does not reach the next. The drains run
  // before the members are destroyed, so work still queued finishes while the fake is registered.
  void TearDown() override {
    audio::detail::SetSyncCallLimit(std::chrono::nanoseconds(0));
    Drain(Fiber::GetLogicExecutor());
    Drain(Fiber::GetCallbackExecutor());
  }

  // Declared before the registration, which is built from it and destroyed ahead of it.
  std::shared_ptr<FakeUltrasonicAlgorithm> m_fake = std::make_shared<FakeUltrasonicAlgorithm>();
  RegisteredModule<UltrasonicAlgorithm> m_registered{m_fake};
};

TEST_F(UltrasonicSyncTest, FailuresAnswerDefaultsAndALateAnswerIsDropped) {
  // Stays in force for the next three calls. They cover three kinds of default value: a record, a
  // number and a list.
  m_fake->Throw(902006, "function not support");
  const auto config = GetEncoderConfig();
  EXPECT_EQ(config.code, 902006);
  EXPECT_EQ(config.message, "function not support");
  EXPECT_TRUE(client_api::test::Same(config.value, UltrasonicConfig{}, Fields{}));
  EXPECT_EQ(GetEncoderAudioLength(2).value, 0);
  EXPECT_TRUE(Encoder({19000.0f}).value.empty());

  // Short, so that the blocked call below runs into its limit quickly.
  audio::detail::SetSyncCallLimit(50ms);
  std::promise<void> release;
  // A shared_future can be copied, so the script holds its own copy, and several calls could wait
  // on it.
  auto released = release.get_future().share();
  // Holds the module's call until the test releases it. Its 480 then comes too late and must not
  // appear in any result.
  m_fake->SetScript([released](const FakeUltrasonicAlgorithm::Call&) -> std::any {
    released.wait();
    return std::any(480);
  });
  const auto late = GetEncoderAudioLength(2);
  EXPECT_EQ(late.code, base::result::kSyncCallTimeout);
  EXPECT_EQ(late.message, "Sync call timeout");
  EXPECT_EQ(late.value, 0);
  // Released after the timeout was checked; sooner, the call might still have answered in time.
  release.set_value();
  // Four calls in all: the three that threw and the one that was blocked.
  ASSERT_TRUE(m_fake->WaitFinished(4));
  // Lets the late 480 pass through before the next call, whose 960 then shows that the old answer
  // was not handed to it.
  Drain(Fiber::GetLogicExecutor());
  m_fake->Answer(960);
  const auto next = GetEncoderAudioLength(4);
  EXPECT_EQ(next.code, base::result::kSuccess);
  EXPECT_EQ(next.value, 960);
}

// Called on the callback executor and read from the test thread, hence the lock around the data.
// `thread` holds the id of the latest call.
struct Recorder : UltrasonicAlgorithmObserver {
  void onFrequencyData(const std::vector<int>& data) override {
    std::lock_guard lock(mutex);
    seen.push_back(data);
    thread = std::this_thread::get_id();
  }
  std::vector<std::vector<int>> Seen() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::mutex mutex;
  std::vector<std::vector<int>> seen;
  std::thread::id thread;
};

TEST_F(UltrasonicSyncTest, ObserversHearTheDecoderOnTheCallbackExecutorUntilRemovedOrGone) {
  auto observer = std::make_shared<Recorder>();
  LogCapture log;
  AddObserver(observer);
  EXPECT_EQ(log.Count({"[marl.ultrasonic_algorithm]", "addObserver, observer=[0x"}), 1);
  m_fake->signals->onFrequencyData(std::vector<int>{3, 17});
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->Seen().size() == 1; }));
  EXPECT_EQ(observer->Seen()[0], (std::vector<int>{3, 17}));
  // Read without the lock, after Seen() has shown the call under it; no further call has been
  // started by then.
  EXPECT_EQ(observer->thread, ThreadOf(Fiber::GetCallbackExecutor()));
  RemoveObserver(observer);
  m_fake->signals->onFrequencyData(std::vector<int>{1});
  // An emission that still reached the removed observer would be queued here, so the count is
  // checked after the queue has run.
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(observer->Seen().size(), 1u);

  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  auto gone = std::make_shared<Recorder>();
  // Added while the observer is alive and removed after it is gone. An expired pointer no longer
  // tells which observer is meant, so the log shows 0x0 and the later emission still finds the
  // connection, with nobody behind it.
  std::weak_ptr<UltrasonicAlgorithmObserver> weak(gone);
  UltrasonicAlgorithmApi::AddObserver(weak);
  gone.reset();
  log.Clear();
  UltrasonicAlgorithmApi::RemoveObserver(weak);
  EXPECT_TRUE(log.Contains("removeObserver, observer=[0x0]"));
  m_fake->signals->onFrequencyData(std::vector<int>{2});
  EXPECT_TRUE(log.WaitFor("Async observer nullptr:[UltrasonicAlgorithmObserver.onFrequencyData]"));
  base::log::LogManager::SetLevel(base::log::Level::kTrace);  // the program's level (ProfileFolder)
  log.Clear();
  AddObserver(std::weak_ptr<UltrasonicAlgorithmObserver>());
  EXPECT_TRUE(log.Contains("addObserver, observer=[0x0]"));
}

// A plain TEST without the fixture, so this test registers no module. Adding must leave a log
// line, and both calls must return without throwing.
TEST(UltrasonicObservers, WithoutModuleNothingIsConnectedAndTheFailureIsLogged) {
  auto observer = std::make_shared<Recorder>();
  LogCapture log;
  UltrasonicAlgorithmApi::AddObserver(observer);
  EXPECT_GE(log.Count({"[marl.ultrasonic_algorithm]", "UltrasonicAlgorithmApi::AddObserver"}), 1);
  UltrasonicAlgorithmApi::RemoveObserver(observer);
}

TEST(UltrasonicRecordsJson, WrittenWholeAndReadAppendingOnlyFromArrays) {
  UltrasonicConfig config;
  config.frequencyNumber = 1;
  // 19000.5 can be held exactly by a float, so it is written back without stray digits.
  config.frequency = {19000.5f};
  config.sampleRate = 48000;
  config.dualFreq = {DualFreInfo{18000, 20000}};
  // nlohmann::json sorts object keys by name by default, which is why the text is in alphabetical
  // and not in declaration order.
  EXPECT_EQ(nlohmann::json(config).dump(),
            R"({"amplitude":0.0,"dataRate":0,"dualFreq":[{"frequencyHigh":20000.0,"frequencyLow":18000.0}],)"
            R"("dualFreqNumber":0,"frameSize":0,"frequency":[19000.5],"frequencyNumber":1,"sampleRate":48000})");

  LogCapture log;
  // Keys that are absent leave the fields at their defaults, without an error.
  UltrasonicConfig partial = nlohmann::json::parse(R"({"frequencyNumber":2,"frequency":[18500,19500]})");
  EXPECT_EQ(partial.frequencyNumber, 2);
  EXPECT_EQ(partial.frequency, (std::vector<float>{18500, 19500}));
  EXPECT_TRUE(partial.dualFreq.empty());
  EXPECT_EQ(partial.sampleRate, 0);

  UltrasonicConfig kept;
  kept.frequency = {1};
  kept.dualFreq = {DualFreInfo{1, 2}};
  // Three cases in one text: a number where a list belongs is passed over, a real array is
  // appended to the one pair already there (1 + 1 = 2), and a text where a number belongs is
  // logged.
  nlohmann::json::parse(R"({"frequency":5,"dualFreq":[{"frequencyLow":18000}],"dataRate":"fast"})").get_to(kept);
  EXPECT_EQ(kept.frequency, std::vector<float>{1});
  ASSERT_EQ(kept.dualFreq.size(), 2u);
  EXPECT_EQ(kept.dualFreq[1].frequencyLow, 18000);
  EXPECT_EQ(kept.dualFreq[1].frequencyHigh, 0);
  EXPECT_EQ(log.Count({"GetJsonValue raise exception: what:[", "key:[dataRate]"}), 1) << log.All();
  // The same count without the key: dataRate's message is the only one, so neither the skipped
  // frequency nor the absent frequencyHigh logs anything.
  EXPECT_EQ(log.Count("GetJsonValue raise exception: what:["), 1) << log.All();
}

}  // namespace
}  // namespace marl::ultrasonic_algorithm::test
