// The ultrasound sample buffer: order, limits, storage kept by Clear,
// blocks never split by a concurrent clear, and the files it is dumped to.

#include "marl/business/ultrasound/data_dump.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/filesystem/app_path.h"

namespace marl::business::ultrasound {
namespace {

TEST(DataDump, AppendsInOrderAndClearKeepsStorage) {
  auto dump = std::make_shared<DataDump>();
  const auto reserved = dump->Capacity();
  EXPECT_GE(reserved, DataDump::kReservedSamples);
  dump->AppendData({});
  EXPECT_TRUE(dump->Samples().empty());
  dump->AppendData({1, -32768, 32767});
  dump->AppendData({4, 5});
  EXPECT_EQ(dump->Samples(), (std::vector<short>{1, -32768, 32767, 4, 5}));
  dump->Clear();
  EXPECT_TRUE(dump->Samples().empty());
  EXPECT_EQ(dump->Capacity(), reserved);
  dump->Clear();
  dump->AppendData({9});
  EXPECT_EQ(dump->Samples(), (std::vector<short>{9}));
}

TEST(DataDump, StopsAtTenMinutesWithOneWarning) {
  beamora::testing::LogCapture log;
  auto dump = std::make_shared<DataDump>();
  const std::vector<short> minute(60 * DataDump::kSampleRate, 7);
  for (int i = 0; i < 10; ++i) dump->AppendData(minute);
  EXPECT_EQ(dump->Samples().size(), DataDump::kMaxSamples);
  dump->AppendData({1});
  dump->AppendData({2});
  EXPECT_EQ(dump->Samples().size(), DataDump::kMaxSamples);
  EXPECT_EQ(log.Count({"ultrasound dump full"}), 1);
  dump->Clear();
  dump->AppendData({3});
  EXPECT_EQ(dump->Samples(), (std::vector<short>{3}));
}

TEST(DataDump, ABlockIsWhollyInOrWhollyOut) {
  auto dump = std::make_shared<DataDump>();
  const std::vector<short> block(1000, 1);
  std::atomic<bool> stop{false};
  std::thread clearer([&] {
    while (!stop) dump->Clear();
  });
  for (int i = 0; i < 2000; ++i) {
    dump->AppendData(block);
    EXPECT_EQ(dump->Samples().size() % block.size(), 0u);
  }
  stop = true;
  clearer.join();
}

class DataDumpFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/beamora_usnd_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_savedWork = base::filesystem::GetAppWorkPath().GetUtf8String();
    base::filesystem::SetAppWorkPath(m_dir.string());
  }
  void TearDown() override {
    base::filesystem::SetAppWorkPath(m_savedWork);
    std::filesystem::remove_all(m_dir);
  }
  std::vector<std::filesystem::path> Files() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) files.push_back(entry.path());
    return files;
  }
  static std::vector<short> Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<short> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  std::filesystem::path m_dir;
  std::string m_savedWork;
};

TEST_F(DataDumpFiles, OneOwnerOnlyFilePerRunWithTheRunsSamples) {
  auto dump = std::make_shared<DataDump>();
  {
    SCOPED_TRACE("an empty run: a warning, no file");
    beamora::testing::LogCapture log;
    dump->Dump();
    EXPECT_EQ(log.Count({"[warning] [talk.ultrasound]", "usnd data empty!"}), 1);
  }
  std::vector<short> first(4800);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<short>(i * 13 - 30000);
  dump->AppendData(first);
  beamora::testing::LogCapture log;
  dump->Dump();
  dump->Clear();
  dump->AppendData({7, 7, 7});  // the next run never reaches the earlier copy
  ASSERT_TRUE(log.WaitFor({"usnd data dump to file:", "size:4800"}));
  auto files = Files();
  ASSERT_EQ(files.size(), 1u);
  const auto name = files[0].filename().string();
  EXPECT_TRUE(name.starts_with("usnd_data") && name.ends_with(".pcm")) << name;
  const auto millis = std::stoll(name.substr(9, name.size() - 13));
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_LE(now - millis, 60000);
  EXPECT_EQ(log.Count(std::string("usnd data dump, path:") + files[0].string()), 1);
  EXPECT_EQ(Read(files[0]), first);
  struct stat info{};
  ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);

  SCOPED_TRACE("a file that cannot be made is skipped");
  base::filesystem::SetAppWorkPath((m_dir / "missing").string());
  dump->WriteFile({1, 2});
  EXPECT_EQ(Files().size(), 1u);
}

}  // namespace
}  // namespace marl::business::ultrasound
