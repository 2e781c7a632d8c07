// Km3IfLinux's environment forms (mini, standard, long-name, large,
// chunked, by id, slave devices) and the class-6 numbering against the
// simulator's KM3 Linux device and its environment store.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "km3_linux_fixture.h"
#include "km3_wire_calls.h"
#include "trace_capture.h"

namespace {

using beamora::testing::devsim::Km3LinuxDevice;
using beamora::testing::devsim::Km3Reply;
using beamora::testing::devsim::Km3Request;
using namespace usblink;
using usblink_test::Km3Linux;
using usblink_test::WireArgs;

const bool kCallsAdded = usblink_test::AddWireCalls({
    {"ProxySetConnect",
     [](Km3IfLinux& k, const WireArgs& a) {
       uint8_t record[84] = {};
       return k.ProxySetConnect(int(a[0]), record);
     }},
    {"ProxyGetConnect",
     [](Km3IfLinux& k, const WireArgs& a) {
       uint8_t record[84];
       int value = int(a[0]);
       return k.ProxyGetConnect(&value, record) && value == 6;
     }},
    {"SlaveGetFeature",
     [](Km3IfLinux& k, const WireArgs& a) {
       DeviceFeatures features;
       return k.SlaveGetFeature(int(a[0]), features);
     }},
    {"SlaveGetSettings",
     [](Km3IfLinux& k, const WireArgs& a) {
       DeviceSettings settings;
       DeviceSettingVersion version;
       return k.SlaveGetSettings(int(a[0]), settings, version);
     }},
    {"SlaveCameraGetParam",
     [](Km3IfLinux& k, const WireArgs& a) {
       char data[16] = {0x5A};  // the table's replies are 0x5A bytes
       return k.SlaveCameraGetParam(int(a[0]), data, int(a[1]), int(a[2]));
     }},
    // By a name of a[0] characters ('k' each); the table's replies echo the request.
    {"EnvGetNamed",
     [](Km3IfLinux& k, const WireArgs& a) {
       static char value[2048];
       return k.EnvGet(std::string(size_t(a[0]), 'k').c_str(), value, 0, int(a[1]));
     }},
    // Without a value the exchange runs and the call fails.
    {"EnvGetNullValue",
     [](Km3IfLinux& k, const WireArgs& a) {
       return k.EnvGet(std::string(size_t(a[0]), 'k').c_str(), nullptr, 0, int(a[1]));
     }},
    {"EnvGetLargeNullValue",
     [](Km3IfLinux& k, const WireArgs& a) { return k.EnvGetLarge(std::string(size_t(a[0]), 'k').c_str(), nullptr, 0, 0); }},
    {"EnvSetNamed",
     [](Km3IfLinux& k, const WireArgs& a) { return k.EnvSet(std::string(size_t(a[0]), 'k').c_str(), "v", 0); }},
    {"EnvGetMiniNamed",
     [](Km3IfLinux& k, const WireArgs& a) {
       char value[132];
       return k.EnvGetMini(std::string(size_t(a[0]), 'k').c_str(), value, 0, int(a[1]));
     }},
    {"SlaveEnvGetMiniNamed",
     [](Km3IfLinux& k, const WireArgs& a) {
       char value[132];
       return k.SlaveEnvGetMini(2, std::string(size_t(a[0]), 'k').c_str(), value, 0, int(a[1]));
     }},
    {"SlaveEnvGetNamed",
     [](Km3IfLinux& k, const WireArgs& a) {
       static char value[1920];
       return k.SlaveEnvGet(2, std::string(size_t(a[0]), 'k').c_str(), value, 0, int(a[1]));
     }},
    {"Env4GetNamed",
     [](Km3IfLinux& k, const WireArgs& a) {
       static char value[4096];
       return k.Env4Get(std::string(size_t(a[0]), 'k').c_str(), value, 5, 0);
     }},
    {"EnvGetLargeNamed",
     [](Km3IfLinux& k, const WireArgs& a) {
       static char value[16384];
       return k.EnvGetLarge(std::string(size_t(a[0]), 'k').c_str(), value, 0, 0);
     }},
    {"EnvSetById", [](Km3IfLinux& k, const WireArgs& a) { return k.EnvSet(int(a[0]), "0123456789", 10, 0); }},
    {"EnvGetById",
     [](Km3IfLinux& k, const WireArgs& a) {
       char buffer[256];
       int length = 0;
       return k.EnvGet(int(a[0]), buffer, &length, 0, 0) && length == 3;
     }},
});

TEST(Km3EnvCalls, Registered) { EXPECT_TRUE(kCallsAdded); }

std::string Text(size_t n, char seed) {
  std::string text(n, ' ');
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i + static_cast<size_t>(seed)) % 26);
  return text;
}

