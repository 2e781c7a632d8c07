// The module's uploads against the simulator over TLS: the upload service
// with the real file-transfer engine or the fake one (held transfers,
// progress, cancel), what it leaves to the multipart forms, alarms and pushed
// archives.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>

#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_file_transfer.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "client_fixture.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/devman/devman_file_uploader.h"
#include "marl/devman/devman_upload_service.h"
#include "marl/devman/rpc_file_uploader.h"
#include "marl/file_transfer/file_transfer_impl.h"
#include "test_data.h"

namespace marl::connection::test {
namespace {

namespace fs = std::filesystem;
using common::devman::DevmanFileUploader;
using common::devman::DevmanUploadService;
using common::devman::HttpProcess;
using nlohmann::json;

// Both the getUploadUrl and the finishUpload checks build their request paths on this prefix, so
// one change here moves them together.
constexpr const char* kUss = "/ziot-manager/api/v1/external";

// An operation started on the logic executor that the test does not wait for.
struct Running {
  std::atomic<bool> over{false};
  // Stays -1 until the operation ends, then holds 0 for a normal return or the code of the
  // MarlException it threw, such as 900599 for a failed upload.
  std::atomic<int> code{-1};
  // A plain string without a lock: it is written before over is set, so read it only once over is
  // true.
  std::string message;

  void Start(std::function<void()> operation) {
    base::threading::Fiber::Async(
        [this, operation = std::move(operation)] {
          try {
            operation();
            code = 0;
          } catch (const base::exception::MarlException& error) {
            message = error.what();
            code = error.Code();
          }
          // Set last on purpose. A test that sees over as true can then also rely on code and
          // message being complete.
          over = true;
        },
        base::threading::Fiber::GetLogicExecutor(), "test.running");
  }
  bool Wait() { return beamora::testing::WaitUntil([this] { return over.load(); }, std::chrono::seconds(30)); }
};

// Joins three things for each test: the client and simulator from ClientTest, a temporary folder
// that doubles as the application's work path, and an upload service over an engine the test
// picks. Tests drive the service through OnLogic, CodeOf or a Running, then judge it by the
// requests the simulator logged and, with the fake engine, by the transfers it was given.
class UploaderTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // A fatal failure or skip inside the base SetUp only returns from that function, so it has to
    // be checked here before m_client and m_manager are used.
    if (HasFatalFailure() || IsSkipped()) return;
    base::filesystem::SetAppWorkPath((m_dir.path / "work").string());
    base::module::ModuleManager::GetInstance()->Add(typeid(connection::HttpConnectionManager), m_manager);
    m_fake = std::make_shared<beamora::testing::FakeFileTransfer>(m_manager);
  }
  void TearDown() override {
    // The service shares ownership of the engine, so it goes first and the fake after it. The work
    // path is cleared because the temporary folder behind it disappears with the fixture.
    m_uploads.reset();
    m_fake.reset();
    base::filesystem::SetAppWorkPath("");
    ClientTest::TearDown();
  }

  // The module's uploads over `transfer` (null: no engine in the process).
  DevmanUploadService& Uploads(std::shared_ptr<file_transfer::FileTransfer> transfer) {
    m_uploads = std::make_unique<DevmanUploadService>(
        m_client, std::make_shared<DevmanFileUploader>(m_client, transfer), transfer);
    return *m_uploads;
  }
  // Creates missing parent folders, so a name may contain a path such as work/log/marl.log. The
  // name is appended to the pattern, which makes files of equal requested size differ in content
  // and digest, and makes them longer than the size asked for.
  std::string File(const std::string& name, size_t size, std::string* digest = nullptr) {
    const auto path = m_dir.path / name;
    fs::create_directories(path.parent_path());
    const auto bytes = Pattern(size) + name;
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the path is handed to an upload.
    std::ofstream(path, std::ios::binary) << bytes;
    if (digest) *digest = Sha256Hex(bytes);
    return path.string();
  }
  std::vector<json> Puts() const {
    return Logged([](const json& r) { return r["method"] == "PUT"; });
  }
  static marl::devman::Feedback Report(std::string log, std::vector<std::string> images) {
    marl::devman::Feedback feedback;
    feedback.feedbackTitle = "t";
    feedback.logPath = std::move(log);
    feedback.imageFiles = std::move(images);
    return feedback;
  }

