// The pod service's road through the exported device proxy against the
// beamora_devsim program: a class deriving from the proxy and the event sink
// as the service's does, opening the pod by channel type, pulling files into
// a path and a string, collecting a device file on its event, reading the
// environment and generic values, verifying TLS data, refused while a second
// process holds the device, and the factory reset; then a microcontroller
// headset base opened by path.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "beamora/os/hex_text.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "devsim_program.h"
#include "hid_descriptors.h"
#include "km3_pod_road.h"
#include "trace_capture.h"
#include "usblink/km3_if_proxy.h"

namespace {

using beamora::testing::WaitUntil;
using nlohmann::json;
using namespace usblink;
using usblink_test::Pattern;
using usblink_test::Sha256;
using usblink_test::Write;

// As the pod service's HID access class: the proxy with its own sink part
// and queues, keeping the file-collected event's name.
class PodAccess : public Km3IfProxy, public EventIf {
 public:
  PodAccess() : Km3IfProxy(this, true) {}
  int OnEvent(EventInfo* event) override {
    if (event->id != 95) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_collected.assign(reinterpret_cast<const char*>(event->data + 28), strnlen(reinterpret_cast<const char*>(event->data + 28), 128));
    return 0;
  }
  std::string Collected() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_collected;
  }

 private:
  std::mutex m_mutex;
  std::string m_collected;
};

