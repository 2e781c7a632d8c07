// The REST client's upload service requests and its multipart uploads, the
// simulator judging the forms it receives.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "client_fixture.h"
#include "test_data.h"

namespace marl::connection::test {
namespace {

using common::devman::DevmanClient;
using common::devman::HttpProcess;
using common::devman::UploadUrlRequest;
using nlohmann::json;

class DevmanUploadTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    m_folder = std::make_unique<beamora::testing::TempDir>("devman_uploads");
  }
  // A file of `size` pattern bytes; its SHA-256 in `digest`.
  std::string File(const std::string& name, size_t size, std::string* digest = nullptr) {
    const auto path = (m_folder->path / name).string();
    const auto bytes = Pattern(size) + name;
    std::ofstream(path, std::ios::binary) << bytes;
    if (digest) *digest = Sha256Hex(bytes);
    return path;
  }
  json Parts(const std::string& path) const { return At(path).back()["body"]["parts"]; }
  // The first part named `name` of the last form posted to `path`.
  json Part(const std::string& path, const std::string& name) const {
    for (const auto& part : Parts(path)) {
      if (part["name"] == name) return part;
    }
    return nullptr;
  }

  std::unique_ptr<beamora::testing::TempDir> m_folder;
};

TEST_F(DevmanUploadTest, UploadServiceRequests) {
  const std::string base = "/ziot-manager/api/v1/external";
  EXPECT_TRUE(OnLogic([&] { return m_client->CheckIfSupportUss(); }));
  UploadUrlRequest request{kClientId,
                           {{common::devman::UploadTypeFeedback, "a.log", common::devman::UploadFileTypeLog, "/x/a"},
                            {common::devman::UploadTypeAlarm, "b.png", common::devman::UploadFileTypeImage, "/x/b"},
                            {common::devman::UploadTypeNone, "c", common::devman::UploadFileTypeNone, "/x/c"}}};
  m_sim->Command({{"cmd", "uss"}, {"urls", {"https://u/1", "", "https://u/3"}}});
  const auto urls = OnLogic([&] { return m_client->GetUploadUrl(request); });
  EXPECT_EQ(urls.sessionId, "up-1");
  EXPECT_EQ(urls.header, (std::map<std::string, std::string>{{"x-upload-token", "t1"}}));
  ASSERT_EQ(urls.params.size(), 3u);
  EXPECT_EQ(urls.params[0].url, "https://u/1");
  EXPECT_EQ(urls.params[0].type, common::devman::UploadTypeFeedback);
  EXPECT_EQ(urls.params[1].url, "");
  EXPECT_EQ(urls.params[1].fileType, common::devman::UploadFileTypeImage);
  EXPECT_EQ(urls.params[2].type, common::devman::UploadTypeNone);
  EXPECT_EQ(CodeOf([&] { m_client->FinishUpload(R"({"clientId":"cid-7","sessionId":"up-1"})", {}); }), 0);

  for (const auto* route : {"/negotiate", "/files/getUploadUrl", "/files/finishUpload"}) {
    SCOPED_TRACE(route);
    const auto seen = At(base + route);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["verdicts"]["sig"], "ok");
    EXPECT_EQ(seen[0]["verdicts"]["keys"], "ok");
  }
  EXPECT_EQ(At(base + "/files/getUploadUrl")[0]["body"]["params"],
            (json{{{"type", "feedback"}, {"fileName", "a.log"}, {"fileType", "log"}},
                  {{"type", "alarm"}, {"fileName", "b.png"}, {"fileType", "image"}},
                  {{"type", nullptr}, {"fileName", "c"}, {"fileType", nullptr}}}));

  // Negotiation answers.
  struct Case {
    json supported;
    bool uss;
  };
  for (const auto& c : std::vector<Case>{{{"ussupload", "other"}, true}, {{"other"}, false}, {json::array(), false}}) {
    m_sim->Command({{"cmd", "uss"}, {"supported", c.supported}});
    EXPECT_EQ(OnLogic([&] { return m_client->CheckIfSupportUss(); }), c.uss) << c.supported;
  }
  beamora::testing::LogCapture log;
  Reply(base + "/negotiate", {{"ret", 0}, {"data", {{"supported", "ussupload"}}}}, 1);
  EXPECT_FALSE(OnLogic([&] { return m_client->CheckIfSupportUss(); }));
  EXPECT_TRUE(log.WaitFor({"GetJsonValue raise exception", "supported"}));
  Reply(base + "/negotiate", {{"ret", 0}}, 1);
  EXPECT_EQ(CodeOf([&] { m_client->CheckIfSupportUss(); }), 902005);
  Reply(base + "/files/finishUpload", {{"ret", -1}, {"bizCode", 77}}, 1);
  EXPECT_EQ(CodeOf([&] { m_client->FinishUpload("{}", [] { return false; }); }), 77);
}

