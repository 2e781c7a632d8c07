// The launcher's part of a log export: the older and current companion
// programs' recent logs and the pod's archive through the cast-transfer
// module, laid out under the export folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/temp_dir.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/log_export/log_export.h"
#include "beamora/testing/wait.h"
#include "marl/quenlo/platform/bundle_paths.h"
#include "launcher_steps.h"
#include "marl/quenlo/quenlo_impl.h"

namespace fs = std::filesystem;
using beamora::testing::OnLogic;
using beamora::testing::TempDir;

namespace {

class ExportingCastTransfer : public beamora::testing::FakeCastTransfer {
 public:
  bool GadgetExportLog(const std::string& path) override {
    std::ofstream(path) << "pod system log";
    return true;
  }
};

void Aged(const fs::path& file, std::chrono::hours age, const std::string& content = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << content;
  fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

std::set<std::string> Files(const fs::path& root) {
  std::set<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory()) files.insert(fs::relative(it->path(), root).string());
  }
  return files;
}

class QuenloLogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    marl::quenlo::SetAppSupportBasePath((m_dir.path / "support").string());
    marl::base::filesystem::SetAppWorkPath((m_dir.path / "work" / "foreground").string());
  }
  void TearDown() override {
    OnLogic([this] { m_module.reset(); });
    marl::quenlo::SetAppSupportBasePath("");
    marl::base::filesystem::SetAppWorkPath("");
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }
  void Start() {
    m_module = std::make_shared<marl::quenlo::QuenloImpl>();
    OnLogic([this] { m_module->OnStart(); });
  }

  beamora::testing::Framework m_framework;
  TempDir m_dir{"quenlo_logs"};
  std::shared_ptr<marl::quenlo::QuenloImpl> m_module;
};

TEST_F(QuenloLogsTest, RecentLogsAndThePodsArchiveLandInTheirFolders) {
  auto cast = std::make_shared<ExportingCastTransfer>();
  marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::cast_transfer::CastTransfer), cast);
  const fs::path legacy = marl::quenlo::GetLegacyLogDir();
  Aged(legacy / "launcher.log", std::chrono::hours(24 * 6));
  Aged(legacy / "old.log", std::chrono::hours(24 * 8));
  Aged(legacy / "crash.dmp", std::chrono::hours(1));
  Aged(legacy / "launcher.LOG", std::chrono::hours(1));
  Aged(legacy / "launcher.log.1", std::chrono::hours(1));
  Aged(legacy / "notes.txt", std::chrono::hours(1));
  Aged(m_dir.path / "secret.log", std::chrono::hours(1), "not a log of ours");
  fs::create_symlink(m_dir.path / "secret.log", legacy / "link.log");
  const fs::path work = m_dir.path / "work";
  Aged(work / "daemon" / "d.log", std::chrono::hours(2));
  Aged(work / "no_param" / "n.dmp", std::chrono::hours(2));
  Start();
  const fs::path exportFolder = m_dir.path / "export";
  fs::create_directories(exportFolder);
  OnLogic([&] { m_module->OnLogExport(exportFolder.string()); });
  EXPECT_EQ(Files(exportFolder),
            (std::set<std::string>{"Corvane Pod/system.tar", "Corvane Pod/Lanucher_Log/launcher.log",
                                   "Corvane Pod/Lanucher_Log/crash.dmp", "Quenlo/daemon_Log/d.log",
                                   "Quenlo/no_param_Log/n.dmp"}));
  EXPECT_EQ(beamora::testing::ReadFile(exportFolder / "Corvane Pod/system.tar"), "pod system log");
}

TEST_F(QuenloLogsTest, WithoutThePodOrTheOlderProgramTheRestStillRuns) {
  Aged(m_dir.path / "work" / "daemon" / "d.log", std::chrono::hours(2));
  Start();
  beamora::testing::LogCapture log;
  const fs::path exportFolder = m_dir.path / "export";
  OnLogic([&] { m_module->OnLogExport(exportFolder.string()); });
  EXPECT_EQ(Files(exportFolder), (std::set<std::string>{"Quenlo/daemon_Log/d.log"}));
  EXPECT_EQ(log.Count({"onLogExport Export Log filename:", "result:false"}), 1);
  EXPECT_EQ(log.Count("CollectLog Ignore, not found files. strLogDir\xEF\xBC\x9A"), 2);

  // A file where "Corvane Pod" would go: nothing from the launcher.
  const fs::path blocked = m_dir.path / "blocked";
  fs::create_directories(blocked);
  std::ofstream(blocked / "Corvane Pod") << "file";
  OnLogic([&] { m_module->OnLogExport(blocked.string()); });
  EXPECT_EQ(Files(blocked), (std::set<std::string>{"Corvane Pod"}));
  EXPECT_EQ(log.Count("onLogExport Hid log export failed, mkdir path fail."), 1);
}

class RaisingLogExport : public marl::log_export::LogExport {
 public:
  marl::log_export::LogExportSignals& GetSignals() override { return signals; }
  marl::log_export::LogExportSignals signals;
};

// The connect hooks the log export: an export raised afterwards, inside the
// exporting call, carries the launcher's folders.
TEST_F(QuenloLogsTest, ConnectHooksTheLogExport) {
  auto logExport = std::make_shared<RaisingLogExport>();
  marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::log_export::LogExport), logExport);
  Aged(m_dir.path / "work" / "no_param" / "n.log", std::chrono::hours(3));
  Start();
  EXPECT_EQ(quenlo_test::ConnectWithoutPod(*m_module), 902611) << "no pod plugged";
  const fs::path exportFolder = m_dir.path / "export";
  logExport->signals.onLogExport(exportFolder.string());
  EXPECT_EQ(Files(exportFolder), (std::set<std::string>{"Quenlo/no_param_Log/n.log"}));
  OnLogic([&] { m_module->DisconnectFromDpxDevice(); });
  logExport->signals.onLogExport((m_dir.path / "after").string());
  EXPECT_FALSE(fs::exists(m_dir.path / "after")) << "the hook goes with the disconnect";
}

}  // namespace
