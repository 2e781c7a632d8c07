// Km3IfLinux's capability record, serial stream, network tunnel, flash,
// bulk and Bluetooth commands against the simulator's KM3 Linux device; the
// one-exchange rows are in data/km3_linux_wire.csv, these calls run them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "beamora/testing/wait.h"
#include "km3_linux_fixture.h"
#include "km3_wire_calls.h"
#include "trace_capture.h"

namespace {

using beamora::testing::devsim::Km3LinuxDevice;
using beamora::testing::devsim::Km3LinuxFault;
using beamora::testing::devsim::Km3Reply;
using beamora::testing::devsim::Km3Request;
using namespace usblink;
using usblink_test::Km3Linux;
using usblink_test::WireArgs;

// Keeps what reaches it; runs on the channel's receive thread.
class Collect : public HidRawTransIf, public OSMessageH {
 public:
  int OnRawData(unsigned char* data, int length, int) override { return Take(data, length); }
  int OnMessage(const void* data, int length, int) override { return Take(data, length); }
  std::vector<std::vector<uint8_t>> Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
  }

 private:
  int Take(const void* data, int length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_messages.emplace_back(bytes, bytes + length);
    return length;
  }
  std::mutex m_mutex;
  std::vector<std::vector<uint8_t>> m_messages;
};

