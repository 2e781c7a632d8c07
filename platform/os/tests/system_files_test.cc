#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "beamora/os/system_files.h"

namespace {

namespace fs = std::filesystem;
using namespace beamora::os;

class SystemFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("beamora-sysfiles-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = m_dir / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
  }
  fs::path m_dir;
};

TEST_F(SystemFiles, OsReleaseValuesUnquoted) {
  const auto fields = ReadOsRelease(Write("os-release",
                                          "# comment\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"
                                          "PRETTY='single quoted'\nESC=\"a \\\"b\\\"\"\nbroken line\n=novalue\n"));
  EXPECT_EQ(fields.at("NAME"), "Debian GNU/Linux");
  EXPECT_EQ(fields.at("VERSION_ID"), "12");
  EXPECT_EQ(fields.at("ID"), "debian");
  EXPECT_EQ(fields.at("PRETTY"), "single quoted");
  EXPECT_EQ(fields.at("ESC"), "a \"b\"");
  EXPECT_EQ(fields.size(), 5u);
  EXPECT_TRUE(ReadOsRelease((m_dir / "missing").string()).empty());
}

TEST_F(SystemFiles, KernelVariablesOnlyForSafeNamesAndShortValues) {
  Write("sys/kernel/ostype", "Linux\nsecond line\n");
  Write("sys/net/ipv4/conf/all/rp-filter", "2\n");
  Write("sys/kernel/long", std::string(128, 'x') + "\n");
  Write("sys/kernel/edge", std::string(127, 'y') + "\n");
  Write("secret", "do not read\n");
  const std::string sys = (m_dir / "sys").string();
  struct Case {
    const char* name;
    std::string value;
  };
  const Case cases[] = {
      {"kernel.ostype", "Linux"},
      {"net.ipv4.conf.all.rp-filter", "2"},
      {"kernel.long", ""},
      {"kernel.edge", std::string(127, 'y')},
      {"kernel.missing", ""},
      {"..secret", ""},
      {"kernel/../../secret", ""},
      {"", ""},
      {"-kernel.ostype", ""},
      {"kernel.ostype.", ""},
      {"kernel. ostype", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadKernelVariable(c.name, sys), c.value);
  }
  EXPECT_TRUE(IsKernelVariableName("a_b.c-d.E9"));
  EXPECT_FALSE(IsKernelVariableName("a-b.c"));
}

TEST_F(SystemFiles, CpuInfoCountsDistinctCoresAcrossPackages) {
  std::string text;
  int n = 0;
  for (int socket = 0; socket < 2; ++socket) {
    for (int core = 0; core < 2; ++core) {
      for (int thread = 0; thread < 2; ++thread) {
        const bool first = n == 0;
        text += "processor\t: " + std::to_string(n++) + "\nmodel name\t: " +
                (first ? std::string("First CPU @ 2.0GHz") : std::string("Other")) +
                "\nphysical id\t: " + std::to_string(socket) + "\ncore id\t\t: " + std::to_string(core) + "\n\n";
      }
    }
  }
  const CpuInfo info = ReadCpuInfo(Write("cpuinfo", text));
  EXPECT_EQ(info.modelName, "First CPU @ 2.0GHz");
  EXPECT_EQ(info.coreCount, 4);
  EXPECT_EQ(ReadCpuInfo((m_dir / "none").string()).coreCount, 0);
}

TEST_F(SystemFiles, KiBTablesInBytes) {
  const auto table = ReadKiBTable(Write("meminfo", "MemTotal:       16384 kB\nHugePages_Total:       0\n"
                                                   "VmRSS:\t  1536 kB\nName:\tproc\n"));
  EXPECT_EQ(table.at("MemTotal"), 16384u * 1024);
  EXPECT_EQ(table.at("VmRSS"), 1536u * 1024);
  EXPECT_EQ(table.count("HugePages_Total"), 0u);
  EXPECT_EQ(table.count("Name"), 0u);
}

}  // namespace
