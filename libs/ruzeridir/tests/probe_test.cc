// The probe program against the device simulator program, chosen through
// BEAMORA_DEVICE_SIM as a real process would: the pod connects, its versions
// print and standard input comes back through a tunnel to an echo peer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "echo_server.h"

namespace {

TEST(GadgetProbeTest, PrintsThePodAndEchoesThroughATunnel) {
  beamora::testing::TempDir dir("ruzeridir_probe");
  ruzeridir_test::Echo echo(false);
  const std::string control = (dir.path / "control").string();
  std::ofstream(dir.path / "devices.json")
      << R"({"devices":[{"name":"pod0","gadget":{"ports":{"7":)" << echo.port() << "}}}]}";
  const std::string log = (dir.path / "devsim.log").string();
  pid_t program = beamora::testing::SpawnLogged(
      {BEAMORA_DEVSIM_PROGRAM, "--control", control, "--devices", (dir.path / "devices.json").string()}, log);
  ASSERT_GT(program, 0);
  beamora::testing::ChildStopper stopper(program);
  ASSERT_TRUE(beamora::testing::WaitUntil(
      [&] { return beamora::testing::ReadFile(log).find("ready") != std::string::npos; }))
      << beamora::testing::ReadFile(log);
  int status = -1;
  const std::string out = beamora::testing::ShellOutput(
      "printf 'hello pod' | BEAMORA_DEVICE_SIM=" + control + " " RUZERIDIR_PROBE " --wait 10000 --port 7 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("swver=2.6.0.118"), std::string::npos) << out;
  EXPECT_NE(out.find("mac=A0B1C2D3E4F5"), std::string::npos) << out;
  EXPECT_NE(out.find("hello pod"), std::string::npos) << out;
  EXPECT_EQ(echo.Accepted(), 1);
}

}  // namespace
