// The feedback module's two variants as the loaded libmarldevman.so
// registers them: the full module and the paired applications' one, for
// app types that never overlap.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <typeindex>

#include "beamora/testing/module_fakes/library_module.h"
#include "marl/feedback/feedback.h"

namespace marl::feedback::test {
namespace {

TEST(FeedbackLibrary, BothVariantsRegisteredForTheirAppTypes) {
  std::string error;
  const auto modules = beamora::testing::ComponentModulesOf(BEAMORA_MARLDEVMAN_LIBRARY, &error);
  ASSERT_TRUE(error.empty()) << error;
  std::set<std::set<std::string>> sets;
  for (const auto& entry : modules.modules) {
    if (entry.type == std::type_index(typeid(Feedback))) sets.insert(entry.appTypes);
  }
  EXPECT_EQ(sets, (std::set<std::set<std::string>>{
                      {"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen", "osd", "hardware", "assist", ""},
                      {"zmk", "zmrSlave", "castScreenSlave"}}));
}

}  // namespace
}  // namespace marl::feedback::test