const bool kCallsAdded = usblink_test::AddWireCalls({
    {"TtySetup",
     [](Km3IfLinux& k, const WireArgs& a) {
       static Collect handler;
       return k.TtySetup(a[0] != 0, &handler, int(a[1])) == 1;
     }},
    {"NetSetup",
     [](Km3IfLinux& k, const WireArgs& a) {
       static Collect sink;
       return k.NetSetup(a[0] != 0, &sink, int(a[1]));
     }},
    {"NetSetLink", [](Km3IfLinux& k, const WireArgs& a) { return k.NetSetLink(int(a[0]), int(a[1])); }},
    {"NetGetLink",
     [](Km3IfLinux& k, const WireArgs& a) {
       uint8_t link[64];
       return k.NetGetLink(link, int(a[0]));
     }},
    {"NetSetMac",
     [](Km3IfLinux& k, const WireArgs& a) {
       const unsigned char mac[6] = {1, 2, 3, 4, 5, 6};
       return k.NetSetMac(mac, int(a[0]));
     }},
    {"NetGetMac",
     [](Km3IfLinux& k, const WireArgs& a) {
       unsigned char mac[6];
       return k.NetGetMac(mac, int(a[0]));
     }},
    {"MtdUpgradeStart", [](Km3IfLinux& k, const WireArgs&) { return k.MtdUpgradeStart(); }},
    {"MtdUpgradeEnd", [](Km3IfLinux& k, const WireArgs&) { return k.MtdUpgradeEnd(); }},
    {"MtdGetInfo",
     [](Km3IfLinux& k, const WireArgs&) {
       MtdInfo info;
       return k.MtdGetInfo(info);
     }},
    {"MtdSetLock", [](Km3IfLinux& k, const WireArgs& a) { return k.MtdSetLock(int(a[0]), int(a[1])); }},
    {"MtdWrite",
     [](Km3IfLinux& k, const WireArgs& a) {
       const uint8_t data[64] = {};
       return k.MtdWrite(int(a[0]), static_cast<unsigned long>(a[1]), data, sizeof(data), a[2] != 0) == 64;
     }},
    {"MtdRead",
     [](Km3IfLinux& k, const WireArgs& a) {
       uint8_t data[64];
       return k.MtdRead(int(a[0]), static_cast<unsigned long>(a[1]), data, sizeof(data), a[2] != 0) >= 0;
     }},
    {"MtdErase",
     [](Km3IfLinux& k, const WireArgs& a) {
       return k.MtdErase(int(a[0]), static_cast<unsigned long>(a[1]), static_cast<unsigned long>(a[2]));
     }},
    {"MtdFlush", [](Km3IfLinux& k, const WireArgs& a) { return k.MtdFlush(int(a[0]), int(a[1])); }},
    {"MtdCheck",
     [](Km3IfLinux& k, const WireArgs& a) {
       int result = 0;
       return k.MtdCheck(int(a[0]), unsigned(a[1]), unsigned(a[2]), static_cast<char>(a[3]), &result);
     }},
    {"BulkWrite",
     [](Km3IfLinux& k, const WireArgs&) {
       const uint8_t data[32] = {};
       return k.BulkWrite(data, sizeof(data)) == 32;
     }},
    {"BulkCrcCheck", [](Km3IfLinux& k, const WireArgs& a) { return k.BulkCrcCheck(unsigned(a[0])) == 0; }},
    {"BtCmd", [](Km3IfLinux& k, const WireArgs&) { return k.BtCmd("power on"); }},
    {"BtCtrlAddr",
     [](Km3IfLinux& k, const WireArgs& a) {
       unsigned char addr[6] = {};
       return k.BtCtrl(static_cast<unsigned char>(a[0]), addr, a[1] != 0);
     }},
    {"BtCtrlValue",
     [](Km3IfLinux& k, const WireArgs& a) {
       return k.BtCtrl(static_cast<unsigned char>(a[0]), static_cast<unsigned short>(a[1]));
     }},
    {"BtSetExtInfo",
     [](Km3IfLinux& k, const WireArgs&) {
       BtExtInfo info{};
       return k.BtSetExtInfo(info);
     }},
    {"BtSetSetting",
     [](Km3IfLinux& k, const WireArgs& a) { return k.BtSetSetting(static_cast<unsigned char>(a[0]), a[1] != 0); }},
    {"BtGetList",
     [](Km3IfLinux& k, const WireArgs& a) {
       BtDevList list;
       return k.BtGet(int(a[0]), list);
     }},
    {"BtGetDev",
     [](Km3IfLinux& k, const WireArgs&) {
       unsigned char addr[6] = {};
       BtDev dev;
       return k.BtGet(addr, dev);
     }},
    {"BtGetExtInfo",
     [](Km3IfLinux& k, const WireArgs&) {
       unsigned char addr[6] = {};
       BtExtInfo info;
       return k.BtGetExtInfo(addr, info);
     }},
    {"BtGetSetting",
     [](Km3IfLinux& k, const WireArgs& a) {
       bool on = false;
       return k.BtGetSetting(static_cast<unsigned char>(a[0]), on) && on;
     }},
    {"BtGetfeatures",
     [](Km3IfLinux& k, const WireArgs&) {
       BtFeatureInfo info;
       return k.BtGetfeatures(info);
     }},
    {"BtSetPower", [](Km3IfLinux& k, const WireArgs& a) { return k.BtSetPower(int(a[0]), a[1] != 0); }},
    {"BtSetName", [](Km3IfLinux& k, const WireArgs& a) { return k.BtSetName(int(a[0]), BtName{}); }},
    {"BtGetProperty",
     [](Km3IfLinux& k, const WireArgs& a) {
       AdapterProperty property;
       return k.BtGetProperty(int(a[0]), property);
     }},
    {"BtGetPairedDeviceSum",
     [](Km3IfLinux& k, const WireArgs& a) {
       int count = 0;
       return k.BtGetPairedDeviceSum(int(a[0]), count);
     }},
    {"BtGetPairedDevices",
     [](Km3IfLinux& k, const WireArgs& a) {
       unsigned char devices[128];
       return k.BtGetPairedDevices(int(a[0]), devices, int(a[1]));
     }},
    {"BtScanDevice", [](Km3IfLinux& k, const WireArgs& a) { return k.BtScanDevice(int(a[0]), a[1] != 0); }},
    {"BtDevIsPaired", [](Km3IfLinux& k, const WireArgs& a) { return k.BtDevIsPaired(int(a[0]), a[1]); }},
    {"BtDevPair", [](Km3IfLinux& k, const WireArgs& a) { return k.BtDevPair(int(a[0]), a[1]); }},
    {"BtDevUnpair", [](Km3IfLinux& k, const WireArgs& a) { return k.BtDevUnpair(int(a[0]), a[1]); }},
    {"BtDevDelete", [](Km3IfLinux& k, const WireArgs& a) { return k.BtDevDelete(int(a[0]), a[1]); }},
    {"BtDevIsConnected", [](Km3IfLinux& k, const WireArgs& a) { return k.BtDevIsConnected(int(a[0]), a[1]); }},
    {"BtDevGetAddr",
     [](Km3IfLinux& k, const WireArgs& a) {
       BtDevAddr record{};
       return k.BtDevGetAddr(int(a[0]), record);
     }},
    {"BtDevSetAlias",
     [](Km3IfLinux& k, const WireArgs& a) {
       BtDevName name{};
       return k.BtDevSetAlias(int(a[0]), name);
     }},
    {"BtDevGetProperty",
     [](Km3IfLinux& k, const WireArgs& a) {
       BtDeviceProperty property;
       return k.BtDevGetProperty(int(a[0]), a[1], property);
     }},
    {"BtDevIsCorvaneDevice", [](Km3IfLinux& k, const WireArgs& a) { return k.BtDevIsCorvaneDevice(int(a[0]), a[1]); }},
    {"BtRegisterStart",
     [](Km3IfLinux& k, const WireArgs& a) {
       BtDevAddr record{};
       return k.BtRegisterStart(int(a[0]), record);
     }},
    {"BtRegisterStart2", [](Km3IfLinux& k, const WireArgs& a) { return k.BtRegisterStart2(int(a[0]), BtRegisterParam{}); }},
    {"BtRegisterStop", [](Km3IfLinux& k, const WireArgs& a) { return k.BtRegisterStop(int(a[0]), a[1]); }},
    {"BtGenGetServiceSum",
     [](Km3IfLinux& k, const WireArgs& a) {
       int count = 0;
       return k.BtGenGetServiceSum(int(a[0]), a[1], count);
     }},
    {"BtGenGetServices",
     [](Km3IfLinux& k, const WireArgs& a) {
       unsigned char services[128];
       return k.BtGenGetServices(int(a[0]), a[1], services, int(a[2]));
     }},
    {"BtGenGetPropertyHandles",
     [](Km3IfLinux& k, const WireArgs& a) {
       unsigned char handles[128];
       return k.BtGenGetPropertyHandles(int(a[0]), BtDevServiceId{}, handles, int(a[1]));
     }},
    {"BtGenGetProperty",
     [](Km3IfLinux& k, const WireArgs& a) {
       BtGenericProperty property;
       return k.BtGenGetProperty(int(a[0]), BtDevPropertyHandle{}, property);
     }},
    {"BtGenGetPropertyEnumItem",
     [](Km3IfLinux& k, const WireArgs& a) {
       unsigned char items[128];
       return k.BtGenGetPropertyEnumItem(int(a[0]), BtDevPropertyHandle{}, items, int(a[1]));
     }},
    {"BtGenIsValidValue", [](Km3IfLinux& k, const WireArgs& a) { return k.BtGenIsValidValue(int(a[0]), BtGenericValue{}); }},
    {"BtGenSetProperty", [](Km3IfLinux& k, const WireArgs& a) { return k.BtGenSetProperty(int(a[0]), BtGenericValue{}); }},
    {"BtGenSetPropertyNotify",
     [](Km3IfLinux& k, const WireArgs& a) { return k.BtGenSetPropertyNotify(int(a[0]), BtGenericPropertyNotify{}); }},
    {"BtGetAllowMatchMax",
     [](Km3IfLinux& k, const WireArgs& a) {
       int max = 0;
       return k.BtGetAllowMatchMax(int(a[0]), max) && max == 7;
     }},
    {"BtGetAdapterStatus",
     [](Km3IfLinux& k, const WireArgs& a) {
       int status = 0;
       return k.BtGetAdapterStatus(int(a[0]), status);
     }},
});

