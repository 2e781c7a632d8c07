// One feedback session through the real log archiver, uploading through a
// recording device-management module; archives judged by 7-Zip.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "beamora/testing/archive_listing.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/module_fakes/fake_devman_feedback.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/feedback/feedback_files.h"
#include "marl/feedback/feedback_session.h"

namespace marl::common::feedback::test {
namespace {

namespace fs = std::filesystem;
using beamora::testing::FeedbackUploads;
using beamora::testing::WaitUntil;
using Entries = std::set<std::string>;

// The parent folders come first because an ofstream does not create them and would fail without a
// word. The temporary stream closes at the end of its statement, so the file has its full size on
// return; size 0 leaves an empty file.
void Write(const fs::path& path, std::size_t size, char fill = 'x') {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

// What the callbacks saw, in order.
struct Trace {
  // Guards the three lists, since callbacks may add to them on an executor's thread while the test
  // thread polls.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> stages;
  std::vector<int> codes;
  std::vector<std::string> messages;

  void Add(const std::string& stage) {
    std::lock_guard lock(mutex);
    stages.push_back(stage);
    changed.notify_all();
  }
  // Finished means that a code was recorded, not that the "finished" stage was seen. The stage is
  // added just before the code, so a test that gets past this wait finds both.
  bool WaitFinished() {
    return WaitUntil([this] {
      std::lock_guard lock(mutex);
      return !codes.empty();
    });
  }
  // The getters return copies, so a test can compare them without holding the lock.
  std::vector<std::string> Stages() {
    std::lock_guard lock(mutex);
    return stages;
  }
  std::vector<int> Codes() {
    std::lock_guard lock(mutex);
    return codes;
  }
  std::vector<std::string> Messages() {
    std::lock_guard lock(mutex);
    return messages;
  }
  long Count(const std::string& stage) {
    std::lock_guard lock(mutex);
    return std::count(stages.begin(), stages.end(), stage);
  }
  void ClearStages() {
    std::lock_guard lock(mutex);
    stages.clear();
  }
  // Needed before a test starts another session: with an old code left in the list, WaitFinished
  // would return at once.
  void ClearCodes() {
    std::lock_guard lock(mutex);
    codes.clear();
  }
};

class FeedbackSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::filesystem::SetAppWorkPath(Work().string());
    // Registered under the type index of the real interface, so that a lookup by that type finds
    // the recording fake.
    base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(devman::Devman)), m_devman);
    // The limit applies to the sum of a commit's pictures: 100 and 200 make 300 and pass, while
    // 100 and 201 make 301 and end the commit with 902057.
    base::profile::ProfileSet("general.feedback_picture_max_size", 300);
    Write(Work() / "log" / "a.log", 4000, 'a');
    Write(Work() / "cap_agent" / "c.txt", 10, 'c');
    Write(m_dir.path / "dump" / "d.bin", 50, 'd');
    Write(m_dir.path / "notes.txt", 20, 'n');
    fs::create_directories(FeedbackTempFolder());
    // The archive is listed while the upload is being recorded, because the session may delete it
    // afterwards. A log path without the .7z ending, such as a custom .zip or an empty path, gives
    // an empty set of the same type, which the table test takes out with any_cast.
    m_uploads->Inspect([](const devman::Feedback& record) -> std::any {
      return record.logPath.ends_with(".7z") ? beamora::testing::Listed7z(record.logPath) : Entries{};
    });
  }
  void TearDown() override {
    // The session's callbacks hold a plain pointer to this fixture, so it is released first. The
    // drain then lets queued jobs run while the members they may use still exist.
    m_session.reset();
    beamora::testing::Drain(base::threading::Fiber::GetLogicExecutor());
    base::filesystem::SetAppWorkPath("");
  }
  fs::path Work() const { return m_dir.path / "work"; }

  // Each callback adds its stage to m_trace, which gives the tests one ordered record of the run.
  // The callbacks capture `this`, so the session must not outlive the fixture.
  std::shared_ptr<FeedbackSession> MakeSession(bool withDump) {
    auto session = std::make_shared<FeedbackSession>(7);
    session->SetOnChecking([this](int) { m_trace.Add("checking"); });
    session->SetOnCommitting([this](int) { m_trace.Add("committing"); });
    session->SetDumpCollect([this, withDump](int) {
      m_trace.Add("dump");
      // Blocks the thread that gathers the material, which lets a test cancel at a known point.
      if (m_holdDump) WaitUntil([this] { return m_releaseDump.load(); });
      // The empty second path must do no harm: the archive is still expected to hold dump/d.bin
      // and nothing else from the dumps.
      return withDump ? std::vector<std::string>{(m_dir.path / "dump").string(), ""} : std::vector<std::string>{};
    });
    session->SetDumpCleanup([this](int) { m_trace.Add("cleanup"); });
    session->SetOnCommitFinished([this](int id, int code, const std::string& message) {
      // Add takes the trace's mutex itself, and std::mutex is not recursive, so this call has to
      // come before the lock below. Code and message are then added under one lock, so a reader
      // that sees the code also finds its message.
      m_trace.Add("finished");
      std::lock_guard lock(m_trace.mutex);
      EXPECT_EQ(id, 7);
      m_trace.codes.push_back(code);
      m_trace.messages.push_back(message);
    });
    return session;
  }
  // Moves the fake clock half a second at a time until `done` holds, at most `limit`.
  bool PassUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // Every round first polls in real time for up to 200 ms, so that threads woken by the last
    // step can do their work. With a limit of one second the rounds run at 0, 500 and 1000 ms, and
    // a last check follows the third step.
    for (std::chrono::milliseconds spent{0}; spent <= limit; spent += std::chrono::milliseconds(500)) {
      if (WaitUntil(done, std::chrono::milliseconds(200))) return true;
      m_clock.Advance(std::chrono::milliseconds(500));
    }
    return done();
  }

  beamora::testing::Framework m_framework;
  beamora::testing::TempProfile m_profile;
  beamora::testing::TempDir m_dir{"feedback_session"};
  base::threading::FakeClock m_clock;
  // Must be declared before m_uploads, whose initializer dereferences it; members are built in the
  // order of their declaration.
  std::shared_ptr<beamora::testing::FakeDevman> m_devman = std::make_shared<beamora::testing::FakeDevman>();
  std::shared_ptr<FeedbackUploads> m_uploads = FeedbackUploads::Install(*m_devman);
  std::shared_ptr<FeedbackSession> m_session;
  Trace m_trace;
  // A plain bool is enough here because it is set before the session that reads it is made.
  // m_releaseDump changes while the collector is polling it, so it is atomic.
  bool m_holdDump = false;
  std::atomic<bool> m_releaseDump{false};
};

