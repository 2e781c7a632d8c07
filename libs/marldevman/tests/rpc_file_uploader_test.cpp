// The RPC uploader of a "zmrSlave" process: files through the transfer
// client of the paired process (testing/module_fakes: it copies each sent
// file into the main application's folder), completions through the real
// IPC client to the main application (testing/app_peer).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "beamora/testing/app_peer_fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_transfer_client.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/threading/fiber.h"
#include "marl/devman/devman_ipc_client.h"
#include "marl/devman/devman_upload_service.h"
#include "marl/devman/devman_zmk_client.h"
#include "marl/devman/rpc_file_uploader.h"

namespace {

namespace fs = std::filesystem;
using marl::common::devman::DevmanUploadService;
using marl::common::devman::RpcFileUploader;
using marl::common::devman::UploadResult;
using marl::common::devman::UploadUrlRequest;

const std::string kPrefix = "/marl/devman/Devman/";

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An upload started on the logic executor that the test does not wait for.
struct Running {
  std::atomic<bool> over{false};
  std::atomic<int> code{-1};
  UploadResult result;

  void Start(RpcFileUploader& uploader, UploadUrlRequest request, int id) {
    marl::base::threading::Fiber::Async(
        [this, &uploader, request = std::move(request), id] {
          try {
            result = uploader.Upload(request, id);
            code = 0;
          } catch (const marl::base::exception::MarlException& error) {
            code = error.Code();
          }
          over = true;
        },
        marl::base::threading::Fiber::GetLogicExecutor(), "test.upload");
  }
  bool Wait() { return beamora::testing::WaitUntil([this] { return over.load(); }); }
};

class RpcFileUploaderTest : public beamora::testing::AppPeerFixture {
 protected:
  RpcFileUploaderTest() : AppPeerFixture(kPrefix) {}
  void SetUp() override {
    AppPeerFixture::SetUp();
    ipc = std::make_shared<marl::devman::DevmanIpcClient>("");
    transfer->mainStorage = (dir.path / "main").string();
    marl::base::module::ModuleManager::GetInstance()->Add(
        std::type_index(typeid(marl::fusion_transfer::TransferClient)), transfer);
  }
  std::string File(const std::string& name, const std::string& bytes) {
    const auto path = dir.path / "slave" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  UploadUrlRequest Request(const std::vector<std::string>& paths) {
    UploadUrlRequest request{"client", {}};
    for (const auto& path : paths) {
      request.params.push_back({marl::common::devman::UploadTypeFeedback, fs::path(path).filename().string(),
                                marl::common::devman::UploadFileTypeImage, path});
    }
    return request;
  }

  beamora::testing::TempDir dir{"rpc_file_uploader"};
  std::shared_ptr<beamora::testing::FakeTransferClient> transfer =
      std::make_shared<beamora::testing::FakeTransferClient>();
  std::shared_ptr<marl::devman::DevmanIpcClient> ipc;
};

TEST_F(RpcFileUploaderTest, FeedbackAndAlarmArriveAtTheMainApplicationAndCompleteThere) {
  auto uploader = std::make_shared<RpcFileUploader>(ipc);
  DevmanUploadService uploads(std::make_shared<marl::common::devman::DevmanZmkClient>(), uploader, nullptr);
  marl::devman::Feedback feedback;
  feedback.feedbackTitle = "t";
  feedback.logPath = File("fb.7z", std::string(70000, 'L'));
  feedback.imageFiles = {File("one.png", "png-one"), File("two.png", "png-two")};
  const std::size_t before = peer.Requests(kPrefix + "FinishFeedbackUpload").size();
  ASSERT_TRUE(peer.SetReply(kPrefix + "FinishFeedbackUpload", ""));
  EXPECT_TRUE(beamora::testing::OnLogic(
      [&] { return uploads.UploadFeedback(feedback, 7, std::make_shared<marl::common::devman::HttpProcess>()); }));

  // Each file lies on the main application's side with its own bytes.
  const auto sends = transfer->Sends();
  ASSERT_EQ(sends.size(), 3u);
  for (const auto& send : sends) {
    SCOPED_TRACE(send.localPath);
    ASSERT_FALSE(send.remotePath.empty());
    EXPECT_NE(send.remotePath, send.localPath);
    EXPECT_EQ(Read(send.remotePath), Read(send.localPath));
  }
  EXPECT_EQ(sends[0].localPath, feedback.logPath);
  // The main application completes with the archive where it now lies.
  const auto bodies = peer.Requests(kPrefix + "FinishFeedbackUpload", before + 1);
  ASSERT_EQ(bodies.size(), before + 1);
  EXPECT_NE(bodies.back().find("\"logPath\":\"" + sends[0].remotePath + "\""), std::string::npos) << bodies.back();
  EXPECT_EQ(uploader->GetProgress(7), -1);  // a finished upload is forgotten

  // An alarm: its archive through the transfer client, completed with its remote path.
  const std::size_t alarms = peer.Requests(kPrefix + "FinishAlarmUpload").size();
  ASSERT_TRUE(peer.SetReply(kPrefix + "FinishAlarmUpload", ""));
  marl::devman::AlarmInfo alarm;
  alarm.type = 480001;
  beamora::testing::OnLogic([&] { uploads.UploadAlarm(alarm, File("alarm.7z", "archive")); });
  const auto alarmBodies = peer.Requests(kPrefix + "FinishAlarmUpload", alarms + 1);
  ASSERT_EQ(alarmBodies.size(), alarms + 1);
  ASSERT_EQ(transfer->Sends().size(), 4u);
  EXPECT_NE(alarmBodies.back().find("\"logPath\":\"" + transfer->Sends()[3].remotePath + "\""), std::string::npos)
      << alarmBodies.back();
}

TEST_F(RpcFileUploaderTest, ProgressCountsEndedFilesWholeAndCancelEndsTheUploadWithAFailure) {
  auto uploader = std::make_shared<RpcFileUploader>(ipc);
  transfer->holdSends = true;
  beamora::testing::LogCapture log;
  Running upload;
  upload.Start(*uploader, Request({File("a", std::string(100, 'a')), File("b", std::string(100, 'b')),
                                   File("c", std::string(100, 'c')), File("d", std::string(100, 'd'))}),
               3);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return log.Contains("waiting for tasks to complete"); }));
  const auto sends = transfer->Sends();
  ASSERT_EQ(sends.size(), 4u);
  EXPECT_EQ(uploader->GetProgress(3), 0);
  transfer->FinishSend(sends[0].id);
  for (int i = 1; i < 4; ++i) transfer->Progress(sends[i].id, 50);
  // (1 × 100 + 3 × 50) ÷ 4
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return uploader->GetProgress(3) == 62; }));

  uploader->Cancel(99);  // no upload of that id: nothing happens
  EXPECT_FALSE(log.Contains("Cancel RpcTask"));
  uploader->Cancel(3);
  ASSERT_TRUE(upload.Wait());
  EXPECT_EQ(upload.code, 900599);
  EXPECT_EQ(log.Count("Cancel RpcTask"), 1);
  const std::vector<int> canceled = transfer->Canceled();
  for (int i = 1; i < 4; ++i) EXPECT_NE(std::count(canceled.begin(), canceled.end(), sends[i].id), 0) << i;
  EXPECT_EQ(uploader->GetProgress(3), -1);  // the cancel dropped the upload
  uploader->Cancel(3);                      // and a second cancel finds nothing
  EXPECT_EQ(log.Count("Cancel RpcTask"), 1);
}

