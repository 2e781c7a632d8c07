// What the client APIs of the cast-transfer and RPC client modules promise
// alike, run for each against its scripted module filed with the module
// manager.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "marl/base/threading/thread_pool_executor.h"

#include "beamora/testing/wait.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/common/tests/client_api_libraries.h"
#include "marl/entry2/entry2.h"

namespace marl::client_api::test {
namespace {

using namespace std::chrono_literals;
using base::threading::Fiber;

constexpr int kFailureCode = 4242;

using Libraries = ::testing::Types<CastTransferLibrary, RpcClientLibrary>;

class LibraryNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, CastTransferLibrary> ? "CastTransfer" : "RpcClient";
  }
};

TYPED_TEST_SUITE(ClientApiTest, Libraries, LibraryNames);

TYPED_TEST(ClientApiTest, AnOrdinaryExceptionAnswersTheFrameworkCode) {
  this->m_fake->SetScript([](const auto&) -> std::any { throw std::runtime_error("plain failure"); });
  const auto probe = TypeParam::Plain();
  SCOPED_TRACE(probe.name);
  const Outcome outcome = probe.run();
  EXPECT_EQ(outcome.code, base::result::kUnfinishedTask);
  EXPECT_EQ(outcome.message, "plain failure");
  EXPECT_TRUE(outcome.isDefault);
}

TYPED_TEST(ClientApiTest, EmptyCallbackStillRunsTheOperation) {
  std::vector<std::string> names;
  this->m_fake->Answer(true);
  for (const auto& call : TypeParam::Answered()) {
    call.call();
    names.push_back(call.name);
  }
  this->m_fake->Throw(kFailureCode, "boom");
  for (const auto& call : TypeParam::Failed()) {
    call.call();
    names.push_back(call.name);
  }
  ASSERT_TRUE(this->m_fake->WaitFinished(names.size()));
  auto calls = this->m_fake->Calls();
  ASSERT_EQ(calls.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(calls[i].name, names[i]);
}

TYPED_TEST(ClientApiTest, ConcurrentCallsEachGetTheirOwnAnswer) {
  this->m_fake->SetScript([](const auto& call) -> std::any {
    return "echo-" + std::get<0>(std::any_cast<std::tuple<std::string>>(call.arguments));
  });
  std::vector<std::future<Response<std::string>>> answers;
  for (int i = 0; i < 8; ++i) {
    answers.push_back(std::async(std::launch::async, [i] { return TypeParam::Text(std::to_string(i)); }));
  }
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(answers[i].wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answers[i].get().value, "echo-" + std::to_string(i));
  }
}

TYPED_TEST(ClientApiTest, SyncCallOnAFrameworkExecutorAnswersAtOnce) {
  this->m_fake->Answer(true);
  for (const auto& executor : {Fiber::GetLogicExecutor(), Fiber::GetCallbackExecutor(), Fiber::GetWorkerExecutor()}) {
    LogCapture log;
    for (const auto& probe : TypeParam::Refused()) {
      SCOPED_TRACE(probe.name);
      const Outcome outcome = Fiber::Sync([&] { return probe.run(); }, executor, "test.sync");
      EXPECT_EQ(outcome.code, base::result::kBadRequest);
      EXPECT_EQ(outcome.message, "Sync call on framework executor thread");
      EXPECT_TRUE(outcome.isDefault);
      EXPECT_EQ(log.Count({TypeParam::kLogTag, probe.name + " refused: called on a framework executor thread"}), 1);
    }
  }
  EXPECT_TRUE(this->m_fake->Calls().empty());
}

template <typename Library>
class ClientApiNoModule : public ::testing::Test {};
TYPED_TEST_SUITE(ClientApiNoModule, Libraries, LibraryNames);

TYPED_TEST(ClientApiNoModule, AnswersModuleNotInitWithTheDefault) {
  for (const auto& probe : TypeParam::WithoutModule()) {
    SCOPED_TRACE(probe.name);
    const Outcome outcome = probe.run();
    EXPECT_EQ(outcome.code, base::result::kModuleNotInit);
    EXPECT_EQ(outcome.message, "module not init");
    EXPECT_TRUE(outcome.isDefault);
  }
}

// A task dropped by a stopping executor, and the answer of one that ran,
// still answer the callers that wait without limit.
template <typename Library>
class ClientApiStopping : public ::testing::Test {};
TYPED_TEST_SUITE(ClientApiStopping, Libraries, LibraryNames);

TYPED_TEST(ClientApiStopping, DroppedTaskAndDroppedAnswerEndTheUnlimitedWait) {
  auto fake = std::make_shared<typename TypeParam::Module>();
  RegisteredModule<typename TypeParam::Interface> registered(fake);
  // The first task holds the logic thread in a plain wait (no other job
  // starts meanwhile) until the executors are being stopped.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  fake->SetScript([released](const auto&) -> std::any {
    released.wait_for(5s);
    return TypeParam::RunningAnswer();
  });
  const Probe first = TypeParam::Running();
  const Probe second = TypeParam::Queued();
  auto running = std::async(std::launch::async, [&] { return first.run(); });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return !fake->Calls().empty(); }, 3s));
  auto pool = std::dynamic_pointer_cast<marl::base::threading::ThreadPoolExecutor>(Fiber::GetLogicExecutor());
  ASSERT_NE(pool, nullptr);
  const size_t queuedBefore = pool->QueuedJobs();
  auto queued = std::async(std::launch::async, [&] { return second.run(); });
  // The second task is queued behind the first.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return pool->QueuedJobs() > queuedBefore; }, 3s));
  // Released once the executors are being stopped.
  std::thread releaser([release, logic = Fiber::GetLogicExecutor()] {
    beamora::testing::WaitUntil([&] { return logic->Stopped(); }, 5s);
    release->set_value();
  });

  entry2::Entry2::Destroy();
  releaser.join();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(queued.wait_for(5s), std::future_status::ready);
  const Outcome ended = running.get();
  const Outcome dropped = queued.get();
  EXPECT_EQ(ended.code, base::result::kUnfinishedTask);  // its answer was dropped
  EXPECT_TRUE(ended.isDefault);
  EXPECT_EQ(dropped.code, base::result::kUnfinishedTask);
  EXPECT_EQ(dropped.message, "unfinished task handle!");
  EXPECT_TRUE(dropped.isDefault);
  EXPECT_EQ(fake->Calls().size(), 1u);

  RecreateFramework();  // for the tests that follow in this process
}

}  // namespace
}  // namespace marl::client_api::test
