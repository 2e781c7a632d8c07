// The exported device proxy: every exported row forwarded to the held
// interface (or answered without one), its virtual order, and the open
// rules against the simulator's devices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "beamora/testing/devsim/km3_linux_device.h"
#include "beamora/testing/devsim/km3_mcu_device.h"
#include "event_sink.h"
#include "hid_descriptors.h"
#include "km3/km3_if_linux.h"
#include "km3/km3_if_mcu.h"
#include "km3/km3_if_proxy_private.h"
#include "km3_recording.h"
#include "sim_fixture.h"
#include "trace_capture.h"
#include "usblink/km3_if_proxy.h"

extern "C" usblink::Km3IfProxy* km3_proxy_derived_new();
extern "C" void km3_proxy_derived_delete(usblink::Km3IfProxy* proxy);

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
      if (outcome.identities[i]) {
        EXPECT_EQ(recording->identities[i], outcome.identities[i]) << "argument " << i + 1;
      }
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

// The derived class of another shared library meets this one's table: its
// override answers, the other virtuals run here.
TEST(Km3Proxy, AClassDerivedInAnotherLibraryKeepsTheVirtualOrder) {
  Km3IfProxy* derived = km3_proxy_derived_new();
  EXPECT_EQ(derived->BulkWrite(nullptr, 21), 42);
  EXPECT_EQ(derived->BulkCrcCheck(0), -1);
  ConfigTlsData tls{};
  EXPECT_FALSE(derived->GetTlsCsr(tls, 0));
  auto recording = HoldRecording(*derived);
  EXPECT_TRUE(derived->SetupTestProcess());
  EXPECT_EQ(recording->last, 423);
  EXPECT_EQ(derived->BulkRead(nullptr, 0), true);
  EXPECT_EQ(recording->last, 231);
  km3_proxy_derived_delete(derived);
}

// The pod's KM3 Linux device, a microcontroller headset base, a base that
// answers the hello with other bytes, and a bulk pod of the Linux protocol.
class Km3ProxyOpen : public usblink_test::SimTest {
 protected:
  Km3ProxyOpen() {
    sim.Plug(usblink_test::Pod());
    sim.SetHandler("sim:pod0/km3", device.Handler());
    std::vector<uint8_t> version(64, 0);
    std::memcpy(version.data(), "4.1.0", 5);
    device.SetVersion(version);
    sim.Plug(Base("base0", "MCU0001"));
    sim.SetHandler("sim:base0/km3", mcu.Handler());
    sim.Plug(Base("odd0", "ODD0001"));
    sim.SetHandler("sim:odd0/km3", odd.Handler());
    odd.SetHelloAnswer(std::vector<uint8_t>(32, 'x'));
    sim.Plug(BulkPod());
    sim.SetHandler("sim:bulk0/usb", bulk.Handler());
  }
  static beamora::testing::devsim::DeviceModel Base(const std::string& name, const std::string& serial) {
    auto model = usblink_test::Pod({{"km3", 0xFF02, 0, 1, usblink_test::Km3Descriptor(63), {}}});
    model.name = name;
    model.pid = 0xA001;
    model.serial = serial;
    return model;
  }
  static beamora::testing::devsim::DeviceModel BulkPod() {
    beamora::testing::devsim::DeviceModel pod;
    pod.name = "bulk0";
    pod.vid = 0x6993;
    pod.pid = 0xB023;
    pod.serial = "BULK0001";
    beamora::testing::devsim::UsbModel usb;
    usb.configs = nlohmann::json::parse(R"([{"value":1,"interfaces":[[{"number":0,"alt":0,"class":255,"subclass":66,
      "endpoints":[{"address":1,"attributes":2},{"address":129,"attributes":2}]}]]}])");
    pod.usb = usb;
    return pod;
  }
  ~Km3ProxyOpen() override { sim.Stop(); }
  beamora::testing::devsim::Km3LinuxDevice device{1024};
  beamora::testing::devsim::Km3McuDevice mcu{64};
  beamora::testing::devsim::Km3McuDevice odd{64};
  beamora::testing::devsim::Km3LinuxDevice bulk{1024};
  usblink_test::EventSink sink;
};

struct Target {
  const char* path;
  unsigned short pid;
  const char* serial;
};
const Target kPod{"sim:pod0/km3", 0xB022, "SIM0001"};
const Target kBase{"sim:base0/km3", 0xA001, "MCU0001"};
const Target kOdd{"sim:odd0/km3", 0xA001, "ODD0001"};
const Target kBulk{"sim:bulk0/usb", 0xB023, "BULK0001"};
const Target kNothing{"sim:nobody/km3", 0xB022, "NOBODY"};

enum class How { kPath, kIds, kHid2, kHid3, kHid7, kBulkIds };

