// Km3IfMcu's rows of data/km3_mcu_wire.csv: the frame the device decodes,
// the result, the status; then the
// values the rows take from their answers and the payloads they build.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "beamora/testing/wait.h"
#include "km3_mcu_fixture.h"

namespace {

using beamora::testing::devsim::McuFrame;
using namespace usblink;

struct WireRow {
  int line = 0;
  std::string op, args, form, reply;
  uint8_t cmd = 0;
  uint16_t p1 = 0, p2 = 0;
  size_t payloadLen = 0;
  bool result = false;
  int status = 0;
};

void PrintTo(const WireRow& row, std::ostream* out) { *out << "line " << row.line << " " << row.op; }

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, by);) parts.push_back(part);
  if (!text.empty() && text.back() == by) parts.emplace_back();
  return parts;
}

long Number(const std::string& text) { return std::stol(text, nullptr, 0); }

std::vector<WireRow> LoadRows() {
  std::vector<WireRow> rows;
  std::ifstream in(BEAMORA_KM3_MCU_WIRE);
  std::string line;
  std::getline(in, line);  // the column names
  for (int n = 2; std::getline(in, line); ++n) {
    if (line.empty()) continue;
    const auto c = Split(line, ',');
    if (c.size() != 12) {
      ADD_FAILURE() << "line " << n << " has " << c.size() << " columns";
      continue;
    }
    WireRow row;
    row.line = n;
    row.op = c[0];
    row.args = c[1];
    row.cmd = static_cast<uint8_t>(Number(c[3]));
    row.form = c[4];
    row.p1 = static_cast<uint16_t>(Number(c[5]));
    row.p2 = static_cast<uint16_t>(Number(c[6]));
    row.payloadLen = static_cast<size_t>(Number(c[8]));
    row.reply = c[9];
    row.result = Number(c[10]) != 0;
    row.status = static_cast<int>(Number(c[11]));
    rows.push_back(row);
  }
  if (rows.empty()) ADD_FAILURE() << "no rows in " << BEAMORA_KM3_MCU_WIRE;
  return rows;
}

// "p1=N p2=N len=N fill=B" (values as signed or unsigned 16-bit words).
struct Reply {
  uint16_t p1 = 0, p2 = 0;
  std::vector<uint8_t> payload;
};
Reply ReplyOf(const std::string& text) {
  Reply reply;
  size_t len = 0;
  uint8_t fill = 0;
  for (const auto& field : Split(text, ' ')) {
    const auto eq = field.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = field.substr(0, eq);
    const long value = Number(field.substr(eq + 1));
    if (key == "p1") reply.p1 = static_cast<uint16_t>(value);
    if (key == "p2") reply.p2 = static_cast<uint16_t>(value);
    if (key == "len") len = static_cast<size_t>(value);
    if (key == "fill") fill = static_cast<uint8_t>(value);
  }
  reply.payload.assign(len, fill);
  return reply;
}

using Args = std::vector<long>;
using Call = std::function<bool(Km3IfMcu&, const Args&)>;

template <typename E>
E As(long v) {
  return static_cast<E>(v);
}

