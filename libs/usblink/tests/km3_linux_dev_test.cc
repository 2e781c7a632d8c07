// Km3IfLinux's device families (the 4 KB environment block, battery, LEDs,
// audio, camera parameters, call control, remote MMI, contacts) against the
// simulator's KM3 Linux device; their one-exchange rows are in
// data/km3_linux_wire.csv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "beamora/testing/wait.h"
#include "km3_linux_fixture.h"
#include "km3_wire_calls.h"

namespace {

using beamora::testing::devsim::Km3Reply;
using beamora::testing::devsim::Km3Request;
using namespace usblink;
using usblink_test::Km3Linux;
using usblink_test::As;
using usblink_test::WireArgs;

const bool kCallsAdded = usblink_test::AddWireCalls({
    {"Env4Set", [](Km3IfLinux& k, const WireArgs& a) { return k.Env4Set("name", "value", int(a[0])); }},
    {"Env4Get",
     [](Km3IfLinux& k, const WireArgs& a) {
       char value[4096];
       return k.Env4Get("name", value, int(a[0]), 0);
     }},
    {"GetBattery",
     [](Km3IfLinux& k, const WireArgs& a) {
       int x = int(a[0]), y = int(a[1]);
       const bool ok = k.GetBattery(x, y);
       return ok && x == int(a[2]) && y == int(a[3]);
     }},
    {"GetBatteryInfo",
     [](Km3IfLinux& k, const WireArgs&) {
       BatteryInfo info;
       return k.GetBattery(info);
     }},
    {"Setmode", [](Km3IfLinux& k, const WireArgs& a) { return k.Setmode(int(a[0])); }},
    {"Gettouchkey",
     [](Km3IfLinux& k, const WireArgs& a) {
       uint8_t buffer[64];
       return k.Gettouchkey(int(a[0]), buffer, int(a[1]));
     }},
    {"GetResource",
     [](Km3IfLinux& k, const WireArgs& a) {
       static ResourceInfo info;
       return k.GetResource(int(a[0]), info);
     }},
    {"EnterFactoryMode",
     [](Km3IfLinux& k, const WireArgs& a) { return k.EnterFactoryMode(As<FactoryTestMode>(a[0])); }},
    {"GetResetResult",
     [](Km3IfLinux& k, const WireArgs& a) {
       int result = 0;
       return k.GetResetResult(As<BootMode>(a[0]), result) && result == int(a[1]);
     }},
    {"SetAuxMShareSwitch", [](Km3IfLinux& k, const WireArgs& a) { return k.SetAuxMShareSwitch(int(a[0])); }},
    {"GetAuxMShareSwitch",
     [](Km3IfLinux& k, const WireArgs& a) {
       int value = int(a[0]);
       return k.GetAuxMShareSwitch(value) && value == int(a[1]);
     }},
    {"SetBackBrightnessLevel", [](Km3IfLinux& k, const WireArgs& a) { return k.SetBackBrightnessLevel(int(a[0])); }},
    {"GetBackBrightnessLevel",
     [](Km3IfLinux& k, const WireArgs& a) {
       int level = int(a[0]);
       return k.GetBackBrightnessLevel(level) && level == int(a[1]);
     }},
    {"GetCountryVersion",
     [](Km3IfLinux& k, const WireArgs& a) {
       CountryVersions versions{};
       return k.GetCountryVersion(versions) && versions == As<CountryVersions>(a[0]);
     }},
    {"SetVirtualKey",
     [](Km3IfLinux& k, const WireArgs& a) {
       return k.SetVirtualKey(As<VirtualKeyType>(a[0]), As<VirtualKeyAction>(a[1]));
     }},
    {"SetDeviceLedColor", [](Km3IfLinux& k, const WireArgs& a) { return k.SetDeviceLedColor(As<DeviceLedColor>(a[0])); }},
    {"SetDeviceLedEnable", [](Km3IfLinux& k, const WireArgs& a) { return k.SetDeviceLedEnable(a[0] != 0); }},
    {"SetDeviceLedBlink",
     [](Km3IfLinux& k, const WireArgs&) {
       LedBlink blink{};
       return k.SetDeviceLedBlink(blink);
     }},
    {"SetSlaveLedColor",
     [](Km3IfLinux& k, const WireArgs& a) { return k.SetSlaveLedColor(int(a[0]), As<DeviceLedColor>(a[1])); }},
    {"SetSlaveLedEnable", [](Km3IfLinux& k, const WireArgs& a) { return k.SetSlaveLedEnable(int(a[0]), a[1] != 0); }},
    {"SetSlaveLedBlink",
     [](Km3IfLinux& k, const WireArgs& a) {
       LedBlink blink{};
       return k.SetSlaveLedBlink(int(a[0]), blink);
     }},
    {"Audio", [](Km3IfLinux& k, const WireArgs& a) { return k.Audio(int(a[0]), int(a[1])); }},
    {"AudioMode", [](Km3IfLinux& k, const WireArgs& a) { return k.AudioMode(int(a[0]), int(a[1])); }},
    {"SetMuteMode", [](Km3IfLinux& k, const WireArgs& a) { return k.SetMuteMode(int(a[0])); }},
    {"GetMuteMode",
     [](Km3IfLinux& k, const WireArgs&) {
       int mode = 0;
       return k.GetMuteMode(mode);
     }},
    {"SetMicMute", [](Km3IfLinux& k, const WireArgs& a) { return k.SetMicMute(int(a[0]), int(a[1])); }},
    {"GetMicMute",
     [](Km3IfLinux& k, const WireArgs& a) {
       int mute = 0;
       return k.GetMicMute(int(a[0]), mute);
     }},
    {"GetMicList",
     [](Km3IfLinux& k, const WireArgs& a) {
       MicList list;
       return k.GetMicList(list, int(a[0]));
     }},
    {"AudioSetAEC", [](Km3IfLinux& k, const WireArgs& a) { return k.AudioSetAEC(int(a[0])); }},
    {"AudioGetAEC",
     [](Km3IfLinux& k, const WireArgs&) {
       int value = 0;
       return k.AudioGetAEC(value);
     }},
    {"AudioSetEQ", [](Km3IfLinux& k, const WireArgs& a) { return k.AudioSetEQ(int(a[0])); }},
    {"AudioGetEQ",
     [](Km3IfLinux& k, const WireArgs&) {
       int value = 0;
       return k.AudioGetEQ(value);
     }},
    {"CameraSetParam",
     [](Km3IfLinux& k, const WireArgs& a) {
       char block[64] = {};
       return k.CameraSetParam(block, int(a[0]), int(a[1]));
     }},
    {"CameraGetParam",
     [](Km3IfLinux& k, const WireArgs& a) {
       char block[64] = {static_cast<char>(a[2])};  // the table's replies are 0x5A bytes
       return k.CameraGetParam(block, int(a[0]), int(a[1]));
     }},
    {"CameraSnapshot",
     [](Km3IfLinux& k, const WireArgs& a) {
       CameraSnapshotInfo info{};
       return k.CameraSnapshot(int(a[0]), info, int(a[1]), a[2] != 0);
     }},
    {"SetSingleCameraOutputStream",
     [](Km3IfLinux& k, const WireArgs& a) { return k.SetSingleCameraOutputStream(int(a[0]), int(a[1])); }},
    {"GetCameraListByFunctionType",
     [](Km3IfLinux& k, const WireArgs& a) {
       CameraList list;
       return k.GetCameraListByFunctionType(As<FunctionType>(a[0]), list);
     }},
    {"RccSetCurrHidMode", [](Km3IfLinux& k, const WireArgs& a) { return k.RccSetCurrHidMode(As<RccHidMode>(a[0])); }},
    {"RccGetCurrHidMode",
     [](Km3IfLinux& k, const WireArgs& a) {
       RccHidMode mode{};
       return k.RccGetCurrHidMode(mode) && mode == As<RccHidMode>(a[0]);
     }},
    {"RccExtendTel",
     [](Km3IfLinux& k, const WireArgs& a) {
       ExtendTel tel = As<ExtendTel>(a[0]);
       return k.RccExtendTel(tel);
     }},
    {"SetBusyLight", [](Km3IfLinux& k, const WireArgs& a) { return k.SetBusyLight(As<BusylightStatus>(a[0])); }},
    {"GetBusyLight",
     [](Km3IfLinux& k, const WireArgs& a) {
       BusylightStatus status{};
       return k.GetBusyLight(status) && status == As<BusylightStatus>(a[0]);
     }},
    {"SetTerminal",
     [](Km3IfLinux& k, const WireArgs& a) { return k.SetTerminal(As<TerminalStatus>(a[0]), int(a[1])); }},
    {"GetTerminal",
     [](Km3IfLinux& k, const WireArgs& a) {
       TerminalStatus status{};
       return k.GetTerminal(status, int(a[0])) && status == As<TerminalStatus>(a[1]);
     }},
    {"RemoteMmiGetList",
     [](Km3IfLinux& k, const WireArgs&) {
       RemoteMmiDefinitionList list;
       return k.RemoteMmiGetList(list);
     }},
    {"RemoteMmiIsInFocus",
     [](Km3IfLinux& k, const WireArgs& a) {
       int focus = 0;
       return k.RemoteMmiIsInFocus(As<RemoteMmiType>(a[0]), focus) && focus == int(a[1]);
     }},
    {"RemoteMmiGetFocus",
     [](Km3IfLinux& k, const WireArgs& a) {
       return k.RemoteMmiGetFocus(int(a[0]), As<RemoteMmiType>(a[1]), As<RemoteMmiPriority>(a[2]));
     }},
    {"RemoteMmiReleaseFocus",
     [](Km3IfLinux& k, const WireArgs& a) { return k.RemoteMmiReleaseFocus(int(a[0]), As<RemoteMmiType>(a[1])); }},
    {"RemoteMmiSetAction",
     [](Km3IfLinux& k, const WireArgs& a) {
       return k.RemoteMmiSetAction(int(a[0]), As<RemoteMmiType>(a[1]), RemoteMmiActionOutput{});
     }},
    {"RingtonePlay", [](Km3IfLinux& k, const WireArgs& a) { return k.RingtonePlay(int(a[0])); }},
    {"ContactGetInfoList",
     [](Km3IfLinux& k, const WireArgs&) {
       static ContactInfoList list;
       return k.ContactGetInfoList(list);
     }},
    {"ContactSetInfoList",
     [](Km3IfLinux& k, const WireArgs&) {
       static ContactInfoList list{};
       return k.ContactSetInfoList(list);
     }},
    {"ContactSetCurrent",
     [](Km3IfLinux& k, const WireArgs& a) {
       return k.ContactSetCurrent(ContactInfos{}, static_cast<unsigned short>(a[0]));
     }},
    {"ContactSyncSetData",
     [](Km3IfLinux& k, const WireArgs& a) {
       const std::vector<ContactData> contacts(static_cast<size_t>(a[1]));
       return k.ContactSyncSetData(static_cast<unsigned short>(a[0]), ContactSyncInfo{}, contacts, 0);
     }},
    {"ContactRefreshFinish",
     [](Km3IfLinux& k, const WireArgs& a) { return k.ContactRefreshFinish(static_cast<unsigned short>(a[0])); }},
});

TEST(Km3DevCalls, Registered) { EXPECT_TRUE(kCallsAdded); }

TEST_F(Km3Linux, TheFourKilobyteEnvironmentBlockKeepsNameAndValueApart) {
  // The simulator's store answers the 512 + 4096 byte block by name.
  EXPECT_TRUE(k3->Env4Set("camera.mode", "wide", 3));
  ASSERT_FALSE(device.Requests().empty());
  const Km3Request set = device.Requests().back();
  EXPECT_EQ(set.p2, 3u);
  ASSERT_EQ(set.payload.size(), 4608u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(set.payload.data())), "camera.mode");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(set.payload.data() + 512)), "wide");
  EXPECT_EQ(device.Env("camera.mode"), "wide");

  char value[4096];
  std::memset(value, 0x7F, sizeof(value));
  EXPECT_TRUE(k3->Env4Get("camera.mode", value, 3, 0));
  EXPECT_STREQ(value, "wide");
  EXPECT_EQ(k3->GetLastError(), 0);
  EXPECT_FALSE(k3->Env4Get("camera.none", value, 3, 0)) << "an unknown name";
  EXPECT_EQ(k3->GetLastError(), 2);
  EXPECT_FALSE(k3->Env4Get("camera.mode", nullptr, 3, 0)) << "no buffer: the exchange runs, the call fails";

  // Name and value are cut to their fields; a get by a name longer than its
  // field never matches the name that comes back.
  const std::string longName(512, 'n'), name(511, 'n'), longValue(5000, 'v');
  EXPECT_TRUE(k3->Env4Set(longName.c_str(), "v", 3));
  EXPECT_EQ(strnlen(reinterpret_cast<const char*>(device.Requests().back().payload.data()), 512), 511u);
  EXPECT_FALSE(k3->Env4Get(longName.c_str(), value, 3, 0));
  EXPECT_EQ(device.Requests().back().id, 0x023B) << "asked all the same";
  const size_t sent = device.Requests().size();
  EXPECT_TRUE(k3->Env4Set(name.c_str(), longValue.c_str(), 3));
  ASSERT_EQ(device.Requests().size(), sent + 1);
  const Km3Request cut = device.Requests().back();
  ASSERT_EQ(cut.payload.size(), 4608u);
  EXPECT_EQ(strnlen(reinterpret_cast<const char*>(cut.payload.data()), 512), 511u);
  EXPECT_EQ(strnlen(reinterpret_cast<const char*>(cut.payload.data() + 512), 4096), 4095u);
  EXPECT_TRUE(k3->Env4Get(name.c_str(), value, 3, 0));
  EXPECT_EQ(std::string(value), longValue.substr(0, 4095));
}