TEST(Km3WireCalls, Registered) { EXPECT_TRUE(kCallsAdded); }

// Whether the device's last raw message becomes `expected` (sends return before the device read them).
bool LastRawIs(const Km3LinuxDevice& device, int cls, const std::vector<uint8_t>& expected) {
  return beamora::testing::WaitUntil(
      [&] {
        const auto raw = device.RawMessages();
        return !raw.empty() && raw.back().first == cls && raw.back().second == expected;
      },
      std::chrono::seconds(10));
}

std::optional<Km3Reply> Answer(Km3Reply reply) { return std::optional<Km3Reply>(std::move(reply)); }

TEST_F(Km3Linux, GenericValueReadTakesOnlyItsOwnSession) {
  std::vector<uint8_t> value(258, 0);
  value[2] = 1;
  device.SetGenericValue(64, value);
  device.ScriptFault(0x02BB, Km3LinuxFault::kStaleFirst);
  DevGenericValue read;
  ASSERT_TRUE(k3->GetDevGenericValue(static_cast<DevValueType>(64), read));
  EXPECT_EQ(std::vector<uint8_t>(read.raw, read.raw + 258), value) << "the earlier reply of the same id was taken";

  device.ScriptFault(0x02BB, Km3LinuxFault::kWrongSession);
  std::memset(&read, 0x33, sizeof(read));
  EXPECT_FALSE(k3->GetDevGenericValue(static_cast<DevValueType>(64), read));
  EXPECT_EQ(k3->GetLastError(), 2);
  EXPECT_EQ(read.raw[2], 0x33) << "left untouched";
}

