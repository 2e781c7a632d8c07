// The library's runtime: log files and areas, pools, waits, ids, the
// profile reader, the heap tracker, the console and the frame checksums.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "ruzeridir/ruzeridir.h"

namespace {

using beamora::testing::ReadFile;
using beamora::testing::TempDir;

class GadgetLogTest : public ::testing::Test {
 protected:
  ~GadgetLogTest() override {
    gagt_log_init("GAG", 2, 0, nullptr);
    gagt_log_set(0, 3);
  }
  TempDir dir{"ruzeridir_log"};
};

TEST_F(GadgetLogTest, FileNamesCarryTheIndexBeforeTheExtension) {
  struct Case {
    std::string base;
    std::string first;
  };
  std::filesystem::create_directories(dir.path / "a.b");
  for (const Case& c : {Case{"g.log", "g-0.log"}, Case{"a.b/log", "a.b/log-0"}, Case{"plain", "plain-0"}}) {
    const std::string base = (dir.path / c.base).string();
    gagt_log_init("T", 3, 0, base.c_str());
    gagt_log_set(0, 7);
    gagt_log(3, 6, "line for %s", c.base.c_str());
    gagt_log_exit();
    const auto file = dir.path / c.first;
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("line for " + c.base), std::string::npos) << c.base;
    EXPECT_NE(text.find("T   ["), std::string::npos) << "tag padded to four characters";
    EXPECT_NE(text.find("APP <6+info  > "), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "log files are private";
  }
}

TEST_F(GadgetLogTest, LevelsFilterLinesAndOpeningSkipsFullFiles) {
  const std::string base = (dir.path / "g.log").string();
  // Files 0-2 over the limit (sparse): the first that fits is taken.
  for (int n = 0; n < 3; ++n) {
    std::ofstream(dir.path / ("g-" + std::to_string(n) + ".log")).close();
    std::filesystem::resize_file(dir.path / ("g-" + std::to_string(n) + ".log"), 10485761);
  }
  gagt_log_init("T", 3, 0, base.c_str());
  gagt_log_set(5, 4);
  gagt_log(5, 5, "dropped notice");
  gagt_log(5, 4, "kept warning");
  gagt_log_exit();
  const std::string text = ReadFile(dir.path / "g-3.log");
  EXPECT_NE(text.find("kept warning"), std::string::npos);
  EXPECT_EQ(text.find("dropped notice"), std::string::npos);

  // All ten over the limit: file 0 is truncated.
  for (int n = 0; n < 10; ++n) {
    const auto p = dir.path / ("g-" + std::to_string(n) + ".log");
    std::ofstream(p, std::ios::app).close();
    std::filesystem::resize_file(p, 10485761);
  }
  gagt_log_init("T", 3, 0, base.c_str());
  gagt_log_exit();
  EXPECT_LT(std::filesystem::file_size(dir.path / "g-0.log"), 1000u);
}

TEST_F(GadgetLogTest, AreasByName) {
  gagt_log_set(0, 3);
  EXPECT_EQ(gagt_log_set2("usb", 6), 3) << "answers the previous level";
  EXPECT_EQ(gagt_log_get(5), 6);
  EXPECT_EQ(gagt_log_set2("USB ", 2), 6);
  EXPECT_EQ(gagt_log_set2("xyz", 6), -1);
  EXPECT_EQ(gagt_log_set2("any", 5), 0);
  EXPECT_EQ(gagt_log_get(9), 5);
  EXPECT_EQ(gagt_log_get(10), -1);
  EXPECT_EQ(gagt_log_name(10), nullptr);
  EXPECT_STREQ(gagt_log_name(7), "WRK ");
}

TEST_F(GadgetLogTest, HeapTrackerReportsDoubleFreeAndOverflow) {
  const std::string base = (dir.path / "h.log").string();
  gagt_log_init("T", 3, 0, base.c_str());
  gagt_log_set(0, 3);
  void* block = heap_mallocx(10, "test", 1);
  ASSERT_NE(block, nullptr);
  heap_freex(block, "test", 2);
  heap_freex(block, "test", 3);
  auto* bytes = static_cast<uint8_t*>(heap_mallocx(8, "test", 4));
  bytes[8] = 0;  // one past the end: into the tail marker
  heap_freex(bytes, "test", 5);
  gagt_log_exit();
  const std::string text = ReadFile(dir.path / "h-0.log");
  EXPECT_NE(text.find("detect memory double free!"), std::string::npos);
  EXPECT_NE(text.find("Hig memory overflow"), std::string::npos) << text;
}

TEST(GadgetSupportTest, PoolClassesAndLimits) {
  vmem_pool_t* pool = nullptr;
  ASSERT_EQ(vmem_init(&pool, 0x400000), 0);
  EXPECT_EQ(vmem_init(&pool, 0), GG_EINVAL);
  void* a = vmem_get(pool, 3600);
  ASSERT_NE(a, nullptr);
  vmem_put(pool, a);
  EXPECT_EQ(vmem_get(pool, 3856), a) << "3600 bytes take the 3856-byte class";
  EXPECT_EQ(vmem_get(pool, 8193), nullptr);
  EXPECT_EQ(vmem_get(pool, 0), nullptr);
  vmem_exit(pool);
}

TEST(GadgetSupportTest, WaitsCountPosts) {
  gg_wait_t* wait = nullptr;
  ASSERT_EQ(wait_create(&wait), 0);
  ASSERT_EQ(wait_post(wait), 0);
  EXPECT_EQ(wait_wait_timeout(wait, 0), 0);
  EXPECT_EQ(wait_wait_timeout(wait, 0), GG_ETIMEDOUT);
  wait_post(wait);
  wait_post(wait);
  EXPECT_EQ(wait_wait(wait), 0);
  EXPECT_EQ(wait_wait_timeout(wait, 0), 0);
  EXPECT_EQ(wait_destroy(wait), 0);
  EXPECT_EQ(wait_post(nullptr), GG_EFAULT);
}

TEST(GadgetSupportTest, IdsRunOutAndReturn) {
  std::vector<int> got;
  for (int i = 0; i < 4096; ++i) got.push_back(did_get());
  EXPECT_EQ(got.front(), 0);
  EXPECT_EQ(got.back(), 4095);
  EXPECT_EQ(did_get(), GG_EFAULT);
  did_put(17);
  EXPECT_EQ(did_get(), 17);
  for (int id : got) did_put(id);
  EXPECT_EQ(did_get(), 0);
  did_put(0);
}

TEST(GadgetSupportTest, ProfileReader) {
  TempDir dir("ruzeridir_profile");
  const std::string file = (dir.path / "p.ini").string();
  std::ofstream(file) << "[other]\na = 7\n[main]\n; a = 99\ntitle =  pod one \t\r\na = 0x10\nb =\n[main2]\nb = 010\n";
  EXPECT_EQ(profile_read_int(file.c_str(), "main", "a", -1), 16);
  EXPECT_EQ(profile_read_int(file.c_str(), "main", "b", -1), 8) << "an empty value goes on to the next section";
  EXPECT_EQ(profile_read_int(file.c_str(), "main", "zz", -1), -1);
  char out[32];
  EXPECT_EQ(profile_read_str(file.c_str(), "main", "title", out, sizeof out, "x"), 0);
  EXPECT_STREQ(out, "pod one");
  EXPECT_EQ(profile_read_str(file.c_str(), "none", "title", out, sizeof out, "dflt"), GG_EINVAL);
  EXPECT_STREQ(out, "dflt");
  EXPECT_EQ(profile_write_int(file.c_str(), "main", "a", 1), GG_EFAULT);
}

TEST(GadgetSupportTest, ConsoleRunsOnlyItsOwnCommands) {
  TempDir dir("ruzeridir_console");
  const std::string marker = (dir.path / "ran").string();
  static int calls = 0;
  const console_entry_t table[] = {{2, [](void*, int, char**) { return ++calls; }, "go", "go ARG"}};
  std::string w0 = "touch", w1 = marker;
  char* words[] = {w0.data(), w1.data()};
  EXPECT_EQ(console_exe(nullptr, table, 1, 2, words), -1);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "an unknown word runs nothing";
  std::string g0 = "go", g1 = "x";
  char* go[] = {g0.data(), g1.data()};
  EXPECT_EQ(console_exe(nullptr, table, 1, 2, go), 1);
  EXPECT_EQ(console_exe(nullptr, table, 1, 1, go), -1) << "too few words";
  EXPECT_EQ(console_exe(nullptr, table, 0, 2, go), GG_EINVAL);
}

// A long-header frame's first 24 bytes with the library's checks.
std::string LongHeader(uint8_t type, uint16_t sid, const std::string& data, uint16_t flags, uint32_t handle,
                       uint16_t seq) {
  uint8_t f[24] = {1, type};
  auto put = [&](int at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(2, sid, 2);
  put(4, static_cast<uint32_t>(data.size()), 4);
  put(8, static_cast<uint32_t>(data.size()), 2);
  put(10, flags, 2);
  put(12, handle, 4);
  put(16, xcrc32(0, data.data(), data.size()), 4);
  put(20, seq, 2);
  put(22, xsum16(0, f, 22), 2);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : f) hex += std::string{digits[b >> 4], digits[b & 15]};
  return hex;
}

TEST(GadgetSupportTest, ChecksumsMatchTheFrameVectors) {
  EXPECT_EQ(xcrc32(0, "123456789", 9), 0xCBF43926u);
  const uint8_t bytes[] = {0x01, 0xFF, 0x80, 0x7F};
  EXPECT_EQ(xsum16(0, bytes, 4), static_cast<uint16_t>(1 - 1 - 128 + 127));
  EXPECT_EQ(LongHeader(4, 7, "hello", 0x08, 0x11223344, 1), "0104070005000000050008004433221186a6103601003b00");
}

// The same vectors recomputed by a Python encoder of its own (struct, zlib).
TEST(GadgetGoldenTest, FramesAgreeWithAnIndependentEncoder) {
  const std::string out = beamora::testing::ShellOutput("python3 " GADGET_GOLDEN " 2>&1");
  if (out.find("sockdata_hello_header") == std::string::npos) {
    BEAMORA_FIXTURE_UNAVAILABLE("python3 did not run " GADGET_GOLDEN ": " + out);
  }
  std::map<std::string, std::string> vectors;
  std::istringstream lines(out);
  std::string name, hex;
  while (lines >> name >> hex) vectors[name] = hex;
  EXPECT_EQ(vectors["sockdata_hello_header"], LongHeader(4, 7, "hello", 0x08, 0x11223344, 1));
  EXPECT_EQ(vectors["rawdata_loop_header"], LongHeader(0, 0x1234, "\xff\x80\x7f", 0x09, 7, 0xFFFF));
  EXPECT_EQ(vectors["crc32_123456789"], "2639f4cb");
}

TEST(GadgetSupportTest, FixedAnswers) {
  EXPECT_STREQ(gbase_version(), "1.3.1.61 for ruzeridir");
  EXPECT_STREQ(gbase_build(), "Jun 23 2025,15:57:01");
  EXPECT_EQ(ghigh_stat(), GG_EFAULT);
  EXPECT_EQ(gmisc_hid_scan_dev(), -1);
  EXPECT_EQ(gbase_evt_register(nullptr, nullptr), GG_EFAULT);
  char buffer[16];
  EXPECT_EQ(gmisc_get_location(3, buffer, sizeof buffer), -1);
  EXPECT_EQ(gmisc_mac(0, buffer), GG_EFAULT) << "no pod before the library starts";
  uint32_t params[4] = {2, 80, 0, 1};
  void* handle = nullptr;
  EXPECT_EQ(ghigh_create(&handle, params, nullptr, nullptr), GG_EFAULT);
  EXPECT_EQ(ghigh_create(nullptr, params, nullptr, nullptr), GG_EINVAL);
  EXPECT_EQ(ghigh_send(nullptr, "x", 1, nullptr), GG_EFAULT);
  ghigh_destry(nullptr);
}

}  // namespace