TEST_F(Km3Linux, TheUserEnvironmentIsEnvironmentOne) {
  // The user forms are the standard and large forms with 1 in p2.
  struct Pair {
    const char* label;
    std::function<bool(Km3IfLinux&)> user, plain;
  };
  char value[17408];
  const Pair pairs[] = {
      {"set", [](Km3IfLinux& k) { return k.UserEnvSet("a", "b"); }, [](Km3IfLinux& k) { return k.EnvSet("a", "b", 1); }},
      {"get", [&](Km3IfLinux& k) { return k.UserEnvGet("a", value); },
       [&](Km3IfLinux& k) { return k.EnvGet("a", value, 1, -1); }},
      {"set large", [](Km3IfLinux& k) { return k.UserEnvSetLarge("a", "b"); },
       [](Km3IfLinux& k) { return k.EnvSetLarge("a", "b", 1); }},
      {"get large", [&](Km3IfLinux& k) { return k.UserEnvGetLarge("a", value); },
       [&](Km3IfLinux& k) { return k.EnvGetLarge("a", value, 1, 0); }},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.label);
    const size_t before = device.Requests().size();
    const bool user = pair.user(*k3);
    EXPECT_EQ(pair.plain(*k3), user);
    const auto requests = device.Requests();
    ASSERT_EQ(requests.size(), before + 2);
    const Km3Request& a = requests[before];
    const Km3Request& b = requests[before + 1];
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.p2, 1u);
    EXPECT_EQ(a.p2, b.p2);
    EXPECT_EQ(a.payload, b.payload);
  }
}