TEST_F(DevmanUploadTest, FeedbackFormProgressAndCancel) {
  std::string logSum, image1Sum, image2Sum, videoSum;
  marl::devman::Feedback feedback;
  feedback.feedbackTitle = "t";
  feedback.talkBeginTime = 1700000000123;
  feedback.feedbackType = marl::devman::FeedbackTypeOther;
  feedback.logPath = File("log.zip", 200000, &logSum);
  feedback.imageFiles = {File("one.png", 1000, &image1Sum), File("two.png", 2000, &image2Sum)};
  feedback.videoFiles = {File("clip.mp4", 300000, &videoSum)};
  auto process = std::make_shared<HttpProcess>();
  EXPECT_EQ(CodeOf([&] { m_client->UploadFeedback(feedback, process); }), 0);
  EXPECT_EQ(process->UploadPercent(), 100);
  const std::string path = std::string("/clients/") + kClientId + "/feedbacks";
  EXPECT_EQ(At(path).back()["verdicts"]["keys"], "ok");
  std::vector<std::tuple<std::string, std::string, std::string>> files;
  json param;
  for (const auto& part : Parts(path)) {
    if (part["name"] == "param") {
      param = json::parse(part["text"].get<std::string>());
    } else {
      files.emplace_back(part["name"], part["filename"], part["sha256"]);
    }
  }
  EXPECT_EQ(files, (std::vector<std::tuple<std::string, std::string, std::string>>{{"image", "one.png", image1Sum},
                                                                                   {"image", "two.png", image2Sum},
                                                                                   {"log", "log.zip", logSum},
                                                                                   {"video", "clip.mp4", videoSum}}));
  EXPECT_EQ(param["feedbackType"], 2);
  EXPECT_EQ(param["activeFeedback"], false);
  EXPECT_EQ(param["talkBeginTime"], 1700000000123);

  // Record only: the param alone; type 0 is written as 1.
  EXPECT_EQ(CodeOf([&] { m_client->UploadFeedback(marl::devman::Feedback{}, std::make_shared<HttpProcess>()); }), 0);
  ASSERT_EQ(Parts(path).size(), 1u);
  EXPECT_EQ(json::parse(Parts(path)[0]["text"].get<std::string>())["feedbackType"], 1);

  // Missing files and folders are left out; the rest of the form still goes.
  marl::devman::Feedback partly = feedback;
  partly.logPath = File("gone.zip", 10) + ".missing";
  partly.imageFiles = {File("kept.png", 1500, &image1Sum), partly.logPath};
  partly.videoFiles = {std::filesystem::path(partly.logPath).parent_path().string()};
  partly.audioFiles = {partly.logPath};
  EXPECT_EQ(CodeOf([&] { m_client->UploadFeedback(partly, std::make_shared<HttpProcess>()); }), 0);
  files.clear();
  for (const auto& part : Parts(path)) {
    if (part["name"] != "param") files.emplace_back(part["name"], part["filename"], part["sha256"]);
  }
  EXPECT_EQ(files, (std::vector<std::tuple<std::string, std::string, std::string>>{{"image", "kept.png", image1Sum}}));

  // Cancelled while the bytes move: no further server, no completion. The
  // simulator stops reading after the first MiB until the client has given up
  // and the cancel comes while it holds, so the body is always still on its way;
  // the server's line for it then shows a body cut short and no answer.
  Services({{"devman", {{{"name", "M"}}, {{"name", "N"}}}}});
  feedback.videoFiles = {File("big.mp4", 48u << 20)};
  m_sim->Command({{"cmd", "fault"}, {"route", path}, {"kind", "hold_body"}, {"bytes", 1 << 20}, {"count", 1}});
  auto cancelled = std::make_shared<HttpProcess>();
  std::thread canceller([&] {
    beamora::testing::WaitUntil(
        [&] {
          const auto lines = m_sim->Lines();
          return std::any_of(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("body_held") != std::string::npos; });
        },
        std::chrono::seconds(20));
    cancelled->Cancel();
  });
  const size_t before = At(path).size();
  std::string message;
  const int code = CodeOf([&] { m_client->UploadFeedback(feedback, cancelled); }, &message);
  canceller.join();
  m_sim->Command({{"cmd", "release_body"}});
  EXPECT_EQ(code, 902003);
  EXPECT_LT(cancelled->UploadPercent(), 100);
  EXPECT_TRUE(message == "request stop by callback" || message.find("42") != std::string::npos) << message;
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return At(path).size() > before; }, std::chrono::seconds(20)));
  const auto seen = At(path);
  ASSERT_EQ(seen.size(), before + 1);
  EXPECT_TRUE(seen.back()["status"].is_null());
  EXPECT_EQ(seen.back()["body"]["cut"], true);
  EXPECT_LT(seen.back()["body"]["received"], seen.back()["body"]["length"]);

  HttpProcess counts;
  counts.UpdateProgress(50, 200, 7, 0);
  EXPECT_EQ(counts.UploadPercent(), 25);
  EXPECT_EQ(counts.DownloadPercent(), 0);
  EXPECT_FALSE(counts.Cancel());
  EXPECT_TRUE(counts.Cancel());
}