const std::map<std::string, Call>& Calls() {
  static unsigned char addr[6] = {1, 2, 3, 4, 5, 6};
  static unsigned char data[512] = {};
  static char name[] = "beamora-host";
  static char text[160] = {};
  static CallState state{};
  static const std::map<std::string, Call> calls = {
      {"Reset", [](Km3IfMcu& m, const Args& a) { return m.Reset(As<BootMode>(a[0])); }},
      {"ResetEx", [](Km3IfMcu& m, const Args& a) { int r = 0; return m.ResetEx(As<BootMode>(a[0]), r, 0); }},
      {"SetHostType", [](Km3IfMcu& m, const Args& a) { return m.SetHostType(As<HostType>(a[0]), a[1] ? name : nullptr); }},
      {"EnvGet(id)", [](Km3IfMcu& m, const Args& a) { char v[64]; int size = 0; return m.EnvGet(int(a[0]), v, &size, int(a[1]), 0); }},
      {"EnvSet(id)", [](Km3IfMcu& m, const Args& a) { return m.EnvSet(int(a[0]), text, int(a[1]), int(a[2])); }},
      {"MtdGetInfo", [](Km3IfMcu& m, const Args&) { MtdInfo info; return m.MtdGetInfo(info); }},
      {"MtdGetInfoExt", [](Km3IfMcu& m, const Args&) { MtdInfo info; return m.MtdGetInfoExt(info); }},
      {"MtdSetLock", [](Km3IfMcu& m, const Args&) { return m.MtdSetLock(1, 1); }},
      {"MtdErase", [](Km3IfMcu& m, const Args& a) { return m.MtdErase(int(a[0]), a[1], a[2]); }},
      {"MtdFlush", [](Km3IfMcu& m, const Args&) { return m.MtdFlush(0, 0); }},
      {"MtdCheck", [](Km3IfMcu& m, const Args& a) { int r = 0; return m.MtdCheck(0, unsigned(a[0]), unsigned(a[1]), char(a[2]), &r); }},
      {"MtdDevCheckDone", [](Km3IfMcu& m, const Args& a) { return m.MtdDevCheckDone(0, a[0]); }},
      {"MtdSetRomInfo", [](Km3IfMcu& m, const Args&) { McuRomInfo info{}; return m.MtdSetRomInfo(info); }},
      {"MtdSetRomUID", [](Km3IfMcu& m, const Args& a) { return m.MtdSetRomUID(a[0]); }},
      {"MtdOffsetQuery", [](Km3IfMcu& m, const Args& a) { McuOffsetInfo out; return m.MtdOffsetQuery(a[1] ? name : nullptr, int(a[0]), &out); }},
      {"MtdSetFwupStart", [](Km3IfMcu& m, const Args&) { return m.MtdSetFwupStart(); }},
      {"MtdSetFwupEnd", [](Km3IfMcu& m, const Args&) { return m.MtdSetFwupEnd(); }},
      {"MtdBatteryCalibrate", [](Km3IfMcu& m, const Args& a) { return m.MtdBatteryCalibrate(int(a[0])); }},
      {"BtCmd", [](Km3IfMcu& m, const Args&) { return m.BtCmd("scan"); }},
      {"BtCtrl(addr)", [](Km3IfMcu& m, const Args& a) { return m.BtCtrl(As<unsigned char>(a[0]), a[2] ? addr : nullptr, a[1] != 0); }},
      {"BtCtrl(value)", [](Km3IfMcu& m, const Args& a) { return m.BtCtrl(As<unsigned char>(a[0]), As<unsigned short>(a[1])); }},
      {"BtSetExtInfo", [](Km3IfMcu& m, const Args&) { BtExtInfo info{}; return m.BtSetExtInfo(info); }},
      {"BtGet(index)", [](Km3IfMcu& m, const Args& a) { BtDevList list; return m.BtGet(int(a[0]), list); }},
      {"BtGet(addr)", [](Km3IfMcu& m, const Args& a) { BtDev dev; return m.BtGet(a[0] ? addr : nullptr, dev); }},
      {"BtGetExtInfo", [](Km3IfMcu& m, const Args& a) { BtExtInfo info; return m.BtGetExtInfo(a[0] ? addr : nullptr, info); }},
      {"BtGetHidDfuSupport", [](Km3IfMcu& m, const Args&) { return m.BtGetHidDfuSupport(); }},
      {"BtSetSetting", [](Km3IfMcu& m, const Args& a) { return m.BtSetSetting(As<unsigned char>(a[0]), a[1] != 0); }},
      {"BtGetSetting", [](Km3IfMcu& m, const Args& a) { bool on = false; return m.BtGetSetting(As<unsigned char>(a[0]), on); }},
      {"BtGetfeatures", [](Km3IfMcu& m, const Args&) { BtFeatureInfo f; return m.BtGetfeatures(f); }},
      {"BtIsSupportDataPassThough", [](Km3IfMcu& m, const Args&) { BtPassthoughSupport s; return m.BtIsSupportDataPassThough(s); }},
      {"BTPassthough", [](Km3IfMcu& m, const Args& a) { return m.BTPassthough(data, int(a[0]), int(a[1])); }},
      {"PassThough", [](Km3IfMcu& m, const Args& a) { return m.PassThough(data, int(a[0]), int(a[1])); }},
      {"PassThoughRecv", [](Km3IfMcu& m, const Args& a) { int len = int(a[0]), index = 0; return m.PassThoughRecv(data, len, index); }},
      {"PassthoughReq", [](Km3IfMcu& m, const Args&) { Passthough p; return m.PassthoughReq(p); }},
      {"GetBattery(BatteryInfo)", [](Km3IfMcu& m, const Args&) { BatteryInfo b; return m.GetBattery(b); }},
      {"GetHeadSetBattery(BatteryInfo)", [](Km3IfMcu& m, const Args&) { BatteryInfo b; return m.GetHeadSetBattery(b); }},
      {"GetHeadSetBatteryExt", [](Km3IfMcu& m, const Args&) { BatteryInfoExt b; return m.GetHeadSetBatteryExt(b); }},
      {"Audio", [](Km3IfMcu& m, const Args& a) { return m.Audio(int(a[0]), int(a[1])); }},
      {"Paire", [](Km3IfMcu& m, const Args& a) { return m.Paire(int(a[0])); }},
      {"MicSwitch", [](Km3IfMcu& m, const Args& a) { return m.MicSwitch(int(a[0])); }},
      {"SetDeviceLedColor", [](Km3IfMcu& m, const Args& a) { return m.SetDeviceLedColor(As<DeviceLedColor>(a[0])); }},
      {"EnterFactoryMode", [](Km3IfMcu& m, const Args& a) { return m.EnterFactoryMode(As<FactoryTestMode>(a[0])); }},
      {"GetEarMode", [](Km3IfMcu& m, const Args&) { unsigned char v = 0; return m.GetEarMode(v); }},
      {"Poweroff", [](Km3IfMcu& m, const Args&) { return m.Poweroff(); }},
      {"GetWearDetectData", [](Km3IfMcu& m, const Args&) { short a = 0, b = 0; McuWearDetectData d; return m.GetWearDetectData(&a, &b, &d); }},
      {"SetSlaveLedColor", [](Km3IfMcu& m, const Args& a) { return m.SetSlaveLedColor(int(a[0]), As<DeviceLedColor>(a[1])); }},
      {"SetBtTxOnSwitch", [](Km3IfMcu& m, const Args& a) { return m.SetBtTxOnSwitch(a[0] != 0); }},
      {"SoftphoneAddIn", [](Km3IfMcu& m, const Args& a) { unsigned short id = As<unsigned short>(a[0]); Softphone s{}; return m.SoftphoneAddIn(id, a[1] != 0, s); }},
      {"HeartBeat", [](Km3IfMcu& m, const Args& a) { return m.HeartBeat(As<unsigned short>(a[0]), a[1] != 0); }},
      {"CallAllocCid", [](Km3IfMcu& m, const Args& a) { CallIdSec c; return m.CallAllocCid(As<unsigned short>(a[0]), As<unsigned short>(a[1]), c); }},
      {"GetHidModeSupportList", [](Km3IfMcu& m, const Args&) { return m.GetHidModeSupportList(HidModeList{}); }},
      {"CallSyncState", [](Km3IfMcu& m, const Args&) { return m.CallSyncState(state); }},
      {"CallGetState", [](Km3IfMcu& m, const Args&) { CallState s = state; return m.CallGetState(s); }},
      {"SetSoftphoneSetting", [](Km3IfMcu& m, const Args& a) { return m.SetSoftphoneSetting(int(a[0]), SpSettingParam{}); }},
      {"RccSetEnable", [](Km3IfMcu& m, const Args& a) { return m.RccSetEnable(a[0] != 0, As<RccHidMode>(a[1])); }},
      {"UpdateSophoneInfo", [](Km3IfMcu& m, const Args&) { return m.UpdateSophoneInfo(SpUpdateInfo{}); }},
      {"SetMicVideoBind", [](Km3IfMcu& m, const Args&) { return m.SetMicVideoBind(1, VideoSN{}, true); }},
      {"GetMicVideoBind", [](Km3IfMcu& m, const Args&) { VideoSN sn; bool on; return m.GetMicVideoBind(1, sn, on); }},
      {"SetVideoPresetByBindedMic", [](Km3IfMcu& m, const Args&) { return m.SetVideoPresetByBindedMic(1); }},
      {"SetVideoDefaultConfig", [](Km3IfMcu& m, const Args&) { return m.SetVideoDefaultConfig({}, {}); }},
      {"SetExtendAudioInput", [](Km3IfMcu& m, const Args&) { return m.SetExtendAudioInput({}); }},
      {"GetExtendAudioInput", [](Km3IfMcu& m, const Args&) { ExtendAudioInputType t; return m.GetExtendAudioInput(t); }},
      {"SaveCameraPTZInfo", [](Km3IfMcu& m, const Args&) { return m.SaveCameraPTZInfo({}, {}, VideoSN{}); }},
      {"GetDeviceType", [](Km3IfMcu& m, const Args&) { DeviceType t; return m.GetDeviceType(t); }},
      {"GetDeviceFwId", [](Km3IfMcu& m, const Args&) { int id = 0; return m.GetDeviceFwId(id); }},
      {"GetDeviceEndpoint", [](Km3IfMcu& m, const Args& a) { DeviceEndpoint e; return m.GetDeviceEndpoint(As<DeviceRunMode>(a[0]), e); }},
      {"GetResetResult", [](Km3IfMcu& m, const Args& a) { int r = 0; return m.GetResetResult(As<BootMode>(a[0]), r); }},
      {"DisplayCtrl", [](Km3IfMcu& m, const Args& a) { return m.DisplayCtrl(int(a[0]), int(a[1]), int(a[2])); }},
      {"DisplayGetBacklightStatus", [](Km3IfMcu& m, const Args& a) { int v = 0; return m.DisplayGetBacklightStatus(int(a[0]), v); }},
      {"DisplayGetBacklightLevel", [](Km3IfMcu& m, const Args& a) { int v = 0; return m.DisplayGetBacklightLevel(int(a[0]), v); }},
      {"DisplayGetMotionSensorAD", [](Km3IfMcu& m, const Args& a) { int v = 0; return m.DisplayGetMotionSensorAD(int(a[0]), v); }},
      {"DisplayGetStatus", [](Km3IfMcu& m, const Args& a) { DisplayStatus s; return m.DisplayGetStatus(int(a[0]), s); }},
      {"RccSetCurrHidMode", [](Km3IfMcu& m, const Args& a) { return m.RccSetCurrHidMode(As<RccHidMode>(a[0])); }},
      {"RccGetCurrHidMode", [](Km3IfMcu& m, const Args& a) { RccHidMode mode = As<RccHidMode>(a[0]); return m.RccGetCurrHidMode(mode); }},
      {"GetFeatures", [](Km3IfMcu& m, const Args&) { DeviceFeatures f; return m.GetFeatures(f); }},
      {"GetSettings", [](Km3IfMcu& m, const Args&) { DeviceSettings s; DeviceSettingVersion v; return m.GetSettings(s, v); }},
      {"GetIdleStatus", [](Km3IfMcu& m, const Args& a) { DeviceStatus s; return m.GetIdleStatus(int(a[0]), s); }},
      {"GetDeviceUpgradeInProcessing", [](Km3IfMcu& m, const Args&) { unsigned short v = 0; return m.GetDeviceUpgradeInProcessing(v); }},
      {"RemoteMmiGetList", [](Km3IfMcu& m, const Args&) { RemoteMmiDefinitionList l; return m.RemoteMmiGetList(l); }},
      {"RemoteMmiIsInFocus", [](Km3IfMcu& m, const Args& a) { int f = 0; return m.RemoteMmiIsInFocus(As<RemoteMmiType>(a[0]), f); }},
      {"RemoteMmiGetFocus", [](Km3IfMcu& m, const Args& a) { return m.RemoteMmiGetFocus(int(a[0]), As<RemoteMmiType>(a[1]), As<RemoteMmiPriority>(a[2])); }},
      {"RemoteMmiReleaseFocus", [](Km3IfMcu& m, const Args& a) { return m.RemoteMmiReleaseFocus(int(a[0]), As<RemoteMmiType>(a[1])); }},
      {"RemoteMmiSetAction", [](Km3IfMcu& m, const Args& a) { return m.RemoteMmiSetAction(int(a[0]), As<RemoteMmiType>(a[1]), RemoteMmiActionOutput{}); }},
      {"WearDetectCompensation", [](Km3IfMcu& m, const Args&) { return m.WearDetectCompensation(); }},
      {"WearDetectAfterCompasationData", [](Km3IfMcu& m, const Args&) { McuAfterCompasationData d; return m.WearDetectAfterCompasationData(&d); }},
      {"MicGainSet", [](Km3IfMcu& m, const Args& a) { short changed = 0; return m.MicGainSet(As<MicSelectIndex>(a[0]), short(a[1]), As<GainAccuracyMode>(a[2]), changed); }},
      {"MicGainGet", [](Km3IfMcu& m, const Args& a) { GainAccuracyMode mode; short gain; return m.MicGainGet(As<MicSelectIndex>(a[0]), mode, gain); }},
      {"MicCalibReqSet", [](Km3IfMcu& m, const Args& a) { return m.MicCalibReqSet(int(a[0])); }},
      {"MicCalibRspGet", [](Km3IfMcu& m, const Args&) { MicCalibRspInfo i; return m.MicCalibRspGet(i); }},
      {"ResetParam", [](Km3IfMcu& m, const Args& a) { return m.ResetParam(As<DeviceParamType>(a[0]), int(a[1])); }},
      {"GetParamResetable", [](Km3IfMcu& m, const Args& a) { int r = 0; return m.GetParamResetable(As<DeviceParamType>(a[0]), int(a[1]), r); }},
      {"SetPeqParam", [](Km3IfMcu& m, const Args& a) { uint8_t answer[16]; return m.SetPeqParam(a[2] ? data : nullptr, As<unsigned short>(a[0]), answer, short(a[1])); }},
      {"DeviceLedCtrl", [](Km3IfMcu& m, const Args& a) { return m.DeviceLedCtrl(As<DeviceLedType>(a[0]), a[1] != 0); }},
      {"GetBtStatus", [](Km3IfMcu& m, const Args& a) { int s = 0; return m.GetBtStatus(As<BtStatusType>(a[0]), s); }},
  };
  return calls;
}

