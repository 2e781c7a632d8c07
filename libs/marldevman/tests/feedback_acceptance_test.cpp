// A user's report from the feedback module to the simulator over HTTPS,
// through the real device-management module, REST client and connection
// manager: the logs, the picture and a dump in what the server receives,
// judged by 7-Zip and ffprobe; then behaviour events judged by the
// platform's decoder.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <typeindex>

#include "beamora/testing/archive_listing.h"
#include "beamora/testing/event_decoder.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/event_track/event_track_impl.h"
#include "marl/feedback/feedback_impl.h"
#include "marl/log_export/log_export_impl.h"
#include "module_fixture.h"

namespace marl::connection::test {
namespace {

namespace fs = std::filesystem;
using beamora::testing::ReadFile;
using beamora::testing::ShellOutput;
using beamora::testing::WaitUntil;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Log text that does not shrink to nothing: numbered lines with random words.
void WriteLog(const fs::path& path, std::size_t size, unsigned seed) {
  fs::create_directories(path.parent_path());
  // A fixed seed makes the same text on each run, since the standard fixes the sequence of
  // mt19937. Different seeds give the files different content, so a mix-up would show when they
  // are compared.
  std::mt19937 random(seed);
  std::ofstream out(path, std::ios::binary);
  std::string text;
  for (std::size_t line = 0; text.size() < size; ++line) {
    text += std::to_string(line) + " [info] [marl.test] ";
    for (int word = 0; word < 8; ++word) text += std::to_string(random()) + " ";
    text += "\n";
  }
  // The loop stops at or beyond the wanted size, and the cut brings the file to exactly that many
  // bytes, usually in the middle of its last line.
  text.resize(size);
  out << text;
}

class FeedbackAcceptance : public ModuleTest {
 protected:
  // SetUp below calls StartModule() itself, after the captures, the work path and the profile
  // values have been prepared.
  bool ModuleLater() const override { return true; }
  void SetUp() override {
    ModuleTest::SetUp();
    // ASSERT and skip leave only the function they stand in, so the state is asked for after each
    // step that may have ended early.
    if (HasFatalFailure() || IsSkipped()) return;
    CaptureEvents((m_dir.path / "events").string());
    if (HasFatalFailure() || IsSkipped()) return;
    // The commands are joined with &&, so "found" is printed only when each of the three programs
    // exists.
    const std::string found = ShellOutput("command -v 7z && command -v ffmpeg && command -v ffprobe && echo found");
    if (!found.ends_with("found\n")) BEAMORA_FIXTURE_UNAVAILABLE("7z, ffmpeg, ffprobe");
    // Set before any module is made. The two logs written next lie under this folder, and the
    // report is expected to collect them from there.
    base::filesystem::SetAppWorkPath(Work().string());
    // 5 << 20 is 5242880 bytes, 5 MiB for each of the two logs.
    WriteLog(Work() / "log" / "app.log", 5 << 20, 1);
    WriteLog(Work() / "log" / "marl" / "base.log", 5 << 20, 2);
    WriteLog(m_dir.path / "dump" / "mic.pcm", 4096, 3);
    int status = 0;
    ShellOutput("ffmpeg -v error -f lavfi -i color=c=blue:size=1280x720 -frames:v 1 '" + Picture() + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    base::profile::ProfileSet("general.feedback_picture_max_size", 20971520);
    ASSERT_EQ(m_sim->Command({{"cmd", "feedback_capture"}, {"folder", (m_dir.path / "reports").string()}})["done"],
              "feedback_capture");
    StartModule();
    // The feedback and tracking modules are made after the real device-management module is
    // registered under its interface type, so a lookup by that type can succeed from their first
    // call on.
    base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::devman::Devman)), m_module);
    m_feedback = OnLogic([] { return std::make_shared<common::feedback::FeedbackImpl>(); });
    OnLogic([&] { m_feedback->OnStart(); });
    m_tracking = OnLogic([] { return std::make_shared<common::event_track::EventTrackImpl>(); });
    OnLogic([&] { m_tracking->OnStart(); });
  }
  // The feedback and tracking modules are stopped and released before the base class takes down
  // the device-management module they work with. The null checks are needed because SetUp may have
  // returned early.
  void TearDown() override {
    m_connections.clear();
    if (m_tracking) OnLogic([&] { m_tracking->OnStop(); });
    if (m_feedback) OnLogic([&] { m_feedback->OnStop(); });
    m_tracking.reset();
    m_feedback.reset();
    ModuleTest::TearDown();
    base::filesystem::SetAppWorkPath("");
  }
  fs::path Work() const { return m_dir.path / "work"; }
  std::string Picture() const { return (m_dir.path / "screen.png").string(); }

  beamora::testing::TempDir m_dir{"feedback_acceptance"};
  std::shared_ptr<common::feedback::FeedbackImpl> m_feedback;
  std::shared_ptr<common::event_track::EventTrackImpl> m_tracking;
  std::vector<base::threading::ScopedSignalConnection> m_connections;
};

