// The device-management module with the upload service, the real
// file-transfer engine and the framework's log archiver against the
// simulator: feedback, alarms and a pushed log archive through its slots.
#include <filesystem>
#include <fstream>
#include <map>

#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/module_manager.h"
#include "marl/devman/devman_file_uploader.h"
#include "marl/devman/devman_upload_service.h"
#include "marl/devman/log_archiver.h"
#include "marl/file_transfer/file_transfer_impl.h"
#include "module_fixture.h"
#include "test_data.h"

namespace marl::connection::test {
namespace {

namespace fs = std::filesystem;
using beamora::testing::WaitUntil;
using nlohmann::json;

constexpr const char* kFinish = "/ziot-manager/api/v1/external/files/finishUpload";

class UploadModuleTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    int status = 0;
    beamora::testing::ShellOutput("command -v 7z", &status);
    if (status != 0) BEAMORA_FIXTURE_UNAVAILABLE("7z (p7zip-full) is not installed");
    base::module::ModuleManager::GetInstance()->Add(typeid(connection::HttpConnectionManager), m_manager);
    m_engine = std::make_shared<file_transfer::FileTransferImpl>();
    OnLogic([&] {
      auto client = m_module->Client();
      m_module->SetArchiver(std::make_shared<common::devman::LogArchiver>());
      m_module->SetUploads(std::make_shared<common::devman::DevmanUploadService>(
          client, std::make_shared<common::devman::DevmanFileUploader>(client, m_engine), m_engine));
      m_module->SetRegisterInfos(Info());
      m_module->SetDevmanEnable(true);
    });
    const fs::path log = base::filesystem::GetAppWorkPath().Append("log").GetUtf8String();
    fs::create_directories(log);
    std::ofstream(log / "app.log") << Pattern(6000);
    ASSERT_TRUE(WaitUntil([&] { return Road().find('P') != std::string::npos; })) << Road();
  }
  void TearDown() override {
    ModuleTest::TearDown();
    m_engine.reset();
  }
  std::string File(const std::string& name, size_t size, std::string* digest = nullptr) {
    const auto path = m_dir.path / name;
    const auto bytes = Pattern(size) + name;
    std::ofstream(path, std::ios::binary) << bytes;
    if (digest) *digest = Sha256Hex(bytes);
    return path.string();
  }
  std::vector<json> Puts() const {
    m_sim->Sync();
    return m_sim->Requests([](const json& r) { return r["method"] == "PUT"; });
  }
  int Code(const std::function<void()>& operation) {
    return OnLogic([&] {
      try {
        operation();
        return 0;
      } catch (const base::exception::MarlException& error) {
        return error.Code();
      }
    });
  }

  beamora::testing::TempDir m_dir{"devman_upload_module"};
  std::shared_ptr<file_transfer::FileTransferImpl> m_engine;
};

TEST_F(UploadModuleTest, FeedbackSlotUploadsThroughTheServiceAndEndsItsTask) {
  std::string logSum;
  marl::devman::Feedback feedback;
  feedback.feedbackTitle = "t";
  feedback.logPath = File("fb.7z", 70000, &logSum);
  feedback.imageFiles = {File("a.png", 900)};
  const int task = OnLogic([&] { return m_module->GetHttpTaskId(); });
  EXPECT_EQ(Code([&] { m_module->UploadFeedback(feedback, task); }), 0);
  std::map<std::string, std::string> puts;  // the transfers run side by side: by path
  for (const auto& r : Puts()) puts[r["path"]] = r["body"]["sha256"];
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts["/up/0-fb.7z"], logSum);
  EXPECT_EQ(puts.count("/up/1-a.png"), 1u);
  ASSERT_EQ(At(kFinish).size(), 1u);
  EXPECT_EQ(At(kFinish)[0]["body"]["param"]["feedbackTitle"], "t");
  for (const auto& r : At("/clients/", true)) {
    const std::string path = r.value("path", "");
    EXPECT_FALSE(path.size() > 10 && path.substr(path.size() - 10) == "/feedbacks") << path;  // no multipart copy
  }
  EXPECT_EQ(OnLogic([&] { return m_module->GetFeedBackProgress(task); }), -1);  // over: forgotten
}

TEST_F(UploadModuleTest, AlarmSlotsPackTheLogFolderAndRefuseForeignArchives) {
  marl::devman::AlarmInfo alarm;
  alarm.type = 480002;
  alarm.files = {{File("dump.txt", 10), "dump.txt"}};
  EXPECT_EQ(Code([&] { m_module->UploadAlarm2(alarm); }), 0);
  const auto puts = Puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_NE(puts[0]["path"].get<std::string>().find(".7z"), std::string::npos) << puts[0].dump();
  ASSERT_EQ(At(kFinish).size(), 1u);
  EXPECT_EQ(At(kFinish)[0]["body"]["param"]["alarmCode"], "480002");
  EXPECT_TRUE(fs::is_empty(base::log::Log::GetCompressFolder()));

  EXPECT_NE(Code([&] { m_module->FinishAlarmUpload(alarm, "/etc/passwd"); }), 0);
  EXPECT_EQ(Puts().size(), 1u);
}

TEST_F(UploadModuleTest, PushedLogArchiveGoesToTheUrlAndIsRemoved) {
  m_sim->Command({{"cmd", "push"},
                  {"sid", 1},
                  {"msgType", 65536},
                  {"items",
                   {{{"sender", "server"},
                     {"content", json{{"header", {{"action", "/client/uploadLog"}}},
                                      {"body",
                                       {{"sessionId", "log-7"},
                                        {"url", m_sim->Base("upload") + "/up/log-7.7z"},
                                        {"header", {{"x-upload-token", "tok"}}}}}}
                                     .dump()},
                     {"stime", 1}}}}});
  const auto put = m_sim->WaitForRequest("PUT", "/up/log-7.7z");
  ASSERT_TRUE(put.is_object());
  EXPECT_GT(put["body"].value("size", 0), 0);
  ASSERT_TRUE(WaitUntil([&] { return At(kFinish).size() == 1; }));
  EXPECT_EQ(At(kFinish)[0]["body"], (json{{"clientId", At(kFinish)[0]["body"]["clientId"]}, {"sessionId", "log-7"}}));
  EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(base::log::Log::GetCompressFolder()); }));
}

}  // namespace
}  // namespace marl::connection::test
