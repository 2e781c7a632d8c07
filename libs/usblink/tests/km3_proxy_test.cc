// The exported device proxy: every exported row forwarded to the held
// interface (or answered without one), its virtual order, and the open
// rules against the simulator's devices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "beamora/testing/devsim/km3_linux_device.h"
#include "event_sink.h"
#include "hid_descriptors.h"
#include "km3/km3_if_linux.h"
#include "km3/km3_if_proxy_private.h"
#include "km3_recording.h"
#include "sim_fixture.h"
#include "trace_capture.h"
#include "usblink/km3_if_proxy.h"

namespace {

using namespace usblink;
using usblink_test::CallWithCanaries;
using usblink_test::Outcome;

struct ProxyRow {
  int slot;
  const char* name;
  long sentinel;  // what the recording interface's answer becomes in the row's result type
  std::function<Outcome(Km3IfProxy&)> call;
};

// Every row the proxy exports (Shell aside: its arguments are formatted).
std::vector<ProxyRow> ExportedRows() {
  return {
#define KM3_PROXY(kind, none) kind
#define KM3_PROXY_ROW(kind, slot, result, Name, decl) KM3_PROXY_ROW_##kind(slot, result, Name, decl)
#define KM3_PROXY_ROW_NotExported(slot, result, Name, decl)
#define KM3_PROXY_ROW_Special(slot, result, Name, decl)
#define KM3_PROXY_ROW_Exported(slot, result, Name, decl)                                                  \
  {slot, #Name, static_cast<long>(static_cast<result>(usblink_test::Km3Sentinel(slot))), [](Km3IfProxy& p) { \
     return CallWithCanaries(p, static_cast<result(Km3IfProxy::*) decl>(&Km3IfProxy::Name));               \
   }},
#define KM3_PROXY_ROW_Virtual KM3_PROXY_ROW_Exported
#define KM3_PROXY_ROW_VirtualPrivate KM3_PROXY_ROW_Exported
#define KM3_OP(slot, result, Name, decl, call, dflt, proxy) KM3_PROXY_ROW(proxy, slot, result, Name, decl)
#define KM3_PURE(slot, result, Name, decl, call, proxy) KM3_PROXY_ROW(proxy, slot, result, Name, decl)
#define KM3_VARIADIC(slot, result, Name, decl, call, dflt, proxy)
#include "usblink/km3/km3_ops.def"
#undef KM3_VARIADIC
#undef KM3_PURE
#undef KM3_OP
#undef KM3_PROXY
  };
}

int NoInterfaceResult(int slot) { return kKm3Slots[slot - 1].noInterfaceResult; }

std::shared_ptr<usblink_test::RecordingKm3If> HoldRecording(Km3IfProxy& proxy) {
  auto recording = std::make_shared<usblink_test::RecordingKm3If>();
  Km3IfProxyAccess::Of(proxy).Hold(recording);
  return recording;
}

TEST(Km3Proxy, EveryExportedRowReachesItsOperationWithTheCallersArguments) {
  const auto rows = ExportedRows();
  EXPECT_EQ(rows.size(), 366u);  // and Shell
  Km3IfProxy proxy(nullptr, true);
  auto recording = HoldRecording(proxy);
  usblink_test::TraceCapture trace;
  trace.Clear();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.slot) + " " + row.name);
    recording->last = 0;
    const Outcome outcome = row.call(proxy);
    EXPECT_EQ(recording->last, row.slot);
    EXPECT_EQ(outcome.result, row.sentinel);
    ASSERT_EQ(recording->identities.size(), outcome.identities.size());
    for (size_t i = 0; i < outcome.identities.size(); ++i) {
      if (outcome.identities[i]) EXPECT_EQ(recording->identities[i], outcome.identities[i]) << "argument " << i + 1;
    }
  }
  for (const auto& line : trace.Lines()) ADD_FAILURE() << line.text;
}

TEST(Km3Proxy, WithoutAnInterfaceEveryRowAnswersAtOnceAndLogsNothing) {
  Km3IfProxy proxy(nullptr, true);
  usblink_test::TraceCapture trace;
  trace.Clear();
  for (const auto& row : ExportedRows()) {
    SCOPED_TRACE(std::to_string(row.slot) + " " + row.name);
    const Outcome outcome = row.call(proxy);
    EXPECT_EQ(outcome.result, NoInterfaceResult(row.slot));
    EXPECT_TRUE(outcome.untouched);
  }
  EXPECT_FALSE(proxy.Shell(0, "%s", "ls"));
  EXPECT_FALSE(proxy.IsOpen());
  EXPECT_FALSE(proxy.Close());
  EXPECT_EQ(proxy.GetLastError(), 0);
  EXPECT_EQ(proxy.BulkCrcCheck(0), -1);
  bool called = false;
  EXPECT_EQ(proxy.TestFilePull(FileTypeR{}, "a", "b", [&](float) { return called = true; }), 10086);
  EXPECT_FALSE(called);
  for (const auto& line : trace.Lines()) ADD_FAILURE() << line.text;
}

