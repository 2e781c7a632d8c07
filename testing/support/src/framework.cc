/*
 * Ties the framework to an object's lifetime or to the test run: Framework creates it and takes it
 * down again, while the listener creates it anew before a test that finds one of the three
 * executors stopped.
 */
#include "beamora/testing/framework.h"

#include <gtest/gtest.h>

#include <atomic>

#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"

namespace beamora::testing {

Framework::Framework() { marl::entry2::Entry2::Create(); }

Framework::~Framework() {
  marl::entry2::Entry2::Stop();
  marl::entry2::Entry2::Destroy();
}

namespace {

class FreshFramework final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    using marl::base::threading::Fiber;
    if (Fiber::GetLogicExecutor()->Stopped() || Fiber::GetCallbackExecutor()->Stopped() ||
        Fiber::GetWorkerExecutor()->Stopped()) {
      marl::entry2::Entry2::Create();
    }
  }
};

}  // namespace

void FreshFrameworkBeforeEachTest() {
  static std::atomic<bool> added{false};
  // Only the first call appends a listener, which gtest then owns.
  if (added.exchange(true)) return;
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFramework);
}

}  // namespace beamora::testing
