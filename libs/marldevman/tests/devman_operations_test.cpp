// The module's operations: task ids, the feedback upload's road and its
// cancel, the alarm conversion, host setters, forwards and the operations
// that are not implemented.
#include <gtest/gtest.h>

#include <fstream>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"
#include "module_fixture.h"

namespace marl::connection::test {
namespace {

using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;

// Records what reaches the upload service; `take` decides whether it takes a feedback.
class RecordingUploads : public common::devman::DevmanUploads {
 public:
  bool take = false;
  std::vector<marl::devman::AlarmInfo> alarms;
  std::vector<int> feedbackIds;
  std::vector<int> cancels;
  int compressionCancels = 0;

  // The id is noted before the answer, so feedbackIds holds refused uploads as well as taken ones.
  bool UploadFeedback(const marl::devman::Feedback&, int taskId,
                      const std::shared_ptr<common::devman::HttpProcess>&) override {
    feedbackIds.push_back(taskId);
    return take;
  }
  // A value derived from the id shows that a progress query came through to the service with the
  // right task: 12 gives 120.
  int GetProgress(int taskId) override { return taskId * 10; }
  void Cancel(int taskId) override { cancels.push_back(taskId); }
  void UploadAlarm2(const marl::devman::AlarmInfo& alarm) override { alarms.push_back(alarm); }
  void FinishAlarmUpload(const marl::devman::AlarmInfo&, const std::string&) override {}
  void UploadPushedFile(const std::string&, const std::string&, const std::string&,
                        const common::devman::Headers&) override {}
  void CancelCompressions() override { ++compressionCancels; }
};

class OperationsTest : public ModuleTest {
 protected:
  // Counts the multipart forms by the end of their path. "/feedbacks" has 10 characters; the
  // length is checked first because the subtraction would wrap on a shorter path.
  size_t Feedbacks() const {
    size_t count = 0;
    for (const auto& r : At("/clients/", true)) {
      const std::string path = r.value("path", "");
      if (path.size() > 10 && path.substr(path.size() - 10) == "/feedbacks") ++count;
    }
    return count;
  }
  // Runs the operation on the logic executor and turns its outcome into a number: 0 when it
  // returns, else the code of the MarlException. The catch sits inside the task, so the exception
  // is handled where it is thrown; other exception types are not caught here.
  int CodeOf(const std::function<void()>& operation) {
    return OnLogic([&] {
      try {
        operation();
      } catch (const base::exception::MarlException& e) {
        return e.Code();
      }
      return 0;
    });
  }
};

TEST_F(OperationsTest, TaskIdsAndUnknownTasks) {
  beamora::testing::LogCapture log;
  // The ids start at 1 and rise by one with each call.
  EXPECT_EQ(OnLogic([&] {
              std::vector<int> ids;
              for (int i = 0; i < 3; ++i) ids.push_back(m_module->GetHttpTaskId());
              return ids;
            }),
            (std::vector<int>{1, 2, 3}));
  // Id 9 was never handed out. None of the calls throws: the transfers report 0, while the
  // feedback progress reports -1 for an unknown task.
  OnLogic([&] {
    m_module->CancelHttpByTaskId(9);
    EXPECT_EQ(m_module->GetUpProgressByTaskId(9), 0);
    EXPECT_EQ(m_module->GetDnProgressByTaskId(9), 0);
    EXPECT_EQ(m_module->GetFeedBackProgress(9), -1);
  });
  EXPECT_EQ(log.Count("cancel http task failed[9]"), 1);
  EXPECT_EQ(log.Count("get up progress failed[9]"), 1);
  EXPECT_EQ(log.Count("get dn progress failed[9]"), 1);
}

TEST_F(OperationsTest, NotImplementedOperationsAnswer902006) {
  const std::vector<std::function<void()>> operations = {
      [&] { m_module->SetAutoPStatus(true); },
      [&] { m_module->GetAutoPStatus(); },
      [&] { m_module->StartAutoPByUrl("https://x.invalid"); },
  };
  for (const auto& operation : operations) EXPECT_EQ(CodeOf(operation), 902006);
  // These two change nothing and answer success.
  EXPECT_EQ(CodeOf([&] { m_module->RefreshDispatcherHost("https://elsewhere.invalid"); }), 0);
  EXPECT_EQ(CodeOf([&] { m_module->UploadBatEvents({{"e", 1, {}}}); }), 0);
  // Still empty, so the refresh above did not take over the address it was given.
  EXPECT_EQ(OnLogic([&] { return m_module->GetDispatcherHost(); }), "");
}

TEST_F(OperationsTest, AlarmFilesBecomeOneKeyEachAndStopEndsTheirCompressions) {
  // The test keeps its own reference to read the records; the module gets the same object.
  auto uploads = std::make_shared<RecordingUploads>();
  OnLogic([&] {
    m_module->SetUploads(uploads);
    // The same alarm is sent before and after the enable, so exactly one record proves that the
    // first was dropped.
    m_module->UploadAlarm({7, "disk", 1000, {"/a.log", "/b.log", "/a.log"}, "app"});  // off: not reported
    m_module->SetDevmanEnable(true);
    m_module->UploadAlarm({7, "disk", 1000, {"/a.log", "/b.log", "/a.log"}, "app"});
  });
  ASSERT_EQ(uploads->alarms.size(), 1u);
  const auto& alarm = uploads->alarms.front();
  EXPECT_EQ(alarm.type, 7);
  EXPECT_EQ(alarm.desc, "disk");
  EXPECT_EQ(alarm.time, 1000);
  EXPECT_EQ(alarm.appId, "app");
  // Three paths with one repeated become two keys. The values stay empty, as there is no archive
  // name yet to go with a file.
  EXPECT_EQ(alarm.files, (std::map<std::string, std::string>{{"/a.log", ""}, {"/b.log", ""}}));
  // The module's stop ends the alarm compressions still running.
  OnLogic([&] { m_module->OnStop(); });
  EXPECT_EQ(uploads->compressionCancels, 1);
}

TEST_F(OperationsTest, FeedbackTakesTheUploadServiceOrTheMultipartForm) {
  beamora::testing::LogCapture log;
  beamora::testing::TempDir dir("devman_feedback");
  // The temporary stream closes at the end of the statement, so the full 2000 bytes are on disk
  // before the upload reads them.
  std::ofstream(dir.path / "log.zip") << std::string(2000, 'z');
  marl::devman::Feedback withFiles;
  withFiles.feedbackTitle = "sound";
  // The path to a log is what gives this feedback something to transfer; the plain one below
  // leaves it empty.
  withFiles.logPath = (dir.path / "log.zip").string();
  marl::devman::Feedback plain;
  plain.feedbackTitle = "plain";
  OnLogic([&] {
    m_module->SetRegisterInfos(Info());
    m_module->SetDevmanEnable(true);
  });
  // Without the upload service: the form, each with a note that it is missing.
  OnLogic([&] {
    m_module->UploadFeedback(withFiles, m_module->GetHttpTaskId());
    m_module->UploadFeedback(withFiles, m_module->GetHttpTaskId());
  });
  EXPECT_EQ(Feedbacks(), 2u);
  // Once for each of the two uploads, not only the first time.
  EXPECT_EQ(log.Count("file transfer not available"), 2);
  auto uploads = std::make_shared<RecordingUploads>();
  OnLogic([&] {
    m_module->SetUploads(uploads);
    // Id 10 must not reach the service at all, which is why it is missing from the ids checked
    // below.
    m_module->UploadFeedback(plain, 10);      // nothing to transfer: the form at once
    m_module->UploadFeedback(withFiles, 11);  // refused by the service: the form
    uploads->take = true;
    m_module->UploadFeedback(withFiles, 12);  // taken
    EXPECT_EQ(m_module->GetFeedBackProgress(12), 120);
    EXPECT_EQ(m_module->GetUpProgressByTaskId(12), 0);  // the entry went with its upload
  });
  EXPECT_EQ(uploads->feedbackIds, (std::vector<int>{11, 12}));
  // Two forms from before, one for the plain feedback and one for the refused id 11. The taken id
  // 12 sends no form, or the feedback would arrive twice.
  EXPECT_EQ(Feedbacks(), 4u);
}

// A cancel mid-upload ends the transfer with a failure; the task's entry
// goes with its upload; after stop no request goes out.
TEST_F(OperationsTest, CancelAndStopEndARunningFeedback) {
  beamora::testing::TempDir dir("devman_feedback_cancel");
  std::ofstream(dir.path / "log.zip") << std::string(4000, 'z');
  marl::devman::Feedback feedback;
  feedback.logPath = (dir.path / "log.zip").string();
  OnLogic([&] {
    m_module->SetRegisterInfos(Info());
    m_module->SetDevmanEnable(true);
  });
  // Heartbeats follow a registration, so once one is seen the module is registered and an upload
  // can go to its client path.
  ASSERT_TRUE(WaitUntil([&] { return Road().find('H') != std::string::npos; }));
  // The cancel has to be the first round: it needs a running module, and the second round stops it
  // for good.
  for (const bool stop : {false, true}) {
    const std::string route = "/clients/" + entry2::Entry2::GetClientId() + "/feedbacks";
    // The simulator holds the upload for 20 s, longer than the 10 s waited below, so an end within
    // that time is due to the cancel or the stop. The fault counts once and is therefore armed
    // again in each round.
    m_sim->Command({{"cmd", "fault"}, {"route", route}, {"kind", "hang"}, {"seconds", 20}, {"count", 1}});
    // -1 means still running, 0 ended without a failure, anything else the failure's code. It is
    // shared with the fiber, so it stays valid even if the wait below gives up and the loop moves
    // on.
    auto ended = std::make_shared<std::atomic<int>>(-1);
    const int id = OnLogic([&] { return m_module->GetHttpTaskId(); });
    // The upload blocks its caller, so it gets a fiber of its own. All it needs is captured by
    // value, the module's pointer included, as it may outlast this turn of the loop.
    base::threading::Fiber::Async(
        [module = m_module, feedback, id, ended] {
          try {
            module->UploadFeedback(feedback, id);
            ended->store(0);
          } catch (const base::exception::MarlException& e) {
            ended->store(e.Code());
          }
        },
        base::threading::Fiber::GetLogicExecutor(), "test.feedback");
    EXPECT_TRUE(WaitUntil([&] {
      for (const auto& line : m_sim->Lines()) {
        // The simulator's lines are searched as text, so both spacings of the JSON are accepted.
        if (line.find("\"fault\": \"hang\"") != std::string::npos || line.find("\"fault\":\"hang\"") != std::string::npos)
          return true;
      }
      return false;
    }));
    // This runs on the same executor as the upload, which works only because the waiting upload
    // gives the executor up.
    OnLogic([&] { stop ? m_module->OnStop() : m_module->CancelHttpByTaskId(id); });
    EXPECT_TRUE(WaitUntil([&] { return ended->load() != -1; }, std::chrono::seconds(10)));
    // The interrupted upload must reach its caller as an exception, not as a normal return.
    EXPECT_NE(ended->load(), 0);
    EXPECT_EQ(OnLogic([&] { return m_module->GetUpProgressByTaskId(id); }), 0);
  }
  // Stopped: once the requests under way have ended (quiet for 300 ms), nothing is re-armed.
  const auto count = [&] {
    m_sim->Sync();
    return m_sim->Requests().size();
  };
  size_t before = count();
  // Requests already under way may still arrive after the stop. Each change in the count sets a
  // new baseline, and the loop ends at the first 300 ms without one, or after 30 tries, so a
  // module that keeps sending cannot hold the test.
  for (int i = 0; i < 30 && !StaysFalse([&] { return count() != before; }, std::chrono::milliseconds(300)); ++i) {
    before = count();
  }
  EXPECT_TRUE(StaysFalse([&] { return count() > before; }, std::chrono::seconds(1)));
}

TEST_F(OperationsTest, HostSettersAndForwards) {
  OnLogic([&] {
    // The fixture's profile already holds the simulator's address, so the enable takes it, and the
    // configured host that follows must not push it out.
    m_module->SetDevmanEnable(true);
    m_module->SetDevmanDispatcherHostBySource("https://127.0.0.1:15", marl::devman::DispatcherHostSourceConfig);
  });
  // The profile wins over the configured host and keeps it.
  EXPECT_EQ(OnLogic([&] { return m_module->GetDevmanDispatcherHost(); }), m_sim->Base("dispatcher"));
  // This setter does both: it writes the profile and takes effect at once, without a new enable.
  OnLogic([&] { m_module->SetDevmanDispatcherHost("https://127.0.0.1:17"); });
  EXPECT_EQ(m_profile.StoredValue("general.devman_address"), "https://127.0.0.1:17");
  EXPECT_EQ(OnLogic([&] { return m_module->GetDispatcherHost(); }), "https://127.0.0.1:17");
  // Puts the simulator's address back, so that the registration and the forwards below have a
  // server to answer them.
  OnLogic([&] { m_module->SetDevmanDispatcherHostBySource(m_sim->Base("dispatcher"), marl::devman::DispatcherHostSourceProfile); });
  OnLogic([&] { m_module->SetRegisterInfos(Info()); });
  EXPECT_EQ(OnLogic([&] { return m_module->GetSoftwareVersion(); }), "1.2.3");
  EXPECT_EQ(OnLogic([&] { return m_module->GetRegisterInfo().clientName; }), "desk-7");
  OnLogic([&] { m_module->UploadPlugUsbsInfo({"usb-1", "pod", "1.0", "00:11", "sn-1"}); });
  EXPECT_FALSE(At("/clients/", true).empty());
  EXPECT_NE(OnLogic([&] { return m_module->GetServer(false); }), "");
}

}  // namespace
}  // namespace marl::connection::test

