// The companion program's stand-in loads the built library, starts the
// framework and asks the launcher to start the PC client: the started
// program (the stand-in again) receives every argument unchanged, blanks,
// quotes, ";" and an empty one included.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"

namespace fs = std::filesystem;

namespace {

// One program plays both parts: run with --drive it is the companion, and its copy inside the
// bundle is the client that gets started.
TEST(CompanionStub, PcClientStartedThroughTheLibraryGetsItsArgumentsUnchanged) {
  beamora::testing::TempDir dir("companion_stub");
  const fs::path support = dir.path / "support";
  const fs::path bundle = support / "Corvane Wireless Pellarc/app/Corvane Wireless Pellarc.app";
  const fs::path program = bundle / "Contents/MacOS/Corvane Wireless Pellarc";
  fs::create_directories(program.parent_path());
  // copy_file carries the permissions over, so the copy can be executed.
  fs::copy_file(COMPANION_STUB_PROGRAM, program);
  const fs::path record = dir.path / "argv.txt";
  const fs::path output = dir.path / "driver.log";
  const std::vector<std::string> args = {"a b", "\"quoted\"", "x;y", "", "$HOME", "ünï"};
  std::vector<std::string> argv = {COMPANION_STUB_PROGRAM, "--drive", support.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The record path travels in the environment, which the client inherits through the driver. The
  // XDG variables keep the run's files inside the temporary folder.
  const pid_t driver = beamora::testing::SpawnLogged(
      argv, output.string(),
      {"COMPANION_STUB_RECORD=" + record.string(), "XDG_RUNTIME_DIR=" + dir.path.string(),
       "XDG_DATA_HOME=" + (dir.path / "data").string(), "XDG_CONFIG_HOME=" + (dir.path / "config").string()});
  ASSERT_GT(driver, 0);
  int status = -1;
  ASSERT_TRUE(beamora::testing::WaitForExit(driver, std::chrono::seconds(30), &status));
  EXPECT_EQ(status, 0) << beamora::testing::ReadFile(output);
  EXPECT_NE(beamora::testing::ReadFile(output).find("StartPcClient2 900200"), std::string::npos);
  // The client is a process of its own and may still be starting when the driver has ended, so its
  // record is waited for.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return fs::exists(record); }, std::chrono::seconds(10)));
  // The count comes first, then one line per argument. The empty argument shows as a blank line,
  // and the leading 6 reveals one that was dropped or split.
  std::string expected = std::to_string(args.size()) + "\n";
  for (const auto& arg : args) expected += arg + "\n";
  EXPECT_EQ(beamora::testing::ReadFile(record), expected);
}

}  // namespace
