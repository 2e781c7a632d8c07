// The microcontroller link against the simulator's microcontroller device:
// the hello, the frame exchange and its reply matching, the link's own
// rows, and the lock held by another holder of the device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "beamora/testing/devsim/km3_mcu_device.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "km3_mcu_fixture.h"
#include "step_clock.h"
#include "trace_capture.h"

namespace {

using beamora::testing::devsim::Km3McuDevice;
using beamora::testing::devsim::McuFault;
using namespace usblink;

using usblink_test::Km3Mcu;
using usblink_test::McuBase;

TEST_F(Km3Mcu, HelloIsTheExactEchoOfThe32ByteGreeting) {
  usblink_test::TraceCapture trace(LOG_INFO);
  auto mcu = OpenBase();
  EXPECT_TRUE(mcu->IsOpen());
  const auto frames = device.Frames();
  ASSERT_EQ(frames.size(), 1u);
  std::vector<uint8_t> hello(32, 0);
  std::memcpy(hello.data(), "hello KM3-MCU device!", 21);
  EXPECT_EQ(frames[0].cmd, 0);
  EXPECT_EQ(frames[0].length, 32);
  EXPECT_EQ(frames[0].p1, 0);
  EXPECT_EQ(frames[0].p2, 0);
  EXPECT_EQ(frames[0].payload, hello);
  EXPECT_EQ(trace.Count("[Hello()]:mcu drop send Hello"), 1);
  EXPECT_EQ(trace.Count("[Hello()]:msg recv feedback:hello KM3-MCU device!"), 1);
  EXPECT_EQ(mcu->GetReportLen(), 64);
  EXPECT_TRUE(mcu->Close());
  EXPECT_FALSE(mcu->IsOpen());
}

TEST_F(Km3Mcu, AnyOtherAnswerToTheHelloClosesAndFailsTheOpen) {
  const struct {
    const char* what;
    std::vector<uint8_t> answer;
    const char* line;
  } cases[] = {
      {"other bytes", std::vector<uint8_t>(32, 'x'), "[Hello()]:mcu drop recv Hello compare fail"},
      {"shorter", std::vector<uint8_t>(31, 0), "[Hello()]:mcu drop recv Hello fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device.SetHelloAnswer(c.answer);
    usblink_test::TraceCapture trace(LOG_INFO);
    Km3IfMcu mcu(nullptr, 0xC8, 1, 0);
    EXPECT_FALSE(mcu.Open("sim:base0/km3", false));
    EXPECT_FALSE(mcu.IsOpen());
    EXPECT_EQ(trace.Count(c.line), 1);
  }
  Km3IfMcu nowhere(nullptr, 0xC8, 1, 0);
  usblink_test::TraceCapture trace(LOG_INFO);
  EXPECT_FALSE(nowhere.Open(0x6993, 0xA001, "NOBODY", 0xFF02, 0, false));
  EXPECT_EQ(trace.Count("[Open()]:mcu open fail by info"), 1);
  EXPECT_FALSE(nowhere.Open("sim:nobody/km3", false));
  EXPECT_EQ(trace.Count("[Open()]:mcu open fail by path"), 1);
}

TEST_F(Km3Mcu, VersionTextsFromTheirTwoCommandsUnderOneLock) {
  auto mcu = OpenBase();
  Version version;
  std::memset(&version, 0x55, sizeof(version));
  ASSERT_TRUE(mcu->GetVersion(version));
  EXPECT_STREQ(version.text0, "1.2.3");
  EXPECT_STREQ(version.text1, "base-a001");
  EXPECT_STREQ(version.text2, "dsp-7.0");
  EXPECT_EQ(version.reserved0[0], 0);
  EXPECT_EQ(mcu->GetLastError(), 0);
  const auto frames = device.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].cmd, 0x01);
  EXPECT_EQ(frames[2].cmd, 0x07);
}