TEST_F(FeedbackAcceptance, ReportReachesTheServerWithItsLogsThenEventsFollow) {
  OnLogic([&] {
    m_module->SetDevmanEnable(true);
    m_module->SetRegisterInfos(Info());
  });
  // The tracking module holds its events until the base information is reported as uploaded. The
  // last signal counts, since a later false would hold them again.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto seen = Signals().behaviours;
        return !seen.empty() && seen.back();
      },
      std::chrono::seconds(10)));

  auto& signals = m_feedback->GetSignals();
  const auto callback = base::threading::Fiber::GetCallbackExecutor();
  // The handlers run on the callback executor while the test polls from its own thread, hence the
  // atomics. Zero in finished means that no result has come yet.
  std::atomic<int> finished{0};
  std::atomic<int> cleanups{0};
  const std::string dump = (m_dir.path / "dump").string();
  // This handler returns a value: the folder whose content is to go into the report. It ends up in
  // the archive as dump/mic.pcm.
  m_connections.emplace_back(signals.onDumpCollect.Connect([dump](const marl::feedback::Info2&) { return dump; }));
  m_connections.emplace_back(signals.onDumpCleanup.Connect([&](const marl::feedback::Info2&) { ++cleanups; },
                                                           callback, "test.cleanup"));
  m_connections.emplace_back(signals.onCommitFinish.Connect(
      [&](int, int code, const std::string&) { finished = code; }, callback, "test.finished"));

  marl::feedback::Info2 info;
  info.type = marl::feedback::FeedbackTypeVideo;
  info.desc = "the shared screen froze";
  info.withLog = true;
  info.pictures = {Picture()};
  const int id = OnLogic([&] { return m_feedback->Commit2(info); });
  std::vector<int> progress;
  ASSERT_TRUE(WaitUntil(
      [&] {
        try {
          // GetProgress throws for an id that is no longer listed, and the session can end between
          // two polls. The exception is swallowed, and the wait ends by the code from the finish
          // signal.
          progress.push_back(OnLogic([&] { return m_feedback->GetProgress(id); }));
        } catch (const base::exception::MarlException&) {
        }
        return finished.load() != 0;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(finished.load(), 900200);
  // The samples were taken in order, so being sorted means that the progress never went back.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // Cleanup and finish are separate signals, so the count may still be 0 when the finish has been
  // seen. It is awaited, not read once.
  EXPECT_TRUE(WaitUntil([&] { return cleanups.load() == 1; }));

  const auto reports = m_sim->Command({{"cmd", "feedbacks"}})["feedbacks"];
  ASSERT_EQ(reports.size(), 1u) << reports.dump();
  EXPECT_EQ(reports[0]["param"]["feedbackTitle"], "Video");
  std::string archive, image;
  for (const auto& file : reports[0]["files"]) {
    if (file["name"] == "log") archive = file["file"];
    if (file["name"] == "image") image = file["file"];
  }
  ASSERT_FALSE(archive.empty()) << reports.dump();
  // The sets are compared as a whole, so an additional file in the archive fails the test as much
  // as a missing one.
  EXPECT_EQ(beamora::testing::Listed7z(archive),
            (std::set<std::string>{"log/app.log", "log/marl/base.log", "dump/mic.pcm"}));
  const fs::path out = m_dir.path / "unpacked";
  int status = 0;
  ShellOutput("7z x -y -o'" + out.string() + "' '" + archive + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  for (const char* name : {"log/app.log", "log/marl/base.log"}) {
    // Comparing hashes keeps a failure message to two short lines instead of two logs of 5 MiB.
    EXPECT_EQ(ShellOutput("sha256sum < '" + (out / name).string() + "'"),
              ShellOutput("sha256sum < '" + (Work() / name).string() + "'"))
        << name;
  }
  EXPECT_EQ(ReadFile(out / "dump" / "mic.pcm"), ReadFile(m_dir.path / "dump" / "mic.pcm"));
  ASSERT_FALSE(image.empty());
  // The received file has to be readable as an image, and its size must be that of the frame made
  // in SetUp.
  EXPECT_EQ(ShellOutput("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                        image + "'"),
            "1280,720\n");

  // The logs exported into a fresh folder, with what a listener adds.
  marl::log_export::LogExportImpl exporter;
  // The listener writes into the folder it is handed, and its file is then expected in the archive
  // under export_log.
  auto added = exporter.GetSignals().onLogExport.Connect(
      [](const std::string& folder) { std::ofstream(fs::path(folder) / "system.log") << "system"; });
  const std::string exported = exporter.ExportLog2((m_dir.path / "exported").string());
  const auto entries = beamora::testing::Listed7z(exported);
  EXPECT_TRUE(entries.count("log/app.log") && entries.count("log/marl/base.log") && entries.count("export_log/system.log"))
      << exported;
  added.Disconnect();

  // Ten behaviour events: one body, in call order.
  const int64_t since = NowMs();
  OnLogic([&] {
    for (int i = 0; i < 10; ++i) {
      m_tracking->UploadBuriedPointEvent({"homepage", "QuickMeetingClick", {{"is_success", std::to_string(i)}}});
    }
  });
  nlohmann::json body;
  ASSERT_TRUE(WaitUntil(
      [&] {
        m_sim->Sync();
        const auto answer = m_sim->Command({{"cmd", "events"}});
        for (const auto& event : answer["events"]) {
          // The simulator keeps uploads of other event paths too, so the path selects the right
          // one. Until it arrives, body stays null, which is what the wait tests.
          if (event["path"] == "/buried_point/behaviors_event") body = event;
        }
        return !body.is_null();
      },
      std::chrono::seconds(20)));
  const auto verdict = beamora::testing::DecodeEvents(
      "behaviors_event", ReadFile(body["file"].get<std::string>()),
      {"--content-type", body["contentType"].get<std::string>(), "--since", std::to_string(since), "--until",
       std::to_string(NowMs()), "--vocabulary"});
  EXPECT_EQ(verdict["problems"], nlohmann::json::array()) << verdict.dump();
  ASSERT_EQ(verdict["events"].size(), 10u);
  // The loop index was sent as the attribute's value, so reading back 0 to 9 shows that the call
  // order was kept.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(verdict["events"][i]["event_attributes"]["is_success"], std::to_string(i));
}

}  // namespace
}  // namespace marl::connection::test
