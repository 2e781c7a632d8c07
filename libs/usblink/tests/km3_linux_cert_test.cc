// Km3IfLinux's certificate, TLS, sensor and factory-test commands and the
// whole-file copies against the simulator's KM3 Linux device; the
// one-exchange rows are in data/km3_linux_wire.csv, these calls run them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>

#include "beamora/testing/temp_dir.h"
#include "km3_linux_fixture.h"
#include "km3_wire_calls.h"
#include "trace_capture.h"

namespace {

using beamora::testing::ReadFile;
using beamora::testing::TempDir;
using beamora::testing::devsim::Km3FileScript;
using beamora::testing::devsim::Km3Reply;
using beamora::testing::devsim::Km3Request;
using namespace usblink;
using usblink_test::Km3Linux;
using usblink_test::As;
using usblink_test::WireArgs;

const bool kCallsAdded = usblink_test::AddWireCalls({
    {"CertGetInfoList",
     [](Km3IfLinux& k, const WireArgs&) {
       static CaCertInfoList list;
       return k.CertGetInfoList(list);
     }},
    {"CertDelete", [](Km3IfLinux& k, const WireArgs& a) { return k.CertDelete(int(a[0])); }},
    {"GetTlsCsr",
     [](Km3IfLinux& k, const WireArgs& a) {
       ConfigTlsData out;
       return k.GetTlsCsr(out, int(a[0]));
     }},
    {"SendTlsCsr", [](Km3IfLinux& k, const WireArgs& a) { return k.SendTlsCsr(int(a[0]), ConfigTlsData{}); }},
    {"GetTlsCertificate",
     [](Km3IfLinux& k, const WireArgs& a) {
       ConfigTlsData out;
       return k.GetTlsCertificate(int(a[0]), out);
     }},
    {"SendTlsCertificate", [](Km3IfLinux& k, const WireArgs&) { return k.SendTlsCertificate(ConfigTlsData{}); }},
    {"GetDevIp",
     [](Km3IfLinux& k, const WireArgs&) {
       MainIpInfo info;
       return k.GetDevIp(info);
     }},
    {"PassthoughReq",
     [](Km3IfLinux& k, const WireArgs&) {
       Passthough request;
       return k.PassthoughReq(request);
     }},
    {"SetPassthroughControl",
     [](Km3IfLinux& k, const WireArgs& a) { return k.SetPassthroughControl(As<PassthroughCtrl>(a[0])); }},
    {"GetPassthroughControl",
     [](Km3IfLinux& k, const WireArgs& a) {
       int value = 0;
       const bool ok = k.GetPassthroughControl(As<PassthroughCtrl>(a[0]), value);
       return ok && value == 9;
     }},
    {"DeviceLedCtrl", [](Km3IfLinux& k, const WireArgs& a) { return k.DeviceLedCtrl(As<DeviceLedType>(a[0]), a[1] != 0); }},
    {"SetDisplayBurnInTest", [](Km3IfLinux& k, const WireArgs& a) { return k.SetDisplayBurnInTest(a[0] != 0); }},
    {"GetBtStatus",
     [](Km3IfLinux& k, const WireArgs& a) {
       int value = 0;
       const bool ok = k.GetBtStatus(As<BtStatusType>(a[0]), value);
       return ok && value == 9;
     }},
    {"WifiAuthTest", [](Km3IfLinux& k, const WireArgs&) { return k.WifiAuthTest(AuthTestCmd{}); }},
    {"BtAuthTest", [](Km3IfLinux& k, const WireArgs&) { return k.BtAuthTest(AuthTestCmd{}); }},
    {"SetupTestProcess", [](Km3IfLinux& k, const WireArgs&) { return k.SetupTestProcess(); }},
    {"Poweroff", [](Km3IfLinux& k, const WireArgs&) { return k.Poweroff(); }},
    {"FileCheck",
     [](Km3IfLinux& k, const WireArgs& a) { return k.FileCheck(As<FileTypeR>(a[0]), FileCheckInfo{}, int(a[1])) == 0; }},
    {"GetDeviceSensorValue",
     [](Km3IfLinux& k, const WireArgs& a) {
       std::vector<DeviceSensorInfo> values;
       return k.GetDeviceSensorValue(std::vector<DeviceSensorInfo>(static_cast<size_t>(a[0])), values);
     }},
    {"SendTestCmd",
     [](Km3IfLinux& k, const WireArgs& a) {
       char out[16];
       return k.SendTestCmd("sysinfo", out, sizeof(out), int(a[0]));
     }},
});

TEST(Km3CertCalls, Registered) { EXPECT_TRUE(kCallsAdded); }

std::optional<Km3Reply> Answer(Km3Reply reply) { return std::optional<Km3Reply>(std::move(reply)); }

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
  return bytes;
}