TEST_F(Km3Mcu, RepliesOfAnotherCommandOrTooShortAreDroppedAndSilenceFails) {
  auto mcu = OpenBase();
  mcu->m_ReplyMs = 200;  // the silent case's wait
  const struct {
    McuFault fault;
    bool ok;
    const char* line;
  } cases[] = {
      {McuFault::kOtherCommand, true, "[McuRecv()]:drop incorrect msg:1c, cur_msg:1b"},
      {McuFault::kShort, true, "[McuRecv()]:notice, recv unexpected! proto:0x0 cur_msg:0x1b"},
      {McuFault::kSilent, false, "[McuRecv()]:notice, recv timeout!"},
  };
  std::vector<uint8_t> bitmap(64, 0);
  bitmap[2] = 0x81;
  device.SetFeatureBitmap(bitmap);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    device.ScriptFault(0x1b, c.fault);
    usblink_test::TraceCapture trace(LOG_INFO);
    DeviceFeatures features{};
    EXPECT_EQ(mcu->GetFeatures(features), c.ok);
    EXPECT_EQ(mcu->GetLastError(), c.ok ? 0 : 2);
    EXPECT_EQ(trace.Count(c.line), 1);
    if (c.ok) {
      ASSERT_EQ(features.count, 2u);
      EXPECT_EQ(features.features[0], 16);
      EXPECT_EQ(features.features[1], 23);
    } else {
      EXPECT_EQ(features.count, 0u);
    }
  }
  // The next command is answered by its own reply.
  DeviceFeatures features{};
  EXPECT_TRUE(mcu->GetFeatures(features));
}

TEST_F(Km3Mcu, BitmapsStatusAndReset) {
  auto mcu = OpenBase();
  DeviceFeatures features{};
  ASSERT_TRUE(mcu->GetFeatures(features));
  EXPECT_EQ(features.count, 0u);
  std::vector<uint8_t> bitmap(32, 0);
  bitmap[0] = 0x01;
  bitmap[31] = 0x80;
  device.SetSettingBitmap(bitmap, 0x0203);
  DeviceSettings settings{};
  DeviceSettingVersion version{};
  ASSERT_TRUE(mcu->GetSettings(settings, version));
  ASSERT_EQ(settings.count, 2u);
  EXPECT_EQ(settings.settings[0], 0);
  EXPECT_EQ(settings.settings[1], 255);
  EXPECT_EQ(static_cast<int>(version), 0x0203);

  DeviceStatus status{};
  device.SetIdleStatus(0, 0xFFFE);
  ASSERT_TRUE(mcu->GetIdleStatus(1, status));
  EXPECT_EQ(static_cast<int>(status), 0xFFFE);  // the 16-bit value widened unsigned
  device.SetIdleStatus(-2, 7);
  EXPECT_FALSE(mcu->GetIdleStatus(1, status));
  EXPECT_EQ(mcu->GetLastError(), 2);

  EXPECT_TRUE(mcu->Reset(static_cast<BootMode>(3)));
  EXPECT_TRUE(beamora::testing::WaitUntil([&] {
    const auto frames = device.Frames();
    return !frames.empty() && frames.back().cmd == 0x05 && frames.back().p1 == 3;
  }));
}

TEST_F(Km3Mcu, AnotherHolderOfTheDeviceMakesCommandsBusy) {
  auto mcu = OpenBase();
  auto other = OpenBase();
  ASSERT_TRUE(other->MSG_Lock(1000));
  mcu->m_LockMs = 100;
  Version version{};
  EXPECT_FALSE(mcu->GetVersion(version));
  EXPECT_EQ(mcu->GetLastError(), 1);
  other->MSG_Unlock();
  EXPECT_TRUE(mcu->GetVersion(version));
  EXPECT_EQ(mcu->GetLastError(), 0);
  // The pass-through period keeps the lock until its end.
  ASSERT_TRUE(mcu->BeforePassThough());
  other->m_LockMs = 100;
  EXPECT_FALSE(other->GetVersion(version));
  EXPECT_TRUE(mcu->AfterPassThough());
  EXPECT_TRUE(other->GetVersion(version));
}