TEST(Km3Proxy, ShellFormatsItsTextAndHandsItOnWhole) {
  Km3IfProxy proxy(nullptr, true);
  auto recording = HoldRecording(proxy);
  EXPECT_TRUE(proxy.Shell(700, "ls %s -n %d", "/tmp/a b", -3));
  EXPECT_EQ(recording->last, 24);
  EXPECT_EQ(recording->shellText, "ls /tmp/a b -n -3");
  // A text of 1023 characters at most, and a '%' in it is not formatted again.
  const std::string longText(2000, 'x');
  EXPECT_TRUE(proxy.Shell(0, "echo %%d %s", longText.c_str()));
  EXPECT_EQ(recording->shellText, "echo %d " + longText.substr(0, 1023 - 8));
}

// Replaces two of the virtual operations, as a derived class of the
// library's users may.
class Overriding : public Km3IfProxy {
 public:
  Overriding() : Km3IfProxy(nullptr, true) {}
  int BulkWrite(const void*, unsigned long length) override { return static_cast<int>(length) + 1; }
  bool GetTlsCsr(ConfigTlsData&, int) override {
    ++tlsCalls;
    return true;
  }
  int tlsCalls = 0;
};

TEST(Km3Proxy, VirtualOperationsRunInTheirContractOrderAndMayBeReplaced) {
  using usblink_test::VtableIndex;
  // Itanium ABI: the virtual destructor takes the first two entries.
  const long order[] = {
      VtableIndex(&Km3IfProxy::BulkWrite),           VtableIndex(&Km3IfProxy::BulkRead),
      VtableIndex(&Km3IfProxy::BulkCrcCheck),        VtableIndex(&Km3IfProxy::BulkRecvUpdateEvent),
      VtableIndex(&Km3IfProxy::GetTlsCsr),           VtableIndex(&Km3IfProxy::SendTlsCsr),
      VtableIndex(&Km3IfProxy::GetTlsCertificate),   VtableIndex(&Km3IfProxy::SendTlsCertificate),
      VtableIndex(&Km3IfProxy::VerifyTlsInfoData),   VtableIndex(&Km3IfProxy::SetPassthroughControl),
      VtableIndex(&Km3IfProxy::GetPassthroughControl), VtableIndex(&Km3IfProxy::SetDisplayBurnInTest),
      VtableIndex(&Km3IfProxy::GetBtStatus),         VtableIndex(&Km3IfProxy::IsSupportAEC),
      VtableIndex(&Km3IfProxy::SetupTestProcess)};
  for (size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(order[i], static_cast<long>(i) + 2) << i;
  EXPECT_EQ(sizeof(Km3IfProxy), 2 * sizeof(void*));

  Overriding derived;
  auto recording = HoldRecording(derived);
  Km3IfProxy& base = derived;
  EXPECT_EQ(base.BulkWrite(nullptr, 41), 42);
  ConfigTlsData tls{};
  EXPECT_TRUE(base.GetTlsCsr(tls, 0));
  EXPECT_EQ(derived.tlsCalls, 1);
  EXPECT_EQ(recording->last, 0);
  DevGenericValue value{};
  EXPECT_TRUE(base.GetDevGenericValue(DevValueType{}, value));
  EXPECT_EQ(recording->last, 407);
}

// The pod's KM3 Linux device behind the simulator's HID interface, and a
// bulk pod of the same protocol.
class Km3ProxyOpen : public usblink_test::SimTest {
 protected:
  Km3ProxyOpen() {
    sim.Plug(usblink_test::Pod());
    sim.SetHandler("sim:pod0/km3", device.Handler());
    std::vector<uint8_t> version(64, 0);
    std::memcpy(version.data(), "4.1.0", 5);
    device.SetVersion(version);
  }
  beamora::testing::devsim::Km3LinuxDevice device{1024};
  usblink_test::EventSink sink;
};

enum class How { kPath, kIds, kHid2, kHid3, kHid7, kBulkIds };

bool OpenBy(Km3IfProxy& proxy, How how, const char* serial) {
  switch (how) {
    case How::kPath:
      return proxy.Open(serial[0] == 'S' ? "sim:pod0/km3" : "sim:nobody/km3", false);
    case How::kIds:
      return proxy.Open(0x6993, 0xB022, serial, 0xFF02, 0, false);
    case How::kHid2:
      return proxy.OpenHID(static_cast<Km3ChannelType>(2), 0x6993, 0xB022, serial, 0xFF02, 0, false);
    case How::kHid3:
      return proxy.OpenHID(kKm3ChannelLinux, 0x6993, 0xB022, serial, 0xFF02, 0, false);
    case How::kHid7:
      return proxy.OpenHID(static_cast<Km3ChannelType>(7), 0x6993, 0xB022, serial, 0xFF02, 0, false);
    case How::kBulkIds:
      return proxy.OpenBulk(0x6993, 0xB022, serial, 0xFF02, 0, false);
  }
  return false;
}

TEST_F(Km3ProxyOpen, OpenRulesByHowAndWhatAnswers) {
  const struct {
    How how;
    const char* serial;  // "NOBODY": no device answers
    bool opens;
    bool holds;  // an interface is held afterwards
    std::vector<const char*> lines;
  } cases[] = {
      {How::kPath, "SIM0001", true, true, {"[Open()]:try to open linux proto interface!", "[Open()]:open linux proto interface success by path"}},
      {How::kIds, "SIM0001", true, true, {"[Open()]:try to open linux proto interface!", "[Open()]:open linux proto interface success by info"}},
      {How::kHid3, "SIM0001", true, true, {"[OpenHID()]:try to open linux proto interface!", "[OpenHID()]:open linux proto interface success by info"}},
      {How::kHid7, "SIM0001", false, false, {"[OpenHID()]:interface open failed,not found suit channel type here"}},
      {How::kHid2, "SIM0001", false, false, {"[OpenHID()]:interface open failed,not found suit channel type here"}},
      {How::kPath, "NOBODY", false, true, {"[Open()]:try to open linux proto interface!", "[Open()]:interface open failed"}},
      {How::kIds, "NOBODY", false, true, {"[Open()]:try to open linux proto interface!", "[Open()]:interface open failed"}},
      {How::kHid3, "NOBODY", false, true, {"[OpenHID()]:try to open linux proto interface!", "[OpenHID()]:linux interface open failed"}},
      {How::kBulkIds, "NOBODY", false, true, {"[OpenBulk()]:try to open linux bulk proto interface!", "[OpenBulk()]:bulk interface open failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.how)) + " " + c.serial);
    usblink_test::TraceCapture trace(LOG_INFO);
    Km3IfProxy proxy(&sink, true);
    EXPECT_EQ(OpenBy(proxy, c.how, c.serial), c.opens);
    EXPECT_EQ(Km3IfProxyAccess::Of(proxy).Held() != nullptr, c.holds);
    for (const char* line : c.lines) EXPECT_EQ(trace.Count(line), 1) << line;
    EXPECT_EQ(proxy.IsOpen(), c.opens);
    Version version{};
    EXPECT_EQ(proxy.GetVersion(version), c.opens);
    const bool closed = proxy.Close();
    if (c.opens) EXPECT_TRUE(closed);
    EXPECT_FALSE(proxy.IsOpen());
    EXPECT_FALSE(proxy.GetVersion(version));
  }
}

TEST_F(Km3ProxyOpen, AnOpenReplacesTheInterfaceAndTheOldOneGoes) {
  Km3IfProxy proxy(&sink, true);
  ASSERT_TRUE(proxy.OpenHID(kKm3ChannelLinux, 0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));
  std::weak_ptr<Km3If> first = Km3IfProxyAccess::Of(proxy).Held();
  // A rejected type leaves the open interface usable.
  EXPECT_FALSE(proxy.OpenHID(static_cast<Km3ChannelType>(4), 0, 0, nullptr, 0, 0, false));
  EXPECT_TRUE(proxy.IsOpen());
  Version version{};
  EXPECT_TRUE(proxy.GetVersion(version));
  // A reference held elsewhere keeps the first one alive (and open) past the replacement.
  auto shared = first.lock();
  ASSERT_TRUE(proxy.Open(0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));
  EXPECT_NE(Km3IfProxyAccess::Of(proxy).Held(), shared);
  EXPECT_TRUE(shared->IsOpen());
  shared->Close();
  shared.reset();
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(proxy.GetVersion(version));
  // Closed, then opened again on the same proxy.
  EXPECT_TRUE(proxy.Close());
  EXPECT_FALSE(proxy.GetVersion(version));
  EXPECT_TRUE(proxy.Open("sim:pod0/km3", false));
  EXPECT_TRUE(proxy.GetVersion(version));
  EXPECT_EQ(proxy.GetLastError(), 0);
}

TEST_F(Km3ProxyOpen, DeviceEventsReachTheSinkOnlyWithQueues) {
  device.SetCollectable("log.tar", {1, 2, 3});
  for (const bool queue : {true, false}) {
    SCOPED_TRACE(queue);
    usblink_test::EventSink events;
    Km3IfProxy proxy(&events, queue);
    ASSERT_TRUE(proxy.OpenHID(kKm3ChannelLinux, 0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));
    const bool collected = proxy.CollectDevFile(FileTypeR{}, 7);
    if (queue) {
      EXPECT_TRUE(collected);
      EXPECT_TRUE(beamora::testing::WaitUntil([&] { return events.Count() == 1; }));
      std::lock_guard<std::mutex> lock(events.mutex);
      EXPECT_EQ(events.events[0].id, 95);
    } else {
      EXPECT_TRUE(beamora::testing::StaysFalse([&] { return events.Count() != 0; }, std::chrono::milliseconds(200)));
    }
    proxy.Close();
  }
}

}  // namespace