bool OpenBy(Km3IfProxy& proxy, How how, const Target& t) {
  switch (how) {
    case How::kPath:
      return proxy.Open(t.path, false);
    case How::kIds:
      return proxy.Open(0x6993, t.pid, t.serial, 0xFF02, 0, false);
    case How::kHid2:
      return proxy.OpenHID(kKm3ChannelMcu, 0x6993, t.pid, t.serial, 0xFF02, 0, false);
    case How::kHid3:
      return proxy.OpenHID(kKm3ChannelLinux, 0x6993, t.pid, t.serial, 0xFF02, 0, false);
    case How::kHid7:
      return proxy.OpenHID(static_cast<Km3ChannelType>(7), 0x6993, t.pid, t.serial, 0xFF02, 0, false);
    case How::kBulkIds:
      return proxy.OpenBulk(0x6993, t.pid, t.serial, 0, 0, false);
  }
  return false;
}

enum class Held { kNone, kMcu, kLinux };

Held KindHeld(Km3IfProxy& proxy) {
  auto held = Km3IfProxyAccess::Of(proxy).Held();
  if (!held) return Held::kNone;
  return dynamic_cast<Km3IfMcu*>(held.get()) ? Held::kMcu : Held::kLinux;
}

TEST_F(Km3ProxyOpen, OpenRulesByDeviceAndHow) {
  constexpr const char* kTryMcu = "[Open()]:try to open mcu proto interface!";
  constexpr const char* kTryLinux = "[Open()]:try to open linux proto interface!";
  constexpr const char* kNoType = "[OpenHID()]:interface open failed,not found suit channel type here";
  const struct {
    const char* what;
    Target target;
    How how;
    bool opens;
    Held held;
    std::vector<const char*> lines;
  } cases[] = {
      {"pod by path", kPod, How::kPath, true, Held::kLinux, {kTryMcu, kTryLinux, "[Open()]:open linux proto interface success by path"}},
      {"pod by ids", kPod, How::kIds, true, Held::kLinux, {kTryMcu, kTryLinux, "[Open()]:open linux proto interface success by info"}},
      {"pod as 3", kPod, How::kHid3, true, Held::kLinux, {"[OpenHID()]:open linux proto interface success by info"}},
      {"pod as 2", kPod, How::kHid2, false, Held::kMcu, {"[OpenHID()]:try to open mcu proto interface!", "[OpenHID()]:mcu interface open failed"}},
      {"pod as 7", kPod, How::kHid7, false, Held::kNone, {kNoType}},
      {"base by path", kBase, How::kPath, true, Held::kMcu, {kTryMcu, "[Open()]:open mcu proto interface success by path"}},
      {"base by ids", kBase, How::kIds, true, Held::kMcu, {kTryMcu, "[Open()]:open mcu proto interface success by info"}},
      {"base as 2", kBase, How::kHid2, true, Held::kMcu, {"[OpenHID()]:open mcu proto interface success by info"}},
      {"base as 7", kBase, How::kHid7, false, Held::kNone, {kNoType}},
      {"other hello by path", kOdd, How::kPath, true, Held::kLinux, {kTryMcu, "[Hello()]:mcu drop recv Hello compare fail", kTryLinux}},
      {"other hello by ids", kOdd, How::kIds, true, Held::kLinux, {kTryMcu, kTryLinux, "[Open()]:open linux proto interface success by info"}},
      {"nothing by path", kNothing, How::kPath, false, Held::kLinux, {kTryMcu, kTryLinux, "[Open()]:interface open failed"}},
      {"nothing by ids", kNothing, How::kIds, false, Held::kLinux, {kTryMcu, kTryLinux, "[Open()]:interface open failed"}},
      {"nothing as 3", kNothing, How::kHid3, false, Held::kLinux, {"[OpenHID()]:linux interface open failed"}},
      {"nothing as 2", kNothing, How::kHid2, false, Held::kMcu, {"[OpenHID()]:mcu interface open failed"}},
      {"bulk pod", kBulk, How::kBulkIds, true, Held::kLinux, {"[OpenBulk()]:try to open linux bulk proto interface!", "[OpenBulk()]:open linux proto bulk interface success by info"}},
      {"bulk nothing", kNothing, How::kBulkIds, false, Held::kLinux, {"[OpenBulk()]:bulk interface open failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    usblink_test::TraceCapture trace(LOG_INFO);
    Km3IfProxy proxy(&sink, true);
    EXPECT_EQ(OpenBy(proxy, c.how, c.target), c.opens);
    EXPECT_EQ(KindHeld(proxy), c.held);
    for (const char* line : c.lines) EXPECT_EQ(trace.Count(line), 1) << line;
    EXPECT_EQ(proxy.IsOpen(), c.opens);
    const bool closed = proxy.Close();
    if (c.opens) {
      EXPECT_TRUE(closed);
    }
    EXPECT_FALSE(proxy.IsOpen());
    Version version{};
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