// A plug-out closes the link: the command under way fails, and every later
// one fails at once as on a closed channel, without waiting out the lock or
// calling the device busy.
TEST_F(Km3Mcu, APlugOutClosesTheLinkAndLaterCommandsFailAtOnce) {
  for (const bool midCommand : {true, false}) {
    SCOPED_TRACE(midCommand ? "during a command" : "between commands");
    if (!midCommand) sim.Plug(McuBase("base0", "MCU0001"));
    auto mcu = OpenBase();
    ASSERT_TRUE(mcu->IsOpen());
    mcu->m_ReplyMs = 300;
    if (midCommand) {
      device.ScriptFault(0x1b, McuFault::kSilent);
      std::atomic<int> answered{-1};
      std::thread command([&] {
        DeviceFeatures features{};
        answered = mcu->GetFeatures(features) ? 1 : 0;
      });
      EXPECT_TRUE(beamora::testing::WaitUntil([&] {
        const auto frames = device.Frames();
        return !frames.empty() && frames.back().cmd == 0x1b;
      }));
      sim.Unplug("base0");
      command.join();
      EXPECT_EQ(answered, 0);
      EXPECT_TRUE(beamora::testing::WaitUntil([&] { return !mcu->IsOpen(); })) << "the removal closes the channel";
    } else {
      Version version{};
      ASSERT_TRUE(mcu->GetVersion(version));
      sim.Unplug("base0");
    }
    const int status = mcu->GetLastError();
    usblink_test::StepClock clock;
    usblink::SetClockForTesting(&clock);
    usblink_test::TraceCapture trace(LOG_INFO);
    for (int i = 0; i < 3; ++i) {
      Version version{};
      EXPECT_FALSE(mcu->GetVersion(version));
      EXPECT_EQ(mcu->GetLastError(), status) << "a closed channel leaves the status alone";
    }
    EXPECT_LT(clock.now, static_cast<int64_t>(mcu->m_LockMs) * 1000) << "the lock's time-out was waited out";
    EXPECT_EQ(trace.Count("other process is communication now!"), 0);
    EXPECT_FALSE(mcu->IsOpen());
    usblink::SetClockForTesting(nullptr);
  }
}

// Names of 16 characters take the 54-byte record, 17 the variable one.
TEST_F(Km3Mcu, EnvironmentNamesTakeTheRecordOfTheirLength) {
  auto mcu = OpenBase();
  const struct {
    size_t nameLength;
    uint8_t get, set;
  } cases[] = {{16, 0x03, 0x04}, {17, 0x22, 0x23}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nameLength);
    const std::string name(c.nameLength, 'k'), value = "v-" + std::to_string(c.nameLength);
    const size_t before = device.Frames().size();
    ASSERT_TRUE(mcu->EnvSet(name.c_str(), value.c_str(), 0));
    EXPECT_EQ(device.Env(name), value);
    char got[2016];
    std::memset(got, 0x55, sizeof(got));
    ASSERT_TRUE(mcu->UserEnvGet(name.c_str(), got));
    EXPECT_STREQ(got, value.c_str());
    const auto frames = device.Frames();
    ASSERT_EQ(frames.size(), before + 2);
    const auto& set = frames[before];
    const auto& get = frames[before + 1];
    EXPECT_EQ(set.cmd, c.set);
    EXPECT_EQ(get.cmd, c.get);
    if (c.nameLength == 16) {
      EXPECT_EQ(set.length, 54);
      EXPECT_EQ(std::string(set.payload.begin(), set.payload.begin() + 16), name);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(set.payload.data() + 16)), value);
      EXPECT_EQ(get.payload.size(), 54u);
    } else {
      EXPECT_EQ(set.p1, 17);
      EXPECT_EQ(set.p2, value.size());
      EXPECT_EQ(set.payload.size(), 17 + value.size() + 1);
      EXPECT_EQ(get.p1, 17);
      EXPECT_EQ(get.length, 18);
      EXPECT_EQ(std::string(get.payload.begin(), get.payload.end()), name + std::string(1, '\0'));
    }
  }
}

