// The feedback module over a recording device-management module and the
// real log archiver: the commit gate, the tmp info files and their
// recovery, files handed over by other applications, cancel and progress.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_devman_feedback.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/cli/console.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/feedback/feedback_files.h"
#include "marl/feedback/feedback_impl.h"

namespace marl::common::feedback::test {
namespace {

namespace fs = std::filesystem;
using beamora::testing::FeedbackUploads;
using beamora::testing::OnLogic;
using beamora::testing::WaitUntil;
using base::exception::MarlException;
using base::threading::Fiber;

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary and closes at the end of the statement, so the file is complete when
  // the function returns.
  std::ofstream(path, std::ios::binary) << text;
}

std::size_t CountFiles(const fs::path& folder) {
  // The error_code forms do not throw: a folder that does not exist counts as 0, and a file
  // removed by the module during the scan cannot end the test. Entries are counted without going
  // into subfolders.
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
  return count;
}

// Expects `call` to throw a MarlException with `code`.
template <typename F>
void ExpectCode(F&& call, int code, const std::string& message = {}) {
  // Without a message only the code is compared. An exception of another type is not caught here
  // and passes on to the test.
  try {
    call();
    ADD_FAILURE() << "no exception, expected " << code;
  } catch (const MarlException& e) {
    EXPECT_EQ(e.Code(), code);
    if (!message.empty()) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// The fixture notes the module's signals as short texts in m_events, and tests compare them as a
// sequence. Uploads end in the recording m_uploads, which can also hold them, so that a report can
// be examined while it is in flight.
class FeedbackModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The work path points into the test's own folder before a module exists, so the files of a
    // run stay there.
    base::filesystem::SetAppWorkPath((m_dir.path / "work").string());
    base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(devman::Devman)), m_devman);
    base::profile::ProfileSet("general.feedback_picture_max_size", 20971520);
    fs::create_directories(FeedbackTempFolder());
  }
  void TearDown() override {
    // Held uploads are let go first, since their sessions could not end otherwise and the wait
    // below would run to its limit. Only when no session is listed are the handlers disconnected
    // and the module stopped.
    m_uploads->ReleaseAll();
    if (m_module) WaitUntil([this] { return Listed() == 0; });
    m_connections.clear();
    if (m_module) OnLogic([this] { m_module->OnStop(); });
    m_module.reset();
    Settle();
    base::filesystem::SetAppWorkPath("");
  }
  void Settle() { beamora::testing::Drain(Fiber::GetLogicExecutor()); }
  void Start() {
    m_module = OnLogic([] { return std::make_shared<FeedbackImpl>(); });
    OnLogic([this] { m_module->OnStart(); });
    auto& signals = m_module->GetSignals();
    const auto logic = Fiber::GetLogicExecutor();
    // The handlers run on the logic executor, so their notes are written one after another in the
    // order of the signals.
    m_connections.emplace_back(signals.onChecking.Connect([this](int id) { Note("checking", id); }, logic, "t"));
    m_connections.emplace_back(signals.onCommitting.Connect([this](int id) { Note("committing", id); }, logic, "t"));
    // The code goes into the text and the id is added by Note, so a successful first report reads
    // "finished 900200 1".
    m_connections.emplace_back(signals.onCommitFinish.Connect(
        [this](int id, int code, const std::string&) { Note("finished " + std::to_string(code), id); }, logic, "t"));
    m_connections.emplace_back(signals.onMeetingQualityEvaluationCommitFinish.Connect(
        [this](int id, int code, const std::string&) { Note("quality finished " + std::to_string(code), id); },
        logic, "t"));
    m_connections.emplace_back(
        signals.onDumpCleanup.Connect([this](const marl::feedback::Info2&) { Note("cleanup", 0); }, logic, "t"));
    Settle();
  }
  void Note(const std::string& what, int id) {
    std::lock_guard lock(m_mutex);
    // An id of 0 means that the signal has none, and the text is stored without a number, as for
    // "cleanup".
    m_events.push_back(what + (id ? " " + std::to_string(id) : ""));
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, so a test can look through it while handlers add further
    // notes.
    return m_events;
  }
  bool Saw(const std::string& event) {
    return WaitUntil([&] {
      const auto events = Events();
      return std::find(events.begin(), events.end(), event) != events.end();
    });
  }
  // Sessions still listed: GetProgress of each id handed out so far.
  std::size_t Listed() {
    std::size_t listed = 0;
    // Ids start at 1, and GetProgress throws for one that is not listed. The bound of 40 is above
    // what a module hands out in these tests; a test with more commits needs a higher one, or its
    // later sessions are overlooked.
    for (int id = 1; id <= 40; ++id) {
      try {
        m_module->GetProgress(id);
        ++listed;
      } catch (const MarlException&) {
      }
    }
    return listed;
  }
  fs::path CommitFolder() const { return FeedbackImpl::CommitFolder(); }
  void Registered() {
    m_devman->signals.onRegisterStateChanged(devman::RegisterStateRegistered);
    Settle();
  }

  beamora::testing::Framework m_framework;
  beamora::testing::TempProfile m_profile;
  beamora::testing::TempDir m_dir{"feedback_module"};
  base::threading::FakeClock m_clock;
  beamora::testing::LogCapture m_log;
  std::shared_ptr<beamora::testing::FakeDevman> m_devman = std::make_shared<beamora::testing::FakeDevman>();
  // Installed on the fake, so it has to be declared after m_devman.
  std::shared_ptr<FeedbackUploads> m_uploads = FeedbackUploads::Install(*m_devman);
  std::shared_ptr<FeedbackImpl> m_module;
  std::vector<base::threading::ScopedSignalConnection> m_connections;
  // The handlers use m_mutex and m_events, which are destroyed before m_connections because they
  // are declared later. TearDown must therefore clear the connections itself.
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