// The place decides who keeps the file: the session removes a custom file in FeedbackTempFolder()
// and leaves one outside it alone.
enum class Custom { kNone, kInTemp, kOutside };

struct Row {
  const char* name;
  bool withLog;
  bool doCompress;
  Custom custom;
  std::vector<int> pictures;  // sizes; -1 names a folder
  bool withDump;
  // Rows with 900200 go on to the checks of the upload; with another code the test expects that
  // nothing was uploaded.
  int code;
  Entries entries;      // of the uploaded archive; empty: no archive
  bool uploadsCustom;   // the custom file is the uploaded log path
  // Counts the pictures that reach the upload. The sizes {-1, 300} give 1, as the folder is
  // dropped.
  std::size_t pictureCount;
};

const Entries kLogs{"log/a.log", "cap_agent/c.txt"};
// An attached file appears under the name it was given, logs under their path below the work
// folder, and dumps under the name of their own folder.
const Entries kAll{"notes.txt", "log/a.log", "cap_agent/c.txt", "dump/d.bin"};

TEST_F(FeedbackSessionTest, PipelineTable) {
  // A picture of 0 bytes ends the whole commit with 900599, whereas a folder or a missing path is
  // only left out.
  const std::vector<Row> rows = {
      {"everything at the picture limit", true, true, Custom::kNone, {100, 200}, true, 900200, kAll, false, 2},
      {"a folder as picture is skipped", true, true, Custom::kNone, {-1, 300}, false, 900200,
       {"notes.txt", "log/a.log", "cap_agent/c.txt"}, false, 1},
      {"pictures above the limit", true, true, Custom::kNone, {100, 201}, true, 902057, {}, false, 0},
      {"an empty picture", true, true, Custom::kNone, {0}, false, 900599, {}, false, 0},
      {"custom file alone, removed after", false, true, Custom::kInTemp, {}, false, 900200, {}, true, 0},
      {"logs without compression", true, false, Custom::kNone, {}, false, 900200, {}, false, 0},
      {"the archive replaces the custom file", true, true, Custom::kInTemp, {}, false, 900200,
       {"notes.txt", "log/a.log", "cap_agent/c.txt"}, false, 0},
      {"a custom file outside the hand-over folder is kept", false, true, Custom::kOutside, {}, false, 900200, {},
       true, 0},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    m_trace.ClearStages();
    // Stages and codes are cleared for each row, but the fake's uploads pile up over all rows,
    // hence the count taken before each commit.
    m_trace.ClearCodes();
    marl::feedback::Info2 info;
    info.type = marl::feedback::FeedbackTypeVideo;
    info.desc = "it froze";
    info.withLog = row.withLog;
    info.doCompress = row.doCompress;
    info.keepFile = false;
    info.attachedFiles[(m_dir.path / "notes.txt").string()] = "notes.txt";
    // Leaves the custom file as the only material, so the commit has nothing to pack and uploads
    // that file itself.
    if (!row.withLog && row.custom != Custom::kNone) info.attachedFiles.clear();
    // The index keeps the names apart, so a file left by one row cannot stand in for the file of
    // the next.
    const fs::path custom = row.custom == Custom::kInTemp
                                ? fs::path(FeedbackTempFolder()) / ("report" + std::to_string(index) + ".zip")
                                : m_dir.path / ("report" + std::to_string(index) + ".zip");
    if (row.custom != Custom::kNone) {
      Write(custom, 30);
      info.customFile = custom.string();
    }
    for (std::size_t i = 0; i < row.pictures.size(); ++i) {
      const fs::path picture = m_dir.path / ("p" + std::to_string(index) + "_" + std::to_string(i));
      if (row.pictures[i] < 0) {
        fs::create_directories(picture);
      } else {
        Write(picture, row.pictures[i]);
      }
      info.pictures.push_back(picture.string());
    }
    // Added to every row, and pictureCount never includes it: a path that does not exist must not
    // fail the commit.
    info.pictures.push_back((m_dir.path / "missing.png").string());
    ++index;

    const std::size_t before = m_uploads->Uploads().size();
    m_session = MakeSession(row.withDump);
    m_session->Commit(info, marl::feedback::UnionInfo{"client", "pair", 0, true});
    ASSERT_TRUE(m_trace.WaitFinished());
    EXPECT_EQ(m_trace.Codes(), std::vector<int>{row.code});

    const auto uploads = m_uploads->Uploads();
    if (row.code != 900200) {
      EXPECT_EQ(uploads.size(), before);
      EXPECT_EQ(m_trace.Stages().back(), "finished");
      // Cleanup belongs to a successful upload only, so a refused commit leaves the dumps in
      // place.
      EXPECT_EQ(m_trace.Count("cleanup"), 0);
      continue;
    }
    ASSERT_EQ(uploads.size(), before + 1);
    const auto& upload = uploads.back();
    EXPECT_EQ(upload.taskId, 7);
    // The upload carries the title of the category, not its number.
    EXPECT_EQ(upload.record.feedbackTitle, "Video");
    EXPECT_EQ(upload.record.feedbackContent, "it froze");
    EXPECT_EQ(upload.record.pairId, "pair");
    EXPECT_TRUE(upload.record.activeFeedback);
    EXPECT_EQ(upload.record.imageFiles.size(), row.pictureCount);
    EXPECT_EQ(std::any_cast<Entries>(upload.seen), row.entries);
    if (row.uploadsCustom) {
      EXPECT_EQ(upload.record.logPath, custom.string());
    }
    // Without compression no archive is made, so the logs asked for do not travel and the log path
    // stays empty.
    if (!row.doCompress) {
      EXPECT_EQ(upload.record.logPath, "");
    }
    // The dump collector is asked in every successful row, even when no archive is built, and
    // cleanup comes before the final callback.
    EXPECT_EQ(m_trace.Stages(),
              (std::vector<std::string>{"checking", "committing", "dump", "cleanup", "finished"}));
    const std::string archive = row.entries.empty() ? "" : upload.record.logPath;
    // A job still finishing on an executor may hold the session a moment
    // longer: the session ends on this thread once nothing else holds it, so
    // that its files are as it left them when it is gone.
    std::weak_ptr<FeedbackSession> gone = m_session;
    // The weak pointer does not count as an owner, so a count of 1 means that m_session is the
    // last one.
    ASSERT_TRUE(WaitUntil([&] { return gone.use_count() == 1; }));
    m_session.reset();
    // Should a job have taken it up again meanwhile, it ends there.
    ASSERT_TRUE(WaitUntil([&] { return gone.expired(); }));
    if (row.custom == Custom::kOutside) {
      EXPECT_TRUE(fs::exists(custom));
    } else if (row.custom != Custom::kNone) {
      // This also holds for the row in which the archive took the custom file's place: the file
      // was not uploaded, yet it is removed.
      EXPECT_TRUE(WaitUntil([&] { return !fs::exists(custom); }));
    }
    // keepFile is false in all rows, so the archive must go once the session has ended.
    if (!archive.empty()) {
      EXPECT_TRUE(WaitUntil([&] { return !fs::exists(archive); }));
    }
  }
}