TEST_F(Km3Mcu, EnvironmentAnswersAreBoundedAndLimitsRefused) {
  auto mcu = OpenBase();
  // A long-name answer claiming more value than it carries: what arrived, terminated.
  const std::string longName(20, 'n');
  device.SetEnv(longName, "abc");
  device.SetEnvOverclaim(500);
  char value[200];
  std::memset(value, 0x55, sizeof(value));
  ASSERT_TRUE(mcu->EnvGet(longName.c_str(), value, 0, 0));
  EXPECT_STREQ(value, "abc");
  EXPECT_EQ(static_cast<unsigned char>(value[4]), 0x55);
  // A short name the device does not know: success, and no stale text.
  std::memset(value, 'z', sizeof(value));
  ASSERT_TRUE(mcu->EnvGet("absent", value, 0, 0));
  EXPECT_EQ(value[0], 0);

  const size_t before = device.Frames().size();
  EXPECT_TRUE(mcu->EnvSet(longName.c_str(), std::string(128, 'a').c_str(), 0));
  EXPECT_FALSE(mcu->EnvSet(longName.c_str(), std::string(129, 'a').c_str(), 0));
  EXPECT_EQ(mcu->GetLastError(), 2);
  EXPECT_FALSE(mcu->EnvSet(std::string(129, 'n').c_str(), "x", 0));
  EXPECT_EQ(device.Frames().size(), before + 1);
  usblink_test::TraceCapture trace;
  EXPECT_FALSE(mcu->EnvGet(nullptr, value, 0, 0));
  EXPECT_FALSE(mcu->EnvSet(nullptr, "x", 0));
  EXPECT_EQ(trace.Count("[EnvGet()]:name is null"), 1);
  EXPECT_EQ(trace.Count("[EnvSet()]:name is null"), 1);
}

