// The detector in real processes: a scripted leaker program, linked with the
// library ahead of libc (or preloading it), writes report sets that these
// tests read back. Plain builds only: sanitizers bring allocators of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"

#if !ZXLEAKWATCH_INTERPOSE
#define LEAKER ""
#define LEAKER_UNLINKED ""
#define ZXLEAKWATCH_LIBRARY ""
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using beamora::testing::ReadFile;

namespace {

int CountLines(const std::string& text, const std::string& pattern) {
  const std::regex line(pattern);
  int count = 0;
  std::istringstream in(text);
  for (std::string each; std::getline(in, each);) count += std::regex_search(each, line) ? 1 : 0;
  return count;
}

std::vector<std::string> Folders(const std::string& output) {
  std::vector<std::string> folders;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("folder ", 0) == 0) folders.push_back(line.substr(7));
  }
  return folders;
}

// The blocks of a report: head line and its frame lines.
struct Block {
  std::string head;
  std::vector<std::string> frames;
};

std::vector<Block> Blocks(const std::string& report) {
  std::vector<Block> blocks;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      blocks.emplace_back();
    } else if (!blocks.empty()) {
      (blocks.back().head.empty() ? blocks.back().head : blocks.back().frames.emplace_back()) = line;
    }
  }
  return blocks;
}

struct LeakerRun {
  int status = -1;
  std::string output;
  std::vector<std::string> folders;
};

LeakerRun RunLeaker(const std::string& program, const std::string& row, const fs::path& dir,
              const std::vector<std::string>& env = {}, std::chrono::milliseconds limit = 60s) {
  LeakerRun run;
  const fs::path out = dir / ("leaker_" + row + ".out");
  std::vector<std::string> environment = env;
  environment.push_back("XDG_DATA_HOME=" + (dir / "data").string());
  const pid_t pid = beamora::testing::SpawnLogged({program, row, dir.string()}, out.string(), environment);
  EXPECT_GT(pid, 0);
  if (pid <= 0) return run;
  if (!beamora::testing::WaitForExit(pid, limit, &run.status)) {
    ADD_FAILURE() << row << " did not end in time";
    beamora::testing::StopChild(pid, 1s);
  }
  run.output = ReadFile(out);
  run.folders = Folders(run.output);
  return run;
}

bool Exited(const LeakerRun& run, int code = 0) { return WIFEXITED(run.status) && WEXITSTATUS(run.status) == code; }

class LeakWatchHook : public ::testing::Test {
 protected:
  void SetUp() override {
#if !ZXLEAKWATCH_INTERPOSE
    GTEST_SKIP() << "leak detector not built into sanitized builds";
#endif
  }
  beamora::testing::TempDir dir{"zxleakwatch_hook"};
};

// mode 0: what is kept is reported with the leaker's frame first, what was
// freed or moved by realloc is not; a failed realloc keeps its block.
TEST_F(LeakWatchHook, KeptBlocksAreReportedWithTheirCallers) {
  for (const auto& [program, row, env] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
           {LEAKER, "mode0", {}},
           {LEAKER_UNLINKED, "preload", {"LD_PRELOAD=" + std::string(ZXLEAKWATCH_LIBRARY)}},
       }) {
    SCOPED_TRACE(row);
    const LeakerRun run = RunLeaker(program, row, dir.path, env);
    ASSERT_TRUE(Exited(run)) << run.status << "\n" << run.output;
    ASSERT_EQ(run.folders.size(), 1u) << run.output;
    const fs::path folder = run.folders[0];
    EXPECT_EQ(folder.parent_path(), dir.path);
    const std::string report = ReadFile(folder / "leak_detect_report");
    EXPECT_EQ(CountLines(report, ", 12345, 1$"), 7) << report.substr(0, 2000);
    EXPECT_EQ(CountLines(report, ", 3000, 1$"), 1);  // the grown then shrunk block, at its last size
    EXPECT_EQ(CountLines(report, ", 5000, 1$"), 0);
    EXPECT_EQ(CountLines(report, ", 100, 1$"), 0);
    EXPECT_EQ(CountLines(report, ", 200, 1$"), 0);   // realloc to 0 freed it
    EXPECT_EQ(CountLines(report, ", 4321, 1$"), 1);  // the failed realloc left it in place
    int kept = 0;
    std::string firstOffset;
    for (const Block& block : Blocks(report)) {
      if (block.head.find(", 12345, 1") == std::string::npos) continue;
      ++kept;
      ASSERT_FALSE(block.frames.empty());
      firstOffset = block.frames[0].substr(0, block.frames[0].find(','));
      EXPECT_TRUE(std::regex_match(block.frames[0], std::regex("0x[0-9a-f]+, " + fs::path(program).filename().string() +
                                                               ", \\(\\?\\?\\?\\)")))
          << block.frames[0];
    }
    EXPECT_EQ(kept, 7);
    // The offsets are the program's own addresses: binutils names the
    // function that allocated.
    EXPECT_EQ(beamora::testing::ShellOutput("addr2line -f -e '" + program + "' " + firstOffset + " | head -1"),
              "MemoryScript\n");
    // The module list names the program and libc, each with its text size.
    const std::string modules = ReadFile(folder / "leak_detect_module");
    EXPECT_TRUE(std::regex_search(modules, std::regex("^#0, 0x[0-9a-f]+, [1-9][0-9]*, .*/" +
                                                      fs::path(program).filename().string() + "\n")))
        << modules;
    EXPECT_NE(modules.find("/libc.so.6\n"), std::string::npos);
    const std::string info = ReadFile(folder / "app_info");
    EXPECT_TRUE(std::regex_search(info, std::regex("^memory_size = [0-9]+\\.[0-9] MB\nlimit_size = 0\nstack_depth = 30\n"
                                                   "platform = linux\narch = \\S+\n"
                                                   "productname = leaker\nversion = 1\\.0\n$")))
        << info;
    fs::remove_all(folder);
  }
}