TEST_F(DevmanUploadTest, SessionUploadsAndTheLastFileAtDestruction) {
  std::string digest;
  const auto own = File("own-archive.zip", 5000, &digest);
  const auto callers = File("callers.pcap", 3000);
  const std::string base = std::string("/clients/") + kClientId;
  m_client->NoteOwnArchive(own);
  EXPECT_EQ(CodeOf([&] { m_client->UploadPackets("s1", callers); }), 0);
  EXPECT_EQ(CodeOf([&] { m_client->UploadConfig("s1", callers); }), 0);
  EXPECT_EQ(CodeOf([&] { m_client->UploadLog("s2", own); }), 0);
  for (const auto* route : {"/packets", "/configs", "/logs"}) {
    SCOPED_TRACE(route);
    EXPECT_EQ(At(base + route).back()["verdicts"]["keys"], "ok");
  }
  ASSERT_EQ(Parts(base + "/logs").size(), 2u);
  EXPECT_EQ(json::parse(Part(base + "/logs", "param")["text"].get<std::string>()), (json{{"sessionId", "s2"}}));
  EXPECT_EQ(Part(base + "/logs", "log")["sha256"], digest);
  EXPECT_EQ(Part(base + "/configs", "config")["filename"], "callers.pcap");
  m_client.reset();
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_TRUE(std::filesystem::exists(callers));

  // A caller's file uploaded last is never deleted; an empty path sends the param only.
  const auto second = File("own-two.zip", 100);
  auto client = std::make_shared<DevmanClient>();
  client->SetDispatcher(m_dispatcher);
  client->SetClientId(kClientId);
  client->NoteOwnArchive(second);
  EXPECT_EQ(CodeOf([&] { client->UploadLog("s3", second); }), 0);
  EXPECT_EQ(CodeOf([&] { client->UploadLog("s4", callers); }), 0);
  EXPECT_EQ(CodeOf([&] { client->UploadLog("s5", ""); }), 0);
  EXPECT_EQ(Parts(base + "/logs").size(), 1u);
  client.reset();
  EXPECT_TRUE(std::filesystem::exists(second));
  EXPECT_TRUE(std::filesystem::exists(callers));
}

}  // namespace
}  // namespace marl::connection::test
