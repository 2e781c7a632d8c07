/*
 * Covers how the program sets up and writes its logs: the archive limit read from a settings file,
 * the size limits applied when writing starts, the mapping of numeric levels to framework levels,
 * and the levels chosen from the application version. Much of this is process-wide state, so the
 * tests finish by putting back the shared size limits and the version and by setting the apps
 * logger to info.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <optional>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/ui_log.h"
#include "marl/base/log/log_functions.h"
#include "uibusiness/common/trace_dirs.h"
#include "uibusiness/log/log_wrapper_impl.h"

namespace {

using namespace ui_module::log_implement;

// There are three outcomes. A missing file, or no such key under [App], gives 12; a number from 1
// to 1024 is taken as it is; a key that is present but empty, not a number or out of range gives
// 8.
TEST(LogWriter, ArchiveLimitFromTheSettingsFile) {
  struct Case {
    std::optional<const char*> content;  // no file when absent
    int limit;
  };
  const Case cases[] = {
      {std::nullopt, 12},
      {"[App]\nother=3\n", 12},
      {"[Other]\nlog.tar.maxsize=5\n", 12},
      {"[App]\nlog.tar.maxsize=1\n", 1},
      {"[App]\nlog.tar.maxsize=1024\n", 1024},
      {"[App]\nlog.tar.maxsize=0\n", 8},
      {"[App]\nlog.tar.maxsize=1025\n", 8},
      {"[App]\nlog.tar.maxsize=-3\n", 8},
      {"[App]\nlog.tar.maxsize=\n", 8},
      {"[App]\nlog.tar.maxsize=abc\n", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.value_or("(no file)"));
    QTemporaryDir tmp;
    const QString path = tmp.filePath("qt.conf");
    if (c.content) {
      // The file object ends with this block, which closes it and writes the text out before the
      // limit is read.
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(*c.content);
    }
    EXPECT_EQ(ReadLogArchiveLimit(path), c.limit);
  }
}

TEST(QtConfResources, StartWriteLogSizesTheSharedFile) {
  QDir up(QCoreApplication::applicationDirPath());
  up.cdUp();
  // Noted before the directory is created, so the cleanup removes it only if this test made it.
  const bool existed = QFileInfo::exists(up.absoluteFilePath("Resources"));
  ASSERT_TRUE(up.mkpath("Resources"));
  const QString path = uibusiness::common::GetQtConfPath();
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[App]\nlog.tar.maxsize=3\n");
  }
  const auto before = marl::log::GetLogLimits("");
  StartWriteLog();
  // The setting controls the number of files, not their size: 3 means three files of 2048 KiB, 6
  // MiB in all.
  EXPECT_EQ(marl::log::GetLogLimits("").fileKiB, 2048);
  EXPECT_EQ(marl::log::GetLogLimits("").files, 3);
  QFile::remove(path);
  // A second start reads the settings again, so with the file gone the limit moves from 3 to the
  // default 12.
  StartWriteLog();
  EXPECT_EQ(marl::log::GetLogLimits("").files, 12);
  StopWriteLog();
  EXPECT_EQ(marl::log::GetLogLimits("").files, 12);
  marl::log::SetLogSize(before.fileKiB, before.files);
  if (!existed) QDir(up.absoluteFilePath("Resources")).removeRecursively();
}

TEST(LogWriter, LevelsMapToFrameworkFunctionsWithSourceTagText) {
  beamora::testing::LogCapture captured;
  // The debug and trace cases would be filtered out at a higher threshold and never reach the
  // capture.
  marl::log::SetLevel(marl::log::kAppsLogger, marl::log::Level::kTrace);
  LogWrapperImpl impl;
  struct Case {
    int level;
    const char* framework;
  };
  // Values outside the five single levels end as errors: 6, which is 2 and 4 together, and the
  // unknown 64.
  const Case cases[] = {{1, "error"}, {2, "error"},  {4, "warning"}, {8, "info"},
                        {16, "debug"}, {32, "trace"}, {6, "error"},   {64, "error"}};
  for (const Case& c : cases) {
    const std::string text = "line of level " + std::to_string(c.level);
    impl.WriteLog(c.level, "PublicEnv", "env.cpp:12", text.c_str());
    // The source position goes last. The space before it also keeps "level 1" from matching the
    // line for level 16.
    EXPECT_EQ(captured.Count({std::string("[") + c.framework + "] [apps] [PublicEnv] " + text + " env.cpp:12"}), 1)
        << captured.All();
  }
  // The UI log manager reaches the same writer.
  marlui::log::LogWrapperManager::registerLogWrapperImpl(&impl);
  MARLUI_LOG_INFO("Manager", "through {}", "the manager");
  // The writer is a local object, so the manager must let go of it before the test returns.
  marlui::log::LogWrapperManager::registerLogWrapperImpl(nullptr);
  EXPECT_EQ(captured.Count({"[info] [apps] [Manager] through the manager", "log_writer_test.cpp"}), 1)
      << captured.All();
  // Null pointers are empty texts.
  impl.WriteLog(4, nullptr, nullptr, nullptr);
  impl.WriteLog(4, "NullText", "x.cpp:1", nullptr);
  EXPECT_EQ(captured.Count({"[warning] [apps] [] "}), 1) << captured.All();
  // The two spaces are the separators on either side of the empty text.
  EXPECT_EQ(captured.Count({"[warning] [apps] [NullText]  x.cpp:1"}), 1) << captured.All();
  marl::log::SetLevel(marl::log::kAppsLogger, marl::log::Level::kInfo);
}

TEST(LogWriter, LevelsFollowTheBuildKind) {
  struct Case {
    const char* version;
    int level;
  };
  // Level 1 lets debug lines through and level 2 starts at info, so a version ending in -qa logs
  // more.
  const Case cases[] = {{"3.2.1-qa", 1}, {"3.2.1", 2}};
  const QString old = QCoreApplication::applicationVersion();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    QCoreApplication::setApplicationVersion(c.version);
    beamora::testing::UiLogCapture ui;
    InitLogs();
    const std::string value = std::to_string(c.level);
    EXPECT_EQ(ui.CountExact(marlui::log::kInfo, "Log", "Set log level[" + value + "]"), 1);
    EXPECT_EQ(ui.CountExact(marlui::log::kInfo, "Log", "Set timer log level[" + value + "]"), 1);
    for (const char* name : {"apps", "timer_record"}) {
      auto logger = marl::base::log::LogManager::GetCommonLogger(name);
      EXPECT_EQ(logger->ShouldLog(marl::log::Level::kDebug), c.level == 1) << name;
      EXPECT_TRUE(logger->ShouldLog(marl::log::Level::kInfo)) << name;
    }
    const auto timer = marl::log::GetLogLimits("timer_record");
    EXPECT_TRUE(timer.ownFile);
    EXPECT_EQ(timer.fileKiB, 2048);
    EXPECT_EQ(timer.files, 2);
    // Drops the lines from InitLogs, so the count below shows that InitLogLevel alone does not set
    // the timer level.
    ui.Clear();
    InitLogLevel();
    EXPECT_EQ(ui.Count("Set timer log level"), 0);
  }
  QCoreApplication::setApplicationVersion(old);
  marl::log::SetLevel("apps", marl::log::Level::kInfo);
}

}  // namespace