TEST_F(RpcFileUploaderTest, AFailedSendFailsTheUploadOnceEveryFileHasEnded) {
  auto uploader = std::make_shared<RpcFileUploader>(ipc);
  DevmanUploadService uploads(std::make_shared<marl::common::devman::DevmanZmkClient>(), uploader, nullptr);
  transfer->holdSends = true;
  const std::size_t before = peer.Requests(kPrefix + "FinishFeedbackUpload").size();
  std::atomic<int> code{-1};
  std::atomic<bool> over{false};
  marl::devman::Feedback feedback;
  feedback.imageFiles = {File("x.png", "x"), File("y.png", "y")};
  marl::base::threading::Fiber::Async(
      [&] {
        try {
          uploads.UploadFeedback(feedback, 5, nullptr);
          code = 0;
        } catch (const marl::base::exception::MarlException& error) {
          code = error.Code();
        }
        over = true;
      },
      marl::base::threading::Fiber::GetLogicExecutor(), "test.feedback");
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return transfer->Sends().size() == 2; }));
  const auto sends = transfer->Sends();
  transfer->FailSend(sends[0].id, 900500);
  // A transfer that is none of the upload's ends: nothing changes.
  transfer->FailSend(sends[1].id + 100, 900500);
  beamora::testing::OnLogic([] {});  // the reports were handled (one logic thread)
  EXPECT_FALSE(over.load());         // still waiting for the second file
  transfer->FinishSend(sends[1].id);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return over.load(); }));
  EXPECT_EQ(code, 900599);
  EXPECT_EQ(peer.Requests(kPrefix + "FinishFeedbackUpload").size(), before);  // no completion
}