namespace marl::connection::test {
namespace {

// Another process hands the archive's path: only a regular file of the
// module's own folder goes out, never a link leading elsewhere.
TEST_F(OperationsTest, FinishAlarmUploadTakesOnlyTheModulesOwnArchives) {
  beamora::testing::LogCapture log;
  OnLogic([&] {
    m_module->SetRegisterInfos(Info());
    m_module->SetDevmanEnable(true);
  });
  // The module's own folder is "devman" below the application's work path. Creating it does
  // nothing if it is already there.
  auto own = base::filesystem::GetAppWorkPath();
  own.Append("devman");
  std::filesystem::create_directories(own.GetUtf8String());
  const std::string archive = own.GetUtf8String() + "/alarm.zip";
  std::ofstream(archive) << std::string(1000, 'a');
  const std::string link = own.GetUtf8String() + "/passwd.zip";
  // A link left by an earlier run would make create_symlink throw; removing one that does not
  // exist is no error.
  std::filesystem::remove(link);
  std::filesystem::create_symlink("/etc/passwd", link);
  const marl::devman::AlarmInfo alarm{3, "crash", 5, {}, "app"};
  // Three ways to lead out: a path elsewhere, a link that lies in the folder but points elsewhere,
  // and a path that begins with the folder and climbs out by "..". A comparison of the path's
  // beginning alone would accept the last two.
  for (const std::string& path : {std::string("/etc/passwd"), link, own.GetUtf8String() + "/../../x.zip"}) {
    EXPECT_NE(CodeOf([&] { m_module->FinishAlarmUpload(alarm, path); }), 0) << path;
    // The refusal is logged with the path, once for each.
    EXPECT_EQ(log.Count("alarm path refused: " + path), 1) << path;
  }
  EXPECT_EQ(CodeOf([&] { m_module->FinishAlarmUpload(alarm, archive); }), 0);
  std::vector<nlohmann::json> posts;
  for (const auto& r : At("/clients/", true)) {
    const std::string path = r.value("path", "");
    if (path.size() > 7 && path.substr(path.size() - 7) == "/alarms") posts.push_back(r);
  }
  // Only the archive's alarm was posted; the three refused ones must not have sent even a form
  // without the file.
  ASSERT_EQ(posts.size(), 1u);
  bool sent = false;
  // The archive is known by its 1000 bytes. Parts that carry no size count as 0.
  for (const auto& part : posts.front()["body"]["parts"]) sent = sent || part.value("size", 0) == 1000;
  EXPECT_TRUE(sent) << posts.front().dump();
}

}  // namespace
}  // namespace marl::connection::test
