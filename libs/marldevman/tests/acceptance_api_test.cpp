// The application's view of the library through its client APIs only, with
// the real modules (device management, upgrade, file transfer, feedback, log
// export, event tracking) against the management servers' simulator over
// HTTPS on 127.0.0.1: registration seen by a DevmanObserver, the record and
// the extra information on the server, a verified package announced to an
// UpgradeObserver, a feedback with a picture on the server, an exported log
// archive, the exported registration state and a behaviour event decoded by
// the data platform's own decoder.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <typeindex>

#include "beamora/testing/archive_listing.h"
#include "beamora/testing/command.h"
#include "beamora/testing/event_decoder.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/package_key.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/security/package_verifier.h"
#include "marl/devman/devman_api.h"
#include "marl/entry2/entry2.h"
#include "marl/devman/devman_sync_api.h"
#include "marl/event_track/event_track_api.h"
#include "marl/event_track/event_track_impl.h"
#include "marl/feedback/feedback_api.h"
#include "marl/feedback/feedback_sync_api.h"
#include "marl/feedback/feedback_impl.h"
#include "marl/file_transfer/file_transfer_impl.h"
#include "marl/log_export/log_export_api.h"
#include "marl/log_export/log_export_impl.h"
#include "marl/upgrade/upgrade_api.h"
#include "marl/upgrade/upgrade_sync_api.h"
#include "marl/upgrade/upgrade_impl.h"
#include "module_fixture.h"
#include "test_data.h"