TEST_F(RpcFileUploaderTest, EachUploadOfTheSameIdAnswersItsOwnRemotePath) {
  auto uploader = std::make_shared<RpcFileUploader>(ipc);
  struct Row {
    const char* name;
    bool fail;
  };
  // The second upload follows a successful one, the fourth a failed one.
  std::string previous;
  for (const Row& row : {Row{"first", false}, Row{"second", true}, Row{"third", false}, Row{"fourth", false}}) {
    SCOPED_TRACE(row.name);
    transfer->holdSends = row.fail;
    Running upload;
    upload.Start(*uploader, Request({File(row.name, row.name)}), -1);
    ASSERT_TRUE(beamora::testing::WaitUntil([&] {
      const auto sends = transfer->Sends();
      return !sends.empty() && fs::path(sends.back().localPath).filename() == row.name;
    }));
    if (row.fail) transfer->FailSend(transfer->Sends().back().id, 900500);
    ASSERT_TRUE(upload.Wait());
    if (row.fail) {
      EXPECT_EQ(upload.code, 900599);
      continue;
    }
    EXPECT_EQ(upload.code, 0);
    EXPECT_TRUE(upload.result.success);
    EXPECT_TRUE(upload.result.sessionId.empty());
    EXPECT_EQ(Read(upload.result.remotePath), row.name);
    EXPECT_NE(upload.result.remotePath, previous);
    previous = upload.result.remotePath;
  }
}

TEST_F(RpcFileUploaderTest, NothingToSendOrNoTransferClientAnswersFailure) {
  auto uploader = std::make_shared<RpcFileUploader>(ipc);
  UploadUrlRequest empty = Request({""});
  const UploadResult nothing = beamora::testing::OnLogic([&] { return uploader->Upload(empty, 1); });
  EXPECT_FALSE(nothing.success);
  EXPECT_TRUE(nothing.remotePath.empty());
  EXPECT_TRUE(transfer->Sends().empty());

  marl::base::module::ModuleManager::GetInstance()->Clear();
  beamora::testing::LogCapture log;
  RpcFileUploader without(ipc);
  EXPECT_FALSE(beamora::testing::OnLogic([&] { return without.Upload(Request({File("f", "f")}), 1).success; }));
  EXPECT_TRUE(log.Contains("transfer client not available"));
  EXPECT_EQ(without.GetProgress(1), -1);
  EXPECT_TRUE(transfer->Sends().empty());
}

}  // namespace