TEST_F(FeedbackModuleTest, CommitRunsThePipelineWithATmpInfoFileWhileInFlight) {
  Start();
  // The held upload keeps the report in flight, so the tmp info file can be seen before the
  // session ends and removes it.
  m_uploads->AnswerWith(FeedbackUploads::Answer::kHoldUntilCancel);
  marl::feedback::Info2 info;
  info.type = marl::feedback::FeedbackTypeAudio;
  info.desc = "echo";
  const int id = OnLogic([&] { return m_module->Commit2(info); });
  EXPECT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([this] { return m_uploads->Running(); }));
  EXPECT_EQ(CountFiles(CommitFolder()), 1u);
  // Masked to the permission bits, the folder must have exactly 0700: the owner may do everything,
  // group and others nothing.
  EXPECT_EQ(fs::status(CommitFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
  m_uploads->ReleaseAll();
  // The finish is the last signal expected, so waiting for it makes sure that the list compared
  // next is complete.
  ASSERT_TRUE(Saw("finished 900200 1"));
  EXPECT_EQ(Events(), (std::vector<std::string>{"checking 1", "committing 1", "cleanup", "finished 900200 1"}));
  // The file may go a little after the finish signal, so its removal is awaited.
  EXPECT_TRUE(WaitUntil([this] { return CountFiles(CommitFolder()) == 0; }));
  const auto upload = m_uploads->Uploads().at(0);
  EXPECT_EQ(upload.record.feedbackTitle, "Audio");
  // No pair id asked for: the union context gets a fresh one.
  EXPECT_EQ(upload.record.pairId.size(), 36u);
  ExpectCode([&] { m_module->GetProgress(id); }, 900599, "do not have feedback session");
}

TEST_F(FeedbackModuleTest, GateAdmitsElevenSessionsAndHonoursTheSwitch) {
  Start();
  m_uploads->AnswerWith(FeedbackUploads::Answer::kHoldUntilCancel);
  marl::feedback::Info2 info;
  // No upload ends while they are held, so the sessions add up. Eleven are let in and the twelfth
  // is refused.
  for (int i = 0; i < 11; ++i) OnLogic([&] { return m_module->Commit2(info); });
  ASSERT_TRUE(WaitUntil([this] { return CountFiles(CommitFolder()) == 11; }));
  ExpectCode([&] { OnLogic([&] { return m_module->Commit2(info); }); }, 902008, "Too much feedbackSession");
  // The limit on the number of sessions applies to a union commit too, unlike the switch tested
  // further down.
  ExpectCode([&] { m_module->UnionCommit(marl::feedback::Info{}, {"peer", "p1", 1, false}); }, 902008);
  // A refused commit must not leave a tmp info file, or a later start would take it for a report
  // to recover.
  EXPECT_EQ(CountFiles(CommitFolder()), 11u);
  m_uploads->ReleaseAll();
  ASSERT_TRUE(WaitUntil([this] { return Listed() == 0; }));
  EXPECT_EQ(m_uploads->Uploads().size(), 11u);

  // Switched off: every path through the gate is refused; a union commit,
  // which passes no gate, is still taken.
  OnLogic([this] { m_module->OnStop(); });
  m_connections.clear();
  m_module.reset();
  // Set while no module exists, so that the new one starts with the switch off.
  base::profile::ProfileSet("general.devman.feedback.enable", false);
  Start();
  ExpectCode([&] { OnLogic([&] { return m_module->Commit2(info); }); }, 902006, "feedback disable");
  ExpectCode([&] { m_module->CommitCustom({}); }, 902006);
  ExpectCode([&] { OnLogic([&] { return m_module->MeetingQualityEvaluationCommit({}); }); }, 902006);
  // The fake outlives the module and still holds the eleven earlier uploads, so the new one is
  // counted from here.
  const size_t before = m_uploads->Uploads().size();
  EXPECT_GT(m_module->UnionCommit(marl::feedback::Info{}, {"peer", "p1", 1, false}), 0);
  ASSERT_TRUE(WaitUntil([&] { return m_uploads->Uploads().size() == before + 1; }));
}

TEST_F(FeedbackModuleTest, UnionCommitRelaysTheRequestAndShipsOnlyOwnFiles) {
  Start();
  std::vector<marl::feedback::Info> relayed;
  m_connections.emplace_back(m_module->GetSignals().onCommitRequest.Connect(
      [&](const marl::feedback::Info& info, const marl::feedback::UnionInfo&) {
        std::lock_guard lock(m_mutex);
        relayed.push_back(info);
      },
      Fiber::GetLogicExecutor(), "t"));
  Write(m_dir.path / "theirs.png", "png");
  marl::feedback::Info info;
  // The same file is given as a picture and as an attachment. It exists, so its absence from the
  // upload and from the relayed request is not due to a missing file.
  info.pictures = {(m_dir.path / "theirs.png").string()};
  info.attachedFiles = {(m_dir.path / "theirs.png").string()};
  m_module->UnionCommit(info, {"peer", "p1", 1, false});
  ASSERT_TRUE(WaitUntil([this] { return m_uploads->Uploads().size() == 1; }));
  const auto upload = m_uploads->Uploads()[0];
  EXPECT_TRUE(upload.record.imageFiles.empty());
  // The pair id of the request is kept, where an ordinary commit would get a fresh one.
  EXPECT_EQ(upload.record.pairId, "p1");
  EXPECT_EQ(upload.record.feedbackType, devman::FeedbackTypeOther);
  EXPECT_FALSE(upload.record.activeFeedback);
  // The relay handler runs on the logic executor, and the drain makes sure that it has run before
  // its result is read.
  Settle();
  std::lock_guard lock(m_mutex);
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_TRUE(relayed[0].pictures.empty());
}

// Recovery at the first registration: two reports left, one file that is no
// record, or nothing at all (then the hand-over folder is cleared).
TEST_F(FeedbackModuleTest, RecoveryRecommitsWhatWasLeft) {
  struct Row {
    const char* name;
    // The number of readable records written for the row, which is also the number of uploads the
    // recovery has to make.
    int good;
    bool bad;
  };
  for (const Row& row : {Row{"none", 0, false}, Row{"two", 2, false}, Row{"one and one unreadable", 1, true}}) {
    SCOPED_TRACE(row.name);
    fs::create_directories(FeedbackTempFolder());
    // Shows what became of the hand-over folder: with nothing to recover it is cleared with this
    // file in it, otherwise it stays.
    Write(fs::path(FeedbackTempFolder()) / "left.zip", "x");
    for (int i = 0; i < row.good; ++i) {
      marl::feedback::CommitInfo commit;
      commit.info.desc = "left " + std::to_string(i);
      // The file exists but lies outside the feedback folder, so a recovered report must not
      // upload it.
      commit.info.pictures = {"/etc/hostname"};
      Write(CommitFolder() / ("old" + std::to_string(i)),
            marl::feedback::WriteStoredCommit(commit, {"me", "pair" + std::to_string(i), 0, true}));
    }
    if (row.bad) Write(CommitFolder() / "broken", "{not json");
    const std::size_t before = m_uploads->Uploads().size();
    // The records were written before the module started, which makes them leftovers. Starting
    // alone sends nothing here; the registration sets off the recovery.
    Start();
    Registered();
    ASSERT_TRUE(WaitUntil([&] { return m_uploads->Uploads().size() == before + row.good; }));
    // The folder becomes empty in the row with the unreadable file too, so that file is removed
    // and not tried again at each start.
    EXPECT_TRUE(WaitUntil([&] { return CountFiles(CommitFolder()) == 0; }));
    EXPECT_EQ(fs::exists(FeedbackTempFolder()), row.good > 0 || row.bad);
    const auto uploads = m_uploads->Uploads();
    for (std::size_t i = before; i < uploads.size(); ++i) {
      // Only the common start of the text is compared, so the order in which the reports are
      // recovered does not matter.
      EXPECT_EQ(uploads[i].record.feedbackContent.substr(0, 5), "left ");
      EXPECT_TRUE(uploads[i].record.imageFiles.empty());  // outside the feedback folder
    }
    // Once per module lifetime.
    Registered();
    EXPECT_EQ(m_uploads->Uploads().size(), before + row.good);
    // The next row needs a new module, because the recovery runs once per module. The folder is
    // removed so that its check starts afresh.
    OnLogic([this] { m_module->OnStop(); });
    m_connections.clear();
    m_module.reset();
    fs::remove_all(FeedbackTempFolder());
  }
}

// A report committed before the first registration is this run's, not a
// leftover: the recovery leaves it to its own session.
TEST_F(FeedbackModuleTest, RecoveryLeavesAReportOfThisRunAlone) {
  Start();
  m_uploads->AnswerWith(FeedbackUploads::Answer::kHoldUntilCancel);
  marl::feedback::Info2 info;
  info.desc = "in flight";
  OnLogic([&] { return m_module->Commit2(info); });
  ASSERT_TRUE(WaitUntil([this] { return m_uploads->Running(); }));
  ASSERT_EQ(CountFiles(CommitFolder()), 1u);
  // At this moment the tmp info file of the running report lies in the commit folder, just as a
  // leftover would. Taking it up would send the report twice.
  Registered();
  EXPECT_EQ(Listed(), 1u);
  EXPECT_FALSE(m_log.Contains("CheckIfRemainFeedback find"));
  m_uploads->ReleaseAll();
  ASSERT_TRUE(Saw("finished 900200 1"));
  // Work still queued is run first, so a second upload of the same report would be in the count.
  Settle();
  EXPECT_EQ(m_uploads->Uploads().size(), 1u);
  EXPECT_TRUE(WaitUntil([this] { return CountFiles(CommitFolder()) == 0; }));
}

// An archive handed over by another application is uploaded and deleted only
// when it is a regular file of this user's in the hand-over folder.
TEST_F(FeedbackModuleTest, HandedOverFilesMustLieInTheFeedbackFolder) {
  const fs::path folder = FeedbackTempFolder();
  const fs::path outside = m_dir.path / "secret.txt";
  Write(outside, "secret");
  // The link lies in the right folder and has a fitting name, but it leads to a file outside, so a
  // check of the path alone would let it pass.
  fs::create_symlink(outside, folder / "link.zip");
  // The folder "sub" has to exist for the row with the ".." parts to resolve: the first of them
  // comes back to the hand-over folder, the other three climb out of it.
  Write(folder / "sub" / "x", "");
  struct Row {
    std::string path;
    bool uploaded;
  };
  const std::vector<Row> rows = {
      {"/etc/passwd", false},
      {(folder / "link.zip").string(), false},
      {(folder / "sub" / ".." / ".." / ".." / ".." / "secret.txt").string(), false},
      {folder.string(), false},
      {(folder / "good.zip").string(), true},
  };
  Write(folder / "good.zip", "archive");
  Start();
  // The one acceptable file is the last row, so the count stays 0 while the refused ones are
  // tried.
  std::size_t expected = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    devman::Feedback record;
    record.feedbackTitle = "Bug";
    record.logPath = row.path;
    m_devman->signals.onFeedbackUpload(record);
    Settle();
    if (row.uploaded) {
      ++expected;
      ASSERT_TRUE(WaitUntil([&] { return m_uploads->Uploads().size() == expected; }));
      EXPECT_EQ(m_uploads->Uploads().back().record.logPath, row.path);
      // The archive is deleted after its upload, possibly a little later than the upload is
      // recorded, so this is awaited.
      EXPECT_TRUE(WaitUntil([&] { return !fs::exists(row.path); }));
    } else {
      // A refusal leaves a log line with the path. Waiting for it also makes sure that the record
      // was handled before the uploads are counted.
      EXPECT_TRUE(m_log.WaitFor({"invalid feedback file", row.path}));
      EXPECT_EQ(m_uploads->Uploads().size(), expected);
    }
  }
  // The target of the link must still be there: a refused file is neither uploaded nor deleted.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST_F(FeedbackModuleTest, CancelAndProgressOfUnknownIds) {
  Start();
  m_uploads->AnswerWith(FeedbackUploads::Answer::kHoldUntilCancel);
  const int id = OnLogic([&] { return m_module->Commit2({}); });
  ASSERT_TRUE(WaitUntil([this] { return m_uploads->Running(); }));
  EXPECT_EQ(m_module->GetProgress(id), 0);
  OnLogic([&] { m_module->Cancel(id); });
  // Cancel takes the session off the list at once, so a second call already fails although the
  // upload may still be ending.
  ExpectCode([&] { m_module->Cancel(id); }, 900599, "do not have feedback session");
  ExpectCode([&] { m_module->GetProgress(id + 1); }, 900599, "do not have feedback session");
  // The finish signal still comes for a cancelled report, with 900599, the same code that an
  // unknown id gets.
  ASSERT_TRUE(Saw("finished 900599 " + std::to_string(id)));
  EXPECT_TRUE(WaitUntil([this] { return CountFiles(CommitFolder()) == 0; }));
}