class Km3McuWire : public usblink_test::Km3Mcu, public ::testing::WithParamInterface<WireRow> {};

TEST_P(Km3McuWire, RowOnTheWire) {
  const WireRow& row = GetParam();
  SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.op + " " + row.form + " reply " + row.reply);
  const auto call = Calls().find(row.op);
  ASSERT_NE(call, Calls().end()) << "no call for " << row.op;
  if (row.form == "None") {
    // no frame to answer
  } else if (row.reply == "none") {
    device.ScriptSilence(row.cmd);
  } else {
    const Reply reply = ReplyOf(row.reply);
    device.ScriptAnswer(row.cmd, reply.p1, reply.p2, reply.payload);
  }
  Args args;
  for (const auto& a : Split(row.args, ' ')) {
    if (!a.empty()) args.push_back(Number(a));
  }
  auto mcu = OpenBase();
  EXPECT_EQ(call->second(*mcu, args), row.result);
  EXPECT_EQ(mcu->GetLastError(), row.status);
  // Past the hello: the row's frame, or none.
  if (row.form == "None") {
    EXPECT_EQ(device.Frames().size(), 1u);
    return;
  }
  // A frame awaiting no reply goes out before the device has read it.
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return device.Frames().size() > 1; }, std::chrono::seconds(10)));
  const auto frames = device.Frames();
  ASSERT_EQ(frames.size(), 2u);
  const McuFrame& f = frames[1];
  EXPECT_EQ(f.cmd, row.cmd);
  EXPECT_EQ(f.p1, row.p1);
  EXPECT_EQ(f.p2, row.p2);
  EXPECT_EQ(f.payload.size(), row.payloadLen);
  EXPECT_EQ(f.length, row.payloadLen % 256);
}

