// The KM3 operations of km3_ops.def: their order against data/km3_slots.txt, the
// vtable they make, and the base defaults of every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <tuple>
#include <type_traits>

#include "km3/km3_if.h"
#include "km3_recording.h"
#include "trace_capture.h"

namespace {

using namespace usblink;

TEST(Km3Table, SlotsMatchTheCheckedInList) {
  std::ifstream in(BEAMORA_KM3_SLOTS);
  ASSERT_TRUE(in) << BEAMORA_KM3_SLOTS;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), static_cast<size_t>(kKm3SlotCount));
  const std::regex names(" a[0-9]+");
  for (size_t i = 0; i < lines.size(); ++i) {
    const Km3Slot& row = kKm3Slots[i];
    std::string declared = std::regex_replace(row.declared, names, "");
    std::ostringstream ours;
    ours << row.slot << ' ' << row.name << declared;
    EXPECT_EQ(ours.str(), lines[i]);
  }
  int pure = 0;
  for (const auto& row : kKm3Slots) pure += row.pure;
  EXPECT_EQ(pure, 7);
}

const char* ProxyKindName(Km3ProxyKind kind) {
  switch (kind) {
    case Km3ProxyKind::kNotExported:
      return "NotExported";
    case Km3ProxyKind::kExported:
      return "Exported";
    case Km3ProxyKind::kVirtual:
      return "Virtual";
    case Km3ProxyKind::kVirtualPrivate:
      return "VirtualPrivate";
    case Km3ProxyKind::kSpecial:
      return "Special";
  }
  return "?";
}

// The proxy column against data/km3_proxy.txt, whose lines read
// "Name(parameter types) kind no-interface-result" in any order:
// every exported row once, every other row not exported.
TEST(Km3Table, ProxyColumnMatchesTheCheckedInList) {
  std::ifstream in(BEAMORA_KM3_PROXY);
  ASSERT_TRUE(in) << BEAMORA_KM3_PROXY;
  std::vector<std::string> golden;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) golden.push_back(line);
  }
  const std::regex names(" a[0-9]+");
  std::vector<std::string> ours;
  for (const auto& row : kKm3Slots) {
    if (row.proxy == Km3ProxyKind::kNotExported) {
      EXPECT_EQ(row.noInterfaceResult, 0) << row.name;
      continue;
    }
    std::ostringstream line;
    line << row.name << std::regex_replace(row.declared, names, "") << ' ' << ProxyKindName(row.proxy) << ' '
         << row.noInterfaceResult;
    ours.push_back(line.str());
  }
  std::sort(golden.begin(), golden.end());
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, golden);
  EXPECT_EQ(kKm3SlotCount - static_cast<int>(ours.size()), 54);
}

// The proxy's virtual operations follow its destructor in this order, so
// the rows that make them must run in the same order.
TEST(Km3Table, ProxyVirtualRowsRunInTheProxyOrder) {
  std::vector<std::string> virtuals;
  for (const auto& row : kKm3Slots) {
    if (row.proxy == Km3ProxyKind::kVirtual || row.proxy == Km3ProxyKind::kVirtualPrivate) {
      virtuals.push_back(row.name);
    }
  }
  const std::vector<std::string> expected = {"BulkWrite",
                                             "BulkRead",
                                             "BulkCrcCheck",
                                             "BulkRecvUpdateEvent",
                                             "GetTlsCsr",
                                             "SendTlsCsr",
                                             "GetTlsCertificate",
                                             "SendTlsCertificate",
                                             "VerifyTlsInfoData",
                                             "SetPassthroughControl",
                                             "GetPassthroughControl",
                                             "SetDisplayBurnInTest",
                                             "GetBtStatus",
                                             "IsSupportAEC",
                                             "SetupTestProcess"};
  EXPECT_EQ(virtuals, expected);
}

