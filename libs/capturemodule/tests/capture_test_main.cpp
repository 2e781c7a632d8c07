// Ends the threads the module keeps for the whole process once every test has
// run, so that leak and thread sanitizers see a quiet exit.
#include <gtest/gtest.h>

#include "capture_test_support.h"

namespace {

class CaptureModuleEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { zrtc::zxcapture::testing::ShutdownModuleThreads(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CaptureModuleEnvironment);

}  // namespace