TEST_F(Km3Linux, CapabilityRecordSelectsTheStreamsAndTheirNumbering) {
  EXPECT_FALSE(k3->GetNewDbg());
  EXPECT_FALSE(k3->TtyCan());
  EXPECT_FALSE(k3->NetCan());
  EXPECT_EQ(k3->GetReportLen(), 1024);

  device.SetCapability({0x40, 0, 0, 0x60});
  ASSERT_TRUE(k3->Capacity());
  EXPECT_EQ(k3->GetLastError(), 0);
  const auto raw = device.RawMessages();
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw.back().first, 31);
  EXPECT_EQ(raw.back().second, std::vector<uint8_t>(16, 0));
  EXPECT_TRUE(k3->GetNewDbg());
  EXPECT_TRUE(k3->TtyCan());
  EXPECT_TRUE(k3->NetCan());
  EXPECT_TRUE(device.Requests().empty()) << "raw classes carry no head";

  // The class-6 numbering of the stream set-up commands, on class 6.
  for (uint16_t id : {0x0600, 0x0603, 0x0608}) device.On(id, [](const Km3Request&) { return Answer({}); });
  Collect handler;
  EXPECT_EQ(k3->TtySetup(true, &handler, 2), 1);
  EXPECT_TRUE(k3->NetSetLink(1, 2));
  Collect sink;
  EXPECT_TRUE(k3->NetSetup(true, &sink, 0));
  EXPECT_TRUE(k3->NetSetup(false, &sink, 0));
  EXPECT_EQ(k3->TtySetup(false, &handler, 0), 1);
  const auto requests = device.Requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) EXPECT_EQ(r.cls, 6) << std::hex << r.id;
  EXPECT_EQ(requests[0].id, 0x0600);
  EXPECT_EQ(requests[1].id, 0x0608);
  EXPECT_EQ(requests[2].id, 0x0603);

  // The debug TTY sends its prefix in this numbering only.
  const uint8_t prefix[3] = {0xAA, 0xBB, 0xCC};
  EXPECT_TRUE(k3->SendTty("ls\n", 3, prefix, 3));
  EXPECT_TRUE(LastRawIs(device, 29, {0xAA, 0xBB, 0xCC, 'l', 's', '\n'}));
  device.SetCapability({});
  ASSERT_TRUE(k3->Capacity());
  EXPECT_FALSE(k3->GetNewDbg());
  EXPECT_TRUE(k3->SendTty("ls\n", 3, prefix, 3));
  EXPECT_TRUE(LastRawIs(device, 29, {'l', 's', '\n'}));

  // A device that does not answer leaves the record as it was.
  device.OnRaw(31, [](const std::vector<uint8_t>&) { return Km3Reply::Messages{}; });
  device.SetCapability({0x40});
  EXPECT_FALSE(k3->Capacity());
  EXPECT_EQ(k3->GetLastError(), 2);
  EXPECT_FALSE(k3->GetNewDbg());
}