namespace marl::connection::test {
namespace {

namespace fs = std::filesystem;
using beamora::testing::ShellOutput;
using beamora::testing::WaitUntil;
using marl::base::security::PackageVerifier;
using nlohmann::json;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A callback's answer, waited for on the test thread.
template <typename... V>
struct Answer {
  std::shared_ptr<std::promise<std::tuple<int, std::string, V...>>> promise =
      std::make_shared<std::promise<std::tuple<int, std::string, V...>>>();
  auto Callback() {
    return [promise = promise](int code, const std::string& message, V... value) {
      promise->set_value({code, message, value...});
    };
  }
  std::optional<std::tuple<int, std::string, V...>> Get(std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto future = promise->get_future();
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
};

struct Heard : marl::devman::DevmanObserver, marl::upgrade::UpgradeObserver, marl::feedback::FeedbackObserver {
  void onRegisterStateChanged(marl::devman::RegisterState state) override {
    std::lock_guard lock(mutex);
    states.push_back(state);
  }
  void onNewVersion(const marl::upgrade::PackageInfo& info) override {
    std::lock_guard lock(mutex);
    versions.push_back(info);
  }
  void onCommitFinish(int id, int code, const std::string&) override {
    std::lock_guard lock(mutex);
    finished.emplace_back(id, code);
  }
  template <typename F>
  auto Read(F read) {
    std::lock_guard lock(mutex);
    return read(*this);
  }
  std::mutex mutex;
  std::vector<int> states;
  std::vector<marl::upgrade::PackageInfo> versions;
  std::vector<std::pair<int, int>> finished;
};

class ClientApiAcceptance : public ModuleTest {
 protected:
  bool ModuleLater() const override { return true; }
  void SetUp() override {
    ModuleTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    CaptureEvents((m_dir.path / "events").string());
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string found = ShellOutput("command -v 7z && command -v ffmpeg && command -v ffprobe && echo found");
    if (!found.ends_with("found\n")) BEAMORA_FIXTURE_UNAVAILABLE("7z, ffmpeg, ffprobe");
    ASSERT_TRUE(m_key.Ready());
    ASSERT_TRUE(PackageVerifier::AddTrustedKeyForTesting(m_key.PublicPem()));
    PackageVerifier::IgnorePinnedKeysForTesting(true);
    base::filesystem::SetAppWorkPath(Work().string());
    fs::create_directories(Work() / "log");
    std::ofstream(Work() / "log" / "app.log") << std::string(100000, 'l');
    int status = 0;
    ShellOutput("ffmpeg -v error -f lavfi -i color=c=red:size=640x360 -frames:v 1 '" + Picture() + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    base::profile::ProfileSet("general.feedback_picture_max_size", 20971520);
    ASSERT_EQ(m_sim->Command({{"cmd", "feedback_capture"}, {"folder", (m_dir.path / "reports").string()}})["done"],
              "feedback_capture");
    StartModule();
    auto* modules = base::module::ModuleManager::GetInstance();
    modules->Add(typeid(HttpConnectionManager), m_manager);
    modules->Add(typeid(marl::devman::Devman), m_module);
    m_transfer = std::make_shared<marl::file_transfer::FileTransferImpl>();
    modules->Add(typeid(marl::file_transfer::FileTransfer), m_transfer);
    m_upgrade = std::make_shared<marl::compact::upgrade::UpgradeImpl>();
    OnLogic([&] { m_upgrade->OnStart(); });
    modules->Add(typeid(marl::upgrade::Upgrade), m_upgrade);
    m_feedback = OnLogic([] { return std::make_shared<common::feedback::FeedbackImpl>(); });
    OnLogic([&] { m_feedback->OnStart(); });
    modules->Add(typeid(marl::feedback::Feedback), m_feedback);
    m_tracking = OnLogic([] { return std::make_shared<common::event_track::EventTrackImpl>(); });
    OnLogic([&] { m_tracking->OnStart(); });
    modules->Add(typeid(marl::event_track::EventTrack), m_tracking);
    m_export = std::make_shared<marl::log_export::LogExportImpl>();
    modules->Add(typeid(marl::log_export::LogExport), m_export);
  }
  void TearDown() override {
    if (m_tracking) OnLogic([&] { m_tracking->OnStop(); });
    if (m_feedback) OnLogic([&] { m_feedback->OnStop(); });
    if (m_upgrade) OnLogic([&] { m_upgrade->OnStop(); });
    if (m_export) m_export->OnStop();
    m_tracking.reset();
    m_feedback.reset();
    m_upgrade.reset();
    m_transfer.reset();
    m_export.reset();
    PackageVerifier::AddTrustedKeyForTesting("");
    PackageVerifier::IgnorePinnedKeysForTesting(false);
    ModuleTest::TearDown();
    base::filesystem::SetAppWorkPath("");
  }
  fs::path Work() const { return m_dir.path / "work"; }
  std::string Picture() const { return (m_dir.path / "screen.png").string(); }

  // Offers `bytes` as the newest package, signed by the trusted key.
  std::string OfferPackage(const std::string& version, const std::string& bytes) {
    const std::string name = "beamora-" + version + ".pkg";
    const auto path = m_dir.path / name;
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_TRUE(m_key.Sign(path.string()));
    m_sim->Command({{"cmd", "file"}, {"name", name}, {"path", path.string()}});
    m_sim->Command({{"cmd", "file"}, {"name", name + ".sig"}, {"path", path.string() + ".sig"}});
    m_sim->Command({{"cmd", "package"},
                    {"record",
                     {{"clientVersion", version},
                      {"promptFrequency", "ONCE"},
                      {"file",
                       {{"name", name},
                        {"url", m_sim->Base("upload") + "/files/" + name},
                        {"md5", Md5Hex(bytes)},
                        {"size", bytes.size()}}}}}});
    return path.string();
  }

  beamora::testing::TempDir m_dir{"client_api_acceptance"};
  beamora::testing::TestPackageKey m_key;
  std::shared_ptr<marl::file_transfer::FileTransferImpl> m_transfer;
  std::shared_ptr<marl::compact::upgrade::UpgradeImpl> m_upgrade;
  std::shared_ptr<common::feedback::FeedbackImpl> m_feedback;
  std::shared_ptr<common::event_track::EventTrackImpl> m_tracking;
  std::shared_ptr<marl::log_export::LogExportImpl> m_export;
};

TEST_F(ClientApiAcceptance, TheApplicationsRoadThroughTheClientApis) {
  const std::string package = Pattern(2 << 20);
  OfferPackage("99.1.0", package);
  auto heard = std::make_shared<Heard>();
  marl::devman::AddObserver(std::weak_ptr<marl::devman::DevmanObserver>(heard));
  marl::upgrade::UpgradeApi::AddObserver(std::weak_ptr<marl::upgrade::UpgradeObserver>(heard));
  marl::feedback::FeedbackApi::AddObserver(std::weak_ptr<marl::feedback::FeedbackObserver>(heard));

  // Registration: the record the application sets, then the switch.
  auto info = Info();
  info.clientSN = "SN-ACC-1";
  info.clientModel = "Desk Model A";
  ASSERT_EQ(marl::devman::SetRegisterInfos(info).code, 900200);
  ASSERT_EQ(marl::devman::SetDevmanEnable(true).code, 900200);
  ASSERT_TRUE(WaitUntil([&] { return heard->Read([](Heard& h) { return !h.states.empty() && h.states.back() == 0; }); },
                        std::chrono::seconds(20)))
      << Road();
  const auto started = std::chrono::steady_clock::now();
  const auto state = marl::devman::GetRegisterState();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(state.code, 900200);
  EXPECT_EQ(state.value, marl::devman::RegisterStateRegistered);
  const auto registrations = At("/clients");
  ASSERT_FALSE(registrations.empty());
  EXPECT_EQ(registrations.back()["body"]["clientName"], info.clientName);
  EXPECT_EQ(registrations.back()["body"]["clientModel"], "Desk Model A");
  Answer<marl::devman::RegisterInfo> stored;
  marl::devman::DevmanApi::GetRegisterInfo(stored.Callback());
  const auto record = stored.Get();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(std::get<0>(*record), 900200);
  EXPECT_EQ(std::get<2>(*record).clientName, info.clientName);
  EXPECT_EQ(std::get<2>(*record).clientSN, "SN-ACC-1");

  // The extra information on the server.
  marl::devman::OtherInfo other;
  other.device.cpu = "Acceptance CPU";
  other.device.speaker.push_back({"Speaker A"});
  other.device.driver.push_back({"Mic driver", "2.1", "usb\\vid_1"});
  other.enterprise.name = "Corvane";
  Answer<> uploaded;
  marl::devman::DevmanApi::UploadDevmanOtherInfo(other, uploaded.Callback());
  const auto otherAnswer = uploaded.Get();
  ASSERT_TRUE(otherAnswer.has_value());
  EXPECT_EQ(std::get<0>(*otherAnswer), 900200) << std::get<1>(*otherAnswer);
  const auto status = At("/clients/" + entry2::Entry2::GetClientId() + "/softwareStatus");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["body"]["device"]["cpu"], "Acceptance CPU");
  EXPECT_EQ(status[0]["body"]["device"]["speaker"], (json{{{"name", "Speaker A"}}}));
  EXPECT_EQ(status[0]["body"]["device"]["mic"][0]["DriverDesc"], "Mic driver");
  EXPECT_EQ(status[0]["body"]["enterprise"]["name"], "Corvane");

