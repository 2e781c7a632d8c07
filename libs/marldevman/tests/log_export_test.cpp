// The log-export module with the real log archiver; archives judged by 7-Zip.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "beamora/testing/archive_listing.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/temp_dir.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/log/log_manager.h"
#include "marl/log_export/log_export_impl.h"

namespace marl::log_export::test {
namespace {

namespace fs = std::filesystem;
using beamora::testing::Listed7z;
using Entries = std::set<std::string>;

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class LogExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::filesystem::SetAppWorkPath(Work().string());
    Write(Work() / "log" / "app.log", "log line\n");
  }
  void TearDown() override { base::filesystem::SetAppWorkPath(""); }
  fs::path Work() const { return m_dir.path / "work"; }
  // What is left below the work path besides the logs.
  std::size_t Leftovers() const {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Work())) {
      if (entry.is_regular_file() && entry.path().parent_path() != Work() / "log") ++count;
    }
    return count;
  }
  int CodeOf(const std::string& destination) {
    try {
      m_module.ExportLog2(destination);
    } catch (const base::exception::MarlException& e) {
      return e.Code();
    }
    return 0;
  }

  beamora::testing::Framework m_framework;
  beamora::testing::TempDir m_dir{"log_export"};
  LogExportImpl m_module;
};

TEST_F(LogExportTest, ListenersFilesAreInThisExportOnly) {
  int calls = 0;
  auto connection = m_module.GetSignals().onLogExport.Connect([&](const std::string& folder) {
    if (++calls == 1) Write(fs::path(folder) / "crash" / "first.dmp", "dump");
    Write(fs::path(folder) / "system.log", "system");
  });
  const fs::path out = m_dir.path / "out" / "new";
  const std::string first = m_module.ExportLog2(out.string());
  const std::string second = m_module.ExportLog2(out.string());
  EXPECT_EQ(fs::path(first).parent_path(), out);
  EXPECT_EQ(Listed7z(first), (Entries{"log/app.log", "export_log/crash/first.dmp", "export_log/system.log"}));
  EXPECT_EQ(Listed7z(second), (Entries{"log/app.log", "export_log/system.log"}));
  // Named by the second: two exports within one second keep both archives.
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(fs::path(first).extension(), ".7z");
  EXPECT_EQ(Leftovers(), 0u);
  connection.Disconnect();
}

TEST_F(LogExportTest, UnusableDestinationsFailWithNothingLeft) {
  Write(m_dir.path / "plain", "a file");
  EXPECT_EQ(CodeOf((m_dir.path / "plain" / "sub").string()), 901052);
  try {
    m_module.ExportLog((m_dir.path / "plain" / "sub").string());
    ADD_FAILURE() << "no exception";
  } catch (const base::exception::MarlException& e) {
    EXPECT_EQ(e.Code(), 901052);
    EXPECT_STREQ(e.what(), "Export directory create failed");
  }
  // A move that cannot land: the archive is removed, nothing is overwritten.
  Write(m_dir.path / "archive.7z", "packed");
  Write(m_dir.path / "taken" / "x.7z", "keep");
  EXPECT_EQ(LogExportImpl::MoveInto((m_dir.path / "archive.7z").string(), (m_dir.path / "taken").string(), "x.7z"),
            (m_dir.path / "taken" / "x-1.7z").string());
  EXPECT_EQ(beamora::testing::ReadFile(m_dir.path / "taken" / "x.7z"), "keep");
  Write(m_dir.path / "archive.7z", "packed");
  EXPECT_THROW(LogExportImpl::MoveInto((m_dir.path / "archive.7z").string(), (m_dir.path / "plain").string(), "x.7z"),
               base::exception::MarlException);
  EXPECT_FALSE(fs::exists(m_dir.path / "archive.7z"));
  EXPECT_EQ(Leftovers(), 0u);
}

TEST_F(LogExportTest, DestinationOnAnotherFileSystem) {
  struct stat work {}, shm {};
  if (::stat(Work().c_str(), &work) != 0 || ::stat("/dev/shm", &shm) != 0 || work.st_dev == shm.st_dev) {
    GTEST_SKIP() << "/dev/shm is not on another file system than " << Work();
  }
  const fs::path other = fs::path("/dev/shm") / ("log_export_" + std::to_string(::getpid()));
  const std::string archive = m_module.ExportLog2(other.string());
  EXPECT_EQ(fs::path(archive).parent_path(), other);
  EXPECT_EQ(Listed7z(archive), (Entries{"log/app.log"}));
  EXPECT_FALSE(fs::exists(archive + ".part"));
  EXPECT_EQ(Leftovers(), 0u);
  fs::remove_all(other);
}

}  // namespace
}  // namespace marl::log_export::test