using Setter = std::function<bool(Km3IfLinux&, const char*, const char*)>;
using Getter = std::function<bool(Km3IfLinux&, const char*, char*)>;

struct EnvForm {
  const char* label;
  Setter set;
  Getter get;
  size_t nameLength;
  size_t valueMax;  // the longest value the record carries
  uint16_t setId, getId;
};

std::vector<EnvForm> Forms() {
  return {
      {"mini", [](Km3IfLinux& k, const char* n, const char* v) { return k.EnvSetMini(n, v, 0); },
       [](Km3IfLinux& k, const char* n, char* v) { return k.EnvGetMini(n, v, 0, -1); }, 31, 131, 0x027E, 0x027F},
      {"short name", [](Km3IfLinux& k, const char* n, const char* v) { return k.EnvSet(n, v, 0); },
       [](Km3IfLinux& k, const char* n, char* v) { return k.EnvGet(n, v, 0, -1); }, 31, 2015, 0x0207, 0x0206},
      {"long name", [](Km3IfLinux& k, const char* n, const char* v) { return k.EnvSet(n, v, 0); },
       [](Km3IfLinux& k, const char* n, char* v) { return k.EnvGet(n, v, 0, -1); }, 32, 1919, 0x0236, 0x0235},
      {"large", [](Km3IfLinux& k, const char* n, const char* v) { return k.EnvSetLarge(n, v, 0); },
       [](Km3IfLinux& k, const char* n, char* v) { return k.EnvGetLarge(n, v, 0, 0); }, 200, 16383, 0x023C, 0x023B},
      {"slave mini", [](Km3IfLinux& k, const char* n, const char* v) { return k.SlaveEnvSetMini(2, n, v, 0); },
       [](Km3IfLinux& k, const char* n, char* v) { return k.SlaveEnvGetMini(2, n, v, 0, -1); }, 20, 131, 0x0809, 0x080A},
      {"slave", [](Km3IfLinux& k, const char* n, const char* v) { return k.SlaveEnvSet(2, n, v, 0); },
       [](Km3IfLinux& k, const char* n, char* v) { return k.SlaveEnvGet(2, n, v, 0, -1); }, 100, 1919, 0x02CA, 0x02C9},
      {"slave block", [](Km3IfLinux& k, const char* n, const char* v) { return k.SlaveSetEnv(2, n, v, 1); },
       [](Km3IfLinux& k, const char* n, char* v) { return k.SlaveGetEnv(2, n, v, 1, -1); }, 511, 4095, 0x023C, 0x023B},
      {"attached device",
       [](Km3IfLinux& k, const char* n, const char* v) { return k.SetAttachDevEnv(n, const_cast<char*>(v), 0, 0) == 0; },
       [](Km3IfLinux& k, const char* n, char* v) { return k.GetAttachDevEnv(n, v, 0, -1) == 0; }, 31, 2015, 0x02AA,
       0x02A9},
  };
}

TEST_F(Km3Linux, EnvironmentFormsCarryTheirLongestValuesAndBoundLongerOnes) {
  std::vector<char> value(20000);
  for (const auto& form : Forms()) {
    SCOPED_TRACE(form.label);
    const std::string name = Text(form.nameLength, 1);
    const std::string longest = Text(form.valueMax, 2);
    device.ClearRequests();
    ASSERT_TRUE(form.set(*k3, name.c_str(), longest.c_str()));
    EXPECT_EQ(device.Env(name), longest);
    device.SetEnv(name, Text(form.valueMax, 3));
    std::fill(value.begin(), value.end(), '#');
    ASSERT_TRUE(form.get(*k3, name.c_str(), value.data()));
    EXPECT_EQ(std::string(value.data()), Text(form.valueMax, 3));
    const auto requests = device.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].id, form.setId);
    EXPECT_EQ(requests[1].id, form.getId);

    // A longer value on the device stops at the field, the terminating zero in place.
    device.SetEnv(name, Text(form.valueMax + 50, 4));
    std::fill(value.begin(), value.end(), '#');
    ASSERT_TRUE(form.get(*k3, name.c_str(), value.data()));
    EXPECT_EQ(std::string(value.data()), Text(form.valueMax, 4));
  }
}