  // The package the registration's check found, verified, announced.
  ASSERT_TRUE(WaitUntil([&] { return heard->Read([](Heard& h) { return !h.versions.empty(); }); },
                        std::chrono::seconds(30)));
  const auto announced = heard->Read([](Heard& h) { return h.versions.front(); });
  EXPECT_EQ(announced.clientVersion, "99.1.0");
  EXPECT_EQ(Sha256Hex(beamora::testing::ReadFile(announced.downloadedFilePath)), Sha256Hex(package));
  const auto latest = marl::upgrade::GetCurrentLatestVersion();
  EXPECT_EQ(latest.code, 900200);
  EXPECT_EQ(latest.value.clientVersion, "99.1.0");
  EXPECT_EQ(latest.value.downloadedFilePath, announced.downloadedFilePath);

  // A feedback with a picture, on the server.
  marl::feedback::Info2 report;
  report.type = marl::feedback::FeedbackTypeVideo;
  report.desc = "the picture froze";
  report.withLog = true;
  report.pictures = {Picture()};
  const auto commit = marl::feedback::Commit2(report);
  ASSERT_EQ(commit.code, 900200) << commit.message;
  ASSERT_TRUE(WaitUntil([&] { return heard->Read([](Heard& h) { return !h.finished.empty(); }); },
                        std::chrono::seconds(60)));
  EXPECT_EQ(heard->Read([](Heard& h) { return h.finished.front(); }), std::make_pair(commit.value, 900200));
  const auto reports = m_sim->Command({{"cmd", "feedbacks"}})["feedbacks"];
  ASSERT_EQ(reports.size(), 1u) << reports.dump();
  EXPECT_EQ(reports[0]["param"]["feedbackTitle"], "Video");
  std::string image;
  for (const auto& file : reports[0]["files"]) {
    if (file["name"] == "image") image = file["file"];
  }
  ASSERT_FALSE(image.empty()) << reports.dump();
  EXPECT_EQ(ShellOutput("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                        image + "'"),
            "640,360\n");

  // The logs exported into a folder the user picked.
  Answer<std::string> exported;
  marl::log_export::LogExportApi::ExportLog2((m_dir.path / "exported").string(), exported.Callback());
  const auto archive = exported.Get();
  ASSERT_TRUE(archive.has_value());
  EXPECT_EQ(std::get<0>(*archive), 900200) << std::get<1>(*archive);
  EXPECT_TRUE(fs::exists(std::get<2>(*archive))) << std::get<2>(*archive);
  EXPECT_TRUE(beamora::testing::Listed7z(std::get<2>(*archive)).count("log/app.log"));

  // A behaviour event, decoded by the data platform's decoder.
  const int64_t since = NowMs();
  Answer<> tracked;
  marl::event_track::EventTrackApi::UploadBuriedPointEvent({"homepage", "QuickMeetingClick", {{"is_success", "1"}}},
                                                          tracked.Callback());
  ASSERT_TRUE(tracked.Get().has_value());
  json body;
  ASSERT_TRUE(WaitUntil(
      [&] {
        m_sim->Sync();
        const auto answer = m_sim->Command({{"cmd", "events"}});
        for (const auto& event : answer["events"]) {
          const std::string path = event.value("path", "");
          if (path.ends_with("/buried_point/behaviors_event")) body = event;
        }
        return !body.is_null();
      },
      std::chrono::seconds(30)))
      << m_sim->Command({{"cmd", "events"}}).dump();
  const auto verdict = beamora::testing::DecodeEvents(
      "behaviors_event", beamora::testing::ReadFile(body["file"].get<std::string>()),
      {"--content-type", body["contentType"].get<std::string>(), "--since", std::to_string(since), "--until",
       std::to_string(NowMs()), "--vocabulary"});
  EXPECT_EQ(verdict["problems"], json::array()) << verdict.dump();
  ASSERT_EQ(verdict["events"].size(), 1u) << verdict.dump();
  EXPECT_EQ(verdict["events"][0]["event_attributes"]["is_success"], "1");

  marl::devman::RemoveObserver(std::weak_ptr<marl::devman::DevmanObserver>(heard));
  marl::upgrade::UpgradeApi::RemoveObserver(std::weak_ptr<marl::upgrade::UpgradeObserver>(heard));
  marl::feedback::FeedbackApi::RemoveObserver(std::weak_ptr<marl::feedback::FeedbackObserver>(heard));
}

}  // namespace
}  // namespace marl::connection::test
