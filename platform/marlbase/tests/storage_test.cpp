// The storage facts the upgrade checks rest on: unpacked sizes of archives
// made by independent tools, and the free space of a volume.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "beamora/testing/command.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_dir.h"
#include "marl/base/filesystem/extractor.h"
#include "marl/base/platform/platform_system.h"

namespace {

using beamora::testing::LogCapture;
using beamora::testing::RunCommand;
using beamora::testing::TempDir;
using marl::base::filesystem::Extractor;

// Byte i holds the low eight bits of i * 7, so the content repeats every 256 bytes and packs far
// below its length. A packed size can therefore not pass for the unpacked one. A count of 0 still
// creates the file, because opening the stream does.
void WriteBytes(const std::filesystem::path& path, size_t count) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < count; ++i) out.put(static_cast<char>(i * 7));
}

TEST(Extractor, UnpackedSizeOfArchivesOtherToolsMade) {
  TempDir dir("extractor");
  std::filesystem::create_directories(dir.path / "src/sub");
  WriteBytes(dir.path / "src/a.bin", 1000);
  WriteBytes(dir.path / "src/sub/b.bin", 250000);
  WriteBytes(dir.path / "src/empty", 0);
  const std::string src = (dir.path / "src").string();
  const std::string tgz = (dir.path / "p.tar.gz").string();
  const std::string txz = (dir.path / "p.tar.xz").string();
  ASSERT_EQ(RunCommand({"tar", "-czf", tgz, "-C", src, "."}).exitCode, 0);
  ASSERT_EQ(RunCommand({"tar", "-cJf", txz, "-C", src, "."}).exitCode, 0);
  // 1000 + 250000 + 0 = 251000: only file contents count, while tar headers, padding and directory
  // entries add nothing.
  for (const auto& archive : {tgz, txz}) EXPECT_EQ(Extractor::GetUnCompressSize(archive), 251000u) << archive;

  // Unreadable inputs answer 0 and say why.
  const std::string truncated = (dir.path / "cut.tar.gz").string();
  {
    std::ifstream in(tgz, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The unnamed stream ends with the statement, which flushes and closes the file before the
    // extractor reads it. Half the bytes keep the gzip header but cut the data short.
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  std::ofstream(dir.path / "plain.txt") << "not an archive\n";
  for (const auto& path : {truncated, (dir.path / "plain.txt").string(), (dir.path / "missing").string()}) {
    // A fresh capture for each path, so that a line logged for one input cannot satisfy the check
    // for the next.
    LogCapture log;
    EXPECT_EQ(Extractor::GetUnCompressSize(path), 0u) << path;
    EXPECT_TRUE(log.Contains("[marl.base.extractor]")) << log.All();
  }
}

TEST(AvailableStorage, FreeBytesOfAVolumeAndZeroForAMissingPath) {
  TempDir dir("storage");
  EXPECT_GT(marl::base::platform::GetAvailableStorageSize(dir.path.string()), 0u);
  LogCapture log;
  EXPECT_EQ(marl::base::platform::GetAvailableStorageSize((dir.path / "missing/x").string()), 0u);
  EXPECT_TRUE(log.Contains("statvfs")) << log.All();
}

}  // namespace
