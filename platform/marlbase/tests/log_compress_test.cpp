// Log archives, judged by 7-Zip (p7zip), which shares no code with the writer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "beamora/testing/archive_listing.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"

namespace fs = std::filesystem;
using beamora::testing::Listed7z;
using marl::base::log::Log;

namespace {

// The temporary stream closes at the end of its statement, so the file is complete on disk for any
// reader once Write returns.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Single quotes keep the shell from splitting the path at spaces or expanding characters in it.
std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// Collects what the callbacks of one job report. The callbacks hold a pointer to this object, so
// it must outlive the job: the tests wait for the end before they let it go out of scope. The
// mutex guards all fields, as the callbacks may run on another thread.
struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  // A count rather than a flag, so that a second end report would show.
  int calls = 0;
  int code = 0;
  std::string message;
  std::string path;
  std::vector<std::pair<int, int>> progress;

  Log::CompressDone Done() {
    return [this](int c, const std::string& m, const std::string& p) {
      std::lock_guard lock(mutex);
      ++calls;
      code = c;
      message = m;
      path = p;
      // Notified with the mutex still held. Otherwise a waiter could see the call counted, return
      // and destroy this object while notify_all still uses the condition variable.
      changed.notify_all();
    };
  }
  Log::CompressProgress Progress() {
    return [this](int total, int done) {
      std::lock_guard lock(mutex);
      progress.emplace_back(total, done);
    };
  }
  bool WaitDone(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex);
    // The predicate covers a job that ended before the wait began, and wakeups without a cause.
    // Answers false once the limit has passed.
    return changed.wait_for(lock, limit, [this] { return calls > 0; });
  }
};