TEST_F(Km3Linux, SerialStreamHandlerInstalledBeforeTheRequestAndRemovedOnRefusal) {
  // The device accepts and answers with stream bytes right behind the reply.
  device.On(0x0208, [](const Km3Request& r) {
    if (r.p2 == 0) return Answer({});
    return Answer({0, 0, 0, {}, {{29, {'o', 'k'}}}});
  });
  Collect handler;
  EXPECT_EQ(k3->TtySetup(true, &handler, 9), 1);
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return handler.Messages().size() == 1; }, std::chrono::seconds(10)))
      << "bytes sent right after the accepting reply reach the handler";
  EXPECT_EQ(handler.Messages()[0], (std::vector<uint8_t>{'o', 'k'}));
  OSMessageH other;
  EXPECT_FALSE(k3->Channel()->MSG_Hook(29, &other, true)) << "class 29 is taken";

  // Switching off removes the handler even when the device refuses.
  device.ScriptFault(0x0208, Km3LinuxFault::kFailStatus);
  EXPECT_EQ(k3->TtySetup(false, &handler, 0), 0);
  EXPECT_EQ(k3->GetLastError(), 2);
  EXPECT_TRUE(k3->Channel()->MSG_Hook(29, &other, true));
  EXPECT_TRUE(k3->Channel()->MSG_Hook(29, &other, false));

  // A refused start leaves nothing installed.
  device.ScriptFault(0x0208, Km3LinuxFault::kFailStatus);
  usblink_test::TraceCapture trace;
  EXPECT_EQ(k3->TtySetup(true, &handler, 9), 0);
  EXPECT_EQ(trace.Count("[TtySetup()]:msg tty hook", LOG_INFO), 1);
  EXPECT_EQ(trace.Count("[TtySetup()]:msg tty off hook ", LOG_INFO), 1);
  EXPECT_TRUE(k3->Channel()->MSG_Hook(29, &other, true));
  EXPECT_TRUE(k3->Channel()->MSG_Hook(29, &other, false));

  // The stream's bytes: a non-zero prefix goes ahead as its 4 bytes.
  EXPECT_EQ(k3->TtySend("abc", 3, 0, 0x04030201), 3);
  EXPECT_TRUE(LastRawIs(device, 29, {1, 2, 3, 4, 'a', 'b', 'c'}));
  EXPECT_EQ(k3->TtySend("abc", 3, 0, 0), 3);
  EXPECT_TRUE(LastRawIs(device, 29, {'a', 'b', 'c'}));
}

TEST_F(Km3Linux, NetworkTunnelAdapterFiledOnlyOnceAccepted) {
  device.On(0x0220, [](const Km3Request&) { return Answer({}); });
  device.OnRaw(30, [](const std::vector<uint8_t>& packet) {
    auto echo = packet;
    std::reverse(echo.begin(), echo.end());
    return Km3Reply::Messages{{30, echo}};
  });
  Collect sink;
  device.ScriptFault(0x0220, Km3LinuxFault::kFailStatus);
  EXPECT_FALSE(k3->NetSetup(true, &sink, 0));
  EXPECT_EQ(k3->NetSend("\x01\x02\x03", 3, 0), 3);

  Collect first;
  ASSERT_TRUE(k3->NetSetup(true, &first, 0));
  {
    usblink_test::TraceCapture again;
    EXPECT_TRUE(k3->NetSetup(true, &sink, 0)) << "the device accepted; the new adapter replaces the filed one";
    EXPECT_EQ(again.Count("[AddHidRawTrasn()]:last handle not remove before", LOG_WARNING), 1);
  }
  EXPECT_EQ(k3->NetSend("\x01\x02\x03", 3, 0), 3);
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return sink.Messages().size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(sink.Messages()[0], (std::vector<uint8_t>{3, 2, 1}));
  EXPECT_TRUE(first.Messages().empty()) << "the replaced adapter is unhooked";

  usblink_test::TraceCapture trace;
  EXPECT_TRUE(k3->NetSetup(false, &sink, 0));
  EXPECT_EQ(trace.Count("[NetSetup()]:msg net off hook ", LOG_INFO), 1);
  EXPECT_TRUE(k3->NetSetup(false, &sink, 0));
  EXPECT_EQ(trace.Count("[RemoveHidRawTrasn()]:not found hid raw handle", LOG_WARNING), 1);
  OSMessageH other;
  EXPECT_TRUE(k3->Channel()->MSG_Hook(30, &other, true)) << "class 30 is free again";
  EXPECT_TRUE(k3->Channel()->MSG_Hook(30, &other, false));
}

