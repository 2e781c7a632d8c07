// The staged program in each offered language: the language the settings
// stored is restored at the next start from the staged table, every entry
// of it loaded, with a screenshot of the screen in each language; a first
// start, with no language stored, reads the English table.

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "beamora/testing/fixture.h"
#include "staged_app.h"

namespace fs = std::filesystem;
using beamora::testing::StagedApp;
using namespace std::chrono_literals;

namespace {

TEST(StagedLanguage, EachOfferedLanguageStartsWithAllOfItsStagedTable) {
  std::string error;
  auto app = StagedApp::Create(&error);
  if (!app) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb: " + error);
  app->AcceptAgreements();
  fs::create_directories(app->AppData());
  fs::create_directories(BEAMORA_SCREENSHOT_DIR);
  struct Start {
    const char* stored;  // empty: no file
    std::string code;
  };
  for (const Start& start : {Start{"", "en"}, Start{"zh_CN", "zh_CN"}, Start{"en", "en"}, Start{"fr", "fr"},
                             Start{"fr_CA", "fr_CA"}}) {
    const std::string& code = start.code;
    SCOPED_TRACE(std::string("stored '") + start.stored + "'");
    // The table as the tree holds it; the program reads the staged copy.
    std::ifstream in(fs::path(BEAMORA_SOURCE_DIR) / "app" / "beamora" / "data" / "lang" / (code + ".json"));
    ASSERT_TRUE(in);
    const nlohmann::json table = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(table.is_object());
    ASSERT_GT(table.size(), 200u);
    if (*start.stored) std::ofstream(app->AppData() / "lang") << start.stored;
    const std::string loaded = "language set to " + code + " (" + std::to_string(table.size()) + " entries)";
    const int before = app->LogCount(loaded);

    const pid_t pid = app->Start({});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(app->WaitLog(loaded, before + 1)) << app->Log();
    EXPECT_TRUE(app->WaitWindowPlaced(pid)) << app->Log();
    const std::string shot = std::string("StagedLanguage.") + (*start.stored ? start.stored : "first") + ".png";
    EXPECT_TRUE(app->SaveScreen(fs::path(BEAMORA_SCREENSHOT_DIR) / shot));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(app->WaitExit(pid, 20s), 0) << app->Log();
  }
}

}  // namespace