class LogCompress : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = 0;
    beamora::testing::ShellOutput("command -v 7z", &status);
    if (status != 0) BEAMORA_FIXTURE_UNAVAILABLE("7z (p7zip-full) is not installed");
    // Set before any job starts, since the tests look for the log folder and its archives under
    // the paths that follow from it.
    marl::base::filesystem::SetAppWorkPath((dir.path / "work").string());
  }
  // The path is held outside the fixture and would otherwise still name this test's folder after
  // the test.
  void TearDown() override { marl::base::filesystem::SetAppWorkPath(""); }

  // Files left in the compress folder (none after a failure or a cancel).
  std::size_t ArchivesLeft() const {
    std::error_code ec;
    std::size_t n = 0;
    // The error code overloads do not throw, so a compress folder that does not exist yet counts
    // as zero files. This matters to the test that polls for the first archive.
    for (fs::directory_iterator it(Log::GetCompressFolder(), ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }

  // Built anew for each test and destroyed after TearDown, so no test sees the files of another.
  beamora::testing::TempDir dir{"marl_log_compress"};
};

TEST_F(LogCompress, StoresRegularFilesUnderTheirNamesAndNeverFollowsLinks) {
  const fs::path log = dir.path / "work" / "log";
  Write(log / "marl.log", "first line\n");
  Write(log / "sub" / "deep.log", std::string(3 << 20, 'x'));  // crosses the 1 MiB read steps
  Write(dir.path / "outside" / "secret.txt", "not for the archive");
  fs::create_symlink(dir.path / "outside" / "secret.txt", log / "link.log");
  fs::create_directory_symlink(dir.path / "outside", log / "linked_dir");
  // Opening a pipe for reading blocks until a writer appears, so a job that tried to store this
  // one would hang and run into the time limit.
  ASSERT_EQ(::mkfifo((log / "pipe").c_str(), 0600), 0);
  Write(dir.path / "alarm.txt", "alarm body");

  Outcome outcome;
  // Covers a file with a given archive name, two sources that do not exist, and a folder with no
  // name given, whose files are stored under the folder's own name, as in "log/marl.log". The
  // missing sources must not fail the job.
  const int id = Log::Compress({{(dir.path / "alarm.txt").string(), "alarm/alarm.txt"},
                                {(dir.path / "missing.txt").string(), "missing.txt"},
                                {(dir.path / "outside" / "secret.txt").string() + "-nope", ""},
                                {log.string(), ""}},
                               outcome.Done(), outcome.Progress());
  EXPECT_GT(id, 0);
  ASSERT_TRUE(outcome.WaitDone());

  // Held to the end of the test, so a late callback cannot change the fields while they are read.
  std::lock_guard lock(outcome.mutex);
  EXPECT_EQ(outcome.calls, 1);
  ASSERT_EQ(outcome.code, marl::base::result::kSuccess) << outcome.message;
  EXPECT_EQ(fs::path(outcome.path).parent_path(), fs::path(Log::GetCompressFolder()));
  EXPECT_EQ(fs::path(outcome.path).extension(), ".7z");
  // Logs may hold private data, so only the owner may read the archive (0600) or enter its folder
  // (0700).
  EXPECT_EQ(fs::status(outcome.path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(Log::GetCompressFolder()).permissions() & fs::perms::all, fs::perms::owner_all);

  std::string methods;
  // The exact set also proves what was left out: both links, the file behind them, the pipe and
  // the missing sources.
  EXPECT_EQ(Listed7z(outcome.path, &methods),
            (std::set<std::string>{"alarm/alarm.txt", "log/marl.log", "log/sub/deep.log"}));
  EXPECT_NE(methods.find("LZMA2"), std::string::npos) << methods;

  // The total counts only the three files that are stored, not the four sources passed in, and
  // each call comes after one more entry is done.
  const std::vector<std::pair<int, int>> expected{{3, 1}, {3, 2}, {3, 3}};
  EXPECT_EQ(outcome.progress, expected);

  const fs::path out = dir.path / "extracted";
  int status = 0;
  const std::string text =
      beamora::testing::ShellOutput("7z x -y -o" + Quote(out) + " " + Quote(outcome.path) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << text;
  EXPECT_EQ(beamora::testing::ReadFile(out / "alarm" / "alarm.txt"), "alarm body");
  EXPECT_EQ(beamora::testing::ReadFile(out / "log" / "marl.log"), "first line\n");
  EXPECT_EQ(beamora::testing::ReadFile(out / "log" / "sub" / "deep.log"), std::string(3 << 20, 'x'));
}

TEST_F(LogCompress, NothingToStoreGivesAnEmptyArchive) {
  Outcome outcome;
  Log::Compress({{(dir.path / "absent").string(), ""}}, outcome.Done());
  // Having no source to read is no failure: the job still ends with success and an archive that
  // 7-Zip can open.
  ASSERT_TRUE(outcome.WaitDone());
  ASSERT_EQ(outcome.code, marl::base::result::kSuccess) << outcome.message;
  EXPECT_TRUE(Listed7z(outcome.path).empty());
}

// Cancels seen between entries (the progress callback holds the job until the
// cancel is made) and inside a large entry: done once, the archive removed.
TEST_F(LogCompress, CancelEndsOnceAndRemovesThePartialArchive) {
  Write(dir.path / "a.log", "a");
  Write(dir.path / "b.log", "b");
  {
    Outcome outcome;
    // The callback can run before Compress has returned the id, so 0 stands for not known yet. It
    // is atomic because the test thread writes it while the callback polls it.
    std::atomic<int> id{0};
    const int started = Log::Compress(
        {{(dir.path / "a.log").string(), ""}, {(dir.path / "b.log").string(), ""}}, outcome.Done(),
        [&](int, int done) {
          // Acts on the first entry only, which leaves b.log still to be stored when the cancel is
          // made.
          if (done != 1) return;
          // Waiting here holds the job between its two entries, so it cannot finish before the
          // cancel. A failed ASSERT leaves only this callback, not the test.
          ASSERT_TRUE(beamora::testing::WaitUntil([&] { return id.load() != 0; }));
          Log::CancelCompress(id.load());
        });
    id = started;
    ASSERT_TRUE(outcome.WaitDone());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.code, marl::base::result::kUnfinishedTask);
    EXPECT_EQ(outcome.path, "");
    // Checked straight after the end report, so the partial archive must be gone before that
    // report is made.
    EXPECT_EQ(ArchivesLeft(), 0u);
  }
  {
    // Random bytes keep LZMA2 busy long enough for the cancel to land inside.
    std::string data(64 << 20, '\0');
    // The fixed seed gives the same bytes on every run.
    std::mt19937_64 random(7);
    // Fills the text eight bytes at a time; 64 MiB is a multiple of eight, so no zero bytes remain
    // at the end.
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
      const std::uint64_t v = random();
      std::memcpy(&data[i], &v, 8);
    }
    Write(dir.path / "big.bin", data);
    Outcome outcome;
    const int id = Log::Compress({{(dir.path / "big.bin").string(), ""}}, outcome.Done());
    // The archive file appearing shows that the job has begun; a cancel made earlier might only
    // meet a job that is still waiting.
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return ArchivesLeft() > 0; }));
    Log::CancelCompress(id);
    ASSERT_TRUE(outcome.WaitDone());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.code, marl::base::result::kUnfinishedTask);
    EXPECT_EQ(ArchivesLeft(), 0u);
    Log::CancelCompress(id);  // finished: ignored
  }
}