TEST_F(Km3Linux, FlashInformationReadAndWriteJudgedByTheirReplies) {
  std::vector<uint8_t> info(200, 0x11);
  info[32] = 0x93;
  info[33] = 0x69;
  device.On(0x0300, [&info](const Km3Request&) { return Answer({0, 0, 0, info}); });
  MtdInfo read;
  std::memset(&read, 0x77, sizeof(read));
  ASSERT_TRUE(k3->MtdGetInfo(read));
  EXPECT_EQ(std::vector<uint8_t>(read.raw, read.raw + 200), info);
  EXPECT_TRUE(std::all_of(read.raw + 200, read.raw + sizeof(read.raw), [](uint8_t b) { return b == 0; }));

  for (const auto& spoil : {std::vector<uint8_t>(info.begin(), info.end() - 1), [&] {
         auto bad = info;
         bad[33] = 0x68;
         return bad;
       }()}) {
    device.On(0x0300, [spoil](const Km3Request&) { return Answer({0, 0, 0, spoil}); });
    std::memset(&read, 0x77, sizeof(read));
    EXPECT_FALSE(k3->MtdGetInfo(read));
    EXPECT_TRUE(std::all_of(read.raw, read.raw + sizeof(read.raw), [](uint8_t b) { return b == 0; }));
  }

  // The bytes land even when their count disagrees with reply p3.
  device.On(0x0304, [](const Km3Request&) { return Answer({0, 0, 9, std::vector<uint8_t>(8, 0xAB)}); });
  uint8_t buffer[16] = {};
  EXPECT_EQ(k3->MtdRead(1, 0, buffer, sizeof(buffer), false), -1);
  EXPECT_EQ(buffer[7], 0xAB);

  // The flash commands neither lock nor store a status.
  k3->Channel()->SetLastError(1);
  device.On(0x0306, [](const Km3Request&) { return Answer({0, -7}); });
  int result = 0;
  EXPECT_TRUE(k3->MtdCheck(1, 2, 3, 4, &result));
  EXPECT_EQ(result, -7);
  EXPECT_EQ(k3->GetLastError(), 1);
  device.ScriptFault(0x0301, Km3LinuxFault::kDrop);
  EXPECT_FALSE(k3->MtdSetLock(1, 1));
  EXPECT_EQ(k3->GetLastError(), 1);

  MtdInfo ext;
  std::memset(&ext, 0x77, sizeof(ext));
  usblink_test::TraceCapture trace(LOG_WARNING);
  EXPECT_FALSE(k3->MtdGetInfoExt(ext));
  EXPECT_EQ(ext.raw[0], 0);
  EXPECT_FALSE(k3->MtdDevCheckDone(0, 0));
  EXPECT_FALSE(k3->BulkRead(buffer, 1));
  EXPECT_TRUE(trace.Lines().empty()) << "not offered, and quietly so";
}