TEST_F(LeakWatchHook, BlocksBelowTheLimitAreNoCandidates) {
  const LeakerRun run = RunLeaker(LEAKER, "limit", dir.path);
  ASSERT_TRUE(Exited(run)) << run.output;
  ASSERT_EQ(run.folders.size(), 1u);
  const std::string report = ReadFile(fs::path(run.folders[0]) / "leak_detect_report");
  EXPECT_EQ(CountLines(report, ", 12345, 1$"), 0);
  EXPECT_EQ(CountLines(report, ", 4321, 1$"), 0);
}

// Descriptors as the hooks recorded them: the kept ones under the paths
// they were opened with, a number that dup2 replaced behind the hooks' back
// still under its first path, a socket nobody recorded not at all; the
// closed descriptor and stream of b.txt are gone.
TEST_F(LeakWatchHook, OpenDescriptorsAreListedAsRecorded) {
  const LeakerRun run = RunLeaker(LEAKER, "fds", dir.path);
  ASSERT_TRUE(Exited(run)) << run.output;
  ASSERT_EQ(run.folders.size(), 1u) << run.output;
  EXPECT_NE(run.output.find("tmpfile mode 600\n"), std::string::npos) << run.output;
  const std::string report = ReadFile(fs::path(run.folders[0]) / "leak_detect_fd_report");
  const auto blocks = Blocks(report);
  auto find = [&](const std::string& text) {
    return std::count_if(blocks.begin(), blocks.end(), [&](const Block& b) { return b.head.find(text) != std::string::npos; });
  };
  auto key = [](const std::string& fd) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(static_cast<std::intptr_t>(std::stoi(fd))));
    return std::string(text);
  };
  const std::string b = (dir.path / "b.txt").string();
  std::istringstream facts(run.output);
  int checked = 0;
  for (std::string role, fd, link; facts >> role;) {
    if (role != "kept" && role != "dup2" && role != "socket") {
      std::getline(facts, fd);
      continue;
    }
    facts >> fd;
    std::getline(facts, link);
    link = link.substr(1);
    SCOPED_TRACE(role + " " + fd + " " + link);
    ++checked;
    if (role == "socket") {
      EXPECT_EQ(find(key(fd) + ", "), 0) << report;
    } else if (role == "dup2") {
      EXPECT_EQ(find(key(fd) + ", " + b + ", 1"), 1) << report;
    } else if (link.find("(deleted)") != std::string::npos) {
      EXPECT_EQ(find(key(fd) + ", " + dir.path.string() + ", 1"), 1) << report;  // the temporary file: its folder
    } else {
      EXPECT_GE(find(", " + link + ", 1"), 1) << report;  // the stream's record is keyed by its address
    }
  }
  EXPECT_EQ(checked, 6);
  EXPECT_EQ(find("socket:["), 0) << report;
  EXPECT_EQ(find("/b.txt, 1"), 1) << report;
}

TEST_F(LeakWatchHook, TheMappingSwitchAloneWatchesMappings) {
  const LeakerRun run = RunLeaker(LEAKER, "mapping", dir.path);
  ASSERT_TRUE(Exited(run)) << run.output;
  ASSERT_EQ(run.folders.size(), 1u);
  const fs::path folder = run.folders[0];
  const std::string report = ReadFile(folder / "leak_detect_report");
  EXPECT_EQ(CountLines(report, ", 40960, 1$"), 2) << report.substr(0, 2000);
  EXPECT_EQ(CountLines(report, ", 23456, 1$"), 0);
  EXPECT_EQ(ReadFile(folder / "leak_detect_fd_report").find("/dev/null, 1\n0x"), std::string::npos);
}