INSTANTIATE_TEST_SUITE_P(Table, Km3McuWire, ::testing::ValuesIn(LoadRows()),
                         [](const ::testing::TestParamInfo<WireRow>& info) {
                           std::string name = "line" + std::to_string(info.param.line) + "_" + info.param.op;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

using usblink_test::Km3Mcu;

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// The payloads the rows build, as the device reads them.
TEST_F(Km3Mcu, RowPayloadsAreLaidOutAsTheDeviceReadsThem) {
  auto mcu = OpenBase();
  const auto last = [&] { return device.Frames().back().payload; };
  device.ScriptAnswer(0x1d, 0, 0);

  EXPECT_TRUE(mcu->RemoteMmiGetFocus(0x01020304, static_cast<RemoteMmiType>(2), static_cast<RemoteMmiPriority>(3)));
  EXPECT_EQ(last(), Bytes({4, 3, 2, 1, 2, 0, 0, 0, 3, 0, 0, 0}));
  RemoteMmiActionOutput action;
  for (int i = 0; i < 8; ++i) action.raw[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_TRUE(mcu->RemoteMmiSetAction(7, static_cast<RemoteMmiType>(1), action));
  EXPECT_EQ(last(), Bytes({7, 0, 0, 0, 1, 0, 0, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));

  device.ScriptAnswer(0x4b, 1, 0);
  short changed = 0;
  EXPECT_TRUE(mcu->MicGainSet(static_cast<MicSelectIndex>(2), -3, static_cast<GainAccuracyMode>(0x0102), changed));
  EXPECT_EQ(last(), Bytes({0xFD, 0xFF, 0x02, 0x01}));
  EXPECT_EQ(changed, 1);

  device.ScriptAnswer(0x0e, 0, 0, Bytes({0x78, 0x56, 0x34, 0x12, 0x99}));
  int result = 0;
  EXPECT_TRUE(mcu->MtdCheck(0, 0x10000, 0x01020304, 'm', &result));
  EXPECT_EQ(last(), Bytes({4, 3, 2, 1, 'm'}));
  EXPECT_EQ(result, 0x12345678) << "four bytes of the answer, no more";

  // The name's bytes up to its end, zeros after: nothing read past it.
  char name[] = "host";
  EXPECT_TRUE(mcu->SetHostType(static_cast<HostType>(1), name));
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return device.Frames().back().cmd == 0x20; }, std::chrono::seconds(10)));
  std::vector<uint8_t> host(52, 0);
  std::memcpy(host.data(), "host", 4);
  EXPECT_EQ(last(), host);

  unsigned char addr[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  device.ScriptAnswer(0x14, 0, 0, std::vector<uint8_t>(44, 0x21));
  BtDev dev;
  EXPECT_TRUE(mcu->BtGet(addr, dev));
  EXPECT_EQ(last(), Bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
  EXPECT_EQ(dev.raw[43], 0x21);

  const uint8_t peq[3] = {9, 8, 7};
  device.ScriptAnswer(0x63, 0x0400, 0x0101, Bytes({1, 2, 3, 4, 5}));
  uint8_t answer[4] = {};
  EXPECT_TRUE(mcu->SetPeqParam(const_cast<uint8_t*>(peq), 3, answer, 2));
  EXPECT_EQ(last(), Bytes({9, 8, 7}));
  EXPECT_EQ(answer[1], 2);
  EXPECT_EQ(answer[2], 0) << "at most the answer's size";
}

// What the rows take from their answers.
TEST_F(Km3Mcu, RowsTakeTheirValuesFromTheAnswer) {
  auto mcu = OpenBase();

  device.ScriptAnswer(0x03, 0, 0, Bytes({'a', 'b', 'c', 'd', 'e', 'f'}));
  char value[64];
  std::memset(value, '#', sizeof(value));
  int size = 4;
  EXPECT_TRUE(mcu->EnvGet(3, value, &size, 0, 0));
  EXPECT_EQ(size, 4);
  EXPECT_EQ(std::string(value, 5), "abcd#");
  size = 0;
  EXPECT_TRUE(mcu->EnvGet(3, value, &size, 0, 0));
  EXPECT_EQ(size, 6) << "all of it";

  device.ScriptAnswer(0x36, 0xFFFE, 7, std::vector<uint8_t>(8, 0x44));
  short a = 0, b = 0;
  McuWearDetectData wear{};
  EXPECT_TRUE(mcu->GetWearDetectData(&a, &b, &wear));
  EXPECT_EQ(a, -2);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(wear.raw[7], 0x44);

  device.ScriptAnswer(0x16, 0, 0x1234, Bytes({0xA, 0xB, 0xC, 0xD, 0xE}));
  DisplayStatus status{};
  EXPECT_TRUE(mcu->DisplayGetStatus(1, status));
  EXPECT_EQ(std::vector<uint8_t>(status.raw, status.raw + 5), Bytes({1, 0xA, 0xB, 0xC, 0xD}));
  int level = 0;
  EXPECT_TRUE(mcu->DisplayGetBacklightLevel(1, level));
  EXPECT_EQ(level, 0x1234);

  device.ScriptAnswer(0x1a, 0, 0x8002);
  RccHidMode mode = static_cast<RccHidMode>(5);
  EXPECT_TRUE(mcu->RccGetCurrHidMode(mode));
  EXPECT_EQ(static_cast<int>(mode), 0x8002) << "the unsigned word widened";

  device.ScriptAnswer(0x14, 0, 0, Bytes({2}));
  bool on = false;
  EXPECT_TRUE(mcu->BtGetSetting(1, on));
  EXPECT_TRUE(on);

  // The softphone's text matches whatever its case; the id comes back in p2.
  Softphone softphone{};
  std::memcpy(softphone.raw, "Beamora Phone", 13);
  std::vector<uint8_t> echoed(160, 0);
  std::memcpy(echoed.data(), "BEAMORA phone", 13);
  device.ScriptAnswer(0x37, 0, 0x0042, echoed);
  unsigned short id = 9;
  EXPECT_TRUE(mcu->SoftphoneAddIn(id, true, softphone));
  EXPECT_EQ(id, 0x42);
  std::memcpy(echoed.data(), "BEAMORA phono", 13);
  device.ScriptAnswer(0x37, 0, 0x0043, echoed);
  EXPECT_FALSE(mcu->SoftphoneAddIn(id, true, softphone));
  EXPECT_EQ(id, 0x42) << "kept on a mismatch";

  // A call state is accepted only for the same first field.
  CallState state{};
  state.raw[0] = 0x01;
  state.raw[1] = 0x02;
  state.raw[2] = 0x03;
  std::vector<uint8_t> reply(54, 0x77);
  reply[0] = 0x01;
  reply[1] = 0x02;
  device.ScriptAnswer(0x3c, 0, 0, reply);
  device.ScriptAnswer(0x3d, 0, 0, reply);
  EXPECT_TRUE(mcu->CallSyncState(state));
  EXPECT_EQ(device.Frames().back().p1, 0x0201);
  EXPECT_EQ(device.Frames().back().p2, 0x0003);
  EXPECT_TRUE(mcu->CallGetState(state));
  EXPECT_EQ(state.raw[53], 0x77);
  state.raw[0] = 0x05;
  EXPECT_FALSE(mcu->CallGetState(state));
  EXPECT_EQ(state.raw[0], 0x05) << "the record left alone";

  SpUpdateInfo info{};
  info.raw[1] = 0x11;
  info.raw[2] = 0x22;
  std::vector<uint8_t> update(86, 0);
  update[1] = 0x11;
  update[2] = 0x22;
  device.ScriptAnswer(0x43, 0, 0, update);
  EXPECT_TRUE(mcu->UpdateSophoneInfo(info));
  info.raw[2] = 0x23;
  EXPECT_FALSE(mcu->UpdateSophoneInfo(info));
}

}  // namespace