  beamora::testing::TempDir m_dir{"devman_file_uploader"};
  std::shared_ptr<beamora::testing::FakeFileTransfer> m_fake;
  std::unique_ptr<DevmanUploadService> m_uploads;
};

// Runs a whole feedback with nothing faked on the client side: one request for three upload URLs,
// one PUT for each file, then one finishUpload. Digests computed from the local bytes are compared
// with those the simulator logged for the received bodies.
TEST_F(UploaderTest, FeedbackGoesThroughTheUploadServiceWithTheRealEngine) {
  auto engine = std::make_shared<file_transfer::FileTransferImpl>();
  std::string logSum, oneSum, twoSum;
  const auto feedback = Report(File("fb.7z", 300000, &logSum), {File("one.png", 1000, &oneSum), File("two.png", 2000, &twoSum)});
  auto& uploads = Uploads(engine);
  EXPECT_TRUE(OnLogic([&] { return uploads.UploadFeedback(feedback, 7, std::make_shared<HttpProcess>()); }));

  // The log comes first and the pictures follow in their given order. That order shows up again in
  // the numbered paths below, from /up/0-fb.7z to /up/2-two.png.
  EXPECT_EQ(At(std::string(kUss) + "/files/getUploadUrl").back()["body"]["params"],
            (json{{{"type", "feedback"}, {"fileName", "fb.7z"}, {"fileType", "log"}},
                  {{"type", "feedback"}, {"fileName", "one.png"}, {"fileType", "image"}},
                  {{"type", "feedback"}, {"fileName", "two.png"}, {"fileType", "image"}}}));
  // Keyed by path so that the comparison does not depend on the order in which the PUTs arrive.
  std::map<std::string, std::string> put;
  for (const auto& r : Puts()) {
    put[r["path"]] = r["body"]["sha256"];
    bool token = false;
    // The request log shows the token's value as ***, so this checks that the header was sent but
    // not what it contained.
    for (const auto& h : r["headers"]) token = token || (h[0] == "x-upload-token" && h[1] == "***");
    EXPECT_TRUE(token) << r.dump();
  }
  EXPECT_EQ(put, (std::map<std::string, std::string>{{"/up/0-fb.7z", logSum}, {"/up/1-one.png", oneSum},
                                                      {"/up/2-two.png", twoSum}}));
  const auto finish = At(std::string(kUss) + "/files/finishUpload");
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(finish[0]["body"]["clientId"], kClientId);
  EXPECT_EQ(finish[0]["body"]["sessionId"], "up-1");
  EXPECT_EQ(finish[0]["body"]["param"]["feedbackTitle"], "t");
  EXPECT_EQ(finish[0]["body"]["param"]["logPath"], "");  // the upload service keeps no remote path
  // No request may reach the REST form as well, or the same feedback would be delivered twice.
  EXPECT_TRUE(At(std::string("/clients/") + kClientId + "/feedbacks").empty());
  // A task that has ended is no longer known, and GetProgress answers -1 for it.
  EXPECT_EQ(OnLogic([&] { return uploads.GetProgress(7); }), -1);
}

