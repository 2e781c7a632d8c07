/*
 * Drives the logging layer from outside: lines go in through tagged loggers or the free log
 * functions, and are then looked for in captured output or in files of a temporary folder. The log
 * manager is reached through static calls and shared by the whole program, so tests use tags of
 * their own and put back shared levels and sizes they changed. Flush has to come before a log file
 * is read. Exception mapping and the texts of result codes are checked here too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/small_filesystem.h"
#include "beamora/testing/temp_dir.h"
#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/log/log_functions.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"

using namespace marl::base;

TEST(LogManager, OneLoggerPerTagAndLevelsFilter) {
  beamora::testing::LogCapture captured;
  auto a = log::LogManager::GetCommonLogger("marl.test.a");
  // Asking twice for one tag must give the same logger, since a level set through one holder has
  // to reach the others.
  EXPECT_EQ(a, log::LogManager::GetCommonLogger("marl.test.a"));
  EXPECT_NE(a, log::LogManager::GetCommonLogger("marl.test.b"));
  EXPECT_EQ(a->Tag(), "marl.test.a");

  a->Info("value:{} text:{}", 7, "x");
  // With no arguments the text is not treated as a format, so the braces around a name must come
  // out unchanged.
  a->Warn("finished {text} kept");
  // The level is a lower bound: at kWarn the info line below is dropped while the error line
  // passes. It is set back to kInfo before the output is examined.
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
  // The process id in the folder name keeps test programs running side by side out of each other's
  // files.
  auto dir = std::filesystem::temp_directory_path() / ("marl_log_" + std::to_string(::getpid()));
  // Leftovers go first, otherwise a line from an earlier run with the same process id could
  // satisfy the search.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(log::LogManager::SetLogDirectory(dir.string()));
  log::LogManager::GetCommonLogger("marl.test.file")->Critical("to the file {}", 42);
  // An info or critical line may still sit in a buffer; without this the file could be read before
  // the line is in it.
  log::LogManager::Flush();
  std::ifstream in(dir / "marl.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[critical] [marl.test.file] to the file 42"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// A log folder on a full file system: lines and flushes that cannot be
// written are dropped and counted, the writer and the flush go on, and the
// file takes lines again once there is room.
TEST(LogManager, AFullFileSystemDropsLinesAndGoesOn) {
  beamora::testing::SmallFilesystem fs(256);
  BEAMORA_IN_SMALL_FILESYSTEM(fs);
  const auto dir = fs.Folder() / "log";
  ASSERT_TRUE(log::LogManager::SetLogDirectory(dir.string()));
  auto logger = log::LogManager::GetCommonLogger("marl.test.full");
  // Keeps the 500 long lines below off the console; the file is what matters here.
  log::LogManager::SetEnableConsole("marl.test.full", false);
  // Written and flushed while there is room, so the end of the test can show that the full disk
  // did not cost the lines already stored.
  logger->Info("before the disk filled");
  log::LogManager::Flush();
  ASSERT_TRUE(fs.Fill());
  // The counter covers the whole program, so the test compares with its value at this moment and
  // not with zero.
  const uint64_t before = log::LogManager::DroppedWrites();
  // 500 lines of 200 characters make at least 100,000 bytes.
  const std::string line(200, 'x');
  for (int i = 0; i < 500; ++i) {
    // Warnings flush at once, the others at the periodic flush.
    if (i % 50 == 0) {
      // Taken for i = 0, 50, ... 450, so ten immediate flushes meet the full disk in between the
      // buffered lines.
      logger->Warn("line {} {}", i, line);
    } else {
      logger->Info("line {} {}", i, line);
    }
  }
  EXPECT_NO_THROW(log::LogManager::Flush());
  EXPECT_GT(log::LogManager::DroppedWrites(), before);

  // Room must return before the next line is logged, because a line dropped while the disk is full
  // is not expected to come back later.
  fs.Free();
  logger->Info("after room came back");
  EXPECT_NO_THROW(log::LogManager::Flush());
  const std::string text = beamora::testing::ReadFile(dir / "marl.log");
  EXPECT_NE(text.find("before the disk filled"), std::string::npos);
  EXPECT_NE(text.find("after room came back"), std::string::npos) << text.size() << " bytes in the file";
}

TEST(HandleExceptionInfo, MapsEveryKindOfException) {
  struct Case {
    std::exception_ptr error;
    int code;
    std::string message;
  };
  // The two exception types of the framework keep their own code and text. A standard exception
  // keeps its text but gets kUnfinishedTask, and a thrown int or a null pointer has no text to
  // take, so both give "unknown exception".
  const Case cases[] = {
      {std::make_exception_ptr(exception::MarlException("module not init", 902001)), 902001, "module not init"},
      {std::make_exception_ptr(exception::MarlDataException("with data", 7, "d")), 7, "with data"},
      {std::make_exception_ptr(std::runtime_error("boom")), result::kUnfinishedTask, "boom"},
      {std::make_exception_ptr(42), result::kUnfinishedTask, "unknown exception"},
      {nullptr, result::kUnfinishedTask, "unknown exception"},
  };
  beamora::testing::LogCapture captured;
  for (const auto& c : cases) {
    // The handler returns the mapped exception instead of throwing it, which lets one loop check
    // all the cases.
    auto e = exception::detail::HandleExceptionInfo(c.error, "context text", "marl.test.exc");
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_EQ(std::string(e.what()), c.message);
  }
  EXPECT_NE(captured.All().find("[marl.test.exc] context text code:902001"), std::string::npos);
}

TEST(ResultCode, TextsOfNamedCodes) {
  EXPECT_STREQ(result::Text(result::kSyncCallTimeout), "Sync call timeout");
  EXPECT_STREQ(result::Text(result::kUnfinishedTask), "unfinished task handle!");
  // A code without a name gives an empty string and not a null pointer; EXPECT_STREQ tells the two
  // apart.
  EXPECT_STREQ(result::Text(1), "");
}

TEST(LogFunctions, AppsLinesCarryTagTextAndSourceAtTheirLevel) {
  beamora::testing::LogCapture captured;
  // Opens the level fully, as debug and trace lines would otherwise be filtered out before
  // reaching the capture.
  marl::log::SetLevel(marl::log::kAppsLogger, marl::log::Level::kTrace);
  // The message is plain text, not a format: its braces must survive, and the source is appended
  // after it.
  marl::log::Err("a.cpp:1", "PublicEnv", "e {} kept");
  marl::log::Warn("a.cpp:2", "Log", "w");
  // An empty source is allowed; the line then carries just the tag and the text.
  marl::log::Info("", "Log", "i");
  marl::log::Debug("a.cpp:4", "Log", "d");
  marl::log::Trace("a.cpp:5", "Log", "t");
  // Restores the info level for later tests and also proves the filter: debug is 1 and info is 2,
  // so the next line must vanish.
  marl::log::SetLevel(marl::log::kAppsLogger, marl::log::Level::kInfo);
  marl::log::Debug("a.cpp:6", "Log", "hidden");
  const std::string all = captured.All();
  EXPECT_TRUE(captured.Contains("[error] [apps] [PublicEnv] e {} kept a.cpp:1")) << all;
  EXPECT_TRUE(captured.Contains("[warning] [apps] [Log] w a.cpp:2")) << all;
  EXPECT_TRUE(captured.Contains("[info] [apps] [Log] i")) << all;
  EXPECT_TRUE(captured.Contains("[debug] [apps] [Log] d a.cpp:4")) << all;
  EXPECT_TRUE(captured.Contains("[trace] [apps] [Log] t a.cpp:5")) << all;
  EXPECT_FALSE(captured.Contains("hidden")) << all;
  // The numbers themselves are pinned, so reordering the enum breaks this test even if the names
  // still compile.
  EXPECT_EQ(static_cast<int>(marl::log::Level::kDebug), 1);
  EXPECT_EQ(static_cast<int>(marl::log::Level::kInfo), 2);
}

TEST(LogFunctions, NamedLogOwnsItsRotatingFileAndSizesAreKept) {
  auto dir = std::filesystem::temp_directory_path() / ("marl_named_log_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // The empty name stands for the shared limits. They are kept here and given back at the end,
  // because other tests write to the same shared log.
  const auto shared = marl::log::GetLogLimits("");
  EXPECT_FALSE(shared.ownFile);

  // The named limits are set before the shared ones on purpose: the later SetLogSize must leave
  // this log at 2 files while the shared count becomes 12.
  marl::log::SetLogger("marl.test.named", 2048, 2);
  marl::log::SetLogSize(2048, 12);
  EXPECT_EQ(marl::log::GetLogLimits("marl.test.named").fileKiB, 2048);
  EXPECT_EQ(marl::log::GetLogLimits("marl.test.named").files, 2);
  EXPECT_TRUE(marl::log::GetLogLimits("marl.test.named").ownFile);
  EXPECT_EQ(marl::log::GetLogLimits("").files, 12);
  // A name that was never given limits falls back to the shared ones, hence 12 files and no file
  // of its own.
  EXPECT_EQ(marl::log::GetLogLimits("marl.test.other").files, 12);
  EXPECT_FALSE(marl::log::GetLogLimits("marl.test.other").ownFile);

  beamora::testing::LogCapture captured;
  ASSERT_TRUE(log::LogManager::SetLogDirectory(dir.string()));
  log::LogManager::GetCommonLogger("marl.test.named")->Warn("own line {}", 1);
  log::LogManager::GetCommonLogger("marl.test.plain")->Warn("shared line {}", 2);
  log::LogManager::Flush();
  // A file that cannot be opened yields an empty string, so a missing log shows up as a failed
  // search below.
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string own = read(dir / "marl.test.named.log");
  const std::string common = read(dir / "marl.log");
  EXPECT_NE(own.find("own line 1"), std::string::npos) << own;
  // Both directions are checked: the named logger's line must be absent from the shared file as
  // well as present in its own.
  EXPECT_EQ(own.find("shared line"), std::string::npos) << own;
  EXPECT_NE(common.find("shared line 2"), std::string::npos) << common;
  EXPECT_EQ(common.find("own line"), std::string::npos) << common;
  EXPECT_TRUE(captured.Contains("own line 1"));  // extra sinks still see it
  marl::log::SetLogSize(shared.fileKiB, shared.files);
  std::filesystem::remove_all(dir);
}