TEST_F(FeedbackModuleTest, MeetingQualityRatingGoesThroughItsOwnSignals) {
  // The setting decides the engine named in both reports below, "ZRTC" here, and is made before
  // the module starts.
  base::profile::ProfileSet("media.zrtc_enable", true);
  Start();
  marl::feedback::MeetingQualityEvaluationInfo eval;
  eval.satisfied = true;
  eval.problems = {"echo"};
  eval.meetingId = "m1";
  const int id = OnLogic([&] { return m_module->MeetingQualityEvaluationCommit(eval); });
  ASSERT_TRUE(Saw("quality finished 900200 " + std::to_string(id)));
  const auto upload = m_uploads->Uploads().at(0);
  EXPECT_EQ(upload.record.feedbackTitle, "Quality");
  // The rating has no score of its own: satisfied is turned into 5.
  EXPECT_EQ(upload.record.ratingScore, 5);
  // The text is compared literally, so fields left empty must still be present and the keys must
  // stand in alphabetical order.
  EXPECT_EQ(upload.record.feedbackContent,
            R"({"av_engine":"ZRTC","meeting_id":"m1","meeting_num":"","problem_desc":"","problems":["echo"],)"
            R"("satisfied":true,"username":""})");
  Settle();
  // A rating reports its end through its own signal, and the checking signal of ordinary reports
  // must not appear.
  for (const auto& event : Events()) EXPECT_EQ(event.find("checking"), std::string::npos) << event;
  // An ordinary report carries the engine in front of its text.
  OnLogic([&] { return m_module->Commit2({}); });
  ASSERT_TRUE(WaitUntil([this] { return m_uploads->Uploads().size() == 2; }));
  // The report has no text, so what remains is the engine in braces.
  EXPECT_EQ(m_uploads->Uploads()[1].record.feedbackContent, "{ZRTC}");
}

