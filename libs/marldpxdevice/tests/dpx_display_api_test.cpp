// The pod display client API over a scripted module: answers, the missing
// module, and the 5 s bound of the waiting functions on the fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <typeindex>

#include "beamora/testing/framework.h"
#include "beamora/testing/module_fakes/fake_dpx_display.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/dpx_display/dpx_display_api.h"

namespace {

using namespace std::chrono_literals;
using marl::base::module::ModuleManager;
namespace display = marl::dpx_display;

// Nothing is registered until a test calls File(), so a test that skips it meets a manager without
// the module. The manager is a process-wide singleton, so the destructor clears it; otherwise the
// fake would still be found by the next test.
class DpxDisplayApiTest : public ::testing::Test {
 protected:
  ~DpxDisplayApiTest() override { ModuleManager::GetInstance()->Clear(); }
  void File() { ModuleManager::GetInstance()->Add(std::type_index(typeid(display::DpxDisplay)), fake); }
  beamora::testing::Framework framework;
  std::shared_ptr<beamora::testing::FakeDpxDisplay> fake = std::make_shared<beamora::testing::FakeDpxDisplay>();
};

// File() is left out here. The error then comes with a default value: false for the task call, an
// invalid rectangle for the query.
TEST_F(DpxDisplayApiTest, WithoutTheModule) {
  const auto start = display::StartTask();
  EXPECT_EQ(start.code, 902001);
  EXPECT_EQ(start.message, "module not init");
  EXPECT_FALSE(start.value);
  const auto rect = display::GetDpxDisplayScreenRect();
  EXPECT_EQ(rect.code, 902001);
  EXPECT_FALSE(rect.value.bValid);
}

TEST_F(DpxDisplayApiTest, AnswersFromTheModule) {
  File();
  fake->Answer(true);
  EXPECT_EQ(display::StartTask().code, 900200);
  EXPECT_TRUE(display::StopTask().value);
  display::ScreenRectResult result;
  result.bValid = true;
  result.stRect = {10, 20, 650, 380};
  fake->Answer(result);
  const auto answer = display::GetDpxDisplayScreenRect();
  EXPECT_EQ(answer.code, 900200);
  EXPECT_EQ(answer.message, "");
  EXPECT_TRUE(answer.value.bValid);
  EXPECT_EQ(answer.value.stRect.right, 650);
  const auto calls = fake->Calls();
  // The calls so far are StartTask, StopTask and GetDpxDisplayScreenRect, so index 2 is the
  // rectangle query.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "StartTask");
  EXPECT_EQ(calls[2].name, "GetDpxDisplayScreenRect");

  fake->Answer(true);
  // The counter is atomic because the callback may run on another thread than the one polling it
  // in WaitUntil.
  std::atomic<int> answered{0};
  display::DpxDisplayApi::StopTask([&](int code, const std::string&, bool value) {
    if (code == 900200 && value) answered.fetch_add(1);
  });
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return answered.load() == 1; }));
}

TEST_F(DpxDisplayApiTest, WaitingFunctionsGiveUpAfterFiveSeconds) {
  marl::base::threading::FakeClock clock;
  File();
  display::ScreenRectResult late;
  late.bValid = true;
  late.stRect = {1, 2, 3, 4};
  auto gaveUp = std::make_shared<std::atomic<bool>>(false);
  // The answer is due 1 ms past the 5 s bound. The lambda holds its own share of the flag, which
  // therefore lives as long as the fake keeps the lambda.
  fake->AnswerLate(clock, 5001ms, late, [gaveUp] { return gaveUp->load(); });
  const auto answer = display::GetDpxDisplayScreenRect();
  // Set only after the waiting call has returned, so the flag is false for the whole wait.
  gaveUp->store(true);
  EXPECT_EQ(answer.code, 902007);
  EXPECT_EQ(answer.message, "Sync call timeout");
  EXPECT_FALSE(answer.value.bValid);
  // The late rectangle has right = 3, so 0 shows that nothing of it reached the caller.
  EXPECT_EQ(answer.value.stRect.right, 0);
  EXPECT_TRUE(fake->WaitFinished(1));
}

}  // namespace