TEST_F(Km3Mcu, FlashMovesIn54ByteChunksAtSplitAddresses) {
  auto mcu = OpenBase();
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  const size_t before = device.Frames().size();
  ASSERT_EQ(mcu->MtdWrite(0, 0x12340, data.data(), data.size(), false), 100);
  auto frames = device.Frames();
  ASSERT_EQ(frames.size(), before + 2);
  EXPECT_EQ(frames[before].cmd, 0x0b);
  EXPECT_EQ(frames[before].length, 54);
  EXPECT_EQ(frames[before].p1, 0x0001);
  EXPECT_EQ(frames[before].p2, 0x2340);
  EXPECT_EQ(frames[before + 1].length, 46);
  EXPECT_EQ(frames[before + 1].p1, 0x0001);
  EXPECT_EQ(frames[before + 1].p2, 0x2376);
  EXPECT_EQ(device.Flash(0x12340, 100), data);

  std::vector<uint8_t> back(100, 0);
  ASSERT_EQ(mcu->MtdRead(0, 0x12340, back.data(), back.size(), false), 100);
  EXPECT_EQ(back, data);
  ASSERT_TRUE(mcu->MtdErase(0, 0x12340, 60));
  frames = device.Frames();
  EXPECT_EQ(frames.back().cmd, 0x0a);
  EXPECT_EQ(frames.back().payload, (std::vector<uint8_t>{60, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(device.Flash(0x12340, 60), std::vector<uint8_t>(60, 0xFF));
  EXPECT_EQ(device.Flash(0x1237C, 40), std::vector<uint8_t>(data.begin() + 60, data.end()));

  EXPECT_EQ(mcu->MtdWrite(0, 0, nullptr, 10, false), 0);
  EXPECT_EQ(mcu->MtdRead(0, 0, back.data(), 0, false), 0);
  // A chunk without an answer ends the transfer with nothing reported.
  mcu->m_ReplyMs = 200;
  device.ScriptFault(0x0b, McuFault::kSilent);
  EXPECT_EQ(mcu->MtdWrite(0, 0x20000, data.data(), data.size(), false), 0);
  EXPECT_EQ(mcu->GetLastError(), 2);
}

TEST_F(Km3Mcu, PartitionTablesAndTheCertificatePartition) {
  device.SetPartitions({{"boot", 0x0, 0x8000, {1, 0, 2, 0}}, {"certificate", 0x30000, 8192, {2, 1, 0, 7}}});
  auto mcu = OpenBase();
  MtdInfo info{};
  ASSERT_TRUE(mcu->MtdGetInfo(info));
  EXPECT_STREQ(info.table.name, "MCU");
  EXPECT_STREQ(info.table.type, "MCU");
  ASSERT_EQ(info.table.count, 2u);
  EXPECT_STREQ(info.table.entries[1].name, "certificate");
  EXPECT_STREQ(info.table.entries[1].alias, "certificate");
  EXPECT_STREQ(info.table.entries[1].version, "1.0.0.0");
  EXPECT_EQ(info.table.entries[1].addr, 0x30000u);
  EXPECT_EQ(info.table.entries[1].size, 8192u);
  MtdInfo ext;
  std::memset(&ext, 0x55, sizeof(ext));
  ASSERT_TRUE(mcu->MtdGetInfoExt(ext));
  EXPECT_STREQ(ext.table.entries[0].version, "1.0.2.0");
  EXPECT_STREQ(ext.table.entries[1].version, "2.1.0.7");
  EXPECT_EQ(ext.table.entries[1].id, 0);

  std::vector<char> certificate(8193);
  for (size_t i = 0; i < certificate.size(); ++i) certificate[i] = static_cast<char>('A' + i % 26);
  const size_t before = device.Frames().size();
  EXPECT_FALSE(mcu->MtdCertificateWrite(certificate.data(), 8193));
  EXPECT_EQ(mcu->GetLastError(), 2);
  EXPECT_EQ(device.Frames().size(), before);
  usblink_test::TraceCapture trace;
  ASSERT_TRUE(mcu->MtdCertificateWrite(certificate.data(), 8192));
  const auto stored = device.Flash(0x30000, 8192);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), reinterpret_cast<const uint8_t*>(certificate.data())));
  std::vector<char> back(8192, 0);
  ASSERT_TRUE(mcu->MtdCertificateRead(back.data(), 100));
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 100, certificate.begin()));
  EXPECT_EQ(back[100], 0);
  EXPECT_FALSE(mcu->MtdCertificateRead(back.data(), 8193));
  for (const auto& line : trace.Lines()) EXPECT_EQ(line.text.find("ABCDEFGH"), std::string::npos) << line.text;
}

// The simulator judges dumps by its own CRC-16/GSM: the catalogue's check
// value of "123456789" is 0xCE3C.
TEST(Km3McuCrc, TheSimulatorsCrcIsTheCatalogueOne) {
  const std::string check = "123456789";
  EXPECT_EQ(Km3McuDevice::Crc16Gsm(std::vector<uint8_t>(check.begin(), check.end())), 0xCE3C);
}