TEST_F(Km3Linux, BulkCrcVerdictAsTheDeviceGivesIt) {
  // Held by the handler too: the dropped request's payload is stored with no
  // reply to order it before the row ends.
  auto sent = std::make_shared<std::vector<uint8_t>>();
  device.On(0x030B, [sent](const Km3Request& r) {
    *sent = r.payload;
    return Answer({0, 4});
  });
  usblink_test::TraceCapture trace;
  EXPECT_EQ(k3->BulkCrcCheck(0xA1B2C3D4), 4) << "not turned into -1";
  EXPECT_EQ(*sent, (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_EQ(k3->GetLastError(), 0);
  EXPECT_EQ(trace.Count("[BulkCrcCheck()]:bulk crc check failed, retval:4", LOG_WARNING), 1);
  device.ScriptFault(0x030B, Km3LinuxFault::kDrop);
  EXPECT_EQ(k3->BulkCrcCheck(1), -1);
  EXPECT_EQ(k3->GetLastError(), 2);

  const std::vector<uint8_t> tooLong(65521);
  EXPECT_EQ(k3->BulkWrite(tooLong.data(), tooLong.size()), -1);
}

TEST_F(Km3Linux, BluetoothRecordsLandAsTheyCame) {
  // A reply one byte short fails, but what came is in the list.
  device.On(0x021A, [](const Km3Request&) { return Answer({0, 0, 0, std::vector<uint8_t>(352, 0x42)}); });
  BtDevList list;
  std::memset(&list, 0x77, sizeof(list));
  EXPECT_FALSE(k3->BtGet(3, list));
  EXPECT_EQ(list.raw[351], 0x42);
  EXPECT_EQ(list.raw[352], 0) << "cleared first";

  // Addresses travel as their 8 bytes, least significant first.
  device.On(0x0908, [](const Km3Request&) { return Answer({}); });
  EXPECT_TRUE(k3->BtDevIsPaired(1, 0x0102030405060708LL));
  EXPECT_EQ(device.Requests().back().payload, (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));

  device.On(0x091D, [](const Km3Request&) { return Answer({0, -3}); });
  int count = 0;
  EXPECT_FALSE(k3->BtGenGetServiceSum(1, 1, count));
  EXPECT_EQ(count, -3);

  int status = 9;
  device.ScriptFault(0x0926, Km3LinuxFault::kDrop);
  EXPECT_FALSE(k3->BtGetAdapterStatus(1, status));
  EXPECT_EQ(status, -1);
  device.On(0x0926, [](const Km3Request&) { return Answer({0, 2}); });
  EXPECT_TRUE(k3->BtGetAdapterStatus(1, status));
  EXPECT_EQ(status, 2);

  // A reply longer than the caller's buffer is cut at its length.
  device.On(0x091E, [](const Km3Request&) { return Answer({0, 0, 0, std::vector<uint8_t>(40, 0x5C)}); });
  unsigned char services[24];
  std::memset(services, 0, sizeof(services));
  EXPECT_TRUE(k3->BtGenGetServices(1, 1, services, 16));
  EXPECT_EQ(services[15], 0x5C);
  EXPECT_EQ(services[16], 0);

  EXPECT_FALSE(k3->BtCmd(nullptr));
  EXPECT_FALSE(k3->BtCtrl(1, nullptr, false));

  // A command goes whole with its NUL; one that cannot is not sent at all.
  std::vector<std::vector<uint8_t>> commands;
  device.On(0x020D, [&commands](const Km3Request& request) {
    commands.push_back(request.payload);
    return Answer({0, 0});
  });
  const std::string fits(kKm3MaxPayload - 1, 'c');
  EXPECT_TRUE(k3->BtCmd(fits.c_str()));
  const std::string over(kKm3MaxPayload, 'c');
  EXPECT_FALSE(k3->BtCmd(over.c_str()));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].size(), static_cast<size_t>(kKm3MaxPayload));
  EXPECT_EQ(commands[0].back(), 0);
}

