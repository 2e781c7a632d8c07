#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "beamora/testing/log_capture.h"
#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"

using namespace marl::base;

TEST(LogManager, OneLoggerPerTagAndLevelsFilter) {
  beamora::testing::LogCapture captured;
  auto a = log::LogManager::GetCommonLogger("marl.test.a");
  EXPECT_EQ(a, log::LogManager::GetCommonLogger("marl.test.a"));
  EXPECT_NE(a, log::LogManager::GetCommonLogger("marl.test.b"));
  EXPECT_EQ(a->Tag(), "marl.test.a");

  a->Info("value:{} text:{}", 7, "x");
  a->Warn("finished {text} kept");
  a->SetLevel(log::Level::kWarn);
  a->Info("hidden {}", 1);
  a->Error("shown {}", 2);
  a->SetLevel(log::Level::kInfo);

  const std::string all = captured.All();
  EXPECT_NE(all.find("[info] [marl.test.a] value:7 text:x"), std::string::npos) << all;
  EXPECT_NE(all.find("[warning] [marl.test.a] finished {text} kept"), std::string::npos) << all;
  EXPECT_EQ(all.find("hidden"), std::string::npos) << all;
  EXPECT_NE(all.find("[error] [marl.test.a] shown 2"), std::string::npos) << all;
}

TEST(LogManager, WritesRotatingFileInFolder) {
  auto dir = std::filesystem::temp_directory_path() / ("marl_log_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(log::LogManager::SetLogDirectory(dir.string()));
  log::LogManager::GetCommonLogger("marl.test.file")->Critical("to the file {}", 42);
  log::LogManager::Flush();
  std::ifstream in(dir / "marl.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[critical] [marl.test.file] to the file 42"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(HandleExceptionInfo, MapsEveryKindOfException) {
  struct Case {
    std::exception_ptr error;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {std::make_exception_ptr(exception::MarlException("module not init", 902001)), 902001, "module not init"},
      {std::make_exception_ptr(exception::MarlDataException("with data", 7, "d")), 7, "with data"},
      {std::make_exception_ptr(std::runtime_error("boom")), result::kUnfinishedTask, "boom"},
      {std::make_exception_ptr(42), result::kUnfinishedTask, "unknown exception"},
      {nullptr, result::kUnfinishedTask, "unknown exception"},
  };
  beamora::testing::LogCapture captured;
  for (const auto& c : cases) {
    auto e = exception::detail::HandleExceptionInfo(c.error, "context text", "marl.test.exc");
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_EQ(std::string(e.what()), c.message);
  }
  EXPECT_NE(captured.All().find("[marl.test.exc] context text code:902001"), std::string::npos);
}

TEST(ResultCode, TextsOfNamedCodes) {
  EXPECT_STREQ(result::Text(result::kSyncCallTimeout), "Sync call timeout");
  EXPECT_STREQ(result::Text(result::kUnfinishedTask), "unfinished task handle!");
  EXPECT_STREQ(result::Text(1), "");
}
