// The detector's settings word, stores and report files, without
// interposition (every build).
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <cstring>
#include <regex>
#include <sstream>

#include "beamora/testing/temp_dir.h"
#include "caches.h"
#include "config_manager.h"
#include "lorvex.h"
#include "module_memory_statistic.h"
#include "zxleakwatch/zxleakwatch.h"

namespace fs = std::filesystem;
using namespace zxleakwatch;
using beamora::testing::ReadFile;

namespace {

// The kernel's link to the running executable gives the file name whatever directory or argv[0]
// the test was started with, and the same name is expected back from the module lookups below.
std::string ProgramName() { return fs::read_symlink("/proc/self/exe").filename().string(); }

// An address inside this program's text.
std::uintptr_t InProgram() { return reinterpret_cast<std::uintptr_t>(&ProgramName) + 4; }

// Builds a backtrace by hand, index 0 first. The order matters because the stores treat the
// leading frames differently from the rest. The list must not be longer than the fixed frames
// array.
Backtrace Stack(std::initializer_list<std::uintptr_t> frames) {
  Backtrace stack;
  for (auto frame : frames) stack.frames[stack.count++] = frame;
  return stack;
}

TEST(LeakWatchWord, FieldsDecodeFromTheirBits) {
  struct Row {
    std::uint32_t word;
    ConfigWord expected;
  };
  // The rows pin the layout: limitSize in bits 0-15, stackDepth in 16-20, hookSwitch in bit 22,
  // mappingSwitch in bit 23 and mode in 24-25. In the second row 0xC00000 sets bits 22 and 23
  // together, so both switches decode to 1.
  for (const Row& row : {
           Row{0, {0, 0, 0, 0, 0}},
           Row{0xFFFF | (30u << 16) | 0xC00000u | (2u << 24), {65535, 30, 1, 1, 2}},
           Row{31u << 16, {0, 31, 0, 0, 0}},
           Row{1u << 23, {0, 0, 0, 1, 0}},
           Row{3u << 24, {0, 0, 0, 0, 3}},
           Row{(1u << 21) | 0xFC000000u, {0, 0, 0, 0, 0}},  // bits 21 and 26-31 mean nothing
       }) {
    SCOPED_TRACE(row.word);
    const ConfigWord got = DecodeWord(row.word);
    EXPECT_EQ(got.limitSize, row.expected.limitSize);
    EXPECT_EQ(got.stackDepth, row.expected.stackDepth);
    EXPECT_EQ(got.hookSwitch, row.expected.hookSwitch);
    EXPECT_EQ(got.mappingSwitch, row.expected.mappingSwitch);
    EXPECT_EQ(got.mode, row.expected.mode);
  }
  // Applying a word also publishes its hook switch in the separate global g_hookSwitch, which is
  // checked here directly.
  g_ConfigManager.ApplyWord(0xFFFF | (30u << 16) | 0xC00000u | (2u << 24));
  EXPECT_EQ(g_hookSwitch.load(), 1u);
  // These settings belong to the whole process, so they are zeroed again before other tests run;
  // the next test expects the hook switch to be 0.
  g_ConfigManager.ZeroSettings();
  const ConfigWord zero = g_ConfigManager.Settings();
  EXPECT_EQ(zero.limitSize + zero.stackDepth + zero.hookSwitch + zero.mappingSwitch + zero.mode, 0u);
}

// Out-of-range starts are refused before anything else; without
// interposition (this program) a valid start is refused too, with its line.
TEST(LeakWatchStart, RefusalsChangeNothing) {
  testing::internal::CaptureStdout();
  // Each of these three calls has one argument just past the largest value used in the valid call
  // further down: 3 against 2, 0x10000 against 0xFFFF, and 31 against 30.
  EXPECT_EQ(zxleakwatch_startv2(0, 3, 0, 0, 0), 0);
  EXPECT_EQ(zxleakwatch_startv2(0x10000, 0, 0, 0, 0), 0);
  EXPECT_EQ(zxleakwatch_startv2(0, 0, 31, 0, 0), 0);
  // The silence tells the two refusals apart: a range error prints nothing, while the missing
  // interposition prints its line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g_lorvex.load(), nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(zxleakwatch_startv2(0xFFFF, 2, 30, 0, 0), 0);
  const std::string line = testing::internal::GetCapturedStdout();
  if (!check_asan_exist()) {
    EXPECT_EQ(line, "leak detector not interposing malloc: link it before libc or preload it\n");
  }
  EXPECT_EQ(g_lorvex.load(), nullptr);
  EXPECT_EQ(g_hookSwitch.load(), 0u);
  char folder[260];
  std::memset(folder, 'x', sizeof folder);
  // With no store in place, print answers 0 but stop still answers 1.
  EXPECT_EQ(zxleakwatch_print(folder), 0);
  EXPECT_EQ(zxleakwatch_stop(), 1);
}

// Gives each test its own temporary directory. The string is built from dir, so it must stay
// declared after it, and caches created inside a test body are destroyed before either member.
class LeakWatchStore : public ::testing::Test {
 protected:
  beamora::testing::TempDir dir{"zxleakwatch_store"};
  std::string directory = dir.path.string();
};

TEST_F(LeakWatchStore, ReportLinesNameModulesAndOffsets) {
  MemoryCache cache(directory.c_str(), 16);
  cache.reset();
  const std::uintptr_t frame = InProgram();
  // The first two frames, 1 and 2, stay out of the report, so the listing starts at the third. The
  // last frame, 0x10, lies in no module and shows the fallback text.
  cache.insert(0x1000, 48, Stack({1, 2, frame, 0x10}));
  cache.insert(0x1000, 64, Stack({1, 2}));                  // same address: listed first, taken first
  cache.insert(0x2000, 5ull << 30, Stack({1, 2, 3}));       // 5 GiB keeps its size
  // Printing a memory report moves the configured report folder to a new one, so the folder has to
  // be read after the call.
  ASSERT_TRUE(cache.print(true));
  const fs::path folder = g_ConfigManager.ReportFolder();
  EXPECT_EQ(folder.parent_path(), dir.path);
  std::vector<STRUCT_MODULEDETAIL> modules;
  process_enumerate_modules(modules);
  STRUCT_MODULEDETAIL own;
  // The load base can change from run to run, so the expected offset is worked out from the same
  // module lookup instead of being written as a constant.
  ASSERT_TRUE(DebugSymbol_fromAddress(frame, modules, own));
  EXPECT_EQ(own.name, ProgramName());
  char offset[64];
  std::snprintf(offset, sizeof offset, "%p", reinterpret_cast<void*>(frame - own.base));
  // The question marks stand in a literal of their own because two of them followed by a closing
  // parenthesis would form a trigraph in older language modes.
  EXPECT_EQ(ReadFile(folder / "leak_detect_report"),
            "\n0x1000, 64, 1\n"
            "\n0x1000, 48, 1\n" + std::string(offset) + ", " + ProgramName() + ", (" "???" ")\n0x10  (no module)\n"
            "\n0x2000, 5368709120, 1\n0x3  (no module)\n");
  const std::string list = ReadFile(folder / "leak_detect_module");
  EXPECT_TRUE(std::regex_search(list, std::regex("^#0, 0x[0-9a-f]+, [0-9]+, /")));
  EXPECT_NE(list.find("/libc.so.6\n"), std::string::npos);
  // Removal takes the newest record of the address, the 64-byte one, and leaves the older 48-byte
  // one. The 15 characters compared below are exactly that record's header line with both of its
  // newlines.
  cache.remove(0x1000);
  ASSERT_TRUE(cache.print(true));
  EXPECT_EQ(ReadFile(fs::path(g_ConfigManager.ReportFolder()) / "leak_detect_report").substr(0, 15), "\n0x1000, 48, 1\n");
  // Reports are for their owner only: 0700 for the folder and 0600 for the file. The mask 0777
  // strips the file type bits from st_mode.
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "leak_detect_report").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LeakWatchStore, AFullPoolReportsOnceAndTakesRecordsAgainAfterARemoval) {
  MemoryCache cache(directory.c_str(), 1);
  cache.reset();
  cache.insert(0x1000, 10, Stack({}));
  // Using the last free slot does not count as full yet; only the next insert, which finds no
  // slot, raises the flag and writes the time stamp and a report.
  EXPECT_FALSE(fs::exists(dir.path / "leak_detect_full"));
  cache.insert(0x2000, 20, Stack({}));
  EXPECT_TRUE(cache.Full());
  EXPECT_TRUE(std::regex_match(ReadFile(dir.path / "leak_detect_full"),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
  const fs::path fullSet = g_ConfigManager.ReportFolder();
  EXPECT_EQ(ReadFile(fullSet / "leak_detect_report"), "\n0x1000, 10, 1\n");
  cache.insert(0x3000, 30, Stack({}));  // still full: dropped, no second report
  // An unchanged folder shows that the third insert made no report, since each memory report gets
  // a folder of its own.
  EXPECT_EQ(g_ConfigManager.ReportFolder(), fullSet.string());
  // The removal frees the only slot, so 0x4000 can be stored. The dropped 0x2000 and 0x3000 are
  // not kept for later and are absent from the last report.
  cache.remove(0x1000);
  cache.insert(0x4000, 40, Stack({}));
  ASSERT_TRUE(cache.print(true));
  EXPECT_EQ(ReadFile(fs::path(g_ConfigManager.ReportFolder()) / "leak_detect_report"), "\n0x4000, 40, 1\n");
}

// The descriptor report lists the records as they were made: the path given
// to open (whatever the number refers to now, open or not), the first record
// of a number opened again before its close, and nothing the hooks did not
// record.
TEST_F(LeakWatchStore, DescriptorReportListsTheRecordsAsMade) {
  std::string folder;
  ASSERT_TRUE(CreateReportFolder(directory, folder));
  // Unlike the memory report, the descriptor report goes into the folder already configured, so
  // one must be created and set before each print.
  g_ConfigManager.SetReportFolder(folder);
  FdCache cache(directory.c_str());
  cache.reset();
  const int open = ::dup(0);  // a number that is open now, recorded under another path
  ASSERT_GE(open, 0);
  cache.insert(open, "/given/at/open", 0x42, 0644, Stack({1, 2, 0x10}));
  cache.insert(open, "/opened/again", 0, 0, Stack({1, 2, 0x20}));  // the first record stays
  cache.insert(0x7FFF0000, "/never/open", 0, 0, Stack({1, 2}));     // not open at all: still listed
  cache.print();
  ::close(open);
  char key[32];
  // The report prints a descriptor number in pointer form, so descriptor 5 would appear as 0x5.
  std::snprintf(key, sizeof key, "%p", reinterpret_cast<void*>(static_cast<std::intptr_t>(open)));
  const std::string report = ReadFile(fs::path(folder) / "leak_detect_fd_report");
  const std::string first = "\n" + std::string(key) + ", /given/at/open, 1\n0x10  (no module)\n";
  const std::string never = "\n0x7fff0000, /never/open, 1\n";
  // The order of the two records is not part of the contract, so either one is accepted.
  EXPECT_TRUE(report == first + never || report == never + first) << report;
  cache.remove(open);
  cache.insert(open, "/after/close", 0, 0, Stack({1, 2}));
  // A second folder keeps the next report apart from the first, which has already been read.
  ASSERT_TRUE(CreateReportFolder(directory, folder));
  g_ConfigManager.SetReportFolder(folder);
  cache.print();
  EXPECT_NE(ReadFile(fs::path(folder) / "leak_detect_fd_report").find(std::string(key) + ", /after/close, 1\n"),
            std::string::npos);
}

// A report walks the modules before it takes the bucket lock: a thread that
// records a block while it holds the loader's lock (as one loading a library
// does) never waits on a report that waits on the loader.
TEST_F(LeakWatchStore, AReportAndARecordingUnderTheLoaderLockDoNotDeadlock) {
  // The body runs in a child process. If the two threads block each other, the alarm kills the
  // child after 20 seconds and the exit code check fails, instead of the whole run hanging.
  EXPECT_EXIT(
      {
        ::alarm(20);
        MemoryCache cache(directory.c_str(), 1 << 16);
        cache.reset();
        std::atomic<bool> done{false};
        std::thread loader([&] {
          // The loader calls back through a plain function pointer, so the lambda cannot capture
          // anything and reaches the cache through this struct.
          struct Context {
            MemoryCache* cache;
            std::atomic<bool>* done;
          } context{&cache, &done};
          while (!done.load()) {
            ::dl_iterate_phdr(
                [](dl_phdr_info*, size_t, void* data) {
                  auto* c = static_cast<Context*>(data);
                  // Visits 64 addresses, 0x1000 to 0x1FC0 in steps of 64, while the loader's lock
                  // is held. Each block is removed at once, so the pool does not fill up.
                  for (std::uintptr_t a = 0x1000; a < 0x1000 + 64 * 64; a += 64) {
                    c->cache->insert(a, 8, Stack({}));
                    c->cache->remove(a);
                  }
                  // A nonzero answer ends the walk after the first module, so each round of the
                  // outer loop takes the loader's lock afresh.
                  return 1;
                },
                &context);
          }
        });
        for (int i = 0; i < 200; ++i) cache.print(true);
        done = true;
        loader.join();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LeakWatchStore, ReportFoldersOfOneMillisecondAreDistinct) {
  std::string first, second;
  ASSERT_TRUE(CreateReportFolder(directory, first));
  // Two calls in a row can fall into the same millisecond; the optional numeric suffix in the
  // pattern below then keeps the names apart.
  ASSERT_TRUE(CreateReportFolder(directory, second));
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::regex_match(fs::path(first).filename().string(),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}_[0-9]{3}(_[0-9]+)?")));
  EXPECT_TRUE(fs::is_directory(first) && fs::is_directory(second));
  std::string none;
  // Only the last directory level is created: with a missing parent the call fails and leaves the
  // output string empty.
  EXPECT_FALSE(CreateReportFolder(directory + "/missing/below", none));
  EXPECT_TRUE(none.empty());
}

TEST(LeakWatchText, SplitAndCaseFreeCompare) {
  struct Row {
    std::string text;
    std::vector<std::string> pieces;
  };
  for (const Row& row : {Row{"a,,b,", {"a", "b"}}, Row{",,,", {}}, Row{"", {}}, Row{"libx.so", {"libx.so"}},
                         Row{",a", {"a"}}}) {
    // The entry already in the list shows that splitting appends and that the returned count
    // covers just the new pieces.
    std::list<std::string> list{"before"};
    EXPECT_EQ(StringSplitToList(list, row.text, ","), static_cast<int>(row.pieces.size())) << row.text;
    list.pop_front();
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), row.pieces) << row.text;
  }
  std::list<std::string> list;
  EXPECT_EQ(StringSplitToList(list, "a,b", ""), 0);
  EXPECT_TRUE(icasecompare("LibC.so.6", "libc.so.6"));
  EXPECT_FALSE(icasecompare("libc.so", "libc.so.6"));
  // The underscore (0x5F) and 0x7F differ only in bit 0x20, just as upper and lower case letters
  // do. A comparison that ignored that bit for every character would wrongly call them equal.
  EXPECT_FALSE(icasecompare("lib_", "lib\x7f"));
}

// The outermost followed frame wins; a list name in other letter case is
// followed as written; sizes at the threshold count as large; releases of
// unknown addresses change nothing; a stop forgets everything.
TEST(LeakWatchStatistics, AttributionCountsAndReport) {
  std::vector<STRUCT_MODULEDETAIL> modules;
  process_enumerate_modules(modules);
  // libc's own qsort (a sanitizer's interceptor of the same name lives elsewhere).
  void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so the test cannot bring in
  // another copy.
  ASSERT_NE(libc, nullptr);
  const std::uintptr_t inLibc = reinterpret_cast<std::uintptr_t>(::dlsym(libc, "qsort")) + 4;
  ::dlclose(libc);
  CModuleMemoryStatistic statistics;
  std::string upper = ProgramName();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(statistics.setModuleMemoryStatisticParam({"LIBC.so.6", upper, "libnothing.so"}, 1000));
  // A second list is refused while one is set; after the stop at the end of this test, a new list
  // is accepted.
  EXPECT_FALSE(statistics.setModuleMemoryStatisticParam({"libc.so.6"}, 5));
  statistics.start(0);  // the built-in list is refused: ours stays
  // Index 2 is the outermost frame here, so the program wins over libc at index 1. In the next
  // stack the program sits only at index 0, which leaves libc.
  const Backtrace both = Stack({InProgram(), inLibc, InProgram()});
  const Backtrace libcOnly = Stack({InProgram(), inLibc});
  EXPECT_EQ(statistics.getBacktraceFollowModuleName(both, false), upper);
  EXPECT_EQ(statistics.getBacktraceFollowModuleName(both, true), upper);
  EXPECT_EQ(statistics.getBacktraceFollowModuleName(libcOnly, false), "LIBC.so.6");
  EXPECT_EQ(statistics.getBacktraceFollowModuleName(Stack({inLibc}), false), "");  // index 0 never examined
  EXPECT_TRUE(statistics.memoryMalloc(0x1000, 1000, both));
  EXPECT_TRUE(statistics.memoryMalloc(0x2000, 10, both));
  EXPECT_TRUE(statistics.memoryMalloc(0x3000, 7, libcOnly));
  EXPECT_FALSE(statistics.memoryMalloc(0x4000, 7, Stack({1, 2, 3})));
  EXPECT_TRUE(statistics.memoryFree(0x1000));
  EXPECT_FALSE(statistics.memoryFree(0x9000));
  // For the program, 1000 and 10 bytes were recorded and 1000 released, hence CS:10, TS:1010 and
  // FS:1000. MS:1000 matches the largest single block, not the 1010 bytes held at once. The block
  // of exactly 1000 bytes also appears in TLS and LFS. The name libnothing.so matches no loaded
  // module and is left out.
  EXPECT_EQ(statistics.getModuleMemoryStatisticReport(),
            "\nLargeMemoryDefine:1000, cache_full_flag:0\nFollowModuleList:LIBC.so.6; " + upper + "; \n"
            "Name:" + upper + ", CS:10, CC:1, CLS:0, CLC:0, MS:1000, TS:1010, TC:2, FS:1000, FC:1, TLS:1000, TLC:1, "
            "LFS:1000, LFC:1\n"
            "Name:LIBC.so.6, CS:7, CC:1, CLS:0, CLC:0, MS:7, TS:7, TC:1, FS:0, FC:0, TLS:0, TLC:0, LFS:0, LFC:0\n");
  statistics.stop();
  EXPECT_EQ(statistics.getModuleMemoryStatisticReport(), "");
  EXPECT_TRUE(statistics.setModuleMemoryStatisticParam({"libc.so.6"}, 5));
}

TEST(LeakWatchStatistics, AStoreOfOneRecordFillsAndShowsItsFlag) {
  CModuleMemoryStatistic statistics;
  ASSERT_TRUE(statistics.setModuleMemoryStatisticParam({ProgramName()}, 100));
  // Here the argument is the number of records the store can hold.
  statistics.start(1);
  const Backtrace own = Stack({1, InProgram()});
  EXPECT_TRUE(statistics.memoryMalloc(0x1000, 5, own));
  EXPECT_TRUE(statistics.memoryMalloc(0x2000, 6, own));  // counted, not stored
  // The second block was counted without a record, so its release is unknown and the counters stay
  // as they were.
  EXPECT_FALSE(statistics.memoryFree(0x2000));
  const std::string report = statistics.getModuleMemoryStatisticReport();
  EXPECT_EQ(report.substr(0, 42), "\nLargeMemoryDefine:100, cache_full_flag:1\n");
  // Both blocks count, 5 + 6 = 11 bytes in 2 blocks, although only the first has a record.
  EXPECT_NE(report.find("CS:11, CC:2"), std::string::npos) << report;
}

}  // namespace