TEST_F(Km3Linux, PayloadValuesSitAtFixedPlacesAndAShortReplyCountsAsZero) {
  device.On(0x024C, [](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{0, 0, 0, {0x05, 0x00}}); });
  device.On(0x024A, [](const Km3Request&) {
    return std::optional<Km3Reply>(Km3Reply{0, -1, 0, {1, 0, 0, 0, 0x34, 0x12, 0, 0}});
  });
  device.On(0x025A, [](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{0, 0, 0, {1, 0x78, 0x56}}); });
  device.On(0x025B, [](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{}); });
  device.On(0x022A, [](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{}); });
  int mode = -1, mute = -1, aec = -1;
  EXPECT_TRUE(k3->GetMuteMode(mode));
  EXPECT_EQ(mode, 5);
  EXPECT_TRUE(k3->GetMicMute(2, mute)) << "any reply";
  EXPECT_EQ(mute, 0x1234);
  EXPECT_TRUE(k3->AudioGetAEC(aec));
  EXPECT_EQ(aec, 0x5678);

  EXPECT_TRUE(k3->AudioSetEQ(0x01020304));
  ASSERT_FALSE(device.Requests().empty());
  const auto eq = device.Requests().back();
  ASSERT_EQ(eq.payload.size(), 513u);
  EXPECT_EQ(std::vector<uint8_t>(eq.payload.begin(), eq.payload.begin() + 6),
            (std::vector<uint8_t>{1, 0x04, 0x03, 0x02, 0x01, 0}));
  EXPECT_TRUE(std::all_of(eq.payload.begin() + 5, eq.payload.end(), [](uint8_t b) { return b == 0; }));

  EXPECT_TRUE(k3->RemoteMmiGetFocus(7, static_cast<RemoteMmiType>(2), static_cast<RemoteMmiPriority>(3)));
  ASSERT_FALSE(device.Requests().empty());
  EXPECT_EQ(device.Requests().back().payload, (std::vector<uint8_t>{7, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
}

TEST_F(Km3Linux, AContactBlockGoesWholeOrNotAtAll) {
  device.On(0x02CF, [](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{}); });
  ContactSyncInfo head;
  std::memset(head.raw, 0xAA, sizeof(head.raw));
  std::vector<ContactData> contacts(102);
  for (size_t i = 0; i < contacts.size(); ++i) std::memset(contacts[i].raw, static_cast<int>(i), sizeof(contacts[i].raw));
  EXPECT_TRUE(k3->ContactSyncSetData(9, head, contacts, 0));
  ASSERT_EQ(device.Requests().size(), 1u);
  const auto block = device.Requests().back();
  EXPECT_EQ(block.p3, 9u);
  ASSERT_EQ(block.payload.size(), 65414u);
  EXPECT_EQ(block.payload[0], 0xAA);
  EXPECT_EQ(block.payload[133], 0xAA);
  EXPECT_EQ(block.payload[134 + 640 * 101], 101) << "the entries in order behind the head";

  contacts.emplace_back();
  EXPECT_FALSE(k3->ContactSyncSetData(9, head, contacts, 0));
  EXPECT_EQ(k3->GetLastError(), 2);
  EXPECT_EQ(device.Requests().size(), 1u) << "103 entries do not fit: nothing is sent";
}

}  // namespace