TEST_F(Km3Mcu, LogDumpIntoAHostFileJudgedByItsCrc) {
  beamora::testing::TempDir dir("km3_mcu_log");
  std::vector<uint8_t> dump(2500);
  for (size_t i = 0; i < dump.size(); ++i) dump[i] = static_cast<uint8_t>(i * 11 + 3);
  const struct {
    const char* what;
    bool badCrc;
    uint16_t overcount;
    bool ok;
    bool fileWhole;
  } cases[] = {
      {"whole", false, 0, true, true},
      {"device CRC differs", true, 0, false, true},
      {"more delivered than asked", false, 10, false, false},
  };
  auto mcu = OpenBase();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device.SetLogDump(dump, c.badCrc, c.overcount);
    const auto out = dir.path / "dump.bin";
    std::filesystem::remove(out);
    const size_t before = device.Frames().size();
    EXPECT_EQ(mcu->LogExport(out.c_str(), 0), c.ok);
    EXPECT_EQ(mcu->GetLastError(), c.ok ? 0 : 2);
    const std::string written = beamora::testing::ReadFile(out.string());
    EXPECT_EQ(written == std::string(dump.begin(), dump.end()), c.fileWhole);
    int exits = 0, chunks = 0;
    const auto frames = device.Frames();
    for (size_t i = before; i < frames.size(); ++i) {
      exits += frames[i].cmd == 0x46;
      chunks += frames[i].cmd == 0x47;
    }
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(chunks, c.fileWhole ? 3 : 1);
  }
  // No dump: the size fails the export, and it still ends once.
  device.SetLogDump({});
  const size_t before = device.Frames().size();
  EXPECT_FALSE(mcu->LogExport((dir.path / "none.bin").c_str(), 0));
  EXPECT_EQ(device.Frames().size(), before + 2);
  EXPECT_FALSE(mcu->LogExport(static_cast<const wchar_t*>(nullptr), 0));
}

// The dump's size comes from a four-byte answer: beyond the one cap for
// announced sizes it ends the dump, once, before anything is allocated, read
// or created; within it the dump goes on.
TEST_F(Km3Mcu, LogDumpSizesBeyondTheCapAreRefusedBeforeAnyRead) {
  beamora::testing::TempDir dir("km3_mcu_log_cap");
  const std::vector<uint8_t> dump(100, 0x3C);
  const struct {
    uint32_t announced;
    bool taken;
  } cases[] = {{0x7F000000u, false}, {static_cast<uint32_t>(kMaxAnnouncedBytes) + 1, false}, {100, true}};
  auto mcu = OpenBase();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    device.SetLogDump(dump);
    device.ScriptAnswer(0x45, 0, 0,
                        {static_cast<uint8_t>(c.announced), static_cast<uint8_t>(c.announced >> 8),
                         static_cast<uint8_t>(c.announced >> 16), static_cast<uint8_t>(c.announced >> 24)});
    const auto out = dir.path / "dump.bin";
    std::filesystem::remove(out);
    const size_t before = device.Frames().size();
    usblink_test::TraceCapture trace(LOG_WARNING);
    EXPECT_EQ(mcu->LogExport(out.c_str(), 0), c.taken);
    EXPECT_EQ(trace.Count("[LogExport()]:announced size " + std::to_string(c.announced) + " refused", LOG_WARNING),
              c.taken ? 0 : 1);
    int exits = 0, chunks = 0;
    const auto frames = device.Frames();
    for (size_t i = before; i < frames.size(); ++i) {
      exits += frames[i].cmd == 0x46;
      chunks += frames[i].cmd == 0x47;
    }
    EXPECT_EQ(exits, 1) << "the dump is ended once";
    EXPECT_EQ(chunks > 0, c.taken) << "read only within the cap";
    EXPECT_EQ(std::filesystem::exists(out), c.taken);
  }
}