void WriteHost(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST_F(Km3Linux, CertificatePushedToTmpThenInstalledWithTheDeviceVerdict) {
  TempDir dir("km3_cert");
  const std::string secret = "-----BEGIN CERTIFICATE-----\nMIIB-secret-body\n-----END CERTIFICATE-----\n";
  WriteHost(dir.path / "ca.pem", Bytes(secret));
  std::vector<uint8_t> installRequest;
  int32_t verdict = -5;
  device.On(0x0233, [&](const Km3Request& r) {
    installRequest = r.payload;
    return Answer({0, verdict});
  });
  usblink_test::TraceCapture trace;
  CaCertError err = As<CaCertError>(0);
  EXPECT_FALSE(k3->CertInstall((dir.path / "ca.pem").c_str(), As<CaCertType>(2), err));
  EXPECT_EQ(static_cast<int32_t>(err), -5);
  EXPECT_EQ(trace.Count("[CertInstall()]:dev ca install err code:-5", LOG_WARNING), 1);
  EXPECT_EQ(device.DeviceFile("/tmp/ca.pem"), Bytes(secret));
  EXPECT_EQ(installRequest, Bytes(std::string("/tmp/ca.pem", 12))) << "the device path with its NUL";
  EXPECT_EQ(device.Requests().back().p2, 1u);
  EXPECT_EQ(device.Requests().back().p3, 2u);

  verdict = 0;
  err = As<CaCertError>(7);
  EXPECT_TRUE(k3->CertInstall((dir.path / "ca.pem").wstring().c_str(), As<CaCertType>(1), err));
  EXPECT_EQ(static_cast<int32_t>(err), 7) << "untouched on success";
  for (const auto& line : trace.Lines()) EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;

  const size_t sent = device.Requests().size();
  EXPECT_FALSE(k3->CertInstall("ca.pem", As<CaCertType>(1), err));
  EXPECT_EQ(trace.Count("[CertInstall()]:can't get file_name", LOG_ERROR), 1);
  EXPECT_FALSE(k3->CertInstall((dir.path / "missing.pem").c_str(), As<CaCertType>(1), err));
  EXPECT_EQ(trace.Count("[CertInstall()]:CertInstall pHostFile:", LOG_ERROR), 1);
  EXPECT_EQ(device.Requests().size(), sent) << "nothing sent for either";
}

TEST_F(Km3Linux, TlsStepsLogTheStepTheDeviceAnswered) {
  device.On(0x02C8, [](const Km3Request& r) {
    if (r.p2 == 1) return Answer({0, 0, 0, std::vector<uint8_t>(4116, 0x41)});
    return Answer({0, 9});
  });
  usblink_test::TraceCapture trace;
  ConfigTlsData data{};
  EXPECT_FALSE(k3->GetTlsCsr(data, 0));
  EXPECT_EQ(trace.Count("[GetTlsCsr()]:get tls csr failed, retval:1, wparam:0", LOG_WARNING), 1);
  EXPECT_EQ(k3->GetLastError(), 0) << "the exchange itself held";
  EXPECT_FALSE(k3->SendTlsCertificate(data));
  EXPECT_EQ(trace.Count("[SendTlsCertificate()]:send tls certificate failed, wparam:9", LOG_WARNING), 1);
  EXPECT_EQ(k3->GetLastError(), 2);
  device.ScriptFault(0x02C8, beamora::testing::devsim::Km3LinuxFault::kDrop);
  EXPECT_FALSE(k3->SendTlsCsr(1, data));
  EXPECT_EQ(trace.Count("[SendTlsCsr()]:send tls csr failed", LOG_WARNING), 0) << "no reply, no verdict to log";
}

TEST_F(Km3Linux, SensorValuesNeverMoreThanAskedFor) {
  std::vector<uint8_t> asked;
  int32_t count = 5;
  device.On(0x02C6, [&](const Km3Request& r) {
    asked = r.payload;
    std::vector<uint8_t> answer(40);
    for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(0x80 + i);
    return Answer({0, count, 0, answer});
  });
  std::vector<DeviceSensorInfo> ids(3);
  for (int i = 0; i < 3; ++i) {
    std::memset(ids[i].raw, 0x66, 8);  // the value half must not go out
    ids[i].raw[0] = static_cast<uint8_t>(10 + i);
    std::memset(ids[i].raw + 1, 0, 3);
  }
  std::vector<DeviceSensorInfo> values(1);
  ASSERT_TRUE(k3->GetDeviceSensorValue(ids, values));
  EXPECT_EQ(asked, (std::vector<uint8_t>{10, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(values.size(), 4u) << "appended to what was there";
  EXPECT_EQ(values[3].raw[7], 0x80 + 23);

  count = 0;
  EXPECT_FALSE(k3->GetDeviceSensorValue(ids, values));
  EXPECT_EQ(values.size(), 4u);
  EXPECT_EQ(k3->GetLastError(), 2);
}

TEST_F(Km3Linux, TestCommandAnswerBoundedByTheCallersBuffer) {
  device.On(0x0A01, [](const Km3Request& r) {
    std::string answer = "ran:" + std::string(r.payload.begin(), r.payload.end());
    return Answer({0, 0, 0, Bytes(answer)});
  });
  char out[8];
  std::memset(out, 0x7F, sizeof(out));
  ASSERT_TRUE(k3->SendTestCmd("uptime", out, 6, -1));
  EXPECT_EQ(std::string(out, 6), "ran:up");
  EXPECT_EQ(out[6], 0x7F);
  EXPECT_EQ(device.Requests().back().cls, 10);
  EXPECT_EQ(device.Requests().back().payload, Bytes("uptime")) << "no NUL";
  const size_t sent = device.Requests().size();
  EXPECT_FALSE(k3->SendTestCmd("", out, 6, -1));
  EXPECT_EQ(device.Requests().size(), sent);
}

TEST_F(Km3Linux, TestPullOnClassTenWithoutRetry) {
  TempDir dir("km3_testpull");
  const auto bytes = Pattern(40000, 3);
  device.SetFile(9, "factory.bin", bytes);
  const auto host = dir.path / "factory.bin";
  ASSERT_EQ(k3->TestFilePull(As<FileTypeR>(9), "factory.bin", host.c_str(), nullptr), 0);
  EXPECT_EQ(Bytes(ReadFile(host)), bytes);
  for (const auto& r : device.Requests()) EXPECT_EQ(r.cls, 10) << std::hex << r.id;
  EXPECT_EQ(device.BlockKinds(), (std::vector<uint32_t>{2, 2})) << "31K blocks from 31745 bytes on";

  std::filesystem::remove(host);
  device.SetFile(9, "factory.bin", bytes, Km3FileScript{.crcMismatchOnBlocks31K = true});
  EXPECT_EQ(k3->TestFilePull(As<FileTypeR>(9), "factory.bin", host.c_str(), nullptr), 10086);
  EXPECT_FALSE(std::filesystem::exists(host));
  EXPECT_EQ(device.BlockKinds().size(), 4u) << "no second pass";

  const size_t sent = device.Requests().size();
  EXPECT_EQ(k3->TestFilePull(As<FileTypeR>(9), "factory.bin", nullptr, nullptr), 10082);
  EXPECT_EQ(device.Requests().size(), sent);
}

// The device's CRC of a file follows the file: set, set again and pushed over.
TEST_F(Km3Linux, TypedPullsCheckTheFileAsItIsNow) {
  const auto first = Pattern(40000, 5), second = Pattern(5000, 6), pushed = Pattern(70000, 7);
  std::string out;
  device.SetFile(9, "cfg.bin", first);
  ASSERT_EQ(k3->FilePull(As<FileTypeR>(9), "cfg.bin", out, nullptr), 0);
  EXPECT_EQ(Bytes(out), first);
  device.SetFile(9, "cfg.bin", second);
  ASSERT_EQ(k3->FilePull(As<FileTypeR>(9), "cfg.bin", out, nullptr), 0);
  EXPECT_EQ(Bytes(out), second);
  ASSERT_EQ(k3->FilePush(As<FileTypeW>(9), "cfg.bin", std::string(pushed.begin(), pushed.end()), nullptr), 0);
  ASSERT_EQ(k3->FilePull(As<FileTypeR>(9), "cfg.bin", out, nullptr), 0);
  EXPECT_EQ(Bytes(out), pushed);
}

TEST_F(Km3Linux, WholeFilesBetweenHostAndDevicePaths) {
  TempDir dir("km3_copy");
  const auto bytes = Pattern(10000, 7);
  WriteHost(dir.path / "up.bin", bytes);
  ASSERT_TRUE(k3->FilePush((dir.path / "up.bin").c_str(), "/data/up.bin"));
  EXPECT_EQ(device.DeviceFile("/data/up.bin"), bytes);
  EXPECT_EQ(k3->GetLastError(), 0);
  ASSERT_TRUE(k3->FilePull((dir.path / "down.bin").c_str(), "/data/up.bin"));
  EXPECT_EQ(Bytes(ReadFile(dir.path / "down.bin")), bytes);
  EXPECT_FALSE(k3->FilePull((dir.path / "none.bin").c_str(), "/data/missing"));
  EXPECT_EQ(k3->GetLastError(), 2);
  EXPECT_FALSE(k3->FilePush((dir.path / "missing.bin").c_str(), "/data/x"));

  char text[] = "key=value";
  ASSERT_TRUE(k3->FilePushData(text, 9, "/etc/small.conf"));
  EXPECT_EQ(device.DeviceFile("/etc/small.conf"), Bytes("key=value"));
  char buffer[16] = {};
  unsigned int length = sizeof(buffer);
  ASSERT_TRUE(k3->FilePullData(buffer, &length, "/etc/small.conf"));
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(std::string(buffer, length), "key=value");
  length = 8;
  EXPECT_FALSE(k3->FilePullData(buffer, &length, "/etc/small.conf")) << "the buffer is smaller than the file";
  EXPECT_EQ(k3->GetLastError(), 2);
}

TEST_F(Km3Linux, TypedPushesInTheirBlockKindsCheckedByTheDevice) {
  TempDir dir("km3_push");
  const struct {
    int32_t type;
    size_t size;
    bool fromString;
    size_t blocks;
    uint32_t kind;
  } cases[] = {
      {0, 64513, false, 2, 1}, {0, 64512, false, 1, 1}, {0, 0, false, 1, 1},
      {9, 4097, false, 2, 0},  {9, 4096, true, 1, 0},   {0, 100000, true, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.size) + (c.fromString ? " string" : " file"));
    const auto bytes = Pattern(c.size, static_cast<uint8_t>(c.size));
    const size_t kindsBefore = device.BlockKinds().size();
    int r;
    if (c.fromString) {
      r = k3->FilePush(As<FileTypeW>(c.type), "cfg.bin", std::string(bytes.begin(), bytes.end()), nullptr);
    } else {
      WriteHost(dir.path / "up.bin", bytes);
      r = k3->FilePush(As<FileTypeW>(c.type), (dir.path / "up.bin").c_str(), nullptr);
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(device.File(c.type, c.fromString ? "cfg.bin" : ""), bytes);
    const auto kinds = device.BlockKinds();
    EXPECT_EQ(kinds.size() - kindsBefore, c.blocks);
    EXPECT_EQ(kinds.back(), c.kind);
  }
  EXPECT_EQ(k3->FilePush(As<FileTypeW>(9), "cfg.bin", std::string(), nullptr), 10082);
  EXPECT_EQ(k3->FilePush(As<FileTypeW>(9), static_cast<const char*>(nullptr), nullptr), 10082);
}

TEST_F(Km3Linux, TypedPushStoppedOrWithoutItsHostFile) {
  TempDir dir("km3_push_stop");
  WriteHost(dir.path / "up.bin", Pattern(20000, 1));
  int calls = 0;
  EXPECT_EQ(k3->FilePush(As<FileTypeW>(9), (dir.path / "up.bin").c_str(), [&](float) { return ++calls < 2; }), 10085);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(device.PushFinishes(), std::vector<uint32_t>{1}) << "the finish tells the device it was interrupted";
  EXPECT_FALSE(device.HasFile(9, ""));

  const size_t sent = device.Requests().size();
  EXPECT_EQ(k3->FilePush(As<FileTypeW>(9), (dir.path / "missing.bin").c_str(), nullptr), 10084);
  EXPECT_EQ(device.Requests().size(), sent + 1) << "the prepare only";

  device.On(0x0255, [](const Km3Request&) { return Answer({0, -4}); });
  usblink_test::TraceCapture trace;
  EXPECT_EQ(k3->FilePush(As<FileTypeW>(9), (dir.path / "up.bin").c_str(), nullptr), 10086);
  EXPECT_EQ(trace.Count("[FilePushWrite()]:write ret failed, ret code:-4", LOG_WARNING), 1);
}

TEST_F(Km3Linux, LogExportCopiesTheArchiveAndRemovesIt) {
  TempDir dir("km3_logs");
  const auto archive = Pattern(3000, 9);
  EXPECT_FALSE(k3->LogExport((dir.path / "logs.tar").c_str(), 5000)) << "the device's tar failed";
  EXPECT_EQ(k3->GetLastError(), 2);
  device.SetLogArchive(archive);
  ASSERT_TRUE(k3->LogExport((dir.path / "logs.tar").wstring().c_str(), 5000));
  EXPECT_EQ(Bytes(ReadFile(dir.path / "logs.tar")), archive);
  EXPECT_TRUE(device.DeviceFile("/tmp/log/syslog.tar").empty());
  const auto shell = device.ShellCommands();
  ASSERT_GE(shell.size(), 2u);
  EXPECT_EQ(shell.back(), (std::vector<std::string>{"rm", "/tmp/log/syslog.tar"}));
}

// A descriptor open announcing more than a pull takes whole (here 2 GiB - 1)
// is refused before anything is allocated or read, for a copy into a host
// path and for the log export alike.
TEST_F(Km3Linux, AnnouncedSizesBeyondThePullCapAreRefusedBeforeAnyRead) {
  TempDir dir("km3_cap");
  device.SetDeviceFile("/data/big", Pattern(100, 3));
  device.SetLogArchive(Pattern(100, 4));
  device.On(0x0201, [](const Km3Request&) { return Answer({0, 5, 0x7FFFFFFF}); });
  struct Row {
    const char* name;
    std::function<bool()> copy;
  };
  const Row rows[] = {
      {"FilePull", [&] { return k3->FilePull((dir.path / "big").c_str(), "/data/big"); }},
      {"LogExport", [&] { return k3->LogExport((dir.path / "logs.tar").c_str(), 5000); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    device.ClearRequests();
    usblink_test::TraceCapture trace;
    EXPECT_FALSE(row.copy());
    EXPECT_EQ(trace.Count("announced size 2147483647 refused", LOG_WARNING), 1);
    const auto requests = device.Requests();
    for (const auto& r : requests) EXPECT_NE(r.id, 0x0204) << "no read asked for";
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const Km3Request& r) { return r.id == 0x0202; }))
        << "the descriptor is closed";
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path / "big")) << "the host file is opened before the read";
  EXPECT_EQ(std::filesystem::file_size(dir.path / "big"), 0u);
  EXPECT_EQ(device.ShellCommands().back(), (std::vector<std::string>{"rm", "/tmp/log/syslog.tar"}));
}

TEST_F(Km3Linux, FileCheckAnswersTheDevicesResult) {
  device.On(0x02CD, [](const Km3Request& r) { return Answer({0, static_cast<int32_t>(r.payload.size() == 200 ? 4 : -1)}); });
  EXPECT_EQ(k3->FileCheck(As<FileTypeR>(12), FileCheckInfo{}, 0), 4);
  device.ScriptFault(0x02CD, beamora::testing::devsim::Km3LinuxFault::kFailStatus);
  EXPECT_EQ(k3->FileCheck(As<FileTypeR>(12), FileCheckInfo{}, 0), 1);
  EXPECT_EQ(k3->GetLastError(), 2);
}

}  // namespace