TEST_F(Km3Linux, ARecordOfAnotherNameIsRefused) {
  device.On(0x027F, [](const Km3Request& r) {
    auto answer = r.payload;
    answer[0] ^= 1;
    std::memcpy(answer.data() + 32, "other", 5);
    return std::optional<Km3Reply>(Km3Reply{0, 0, 0, answer});
  });
  char value[132] = "untouched";
  EXPECT_FALSE(k3->EnvGetMini("serial", value, 0, -1));
  EXPECT_EQ(k3->GetLastError(), 2);
  EXPECT_STREQ(value, "untouched");

  usblink_test::TraceCapture trace;
  EXPECT_FALSE(k3->SlaveEnvGet(1, "serial", nullptr, 0, -1));
  EXPECT_EQ(trace.Count("[SlaveEnvGet()]:name:1 value0", LOG_WARNING), 1);
  EXPECT_FALSE(k3->EnvGet(nullptr, value, 0, -1));
  EXPECT_EQ(trace.Count("[EnvGet()]:name is null", LOG_WARNING), 1);
}

TEST_F(Km3Linux, SlaveBitmapsCameraParameterAndTheAttachedDevicesNames) {
  device.On(0x024F, [](const Km3Request&) {
    return std::optional<Km3Reply>(Km3Reply{0, 1, 0, {0x81, 0x02}});
  });
  DeviceFeatures features;
  ASSERT_TRUE(k3->SlaveGetFeature(4, features));
  ASSERT_EQ(features.count, 3u);
  EXPECT_EQ(features.features[0], 0);
  EXPECT_EQ(features.features[1], 7);
  EXPECT_EQ(features.features[2], 9);

  device.On(0x0228, [](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{0, 0, 3, std::vector<uint8_t>(31, 1)}); });
  DeviceSettings settings;
  settings.count = 77;
  DeviceSettingVersion version{};
  EXPECT_FALSE(k3->SlaveGetSettings(4, settings, version));
  EXPECT_EQ(settings.count, 77u);
  EXPECT_EQ(device.Requests().back().cls, 8);

  device.On(0x0212, [](const Km3Request& r) {
    auto answer = r.payload;
    answer[0] = static_cast<uint8_t>(answer[0] + 1);
    return std::optional<Km3Reply>(Km3Reply{0, 0, 0, answer});
  });
  char param[12] = {3};
  EXPECT_FALSE(k3->SlaveCameraGetParam(1, param, sizeof(param), 500)) << "another parameter came back";
  EXPECT_EQ(k3->GetLastError(), 2);

  const size_t sent = device.Requests().size();
  usblink_test::TraceCapture trace;
  char value[64] = {};
  EXPECT_EQ(k3->SetAttachDevEnv(Text(32, 0).c_str(), value, 0, 0), -3);
  EXPECT_EQ(k3->GetAttachDevEnv(Text(32, 0).c_str(), value, 0, -1), -3);
  EXPECT_EQ(trace.Count("[SetAttachDevEnv()]:not support set, name length >= 32", LOG_WARNING), 1);
  EXPECT_EQ(trace.Count("[GetAttachDevEnv()]:not support get, name length >= 32", LOG_WARNING), 1);
  EXPECT_EQ(device.Requests().size(), sent);
  EXPECT_EQ(k3->GetAttachDevEnv("unknown", value, 0, -1), -1) << "the device's answer";
  EXPECT_EQ(k3->GetLastError(), 2);

  // Without a buffer the device is still asked and the status, which the
  // caller judges by, says the value went nowhere.
  char gain[] = "12";
  ASSERT_EQ(k3->SetAttachDevEnv("gain", gain, 0, 0), 0);
  ASSERT_EQ(k3->GetLastError(), 0);
  const size_t before = device.Requests().size();
  EXPECT_EQ(k3->GetAttachDevEnv("gain", nullptr, 0, -1), 0) << "the device's answer";
  EXPECT_EQ(k3->GetLastError(), 2);
  EXPECT_EQ(device.Requests().size(), before + 1);
}