// One line from `fd` within the time limit ("" when none came).
std::string ReadLine(int fd) {
  std::string line;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 5000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(UsblinkAcceptanceProxy, PodRoadThroughTheExportedProxy) {
  beamora::testing::TempDir dir("km3_proxy_pod");
  const auto version = Pattern(31745, 3), net = Pattern(4099, 12), logs = Pattern(70000, 5);
  Write(dir.path / "version.json", version);
  Write(dir.path / "net.cfg", net);
  Write(dir.path / "logs.tgz", logs);
  const auto g32 = Pattern(258, 32), g64 = Pattern(258, 64);
  const std::string name31(31, 'n'), name32(32, 'm');

  json entry = usblink_test::Pod().ToJson();
  const std::string requestLog = (dir.path / "requests.log").string();
  entry["hid"][0]["km3linux"] = {
      {"reportLen", 1024},
      {"files", {{{"kind", 9}, {"name", "version.json"}, {"path", (dir.path / "version.json").string()}},
                 {{"kind", 12}, {"name", "net.cfg"}, {"path", (dir.path / "net.cfg").string()}}}},
      {"collect", {{"name", "/tmp/collected/logs.tgz"}, {"path", (dir.path / "logs.tgz").string()}}},
      {"env", {{"serial", "SIM0001"}, {name31, "thirty-one"}, {name32, "thirty-two"}}},
      {"generic", {{"32", beamora::os::ToHex(g32)}, {"64", beamora::os::ToHex(g64)}}},
      {"requestLog", requestLog}};
  auto baseModel = usblink_test::Pod({{"km3", 0xFF02, 0, 1, usblink_test::Km3Descriptor(63), {}}});
  baseModel.name = "base0";
  baseModel.pid = 0xA001;
  baseModel.serial = "MCU0001";
  json base = baseModel.ToJson();
  base["hid"][0]["km3mcu"] = {{"reportLen", 64},
                              {"version", {"1.2.3", "base-a001", "dsp-7.0"}},
                              {"spp", {{"link", "unified"}, {"version", {"bt-3.1", "earbud"}}}}};
  std::ofstream(dir.path / "devices.json") << json{{"devices", {entry, base}}}.dump();
  const std::string control = (dir.path / "control").string();
  usblink_test::DevsimProgram program(control, (dir.path / "devices.json").string(), (dir.path / "devsim.log").string());
  ASSERT_TRUE(program.Ready());
  setenv("BEAMORA_DEVICE_SIM", control.c_str(), 1);

  usblink_test::TraceCapture trace(LOG_DEBUG);
  auto pod = std::make_unique<PodAccess>();
  ASSERT_TRUE(pod->OpenHID(kKm3ChannelLinux, 0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));
  EXPECT_EQ(trace.Count("[OpenHID()]:open linux proto interface success by info"), 1);

  ASSERT_EQ(pod->FilePull(static_cast<FileTypeR>(9), "version.json", (dir.path / "pulled.json").c_str(), nullptr), 0);
  EXPECT_EQ(Sha256(dir.path / "pulled.json"), Sha256(dir.path / "version.json"));
  std::string netText;
  ASSERT_EQ(pod->FilePull(static_cast<FileTypeR>(12), std::string("net.cfg"), netText, nullptr), 0);
  EXPECT_TRUE(netText == std::string(net.begin(), net.end()));

  // Collected on the device, named by its event, pulled, then deleted there.
  ASSERT_TRUE(pod->CollectDevFile(static_cast<FileTypeR>(0), 7));
  ASSERT_TRUE(WaitUntil([&] { return !pod->Collected().empty(); }));
  const std::string collected = pod->Collected();
  EXPECT_EQ(collected, "/tmp/collected/logs.tgz");
  ASSERT_EQ(pod->FilePull(static_cast<FileTypeR>(0), collected.c_str(), (dir.path / "logs.out").c_str(), nullptr), 0);
  EXPECT_EQ(Sha256(dir.path / "logs.out"), Sha256(dir.path / "logs.tgz"));
  EXPECT_TRUE(pod->DeleteDevFile(static_cast<FileTypeR>(0), collected.c_str()));
  EXPECT_NE(pod->FilePull(static_cast<FileTypeR>(0), collected.c_str(), (dir.path / "gone.out").c_str(), nullptr), 0);

  char value[2016] = {};
  ASSERT_TRUE(pod->EnvGet(name31.c_str(), value, 0, 0));
  EXPECT_STREQ(value, "thirty-one");
  char longValue[1920] = {};
  ASSERT_TRUE(pod->EnvGet(name32.c_str(), longValue, 0, 0));
  EXPECT_STREQ(longValue, "thirty-two");

  DevGenericValue generic{};
  ASSERT_TRUE(pod->GetDevGenericValue(static_cast<DevValueType>(32), generic));
  EXPECT_EQ(std::vector<uint8_t>(generic.raw, generic.raw + 258), g32);
  ASSERT_TRUE(pod->GetDevGenericValue(static_cast<DevValueType>(64), generic));
  EXPECT_EQ(std::vector<uint8_t>(generic.raw, generic.raw + 258), g64);
  std::memset(generic.raw, 0x34, sizeof(generic.raw));
  ASSERT_TRUE(pod->SetDevGenericValue(static_cast<DevValueType>(34), generic));

  ConfigVerifyTlsData in{}, out{};
  in.rawSize = 6144;
  std::memset(in.data, 'c', 6144);
  ASSERT_TRUE(pod->VerifyTlsInfoData(in, out, 3000));

  // A second process holding the device: busy, then served again.
  int toProbe = -1, fromProbe = -1;
  const pid_t holder = beamora::testing::SpawnWithPipes({KM3_PROBE_PROGRAM, "hold"}, &toProbe, &fromProbe);
  ASSERT_GT(holder, 0);
  ASSERT_EQ(ReadLine(fromProbe), "held");
  EXPECT_FALSE(pod->EnvGet("serial", value, 0, 0));
  EXPECT_EQ(pod->GetLastError(), 1);
  ::close(toProbe);
  int status = -1;
  EXPECT_TRUE(beamora::testing::WaitForExit(holder, std::chrono::seconds(10), &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(fromProbe);
  ASSERT_TRUE(pod->EnvGet("serial", value, 0, 0));
  EXPECT_STREQ(value, "SIM0001");
  EXPECT_EQ(pod->GetLastError(), 0);

  ASSERT_TRUE(pod->Reset(static_cast<BootMode>(kBootModeFactoryReset)));
  EXPECT_TRUE(WaitUntil([&] {
    return beamora::testing::ReadFile(requestLog).find("2 020b 0 3 0 0\n") != std::string::npos;
  })) << beamora::testing::ReadFile(requestLog);
  EXPECT_TRUE(pod->Close());
  EXPECT_FALSE(pod->IsOpen());
  pod.reset();

  // The headset base by path: the microcontroller protocol answers first.
  trace.Clear();
  auto headsetHolder = std::make_shared<Km3IfProxy>(nullptr, true);
  Km3IfProxy& headset = *headsetHolder;
  ASSERT_TRUE(headset.Open("sim:base0/km3", false));
  EXPECT_EQ(trace.Count("[Open()]:open mcu proto interface success by path"), 1);
  EXPECT_EQ(trace.Count("[Open()]:try to open linux proto interface!"), 0);
  Version baseVersion{};
  ASSERT_TRUE(headset.GetVersion(baseVersion));
  EXPECT_STREQ(baseVersion.text0, "1.2.3");
  EXPECT_STREQ(baseVersion.text1, "base-a001");
  EXPECT_STREQ(baseVersion.text2, "dsp-7.0");

  // The Bluetooth device behind the base's serial relay.
  {
    Km3IfProxy earbud(nullptr, true);
    ASSERT_TRUE(earbud.Open(headsetHolder));
    Version btVersion{};
    ASSERT_TRUE(earbud.GetVersion(btVersion));
    EXPECT_STREQ(btVersion.text0, "bt-3.1");
    EXPECT_STREQ(btVersion.text1, "earbud");
  }
  EXPECT_TRUE(headset.Close());

  const int programStatus = program.Stop();
  EXPECT_TRUE(WIFEXITED(programStatus) && WEXITSTATUS(programStatus) == 0) << programStatus;
}

}  // namespace
