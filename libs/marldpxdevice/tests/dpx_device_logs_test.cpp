// The pod's logs in a feedback dump and a log export: the pod's collected log
// over HID and the companion program's recent logs, links never followed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "beamora/testing/temp_dir.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/feedback/feedback.h"
#include "marl/log_export/log_export.h"
#include "pod_module_fixture.h"

namespace {

using namespace pod_module_test;
namespace fs = std::filesystem;

class RecordingFeedback : public marl::feedback::Feedback {
 public:
  marl::feedback::FeedbackSignals& GetSignals() override { return signals; }
  marl::feedback::FeedbackSignals signals;
};

class RecordingLogExport : public marl::log_export::LogExport {
 public:
  marl::log_export::LogExportSignals& GetSignals() override { return signals; }
  marl::log_export::LogExportSignals signals;
};

std::vector<uint8_t> Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Touch(const fs::path& path, const std::string& text, std::chrono::hours age = std::chrono::hours(0)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

class PodLogs : public PodModule {
 protected:
  PodLogs() : dir("pod_logs") {
    const char* home = std::getenv("HOME");
    if (home) savedHome = home;
    setenv("HOME", (dir.path / "home").c_str(), 1);
    marl::base::filesystem::SetAppWorkPath((dir.path / "work").string());
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    manager->Add(typeid(marl::feedback::Feedback), feedback);
    manager->Add(typeid(marl::log_export::LogExport), logExport);
  }
  ~PodLogs() override {
    marl::base::filesystem::SetAppWorkPath("");
    if (savedHome.empty()) {
      unsetenv("HOME");
    } else {
      setenv("HOME", savedHome.c_str(), 1);
    }
  }
  void PlugPod() {
    scenario.bPositionerType = true;
    scenario.collectBytes = Bytes(70000, 6);
    Plug("pod0", "SIM0001", scenario);
    StartModule();
    ASSERT_TRUE(Opened());
  }

  beamora::testing::TempDir dir;
  std::string savedHome;
  PodScenario scenario;
  std::shared_ptr<RecordingFeedback> feedback = std::make_shared<RecordingFeedback>();
  std::shared_ptr<RecordingLogExport> logExport = std::make_shared<RecordingLogExport>();
};

TEST_F(PodLogs, FeedbackDumpHoldsThePodsLogUntilItsCleanup) {
  PlugPod();
  const auto answers = feedback->signals.onDumpCollect(marl::feedback::Info2{});
  ASSERT_EQ(answers.size(), 1u);
  const fs::path folder = dir.path / "work" / "log" / "Corvane Pod";
  EXPECT_EQ(fs::path(answers[0]), folder);
  EXPECT_EQ(Read(folder / "system.zip"), scenario.collectBytes);

  feedback->signals.onDumpCleanup([] { marl::feedback::Info2 info; info.type = marl::feedback::FeedbackTypeVideo; return info; }());  // a type that keeps it
  feedback->signals.onDumpCleanup([] { marl::feedback::Info2 info; info.type = marl::feedback::FeedbackTypeAudio; return info; }());
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(folder); }));
}

TEST_F(PodLogs, LogExportTakesThePodsLogAndRecentLauncherLogsOnly) {
  const fs::path old = dir.path / "home" / "Library" / "Application Support" / "Corvane Wireless Pellarc" / "log";
  Touch(old / "a.log", "a");
  Touch(old / "b.dmp", "b");
  Touch(old / "c.txt", "c");
  Touch(old / "stale.log", "s", std::chrono::hours(24 * 8));
  Touch(dir.path / "secret.txt", "not a log");
  fs::create_symlink(dir.path / "secret.txt", old / "x.log");
  const fs::path current = dir.path / "home" / "Library" / "Application Support" / "Corvane Pod" / "Quenlo";
  Touch(current / "daemon" / "d.log", "d");
  Touch(current / "no_param" / "n.log", "n");
  PlugPod();

  const fs::path out = dir.path / "export";
  logExport->signals.onLogExport(out.string());
  EXPECT_EQ(Read(out / "Corvane Pod" / "system.tar"), scenario.collectBytes);
  const fs::path launcher = out / "Corvane Pod" / "Lanucher_Log";
  EXPECT_TRUE(fs::exists(launcher / "a.log"));
  EXPECT_TRUE(fs::exists(launcher / "b.dmp"));
  EXPECT_FALSE(fs::exists(launcher / "c.txt"));
  EXPECT_FALSE(fs::exists(launcher / "stale.log")) << "older than 7 days";
  EXPECT_FALSE(fs::exists(launcher / "x.log")) << "a link is not followed";
  EXPECT_TRUE(fs::exists(out / "Quenlo" / "daemon_Launcher_Log" / "d.log"));
  EXPECT_TRUE(fs::exists(out / "Quenlo" / "no_param_Launcher_Log" / "n.log"));
  EXPECT_FALSE(fs::exists(out / "Quenlo" / "foreground_Launcher_Log"));
}

}  // namespace