// Held transfers: progress per file, a report that comes before Upload
// returned keeps the wait, a cancel fails the upload without completion or
// fallback.
TEST_F(UploaderTest, ProgressAndCancelOfHeldTransfers) {
  const auto feedback = Report(File("fb.7z", 4000), {File("one.png", 1000)});
  auto& uploads = Uploads(m_fake);
  m_fake->Hold(true);
  m_fake->ReportBeforeReturn(true);
  Running first;
  first.Start([&] { EXPECT_TRUE(uploads.UploadFeedback(feedback, 3, std::make_shared<HttpProcess>())); });
  // Both transfers have to be running before their ids are read, since ids[0] and ids[1] are used
  // below for the log and the picture.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return m_fake->Running().size() == 2; }));
  const auto ids = m_fake->Running();
  EXPECT_EQ(OnLogic([&] { return uploads.GetProgress(3); }), 0);
  // Taken from the fake and not written as 4000, because File adds the name's bytes to the
  // requested size.
  const int64_t size = m_fake->Uploads()[0].size;
  m_fake->SetSent(ids[0], size / 2);  // half of the first file
  // Percentages are cut to whole numbers per file and then averaged. With 4005 bytes, half is
  // 2002, which gives 49 and not 50; the untouched picture counts 0, so the result is 49 / 2 = 24.
  EXPECT_EQ(OnLogic([&] { return uploads.GetProgress(3); }), 49 / 2);
  m_fake->SetSent(ids[1], m_fake->Uploads()[1].size);
  // The picture is now at 100, so the average becomes 149 / 2 = 74.
  EXPECT_EQ(OnLogic([&] { return uploads.GetProgress(3); }), (49 + 100) / 2);
  m_fake->Release(ids[1]);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return m_fake->Running().size() == 1; }));
  // One finished file must not end the upload; it waits until the log's transfer is released too.
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return first.over.load(); }, std::chrono::milliseconds(200)));
  m_fake->Release(ids[0]);
  ASSERT_TRUE(first.Wait());
  EXPECT_EQ(first.code, 0) << first.message;
  EXPECT_EQ(At(std::string(kUss) + "/files/finishUpload").size(), 1u);
  EXPECT_EQ(OnLogic([&] { return uploads.GetProgress(3); }), -1);

  Running cancelled;
  cancelled.Start([&] { uploads.UploadFeedback(feedback, 4, std::make_shared<HttpProcess>()); });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return m_fake->Running().size() == 2; }));
  // One cancel by task id has to stop both held transfers. The upload then ends with an exception
  // and not with a false return, which would send the caller to the multipart form.
  OnLogic([&] { uploads.Cancel(4); });
  ASSERT_TRUE(cancelled.Wait());
  EXPECT_EQ(cancelled.code, 900599);
  EXPECT_EQ(cancelled.message, "upload file failed");
  EXPECT_TRUE(m_fake->Running().empty());
  // The count includes the first upload's completion, so staying at 1 means the cancelled one sent
  // none.
  EXPECT_EQ(At(std::string(kUss) + "/files/finishUpload").size(), 1u);
  EXPECT_TRUE(At(std::string("/clients/") + kClientId + "/feedbacks").empty());
  OnLogic([&] { uploads.Cancel(99); });  // unknown: nothing
}

// Uploads the service cannot take are left to the module's multipart form:
// nothing of them is sent here.
TEST_F(UploaderTest, FeedbackTheServiceDoesNotTake) {
  const std::string log = File("fb.7z", 4000);
  struct Case {
    const char* name;
    bool engine;
    marl::devman::Feedback feedback;
  };
  // A single missing picture makes the service decline the whole feedback, even though the log
  // exists. Declining is a false return, not an exception.
  const Case cases[] = {
      {"no file-transfer module", false, Report(log, {})},
      {"a picture with a URL but no file", true, Report(log, {(m_dir.path / "gone.png").string()})},
      {"no file at all", true, Report((m_dir.path / "gone.7z").string(), {(m_dir.path / "gone.png").string()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& uploads = Uploads(c.engine ? std::static_pointer_cast<file_transfer::FileTransfer>(m_fake) : nullptr);
    EXPECT_FALSE(OnLogic([&] { return uploads.UploadFeedback(c.feedback, 1, std::make_shared<HttpProcess>()); }));
    // The simulator's log runs on across the cases, so these checks also cover the cases before.
    EXPECT_TRUE(Puts().empty());
    EXPECT_TRUE(At(std::string(kUss) + "/files/finishUpload").empty());
    EXPECT_TRUE(At(std::string("/clients/") + kClientId + "/feedbacks").empty());
  }
  // An engine alone is not enough: without a file uploader the service declines as well.
  DevmanUploadService none(m_client, nullptr, m_fake);
  EXPECT_FALSE(OnLogic([&] { return none.UploadFeedback(Report(log, {}), 1, std::make_shared<HttpProcess>()); }));
  EXPECT_EQ(none.GetProgress(1), -1);
}

TEST_F(UploaderTest, AWaitWithoutEndIsCancelledAfterThirtyMinutes) {
  base::threading::FakeClock clock;
  auto& uploads = Uploads(m_fake);
  m_fake->Hold(true);
  // Counted before the upload starts, so that its own timer can be told apart from waits already
  // pending on the clock.
  const int waits = clock.PendingWaits();
  Running upload;
  upload.Start([&] { uploads.UploadFeedback(Report(File("fb.7z", 100), {}), 5, std::make_shared<HttpProcess>()); });
  // The clock may only move once the transfer is running and the timer is registered. Advancing
  // earlier would not count towards the thirty minutes, and the last step would then fall short.
  ASSERT_TRUE(beamora::testing::WaitUntil(
      [&] { return !m_fake->Running().empty() && clock.PendingWaits() > waits; }));
  clock.Advance(std::chrono::minutes(29));
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return upload.over.load(); }, std::chrono::milliseconds(100)));
  // Brings the total to exactly 30 minutes, which is the limit; at 29 the upload was still
  // waiting.
  clock.Advance(std::chrono::minutes(1));
  ASSERT_TRUE(upload.Wait());
  EXPECT_EQ(upload.message, "upload file failed");
  EXPECT_TRUE(m_fake->Running().empty());
}