// The rows of one exchange: the request head they send and what they take
// from the answer's head, a line each.
TEST_F(Km3Mcu, RowsOfOneExchangeSendTheirHeadAndJudgeTheAnswer) {
  struct Out {
    bool ok;
    long value;
  };
  const struct {
    const char* name;
    uint8_t cmd;
    uint16_t reqP1, reqP2;  // the request head
    uint16_t p1, p2;        // the scripted answer
    bool ok;
    long value;  // an out-parameter, where there is one
    std::function<Out(Km3IfMcu&)> call;
  } rows[] = {
      {"ResetEx", 0x66, 3, 0, 0, 0xFFF0, true, 0xFFF0, [](Km3IfMcu& m) { int r = -1; bool ok = m.ResetEx(static_cast<BootMode>(3), r, 0); return Out{ok, r}; }},
      {"ResetEx refused", 0x66, 3, 0, 1, 7, false, -1, [](Km3IfMcu& m) { int r = -1; bool ok = m.ResetEx(static_cast<BootMode>(3), r, 0); return Out{ok, r}; }},
      {"GetResetResult", 0x2d, 2, 0, 5, 9, true, 9, [](Km3IfMcu& m) { int r = -1; bool ok = m.GetResetResult(static_cast<BootMode>(2), r); return Out{ok, r}; }},
      {"Audio", 0x1e, 4, 0xFFFF, 0xFFFF, 0, true, 0, [](Km3IfMcu& m) { return Out{m.Audio(4, -1), 0}; }},
      {"Paire", 0x06, 2, 0, 0, 0, true, 0, [](Km3IfMcu& m) { return Out{m.Paire(2), 0}; }},
      {"MicSwitch", 0x2c, 1, 0, 0, 0, true, 0, [](Km3IfMcu& m) { return Out{m.MicSwitch(1), 0}; }},
      {"SetDeviceLedColor", 0x28, 5, 0xFFFF, 0, 0, true, 0, [](Km3IfMcu& m) { return Out{m.SetDeviceLedColor(static_cast<DeviceLedColor>(5)), 0}; }},
      {"SetSlaveLedColor", 0x28, 5, 2, 0, 0, true, 0, [](Km3IfMcu& m) { return Out{m.SetSlaveLedColor(2, static_cast<DeviceLedColor>(5)), 0}; }},
      {"EnterFactoryMode", 0x2b, 7, 0, 0, 0, true, 0, [](Km3IfMcu& m) { return Out{m.EnterFactoryMode(static_cast<FactoryTestMode>(7)), 0}; }},
      {"GetEarMode", 0x2a, 0, 0, 0x1203, 0, true, 3, [](Km3IfMcu& m) { unsigned char v = 0; bool ok = m.GetEarMode(v); return Out{ok, v}; }},
      {"SetBtTxOnSwitch", 0x3e, 1, 0, 0, 0, true, 0, [](Km3IfMcu& m) { return Out{m.SetBtTxOnSwitch(true), 0}; }},
      {"GetDeviceFwId", 0x34, 0, 0, 0x8001, 0, true, 0x8001, [](Km3IfMcu& m) { int v = 0; bool ok = m.GetDeviceFwId(v); return Out{ok, v}; }},
      {"RccSetCurrHidMode", 0x19, 2, 0, 0, 0, true, 0, [](Km3IfMcu& m) { return Out{m.RccSetCurrHidMode(static_cast<RccHidMode>(2)), 0}; }},
      {"RccSetCurrHidMode refused", 0x19, 2, 0, 0xFFFF, 0, false, 0, [](Km3IfMcu& m) { return Out{m.RccSetCurrHidMode(static_cast<RccHidMode>(2)), 0}; }},
      {"GetDeviceUpgradeInProcessing", 0x50, 0, 0, 1, 0, true, 1, [](Km3IfMcu& m) { unsigned short v = 0; bool ok = m.GetDeviceUpgradeInProcessing(v); return Out{ok, v}; }},
      {"WearDetectCompensation", 0x39, 0, 0, 0, 0, true, 0, [](Km3IfMcu& m) { return Out{m.WearDetectCompensation(), 0}; }},
      {"MicGainGet", 0x4c, 1, 0, 0xFFFE, 3, true, -2 * 16 + 3, [](Km3IfMcu& m) {
         GainAccuracyMode mode{};
         short gain = 0;
         bool ok = m.MicGainGet(static_cast<MicSelectIndex>(1), mode, gain);
         return Out{ok, gain * 16 + static_cast<int>(mode)};
       }},
      {"MicCalibReqSet", 0x5e, 0, 9, 0, 0, true, 0, [](Km3IfMcu& m) { return Out{m.MicCalibReqSet(9), 0}; }},
      {"ResetParam", 0x26, 3, 4, 0, 0, true, 0, [](Km3IfMcu& m) { return Out{m.ResetParam(static_cast<DeviceParamType>(3), 4), 0}; }},
      {"GetParamResetable", 0x27, 3, 1, 2, 0, true, 1, [](Km3IfMcu& m) { int r = -1; bool ok = m.GetParamResetable(static_cast<DeviceParamType>(3), 1, r); return Out{ok, r}; }},
      {"DeviceLedCtrl", 0x67, 6, 1, 0, 0, true, 0, [](Km3IfMcu& m) { return Out{m.DeviceLedCtrl(static_cast<DeviceLedType>(6), true), 0}; }},
      {"GetBtStatus", 0x68, 2, 0, 0, 0xABCD, true, 0xABCD, [](Km3IfMcu& m) { int v = 0; bool ok = m.GetBtStatus(static_cast<BtStatusType>(2), v); return Out{ok, v}; }},
      {"MtdFlush", 0x0d, 0, 0, 0, 0, true, 0, [](Km3IfMcu& m) { return Out{m.MtdFlush(1, 2), 0}; }},
      {"MtdSetRomUID", 0x48, 0x1234, 0x5678, 0, 0, true, 0, [](Km3IfMcu& m) { return Out{m.MtdSetRomUID(0x12345678), 0}; }},
  };
  auto mcu = OpenBase();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    device.ScriptAnswer(row.cmd, row.p1, row.p2);
    const Out out = row.call(*mcu);
    EXPECT_EQ(out.ok, row.ok);
    EXPECT_EQ(mcu->GetLastError(), row.ok ? 0 : 2);
    EXPECT_EQ(out.value, row.value);
    const auto frame = device.Frames().back();
    EXPECT_EQ(frame.cmd, row.cmd);
    EXPECT_EQ(frame.p1, row.reqP1);
    EXPECT_EQ(frame.p2, row.reqP2);
    EXPECT_TRUE(frame.payload.empty());
  }
}