TEST_F(Km3Linux, PassThroughEventsReachTheHandlerGiven) {
  Collect handler;
  ASSERT_TRUE(k3->SetPTEventHandle(static_cast<OSMessageH*>(&handler)));
  std::vector<uint8_t> event(4 + 5, 0);
  event[0] = 63;
  event[2] = 5;
  std::memcpy(event.data() + 4, "hello", 5);
  device.On(0x0208, [event](const Km3Request&) { return Answer({0, 0, 0, {}, {{7, event}}}); });
  Collect tty;
  EXPECT_EQ(k3->TtySetup(false, &tty, 0), 1);
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return handler.Messages().size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(handler.Messages()[0], (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  ASSERT_TRUE(k3->SetPTEventHandle(nullptr));
}

// A handler that holds its first message until released.
class HoldingCollect : public OSMessageH {
 public:
  int OnMessage(const void*, int length, int) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_inside = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_released; });
    return length;
  }
  bool Inside() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inside;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_inside = false;
  bool m_released = false;
};

TEST_F(Km3Linux, ClearingThePassThroughHandlerWaitsForADeliveryInFlight) {
  HoldingCollect handler;
  ASSERT_TRUE(k3->SetPTEventHandle(static_cast<OSMessageH*>(&handler)));
  std::vector<uint8_t> event(4 + 2, 0);
  event[0] = 63;
  event[2] = 2;
  device.On(0x0208, [event](const Km3Request&) { return Answer({0, 0, 0, {}, {{7, event}}}); });
  // The event comes with the answer, so the request waits on the held
  // receive thread as well.
  Collect tty;
  std::thread request([&] { EXPECT_EQ(k3->TtySetup(false, &tty, 0), 1); });
  const bool inside = beamora::testing::WaitUntil([&] { return handler.Inside(); }, std::chrono::seconds(10));
  // The owner going away clears the handler; that must not return while the
  // receive thread is still inside it.
  std::atomic<bool> cleared{false};
  std::thread owner([&] {
    k3->SetPTEventHandle(nullptr);
    cleared = true;
  });
  EXPECT_TRUE(inside);
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return cleared.load(); }, std::chrono::milliseconds(200)));
  handler.Release();
  owner.join();
  request.join();
  EXPECT_TRUE(cleared);
}

// The bulk channel keeps no queues: the update event is read directly.
class Km3LinuxDirect : public usblink_test::SimTest {
 protected:
  Km3LinuxDirect() {
    sim.Plug(usblink_test::Pod());
    sim.SetHandler("sim:pod0/km3", device.Handler());
    k3 = std::make_shared<Km3IfLinux>(nullptr, 0xC8, 0, nullptr, 0);
    EXPECT_TRUE(k3->Open(0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));
  }
  ~Km3LinuxDirect() override {
    k3->Close();
    sim.Stop();
  }
  Km3LinuxDevice device{1024};
  std::shared_ptr<Km3IfLinux> k3;
};

TEST_F(Km3LinuxDirect, UpdateEventAfterTheBulkData) {
  // The update event is a message 0x0072 whose payload is the event record.
  std::vector<uint8_t> record(4 + 12, 0);
  record[0] = 0x72;
  record[2] = 12;
  std::memcpy(record.data() + 4, "written:4096", 12);
  const auto other = Km3LinuxDevice::Head(0x0071, 0, 0, 0, 0, record);
  const auto update = Km3LinuxDevice::Head(0x0072, 0, 0, 0, 0, record);
  device.On(0x0309, [other, update](const Km3Request&) {
    Km3Reply reply(0, 0, 0, {}, {{7, other}, {7, update}});
    reply.head = false;
    return std::optional<Km3Reply>(reply);
  });
  const std::vector<uint8_t> data(4096, 0x3C);
  ASSERT_EQ(k3->BulkWrite(data.data(), data.size()), 4096);
  EventInfo event;
  std::memset(&event, 0, sizeof(event));
  ASSERT_TRUE(k3->BulkRecvUpdateEvent(event, 2000)) << "the event of another id is passed over";
  EXPECT_EQ(event.id, 0x72);
  EXPECT_EQ(event.size, 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(event.data), 12), "written:4096");
  EXPECT_EQ(k3->GetLastError(), 0);
  EXPECT_EQ(device.Requests().size(), 1u) << "nothing sent for the event";
}

}  // namespace