// One alarm at a time in the process, the flag free again after the first
// ended; the archive holds the alarm's file and the log folder and is gone
// afterwards.
TEST_F(UploaderTest, AlarmsCompressUploadAndRefuseASecondAtOnce) {
  int status = 0;
  beamora::testing::ShellOutput("command -v 7z", &status);
  // The test lists the archive with the 7z command, so a machine without it cannot run these
  // checks.
  if (status != 0) BEAMORA_FIXTURE_UNAVAILABLE("7z (p7zip-full) is not installed");
  // SetUp made work the application's work path, so this file lies in the log folder that the
  // alarm packs and has to appear as log/marl.log.
  File("work/log/marl.log", 100);
  marl::devman::AlarmInfo alarm;
  alarm.type = 480001;
  // Maps the path on disk to the name inside the archive.
  alarm.files = {{File("dump.txt", 10), "dump.txt"}};
  auto& uploads = Uploads(m_fake);
  m_fake->Hold(true);
  Running first;
  first.Start([&] { uploads.UploadAlarm2(alarm); });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return m_fake->Running().size() == 1; }));
  const std::string archive = m_fake->Uploads().back().file;
  // Works only while the transfer is held, since the archive is deleted once the upload ends. The
  // -slt switch prints one "Path = ..." line per entry, which the two checks search for.
  const std::string listed = beamora::testing::ShellOutput("7z l -ba -slt '" + archive + "'");
  EXPECT_NE(listed.find("Path = dump.txt"), std::string::npos) << listed;
  EXPECT_NE(listed.find("Path = log/marl.log"), std::string::npos) << listed;

  std::string message;
  // The refusal comes from the first alarm still being in progress, so this call has to be made
  // before the release below.
  EXPECT_EQ(CodeOf([&] { uploads.UploadAlarm2(alarm); }, &message), 902010);
  EXPECT_EQ(message, "already uploading alarm");

  m_fake->Release(m_fake->Running()[0]);
  ASSERT_TRUE(first.Wait());
  EXPECT_EQ(first.code, 0) << first.message;
  EXPECT_FALSE(fs::exists(archive));
  const auto finish = At(std::string(kUss) + "/files/finishUpload");
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(finish[0]["body"]["param"]["alarmCode"], "480001");

  // A failing upload also frees the flag: the next alarm goes out as the form.
  m_fake->Hold(false);
  // The fake turns down one transfer: the first call below fails with 900599, and the second can
  // only return 0 if that failure freed the flag.
  m_fake->RefuseNext();
  EXPECT_EQ(CodeOf([&] { uploads.UploadAlarm2(alarm); }), 900599);
  EXPECT_EQ(CodeOf([&] { uploads.UploadAlarm2(alarm); }), 0);
  // One completion from the held alarm and one from the last; the refused alarm adds none.
  EXPECT_EQ(At(std::string(kUss) + "/files/finishUpload").size(), 2u);
  EXPECT_TRUE(fs::is_empty(base::log::Log::GetCompressFolder()));
}

