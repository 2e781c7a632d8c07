// The staged program in each offered language: the language the settings
// stored is restored at the next start from the staged table, every entry
// of it loaded, with a screenshot of the screen in each language.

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
  for (const std::string code : {"zh_CN", "en", "fr", "fr_CA"}) {
    SCOPED_TRACE(code);
    // The table as the tree holds it; the program reads the staged copy.
    std::ifstream in(fs::path(BEAMORA_SOURCE_DIR) / "app" / "beamora" / "data" / "lang" / (code + ".json"));
    ASSERT_TRUE(in);
    const nlohmann::json table = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(table.is_object());
    ASSERT_GT(table.size(), 200u);
    std::ofstream(app->AppData() / "lang") << code;

    const pid_t pid = app->Start({});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(app->WaitLog("language set to " + code + " (" + std::to_string(table.size()) + " entries)"))
        << app->Log();
    EXPECT_TRUE(app->WaitWindowPlaced(pid)) << app->Log();
    EXPECT_TRUE(app->SaveScreen(fs::path(BEAMORA_SCREENSHOT_DIR) / ("StagedLanguage." + code + ".png")));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(app->WaitExit(pid, 20s), 0) << app->Log();
  }
}

}  // namespace