TEST_F(Km3Linux, ValuesByIdBoundedByTheCallersLength) {
  ASSERT_TRUE(k3->EnvSet(5, "0123456789", 10, 0));
  EXPECT_EQ(device.EnvById(5), std::vector<uint8_t>({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
  char buffer[256] = {};
  int length = 4;
  ASSERT_TRUE(k3->EnvGet(5, buffer, &length, 0, 0));
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::string(buffer), "0123");
  length = 0;
  ASSERT_TRUE(k3->EnvGet(5, buffer, &length, 0, 0));
  EXPECT_EQ(length, 10);
  EXPECT_EQ(device.Requests().back().p3, 256u);
  EXPECT_FALSE(k3->EnvGet(6, buffer, &length, 0, 0)) << "unknown id";
}

TEST_F(Km3Linux, ShellDescriptorsAndClockTakeTheClassSixNumbering) {
  device.SetCapability({0x40});
  ASSERT_TRUE(k3->Capacity());
  device.SetDeviceFile("/etc/id", {'p', 'o', 'd'});
  int size = 0;
  const int fd = k3->FileOpen("/etc/id", &size, 0, 0);
  ASSERT_GE(fd, 0);
  char text[8] = {};
  EXPECT_EQ(k3->FileRead(fd, text, 3), 3);
  EXPECT_STREQ(text, "pod");
  EXPECT_EQ(k3->FileClose(fd), 0);
  EXPECT_TRUE(k3->Shell(0, "echo %s", "'x'"));
  device.On(0x0612, [](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{}); });
  EXPECT_TRUE(k3->SyncDevTime());
  const auto requests = device.Requests();
  ASSERT_EQ(requests.size(), 5u);
  const uint16_t ids[] = {0x060C, 0x060F, 0x060D, 0x060A, 0x0612};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].cls, 6);
    EXPECT_EQ(requests[i].id, ids[i]);
  }
}

// The pod's KM3 interface with 64-byte reports: large values go chunked.
class Km3Chunked : public usblink_test::SimTest {
 protected:
  Km3Chunked() {
    sim.Plug(usblink_test::Pod({{"km3", 0xFF02, 0, 1, usblink_test::Km3Descriptor(63), {}}}));
    sim.SetHandler("sim:pod0/km3", device.Handler());
    k3 = std::make_shared<Km3IfLinux>(nullptr, 0xC8, 1, nullptr, 0);
    EXPECT_TRUE(k3->Open(0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));
  }
  ~Km3Chunked() override {
    k3->Close();
    sim.Stop();
  }
  std::vector<uint16_t> Ids() {
    std::vector<uint16_t> ids;
    for (const auto& r : device.Requests()) ids.push_back(r.id);
    device.ClearRequests();
    return ids;
  }
  Km3LinuxDevice device{64};
  std::shared_ptr<Km3IfLinux> k3;
};

TEST_F(Km3Chunked, ValuesOfOneAndTwoChunksBothWays) {
  ASSERT_EQ(k3->GetReportLen(), 64);
  std::vector<char> value(20000);
  const struct {
    size_t length;
    std::vector<uint16_t> setIds, getIds;
  } cases[] = {
      {2048, {0x0240, 0x0242}, {0x023D, 0x023E, 0x023F}},
      {2049, {0x0240, 0x0241, 0x0242}, {0x023D, 0x023E, 0x023E, 0x023F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text = Text(c.length, 5);
    ASSERT_TRUE(k3->EnvSetLarge("cloud.profile", text.c_str(), 0));
    EXPECT_EQ(Ids(), c.setIds);
    EXPECT_EQ(device.Env("cloud.profile"), text);
    ASSERT_TRUE(k3->EnvGetLarge("cloud.profile", value.data(), 0, 0));
    EXPECT_EQ(Ids(), c.getIds);
    EXPECT_EQ(std::string(value.data()), text);
  }
}

TEST_F(Km3Chunked, AContinuationThatNeverEndsOrAWrongTotalFails) {
  device.SetEnv("loop", "abc");
  device.SetChunkNeverEnds(true);
  std::vector<char> value(20000);
  EXPECT_FALSE(k3->EnvGetLarge("loop", value.data(), 0, 0));
  EXPECT_EQ(k3->GetLastError(), 2);
  const auto ids = Ids();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x023E), 16);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x023F), 0);
  EXPECT_LE(std::strlen(value.data()), 16383u);

  device.SetChunkNeverEnds(false);
  device.On(0x023F, [](const Km3Request& r) {
    auto record = r.payload;
    record[0] = 99;  // a total other than the text collected
    return std::optional<Km3Reply>(Km3Reply{0, 0, 0, record});
  });
  EXPECT_FALSE(k3->EnvGetLarge("loop", value.data(), 0, 0));
  EXPECT_EQ(k3->GetLastError(), 2);
}

}  // namespace