TEST_F(FeedbackSessionTest, FailedUploadEndsWithItsCodeAndKeepsTheDumps) {
  // Code and text of the failed upload must reach the finish callback unchanged, and the dumps
  // must survive.
  m_uploads->AnswerWith(FeedbackUploads::Answer::kFail, 902003, "server said no");
  m_session = MakeSession(true);
  marl::feedback::Info2 info;
  info.withLog = true;
  m_session->Commit(info, {});
  ASSERT_TRUE(m_trace.WaitFinished());
  EXPECT_EQ(m_trace.Codes(), std::vector<int>{902003});
  EXPECT_EQ(m_trace.Messages(), std::vector<std::string>{"server said no"});
  EXPECT_EQ(m_trace.Count("cleanup"), 0);
}

TEST_F(FeedbackSessionTest, ProgressIsHalfArchiveHalfUploadAndNeverFalls) {
  // The held upload stays at 60 percent until it is cancelled, which gives the progress checks a
  // steady value to read.
  m_uploads->AnswerWith(FeedbackUploads::Answer::kHoldUntilCancel);
  m_uploads->SetRunningProgress(60);
  for (const bool compress : {true, false}) {
    SCOPED_TRACE(compress);
    m_trace.ClearCodes();
    m_session = MakeSession(false);
    EXPECT_EQ(m_session->GetProgress(), 0);
    marl::feedback::Info2 info;
    info.withLog = true;
    info.doCompress = compress;
    // The job owns a share of the session, so the session lives as long as the commit runs.
    // Running it on the worker executor leaves the test thread free to read the progress and to
    // cancel.
    auto session = m_session;
    base::threading::Fiber::Async([session, info] { session->Commit(info, {}); },
                                  base::threading::Fiber::GetWorkerExecutor(), "test.Commit");
    ASSERT_TRUE(WaitUntil([this] { return m_uploads->Running(); }));
    // A finished archive counts 50 and the upload adds half of its 60, which makes 80. Without an
    // archive its half stays empty, and only the 30 remain.
    EXPECT_EQ(m_session->GetProgress(), compress ? 80 : 30);
    m_session->Cancel();
    // Waits on the fake clock do not end by themselves as real time passes, so the clock is moved
    // while the test waits for the end.
    ASSERT_TRUE(PassUntil([this] { return !m_trace.Codes().empty(); }, std::chrono::seconds(1)));
    EXPECT_EQ(m_trace.Codes(), std::vector<int>{900599});
    // The upload's task is gone; what was shown stays.
    EXPECT_EQ(m_session->GetProgress(), compress ? 80 : 30);
  }
}