TEST_F(LeakWatchHook, ModeOneKeepsOnlyTheFollowedModulesBlocks) {
  const LeakerRun run = RunLeaker(LEAKER, "mode1", dir.path);
  ASSERT_TRUE(Exited(run)) << run.output;
  ASSERT_EQ(run.folders.size(), 1u);
  const std::string report = ReadFile(fs::path(run.folders[0]) / "leak_detect_report");
  EXPECT_EQ(CountLines(report, ", 5555, 1$"), 5);
  EXPECT_EQ(CountLines(report, ", 6666, 1$"), 0);
  const std::string log = ReadFile(dir.path / "data" / "libzxleakwatch" / "modulememory.log");
  EXPECT_NE(log.find("\nLargeMemoryDefine:1048576, cache_full_flag:0\nFollowModuleList:libleak_follow.so; \n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Name:libleak_follow.so, CS:27775, CC:5, CLS:0, CLC:0, MS:5555, TS:27775, TC:5, FS:0, FC:0, "
                     "TLS:0, TLC:0, LFS:0, LFC:0\n"),
            std::string::npos)
      << log;
}

// A report directory in which no folder can be made (a regular file): the
// prints write no report files, and still append their statistics block to
// the log of the default directory, one per print.
TEST_F(LeakWatchHook, StatisticsAreLoggedAlsoWhenNoReportFolderCanBeMade) {
  const LeakerRun run = RunLeaker(LEAKER, "nofolder", dir.path);
  ASSERT_TRUE(Exited(run)) << run.output;
  EXPECT_EQ(CountLines(run.output, "^printed 1$"), 2) << run.output;
  EXPECT_TRUE(fs::is_regular_file(dir.path / "plain"));
  const std::string log = ReadFile(dir.path / "data" / "libzxleakwatch" / "modulememory.log");
  EXPECT_EQ(CountLines(log, "^FollowModuleList:libleak_follow.so; $"), 2) << log;
}

TEST_F(LeakWatchHook, LoadedAfterLibcItRefusesToStart) {
  const LeakerRun run = RunLeaker(LEAKER_UNLINKED, "dlopen", dir.path, {"ZXLEAKWATCH_LIBRARY=" + std::string(ZXLEAKWATCH_LIBRARY)});
  EXPECT_TRUE(Exited(run, 3)) << run.status << "\n" << run.output;
  EXPECT_NE(run.output.find("leak detector not interposing malloc: link it before libc or preload it\n"),
            std::string::npos)
      << run.output;
}

TEST_F(LeakWatchHook, ThePrintTimerWritesItsRoundsIntoAppInfo) {
  const LeakerRun run = RunLeaker(LEAKER, "timer", dir.path);
  ASSERT_TRUE(Exited(run)) << run.output;
  EXPECT_NE(run.output.find("folders before 0\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("folders after 2\n"), std::string::npos) << run.output;
  std::vector<fs::path> sets;
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    if (entry.is_directory() && entry.path().filename() != "data") sets.push_back(entry.path());
  }
  std::sort(sets.begin(), sets.end());
  ASSERT_EQ(sets.size(), 2u);
  for (int round = 1; round <= 2; ++round) {
    const std::string info = ReadFile(sets[round - 1] / "app_info");
    const std::string line = "\nloop_time = [" + std::to_string(round) + "/2]\n";
    EXPECT_TRUE(info.size() > line.size() && info.compare(info.size() - line.size(), line.size(), line) == 0) << info;
  }
}

// Prints and stops while eight threads allocate: stop waits for the hooks in
// flight before the stores go.
TEST_F(LeakWatchHook, StopAndPrintUnderLoad) {
  const LeakerRun run = RunLeaker(LEAKER, "stress", dir.path, {}, 120s);
  ASSERT_TRUE(Exited(run)) << run.status << "\n" << run.output;
  EXPECT_NE(run.output.find("stress done"), std::string::npos);
  int reports = 0;
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    if (!entry.is_directory() || entry.path().filename() == "data") continue;
    const std::string report = ReadFile(entry.path() / "leak_detect_report");
    for (const Block& block : Blocks(report)) {
      ASSERT_TRUE(std::regex_match(block.head, std::regex("0x[0-9a-f]+, [0-9]+, 1"))) << block.head;
    }
    ++reports;
  }
  EXPECT_EQ(reports, 1000);
}

}  // namespace