TEST_F(Km3Mcu, FeatureReportsGoToTheChannelsDevice) {
  auto model = McuBase("base1", "MCU0002");
  model.hid[0].features[5] = {5, 0x11, 0x22};
  sim.Plug(model);
  Km3McuDevice second{64};
  sim.SetHandler("sim:base1/km3", second.Handler());

  auto mcu = std::make_shared<Km3IfMcu>(nullptr, 0xC8, 1, 0);
  uint8_t buffer[8] = {5};
  EXPECT_EQ(mcu->ReadFeatureReport(buffer, sizeof(buffer)), -1) << "no device yet";
  ASSERT_TRUE(mcu->Open(0x6993, 0xA001, "MCU0002", 0xFF02, 0, false));
  ASSERT_EQ(mcu->ReadFeatureReport(buffer, sizeof(buffer)), 3);
  EXPECT_EQ(buffer[2], 0x22);
  const uint8_t set[] = {5, 0x33, 0x44};
  EXPECT_EQ(mcu->WriteFeatureReport(set, sizeof(set)), 3);
  uint8_t back[8] = {5};
  ASSERT_EQ(mcu->ReadFeatureReport(back, sizeof(back)), 3);
  EXPECT_EQ(back[1], 0x33);
  mcu->Close();
  EXPECT_EQ(mcu->WriteFeatureReport(set, sizeof(set)), -1) << "closed";
  sim.Stop();  // before the second device goes
}

}  // namespace