TEST_F(FeedbackModuleTest, ConsoleCommandCommitsAnOtherReportWithLogs) {
  Start();
  std::ostringstream out;
  ASSERT_TRUE(base::cli::ExecuteLine("feedback commit console-report", out));
  EXPECT_EQ(out.str().substr(0, out.str().find("=== ")), "\n\x1B[32m");  // the empty answer, then success
  ASSERT_TRUE(WaitUntil([this] { return m_uploads->Uploads().size() == 1; }));
  const auto upload = m_uploads->Uploads()[0];
  EXPECT_EQ(upload.record.feedbackTitle, "Other");
  EXPECT_EQ(upload.record.feedbackContent, "console-report");
  // The session has to end before the module is stopped, so the last check can tell a late commit
  // from this one.
  ASSERT_TRUE(WaitUntil([this] { return Listed() == 0; }));

  // The module gone, the command does nothing.
  OnLogic([this] { m_module->OnStop(); });
  m_connections.clear();
  m_module.reset();
  std::ostringstream again;
  EXPECT_TRUE(base::cli::ExecuteLine("feedback commit late", again));
  // The output is the same as with a module, so it does not tell whether a report was taken. The
  // unchanged number of uploads does.
  EXPECT_EQ(again.str(), out.str());
  Settle();
  EXPECT_EQ(m_uploads->Uploads().size(), 1u);
}

}  // namespace
}  // namespace marl::common::feedback::test