// The two bounds: 10,000 entries, and 2 GiB of file data (a sparse file that
// is never read, as it would pass the bound).
TEST_F(LogCompress, StopsAtTheArchiveLimits) {
  const fs::path many = dir.path / "many";
  fs::create_directories(many);
  // Runs to 10000 inclusive, so there are 10,001 files, one more than the bound. The names are
  // padded to five digits to sort in number order, which makes f10000 the one left out.
  for (int i = 0; i <= 10000; ++i) {
    const int fd = ::open((many / fmt::format("f{:05}", i)).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const fs::path sparse = dir.path / "sparse";
  Write(sparse / "a.log", "small");
  {
    const int fd = ::open((sparse / "b.log").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // One byte over 2 GiB, so this file breaks the bound by itself. The off_t keeps the shift from
    // overflowing an int.
    ASSERT_EQ(::ftruncate(fd, (off_t{2} << 30) + 1), 0);
    ::close(fd);
  }
  // Would fit the bound on its own, but it comes after b.log. Its absence from the archive shows
  // that the job stops at the bound instead of skipping the one large file.
  Write(sparse / "c.log", "after the bound");

  struct Case {
    fs::path folder;
    std::size_t entries;
    std::string first;
    std::string last;
  };
  const Case cases[] = {
      {many, 10000, "many/f00000", "many/f09999"},
      {sparse, 1, "sparse/a.log", "sparse/a.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    Outcome outcome;
    Log::Compress({{c.folder.string(), ""}}, outcome.Done());
    ASSERT_TRUE(outcome.WaitDone(std::chrono::seconds(100)));
    ASSERT_EQ(outcome.code, marl::base::result::kSuccess) << outcome.message;
    // Reaching a bound still counts as success; only the message tells the caller that the archive
    // is not complete.
    EXPECT_EQ(outcome.message, "archive limit reached");
    const std::set<std::string> names = Listed7z(outcome.path);
    // Must stop the test on a mismatch, as the lines below dereference the ends of the set.
    ASSERT_EQ(names.size(), c.entries);
    EXPECT_EQ(*names.begin(), c.first);
    EXPECT_EQ(*names.rbegin(), c.last);
  }
}

}  // namespace

namespace {

// A folder larger than several packing blocks, with an empty file, a name
// outside ASCII and a known modification time: 7-Zip tests every CRC,
// extracts the same bytes and reads the names and times back.
TEST_F(LogCompress, LargeFolderIsPackedWholeAcrossBlocks) {
  const fs::path log = dir.path / "work" / "log";
  std::mt19937 random(11);
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 5; ++i) {
    std::string text;
    // Each file is a little longer than the one before, from 3 MiB up by 12,345 bytes a step, so
    // files end at different places within a block. Together they come to about 15 MiB.
    while (text.size() < (std::size_t{3} << 20) + 12345 * i) {
      text += "[10:" + std::to_string(random() % 60) + "] [info] value=" + std::to_string(random()) + "\n";
    }
    files.emplace_back("part" + std::to_string(i) + ".log", std::move(text));
  }
  files.emplace_back("empty.log", "");
  // The name holds a two-byte and a four-byte UTF-8 character. The 7z format stores names as
  // UTF-16, where the second one needs a surrogate pair.
  files.emplace_back("caf\xc3\xa9-\xf0\x9f\x93\x9d.log", "named\n");
  for (const auto& [name, text] : files) Write(log / name, text);
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  // Set after all the writes, since writing the file again would replace the time. The second
  // element of the array is the modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, (log / "part0.log").c_str(), times, 0), 0);

  Outcome outcome;
  Log::Compress({{log.string(), ""}}, outcome.Done());
  ASSERT_TRUE(outcome.WaitDone());
  ASSERT_EQ(outcome.code, marl::base::result::kSuccess) << outcome.message;

  int status = 0;
  // Unpacks everything in memory and compares the checksums without writing files.
  const std::string tested = beamora::testing::ShellOutput("7z t " + Quote(outcome.path) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << tested;
  std::set<std::string> expected;
  for (const auto& [name, text] : files) expected.insert("log/" + name);
  EXPECT_EQ(Listed7z(outcome.path), expected);
  // 7-Zip prints times in the local zone, so the zone is fixed to make the text below hold on any
  // machine.
  const std::string listing = beamora::testing::ShellOutput("TZ=UTC 7z l -slt " + Quote(outcome.path), &status);
  EXPECT_NE(listing.find("Path = log/part0.log\nSize = " + std::to_string(files[0].second.size()) +
                         "\nPacked Size = "),
            std::string::npos)
      << listing;
  // This is 1,000,000,000 seconds after the start of 1970, in UTC.
  EXPECT_NE(listing.find("Modified = 2001-09-09 01:46:40"), std::string::npos) << listing;

  const fs::path out = dir.path / "extracted";
  const std::string text =
      beamora::testing::ShellOutput("7z x -y -o" + Quote(out) + " " + Quote(outcome.path) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << text;
  for (const auto& [name, content] : files) {
    EXPECT_EQ(beamora::testing::ReadFile(out / "log" / name), content) << name;
  }
}

// Other levels write archives 7-Zip reads the same way (the dictionary each
// level names, capped at a block).
TEST_F(LogCompress, HigherLevelsPackArchivesSevenZipReads) {
  const fs::path log = dir.path / "work" / "log";
  std::string text;
  // The multiplication spreads the numbers, so neighbouring lines differ while the text still
  // packs well: 0, 7919, 15838 and so on, wrapping at 100003.
  for (std::uint64_t i = 0; text.size() < (std::size_t{5} << 20); ++i) text += "line " + std::to_string(i * 7919 % 100003) + "\n";
  Write(log / "big.log", text);
  for (const int level : {6, 9}) {
    // The level is shared by the whole process, not passed to the job, so it has to be set before
    // Compress is called.
    marl::base::log::detail::SetCompressLevel(level);
    Outcome outcome;
    Log::Compress({{log.string(), ""}}, outcome.Done());
    ASSERT_TRUE(outcome.WaitDone());
    // Put back before the checks that follow, so that a failure there does not carry the level
    // into later tests.
    marl::base::log::detail::SetCompressLevel(1);
    ASSERT_EQ(outcome.code, marl::base::result::kSuccess) << outcome.message;
    int status = 0;
    // A folder for each level, so the second check cannot read the file that the first one
    // extracted.
    const fs::path out = dir.path / ("level" + std::to_string(level));
    const std::string said =
        beamora::testing::ShellOutput("7z x -y -o" + Quote(out) + " " + Quote(outcome.path) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << level << ": " << said;
    EXPECT_EQ(beamora::testing::ReadFile(out / "log" / "big.log"), text) << level;
    fs::remove(outcome.path);
  }
}

}  // namespace
