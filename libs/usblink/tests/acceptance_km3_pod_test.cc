// The pod service's KM3 road against the beamora_devsim program: version,
// typed pulls into a path and a string, the environment, generic values,
// TLS verification, a second process refused while the first holds the
// device and served after, and the factory reset.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>

#include "beamora/os/hex_text.h"
#include "beamora/testing/devsim/simulator.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "devsim_program.h"
#include "event_sink.h"
#include "hid_descriptors.h"
#include "km3/km3_if_linux.h"
#include "km3_pod_road.h"
#include "trace_capture.h"

namespace {

using beamora::testing::WaitUntil;
using nlohmann::json;
using namespace usblink;
using usblink_test::Pattern;
using usblink_test::Probe;
using usblink_test::Sha256;
using usblink_test::Write;

TEST(UsblinkAcceptanceKm3, PodRoadThroughTheDeviceSimulatorProgram) {
  beamora::testing::TempDir dir("km3_pod");
  const auto version = Pattern(31745, 3), mac = Pattern(6, 9);
  Write(dir.path / "version.json", version);
  Write(dir.path / "mac.data", mac);
  std::vector<uint8_t> versionTexts(64, 0);
  std::memcpy(versionTexts.data(), "4.1.0", 5);
  std::memcpy(versionTexts.data() + 32, "pod-b022", 8);
  const auto g32 = Pattern(258, 32), g64 = Pattern(258, 64);

  json entry = usblink_test::Pod().ToJson();
  const std::string requestLog = (dir.path / "requests.log").string();
  entry["hid"][0]["km3linux"] = {
      {"reportLen", 1024},
      {"files", {{{"kind", 9}, {"name", "version.json"}, {"path", (dir.path / "version.json").string()}},
                 {{"kind", 8}, {"name", "mac.data"}, {"path", (dir.path / "mac.data").string()}}}},
      {"env", {{"serial", "SIM0001"}}},
      {"generic", {{"32", beamora::os::ToHex(g32)}, {"64", beamora::os::ToHex(g64)}}},
      {"version", beamora::os::ToHex(versionTexts)},
      {"requestLog", requestLog}};
  std::ofstream(dir.path / "devices.json") << json{{"devices", {entry}}}.dump();
  const std::string control = (dir.path / "control").string();
  usblink_test::DevsimProgram program(control, (dir.path / "devices.json").string(), (dir.path / "devsim.log").string());
  ASSERT_TRUE(program.Ready());
  setenv("BEAMORA_DEVICE_SIM", control.c_str(), 1);

  usblink_test::TraceCapture trace(LOG_DEBUG);
  usblink_test::EventSink sink;
  // As the proxy builds it: sink, report id 0xC8, queue, no channel.
  auto k3 = std::make_shared<Km3IfLinux>(&sink, 0xC8, 1, nullptr, 0);
  ASSERT_TRUE(k3->Open(0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));

  Version v{};
  ASSERT_TRUE(k3->GetVersion(v));
  EXPECT_STREQ(v.text0, "4.1.0");
  EXPECT_STREQ(v.text1, "pod-b022");

  ASSERT_EQ(k3->FilePull(static_cast<FileTypeR>(9), "version.json", (dir.path / "pulled.json").c_str(), nullptr), 0);
  EXPECT_EQ(Sha256(dir.path / "pulled.json"), Sha256(dir.path / "version.json"));
  std::string macText;
  ASSERT_EQ(k3->FilePull(static_cast<FileTypeR>(8), std::string("mac.data"), macText, nullptr), 0);
  EXPECT_TRUE(macText == std::string(mac.begin(), mac.end()));

  char serial[2016] = {};
  ASSERT_TRUE(k3->EnvGet("serial", serial, 0, 0));
  EXPECT_STREQ(serial, "SIM0001");

  DevGenericValue value{};
  ASSERT_TRUE(k3->GetDevGenericValue(static_cast<DevValueType>(32), value));
  EXPECT_EQ(std::vector<uint8_t>(value.raw, value.raw + 258), g32);
  ASSERT_TRUE(k3->GetDevGenericValue(static_cast<DevValueType>(64), value));
  EXPECT_EQ(std::vector<uint8_t>(value.raw, value.raw + 258), g64);
  std::memset(value.raw, 0x34, sizeof(value.raw));
  ASSERT_TRUE(k3->SetDevGenericValue(static_cast<DevValueType>(34), value));
  DevGenericValue back{};
  ASSERT_TRUE(k3->GetDevGenericValue(static_cast<DevValueType>(34), back));
  EXPECT_EQ(std::memcmp(&back, &value, sizeof(value)), 0);

  ConfigVerifyTlsData in{}, out{};
  const char certificate[] = "-----BEGIN CERTIFICATE-----MIIBsecret";
  in.rawSize = sizeof(certificate);
  std::memcpy(in.data, certificate, sizeof(certificate));
  ASSERT_TRUE(k3->VerifyTlsInfoData(in, out, 3000));

  // A second process while this one holds the device: busy, then served.
  ASSERT_TRUE(k3->Channel()->MSG_Lock(1500));
  const auto probeOut = dir.path / "probe.json";
  EXPECT_EQ(Probe("pull 9 version.json '" + probeOut.string() + "'"), 1) << "busy";
  EXPECT_TRUE(k3->Channel()->MSG_Unlock());
  EXPECT_EQ(Probe("pull 9 version.json '" + probeOut.string() + "'"), 0);
  EXPECT_EQ(Sha256(probeOut), Sha256(dir.path / "version.json"));
  std::string envOut;
  EXPECT_EQ(Probe("env serial", &envOut), 0);
  EXPECT_EQ(envOut, "SIM0001\n");

  ASSERT_TRUE(k3->Reset(static_cast<BootMode>(kBootModeFactoryReset)));
  EXPECT_TRUE(WaitUntil([&] {
    return beamora::testing::ReadFile(requestLog).find("2 020b 0 3 0 0\n") != std::string::npos;
  })) << beamora::testing::ReadFile(requestLog);
  k3->Close();

  for (const auto& line : trace.Lines()) {
    EXPECT_EQ(line.text.find("CERTIFICATE"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
  }
  const int status = program.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
