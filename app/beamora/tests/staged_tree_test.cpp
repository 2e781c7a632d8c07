// The staged tree carries the virtual devices: the camera client and reader
// libraries, the extension, reader and room-audio programs with the
// extension's placeholder, each program starting from there with the
// libraries beside it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "beamora/testing/command.h"

namespace fs = std::filesystem;

namespace {

TEST(StagedTree, CarriesTheVirtualDevicesProgramsAndLibraries) {
  const fs::path stage = BEAMORA_STAGE_DIR;
  for (const char* file : {"lib/libcamextclient.so", "lib/libcamextreader.so", "libexec/beamora-camera-extension",
                           "libexec/beamora-camera-reader", "libexec/beamora-room-audio",
                           "share/beamora/camera-extension/placeholder.png"}) {
    EXPECT_TRUE(fs::is_regular_file(stage / file)) << file;
  }
  // Both answer with the application's version, as the installation check reads it.
  const auto extension = beamora::testing::RunCommand({(stage / "libexec/beamora-camera-extension").string(), "--version"});
  const auto roomAudio = beamora::testing::RunCommand({(stage / "libexec/beamora-room-audio").string(), "--version"});
  EXPECT_EQ(extension.exitCode, 0) << extension.output;
  EXPECT_EQ(roomAudio.exitCode, 0) << roomAudio.output;
  EXPECT_EQ(extension.output, BEAMORA_VERSION_TEXT "\n");
  EXPECT_EQ(roomAudio.output, BEAMORA_VERSION_TEXT "\n");
  // The reader finds its library beside it; without a camera it says so.
  const auto reader = beamora::testing::RunCommand({(stage / "libexec/beamora-camera-reader").string(), "--bad"});
  EXPECT_EQ(reader.exitCode, 2) << reader.output;
  EXPECT_NE(reader.output.find("usage:"), std::string::npos) << reader.output;
}

}  // namespace
