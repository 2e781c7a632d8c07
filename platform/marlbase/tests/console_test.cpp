// Commands named by dotted paths, found by the console as words.
#include <gtest/gtest.h>

#include <sstream>

#include "marl/base/cli/console.h"

namespace marl::base::cli {
namespace {

// The command writes its captured text without a line end, so the outputs of several runs join in
// one stream.
std::shared_ptr<::cli::Command> Echo(const std::string& name, const std::string& text) {
  return std::make_shared<::cli::VariadicFunctionCommand<>>(
      name, [text](std::ostream& out) { out << text; }, "", std::vector<std::string>{});
}

TEST(ConsoleMenus, DottedNamesShareTheirMenusAndRefuseEmptyParts) {
  auto [menu, name] = PrepareMenuAndCmdName("consoletest.inner.first");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->Name(), "inner");
  EXPECT_EQ(name, "first");
  menu->Insert(Echo(name, "one"));
  auto [again, second] = PrepareMenuAndCmdName("consoletest.inner.second");
  // The second path has to reach the menu already made, or commands under one prefix would be
  // split between two menus.
  EXPECT_EQ(again, menu);
  again->Insert(Echo(second, "two"));

  std::ostringstream out;
  EXPECT_TRUE(ExecuteLine("consoletest inner second", out));
  // Two blanks between words count as one separator.
  EXPECT_TRUE(ExecuteLine("consoletest  inner first", out));
  EXPECT_EQ(out.str(), "twoone");
  EXPECT_FALSE(ExecuteLine("consoletest inner third", out));
  // The root menu outlives the calls: two paths with the same first part must leave a single entry
  // there.
  int outer = 0;
  for (const auto& command : GetRootMenu()->Commands()) outer += command->Name() == "consoletest";
  EXPECT_EQ(outer, 1);

  // A path needs a menu part and a command part, so a lone word is refused as well.
  for (const char* bad : {"", "single", ".lead", "trail.", "a..b"}) {
    const auto [none, empty] = PrepareMenuAndCmdName(bad);
    EXPECT_EQ(none, nullptr) << bad;
    EXPECT_TRUE(empty.empty()) << bad;
  }
}

}  // namespace
}  // namespace marl::base::cli