TEST_F(UploaderTest, AnAlarmCompressionWithoutEndIsCancelledAfterThirtyMinutes) {
  // Random bytes keep the archiver busy for seconds of real time.
  std::string data(64 << 20, '\0');
  // A fixed seed gives the same bytes on each run. The size is a multiple of 8, so the loop below
  // fills the whole buffer.
  std::mt19937_64 random(3);
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    const std::uint64_t v = random();
    std::memcpy(&data[i], &v, 8);
  }
  std::ofstream(m_dir.path / "big.bin", std::ios::binary) << data;
  marl::devman::AlarmInfo alarm;
  alarm.files = {{(m_dir.path / "big.bin").string(), "big.bin"}};
  auto& uploads = Uploads(m_fake);
  base::threading::FakeClock clock;
  const int waits = clock.PendingWaits();
  Running first;
  first.Start([&] { uploads.UploadAlarm2(alarm); });
  // Only the timer can be waited for here, as the alarm is still compressing and has not reached
  // the engine.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return clock.PendingWaits() > waits; }));
  clock.Advance(std::chrono::minutes(30));
  ASSERT_TRUE(first.Wait());
  EXPECT_EQ(first.code, 900599);
  EXPECT_EQ(first.message, "upload file failed");
  EXPECT_TRUE(m_fake->Uploads().empty());
  // The cancelled compression leaves nothing behind, and the flag is free.
  // (The folder itself appears only once a compression has started.)
  EXPECT_TRUE(beamora::testing::WaitUntil(
      [&] {
        // The folder may change between the two calls. With an error code they report that without
        // throwing, and the poll tries again.
        std::error_code error;
        const std::string folder = base::log::Log::GetCompressFolder();
        return !fs::exists(folder, error) || fs::is_empty(folder, error);
      },
      std::chrono::seconds(30)));
  alarm.files = {{File("small.txt", 10), "small.txt"}};
  EXPECT_EQ(CodeOf([&] { uploads.UploadAlarm2(alarm); }), 0);
  EXPECT_EQ(m_fake->Uploads().size(), 1u);
}

// For a pushed archive the caller supplies the session, URL and headers. The service sends the
// file with them and reports the session as finished.
TEST_F(UploaderTest, PushedArchives) {
  std::string sum;
  const std::string archive = File("pushed.7z", 5000, &sum);
  auto& uploads = Uploads(m_fake);
  const common::devman::Headers headers{{"x-upload-token", "secret"}, {"x-extra", "e"}};
  beamora::testing::LogCapture log;

  const std::string url = m_sim->Base("upload") + "/up/pushed?sig=abc";
  EXPECT_EQ(CodeOf([&] { uploads.UploadPushedFile("s2", url, archive, headers); }), 0);
  const auto puts = Puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["body"]["sha256"], sum);
  EXPECT_NE(puts[0]["headers"].dump().find(R"(["x-extra","e"])"), std::string::npos);
  const auto finish = At(std::string(kUss) + "/files/finishUpload");
  ASSERT_EQ(finish.size(), 1u);
  // Compared as a whole: a pushed file's completion carries no param object, unlike those of
  // feedbacks and alarms.
  EXPECT_EQ(finish[0]["body"], (json{{"clientId", kClientId}, {"sessionId", "s2"}}));
  EXPECT_FALSE(log.Contains("secret"));

  std::string message;
  EXPECT_EQ(CodeOf([&] { uploads.UploadPushedFile("s3", url, (m_dir.path / "gone.7z").string(), headers); }, &message),
            900599);
  EXPECT_EQ(message, "upload file failed");
  // This replaces the service, so uploads is not used from here on. Without an engine a pushed
  // file fails with 900599, whereas a feedback is declined with false.
  auto& withoutEngine = Uploads(nullptr);
  EXPECT_EQ(CodeOf([&] { withoutEngine.UploadPushedFile("s4", url, archive, headers); }), 900599);
  // Both counts still stand at 1, so neither failed push sent a file or a completion.
  EXPECT_EQ(Puts().size(), 1u);
  EXPECT_EQ(At(std::string(kUss) + "/files/finishUpload").size(), 1u);
}

TEST_F(UploaderTest, WithoutATransferClientTheRpcAlarmTakesTheRestForm) {
  // No transfer client in the process: the RPC uploader takes nothing.
  DevmanUploadService uploads(m_client, std::make_shared<common::devman::RpcFileUploader>(nullptr), nullptr);
  // The uploader declining is no error for the caller: the service falls back to posting the alarm
  // to the client's alarms path and ends normally.
  EXPECT_EQ(CodeOf([&] { uploads.UploadAlarm({}, File("a.7z", 10)); }), 0);
  EXPECT_EQ(At(std::string("/clients/") + kClientId + "/alarms").size(), 1u);
}

}  // namespace
}  // namespace marl::connection::test