TEST(Km3Table, EveryRowSitsAtItsSlotInTheVtable) {
  struct Place {
    int slot;
    const char* name;
    long index;
  } places[] = {
#define KM3_OP(slot, result, Name, decl, call, dflt, proxy) \
  {slot, #Name, usblink_test::VtableIndex(static_cast<result(Km3If::*) decl>(&Km3If::Name))},
#define KM3_PURE(slot, result, Name, decl, call, proxy) KM3_OP(slot, result, Name, decl, call, 0, proxy)
#define KM3_VARIADIC KM3_OP
#include "usblink/km3/km3_ops.def"
#undef KM3_VARIADIC
#undef KM3_PURE
#undef KM3_OP
  };
  for (const auto& p : places) EXPECT_EQ(p.index, p.slot - 1) << p.name;
}

TEST(Km3Table, CallsThroughTheInterfaceReachTheirRows) {
  usblink_test::RecordingKm3If recording;
  Km3If& k3 = recording;
  int value = 0;
  Version version{};
  std::string text;
  ConfigTlsData tls{};
  const struct {
    int slot;
    std::function<void()> call;
  } cases[] = {
      {1, [&] { k3.Open(std::shared_ptr<Km3If>()); }},
      {2, [&] { k3.Open("p", false); }},
      {3, [&] { k3.Open(1, 2, "s", 3, 4, false); }},
      {6, [&] { k3.GetVersion(version); }},
      {24, [&] { k3.Shell(0, "%s", "x"); }},
      {41, [&] { k3.FilePull(FileTypeR{}, "a", "b", nullptr); }},
      {43, [&] { k3.FilePull(FileTypeR{}, std::string("a"), text, nullptr); }},
      {230, [&] { k3.BulkWrite(nullptr, 0); }},
      {232, [&] { k3.BulkCrcCheck(0); }},
      {402, [&] { k3.Capacity(); }},
      {9, [&] { k3.Capacity(0); }},
      {411, [&] { k3.GetTlsCsr(tls, 0); }},
      {426, [&] { k3.TestFilePull(FileTypeR{}, "a", "b", nullptr); }},
      {8, [&] { k3.ResetEx(BootMode{}, value, 0); }},
  };
  for (const auto& c : cases) {
    recording.last = 0;
    c.call();
    EXPECT_EQ(recording.last, c.slot);
  }
}

// Offers only the seven operations every implementation must have.
class BareKm3If final : public Km3If {
 public:
  bool IsOpen() override { return false; }
  bool Close() override { return false; }
  bool GetVersion(Version&) override { return false; }
  bool Reset(BootMode) override { return false; }
  bool GetFeatures(DeviceFeatures&) override { return false; }
  bool GetSettings(DeviceSettings&, DeviceSettingVersion&) override { return false; }
  bool GetIdleStatus(int, DeviceStatus&) override { return false; }
};

TEST(Km3Defaults, EveryRowANoticeItsDefaultAndNoWrites) {
  BareKm3If bare;
  struct Row {
    int slot;
    const char* name;
    long expected;
    std::function<usblink_test::Outcome()> call;
  };
  const std::vector<Row> rows = {
#define KM3_OP(slot, result, Name, decl, call, dflt, proxy) \
  {slot, #Name, static_cast<long>(dflt), [&] { return usblink_test::CallWithCanaries(bare, static_cast<result(Km3If::*) decl>(&Km3If::Name)); }},
#define KM3_PURE(slot, result, Name, decl, call, proxy)
#define KM3_VARIADIC KM3_OP
#include "usblink/km3/km3_ops.def"
#undef KM3_VARIADIC
#undef KM3_PURE
#undef KM3_OP
  };
  EXPECT_EQ(rows.size(), 419u);
  usblink_test::TraceCapture trace;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.slot) + " " + row.name);
    trace.Clear();
    const usblink_test::Outcome outcome = row.call();
    EXPECT_EQ(outcome.result, row.expected);
    EXPECT_TRUE(outcome.untouched);
    const auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LOG_WARNING);
    EXPECT_EQ(lines[0].text, std::string("[") + row.name + "()]:notice, default impl interface");
  }
}

}  // namespace