// A cancel ends the commit once with the cancel code, uploads nothing after
// it, within a second: before the pipeline ran, while it gathers material
// for an archive, and during an upload without one.
TEST_F(FeedbackSessionTest, CancelAtEachStage) {
  enum class At { kBeforeCommit, kWhileGathering, kDuringUpload };
  for (const At at : {At::kBeforeCommit, At::kWhileGathering, At::kDuringUpload}) {
    SCOPED_TRACE(static_cast<int>(at));
    m_trace.ClearCodes();
    const std::size_t before = m_uploads->Uploads().size();
    // The two early stages get an upload that would succeed, so one that slipped past the cancel
    // would show in the count.
    m_uploads->AnswerWith(at == At::kDuringUpload ? FeedbackUploads::Answer::kHoldUntilCancel
                                                  : FeedbackUploads::Answer::kSuccess);
    m_holdDump = at == At::kWhileGathering;
    // Set back before the session is made, as the gathering stage leaves it true.
    m_releaseDump = false;
    m_session = MakeSession(at == At::kWhileGathering);
    marl::feedback::Info2 info;
    info.withLog = at == At::kWhileGathering;
    auto session = m_session;
    // Kept as a callable so that each stage can choose whether the commit or the cancel goes
    // first.
    auto commit = [session, info] {
      base::threading::Fiber::Async([session, info] { session->Commit(info, {}); },
                                    base::threading::Fiber::GetWorkerExecutor(), "test.Commit");
    };
    if (at == At::kBeforeCommit) {
      m_session->Cancel();
      // Lets whatever the cancel queued on the logic executor run before the commit starts.
      beamora::testing::Drain(base::threading::Fiber::GetLogicExecutor());
      commit();
    } else if (at == At::kWhileGathering) {
      commit();
      ASSERT_TRUE(WaitUntil([this] { return m_trace.Stages().size() >= 3; }));
      m_session->Cancel();
      // The collector is let go only once a wait is pending on the fake clock, so gathering goes
      // on after the cancel was called.
      ASSERT_TRUE(WaitUntil([this] { return m_clock.PendingWaits() > 0; }));
      m_releaseDump = true;
    } else {
      commit();
      ASSERT_TRUE(WaitUntil([this] { return m_uploads->Running(); }));
      m_session->Cancel();
    }
    ASSERT_TRUE(PassUntil([this] { return !m_trace.Codes().empty(); }, std::chrono::seconds(1)));
    EXPECT_EQ(m_trace.Codes(), std::vector<int>{900599});
    const auto uploads = m_uploads->Uploads();
    // An upload is recorded even if it is cancelled later, so that stage adds one; the two earlier
    // stages must add none.
    EXPECT_EQ(uploads.size(), before + (at == At::kDuringUpload ? 1 : 0));
    // Nothing further: no second end, no upload.
    m_clock.Advance(std::chrono::seconds(2));
    beamora::testing::Drain(base::threading::Fiber::GetLogicExecutor());
    EXPECT_EQ(m_trace.Codes().size(), 1u);
    EXPECT_EQ(m_uploads->Uploads().size(), uploads.size());
  }
}

}  // namespace
}  // namespace marl::common::feedback::test
