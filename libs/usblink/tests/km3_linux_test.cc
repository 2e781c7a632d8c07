// Km3IfLinux against the simulator's KM3 Linux device: the head on the
// wire, the exchange engine's matching and time-outs, the lock and status,
// and the commands of the link.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>

#include <zlib.h>

#include "beamora/os/device_backend.h"
#include "beamora/testing/devsim/km3_linux_device.h"
#include "hid_descriptors.h"
#include "step_clock.h"
#include "km3/km3_if_linux.h"
#include "km3_linux_fixture.h"
#include "sim_fixture.h"
#include "trace_capture.h"
#include "event_sink.h"
#include "beamora/testing/temp_dir.h"

namespace {

using beamora::testing::devsim::DeviceModel;
using beamora::testing::devsim::Km3LinuxDevice;
using beamora::testing::devsim::Km3LinuxFault;
using beamora::testing::devsim::Km3Reply;
using beamora::testing::devsim::Km3Request;
using namespace usblink;

using usblink_test::Km3Linux;

TEST_F(Km3Linux, GetVersionOnTheWireAndBothReplyForms) {
  std::vector<uint8_t> two(64, 0);
  std::memcpy(two.data(), "1.2.3", 5);
  std::memcpy(two.data() + 32, "pod-b022", 8);
  device.SetVersion(two);
  Version version;
  std::memset(&version, 0x77, sizeof(version));
  ASSERT_TRUE(k3->GetVersion(version));
  EXPECT_EQ(k3->GetLastError(), 0);
  EXPECT_STREQ(version.text0, "1.2.3");
  EXPECT_STREQ(version.text1, "pod-b022");
  const auto* bytes = reinterpret_cast<const uint8_t*>(&version);
  EXPECT_TRUE(std::all_of(bytes + 128, bytes + sizeof(version), [](uint8_t b) { return b == 0; }));

  const auto raw = device.RawMessages();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].first, 1) << "class 1";
  const std::vector<uint8_t>& head = raw[0].second;
  ASSERT_EQ(head.size(), 16u);
  EXPECT_EQ(head[0], 0x00);
  EXPECT_EQ(head[1], 0x01);
  EXPECT_EQ(std::vector<uint8_t>(head.begin() + 4, head.end()), std::vector<uint8_t>(12, 0));

  std::vector<uint8_t> whole(700);
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<uint8_t>(i + 1);
  device.SetVersion(whole);
  ASSERT_TRUE(k3->GetVersion(version));
  EXPECT_EQ(std::memcmp(&version, whole.data(), whole.size()), 0);
  EXPECT_TRUE(std::all_of(bytes + whole.size(), bytes + sizeof(version), [](uint8_t b) { return b == 0; }));

  device.SetVersion({});
  EXPECT_FALSE(k3->GetVersion(version)) << "an empty reply";
  EXPECT_EQ(k3->GetLastError(), 2);
}

TEST_F(Km3Linux, PayloadLimitSessionsAndStrayFrames) {
  device.On(0x0290, [](const Km3Request& r) { return Km3Reply{0, static_cast<int32_t>(r.payload.size()), 0, {}}; });
  std::vector<uint8_t> payload(kKm3MaxPayload + 1, 0x42);
  EXPECT_EQ(k3->MsgSend(2, 0x0290, 0, 0, 0, payload.data(), kKm3MaxPayload + 1, nullptr), -1);
  EXPECT_TRUE(device.RawMessages().empty()) << "nothing written";
  uint32_t session = 0;
  ASSERT_EQ(k3->MsgSend(2, 0x0290, 0, 0, 0, payload.data(), kKm3MaxPayload, &session), kKm3MaxPayload);
  int cls = 2, id = 0x0290;
  uint32_t p2 = 0;
  ASSERT_EQ(k3->MsgRecv(&cls, &id, nullptr, &p2, nullptr, nullptr, 0, 3000, &session), 0);
  EXPECT_EQ(p2, static_cast<uint32_t>(kKm3MaxPayload)) << "the device got the whole payload";

  usblink_test::TraceCapture trace;
  struct Case {
    Km3LinuxFault fault;
    bool checkSession;
    int result;
    const char* line;
  } cases[] = {
      {Km3LinuxFault::kWrongSession, true, -1, "drop incorrect msg:"},
      {Km3LinuxFault::kWrongSession, false, 0, nullptr},
      {Km3LinuxFault::kWrongIdFirst, true, 0, "retry, recv timeoutMs:"},
  };
  for (const auto& c : cases) {
    trace.Clear();
    device.ScriptFault(0x0290, c.fault);
    ASSERT_EQ(k3->MsgSend(2, 0x0290, 0, 0, 0, nullptr, 0, &session), 0);
    EXPECT_EQ(k3->MsgRecv(&cls, &id, nullptr, nullptr, nullptr, nullptr, 0, 300, c.checkSession ? &session : nullptr),
              c.result);
    if (c.line) {
      EXPECT_GE(trace.Count(c.line, LOG_WARNING), 1) << c.line;
    }
  }
}

TEST_F(Km3Linux, ALateReplyNeverAnswersTheNextCommand) {
  std::vector<uint8_t> a(258, 0xAA), b(258, 0xBB);
  device.SetGenericValue(32, a);
  device.SetGenericValue(64, b);
  device.ScriptFault(0x02BB, Km3LinuxFault::kDelay, 1300);
  DevGenericValue value{};
  EXPECT_FALSE(k3->GetDevGenericValue(static_cast<DevValueType>(32), value)) << "the reply came after 1000 ms";
  EXPECT_EQ(k3->GetLastError(), 2);
  ASSERT_TRUE(k3->GetDevGenericValue(static_cast<DevValueType>(64), value));
  EXPECT_EQ(std::vector<uint8_t>(value.raw, value.raw + 258), b);
}

TEST_F(Km3Linux, GenericValuesAndTheirRequests) {
  DevGenericValue value;
  std::memset(value.raw, 0x3C, sizeof(value.raw));
  ASSERT_TRUE(k3->SetDevGenericValue(static_cast<DevValueType>(34), value));
  EXPECT_EQ(device.GenericValue(34), std::vector<uint8_t>(258, 0x3C));
  DevGenericValue back{};
  ASSERT_TRUE(k3->GetDevGenericValueExt(static_cast<DevValueType>(34), 2, back));
  EXPECT_EQ(std::memcmp(&back, &value, sizeof(value)), 0);
  const auto requests = device.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].id, 0x02BD);
  EXPECT_EQ(requests[0].p2, 34u);
  EXPECT_EQ(requests[0].p3, 0xFFFFFFFFu) << "p3 = -1";
  EXPECT_EQ(requests[0].payload.size(), 258u);
  EXPECT_EQ(requests[1].id, 0x02BB);
  EXPECT_EQ(requests[1].p3, 2u);
  EXPECT_TRUE(requests[1].payload.empty());

  DevGenericValue untouched;
  std::memset(untouched.raw, 0x11, sizeof(untouched.raw));
  EXPECT_FALSE(k3->GetDevGenericValue(static_cast<DevValueType>(99), untouched)) << "unknown kind: p2 -1";
  EXPECT_EQ(k3->GetLastError(), 2);
  EXPECT_EQ(untouched.raw[0], 0x11);
}

TEST_F(Km3Linux, BitmapsOfFeaturesAndSettings) {
  std::vector<uint8_t> bitmap(64, 0);
  bitmap[0] = 0x01;
  bitmap[63] = 0x80;
  device.SetFeatureBitmap(bitmap);
  DeviceFeatures features{};
  ASSERT_TRUE(k3->GetFeatures(features));
  ASSERT_EQ(features.count, 2u);
  EXPECT_EQ(features.features[0], 0);
  EXPECT_EQ(features.features[1], 511);
  device.SetFeatureBitmap({});
  ASSERT_TRUE(k3->GetFeatures(features)) << "an empty reply with p2 0";
  EXPECT_EQ(features.count, 0u);

  HostFeatures host{};
  host.count = 2;
  host.features[0] = 3;
  host.features[1] = 9;
  ASSERT_TRUE(k3->SetFeatures(host));
  std::vector<uint8_t> expected(64, 0);
  expected[0] = 0x08;
  expected[1] = 0x02;
  EXPECT_EQ(device.HostFeatureBitmap(), expected);

  std::vector<uint8_t> settingsBitmap(32, 0);
  settingsBitmap[1] = 0x05;
  device.SetSettingsBitmap(settingsBitmap, 7);
  DeviceSettings settings{};
  DeviceSettingVersion version{};
  ASSERT_TRUE(k3->GetSettings(settings, version));
  EXPECT_EQ(static_cast<int>(version), 7);
  ASSERT_EQ(settings.count, 2u);
  EXPECT_EQ(settings.settings[0], 8);
  EXPECT_EQ(settings.settings[1], 10);
  device.SetSettingsBitmap(std::vector<uint8_t>(31, 0xFF), 9);
  EXPECT_FALSE(k3->GetSettings(settings, version)) << "31 bytes";
  EXPECT_EQ(settings.count, 2u) << "unchanged";
  EXPECT_EQ(static_cast<int>(version), 9) << "reply p3 is taken before the size is judged";

  DeviceStatus status{};
  ASSERT_TRUE(k3->GetIdleStatus(21, status));
  EXPECT_EQ(static_cast<int>(status), 42);
}

TEST_F(Km3Linux, ResetsHostTypeAndTestSenders) {
  EXPECT_TRUE(k3->Reset(static_cast<BootMode>(kBootModeFactoryReset)));
  int value = -5;
  ASSERT_TRUE(k3->ResetEx(static_cast<BootMode>(1), value, 1000));
  EXPECT_EQ(value, 101);
  device.ScriptFault(0x02CB, Km3LinuxFault::kFailStatus);
  value = -5;
  EXPECT_FALSE(k3->ResetEx(static_cast<BootMode>(1), value, 1000));
  EXPECT_EQ(value, -5) << "unchanged";
  EXPECT_EQ(k3->GetLastError(), 2);
  char text[] = "linux-host";
  EXPECT_TRUE(k3->SetHostType(static_cast<HostType>(4), text));
  char empty[] = "";
  EXPECT_FALSE(k3->SendUserData(empty, 2));
  EXPECT_FALSE(k3->SendCountData(10001, 2));
  EXPECT_TRUE(k3->SendCountData(3, 2));

  // Nothing answers the last sends: wait until the device has read them.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return device.Requests().size() >= 6; }));
  const auto requests = device.Requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].id, 0x020B);
  EXPECT_EQ(requests[0].p2, 3u);
  EXPECT_EQ(requests[3].id, 0x010C);
  EXPECT_EQ(requests[3].cls, 1);
  ASSERT_EQ(requests[3].payload.size(), 52u);
  EXPECT_STREQ(reinterpret_cast<const char*>(requests[3].payload.data()), "linux-host");
  EXPECT_EQ(requests[4].payload.size(), 0u) << "the empty text: a bare head";
  EXPECT_EQ(requests[5].payload, std::vector<uint8_t>(3, 0x65));
}

TEST_F(Km3Linux, AnotherProcessHoldingTheDeviceMakesCommandsBusy) {
  auto elsewhere = beamora::os::NewSimDeviceBackend([this] { return sim.Connect(); });
  auto held = elsewhere->Hid().TryLockDevice("sim:pod0/km3");
  ASSERT_TRUE(held);
  usblink_test::StepClock clock;
  usblink::SetClockForTesting(&clock);
  Version version{};
  EXPECT_FALSE(k3->GetVersion(version));
  EXPECT_EQ(k3->GetLastError(), 1) << "busy, not failed";
  EXPECT_TRUE(device.Requests().empty()) << "nothing sent";
  usblink::SetClockForTesting(nullptr);
  held.reset();
  device.SetVersion(std::vector<uint8_t>(64, 0x31));
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return k3->GetVersion(version); }));
  EXPECT_EQ(k3->GetLastError(), 0);
}

}  // namespace

namespace {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u + seed) >> 13);
  return bytes;
}

class Km3Files : public Km3Linux {
 protected:
  std::string HostPath(const char* name) { return (dir.path / name).string(); }
  beamora::testing::TempDir dir{"km3files"};
  // The finish requests' interrupted flags, in order.
  std::vector<uint32_t> Finishes() {
    std::vector<uint32_t> out;
    for (const auto& r : device.Requests()) {
      if (r.id == 0x0282) out.push_back(r.p3);
    }
    return out;
  }
};

TEST_F(Km3Files, TypedPullsOfEverySizeIntoAPathAndAString) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{31744}, size_t{31745}, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    const auto bytes = Pattern(size, static_cast<uint32_t>(size));
    device.SetFile(9, "version.json", bytes);
    device.ClearRequests();
    ASSERT_EQ(k3->FilePull(static_cast<FileTypeR>(9), "version.json", HostPath("out").c_str(), nullptr), 0);
    const std::string onDisk = beamora::testing::ReadFile(HostPath("out"));
    EXPECT_TRUE(onDisk == std::string(bytes.begin(), bytes.end()));
    std::string text = "stale";
    ASSERT_EQ(k3->FilePull(static_cast<FileTypeR>(9), std::string("version.json"), text, nullptr), 0);
    EXPECT_TRUE(text == std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(Finishes(), (std::vector<uint32_t>{0, 0}));
    const auto kinds = device.BlockKinds();
    EXPECT_EQ(kinds.back(), size > 31744 ? 2u : 0u);
  }
  const auto requests = device.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].id, 0x0280);
  EXPECT_EQ(requests[0].p2, 9u);
  EXPECT_EQ(requests[0].payload.size(), 144u);
}

TEST_F(Km3Files, ChecksumsRetriesAndRefusals) {
  const auto big = Pattern(40000, 1), small = Pattern(5000, 2);
  beamora::testing::devsim::Km3FileScript mismatch31;
  mismatch31.crcMismatchOnBlocks31K = true;
  device.SetFile(9, "big", big, mismatch31);
  ASSERT_EQ(k3->FilePull(static_cast<FileTypeR>(9), "big", HostPath("big").c_str(), nullptr), 0) << "retried with 4K";
  EXPECT_TRUE(beamora::testing::ReadFile(HostPath("big")) == std::string(big.begin(), big.end()));
  const auto kinds = device.BlockKinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 2u), 2) << "the first pass in 31K blocks";
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 0u), 10) << "the second in 4K blocks";
  std::string text;
  EXPECT_EQ(k3->FilePull(static_cast<FileTypeR>(9), std::string("big"), text, nullptr), 10086) << "strings: no retry";
  EXPECT_TRUE(text.empty());

  beamora::testing::devsim::Km3FileScript mismatch4;
  mismatch4.crcMismatchOnBlocks4K = true;
  device.SetFile(8, "mac.data", small, mismatch4);
  EXPECT_EQ(k3->FilePull(static_cast<FileTypeR>(8), "mac.data", HostPath("mac").c_str(), nullptr), 10086);
  EXPECT_FALSE(std::filesystem::exists(HostPath("mac"))) << "no host file";

  device.SetFile(8, "mac.data", small);
  device.ClearRequests();
  int calls = 0;
  EXPECT_EQ(k3->FilePull(static_cast<FileTypeR>(8), "mac.data", HostPath("mac").c_str(),
                         [&](float) { return ++calls < 1; }),
            10085);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Finishes(), std::vector<uint32_t>{1}) << "interrupted";

  beamora::testing::devsim::Km3FileScript surplus;
  surplus.surplus = 7;
  device.SetFile(8, "mac.data", small, surplus);
  device.ClearRequests();
  EXPECT_EQ(k3->FilePull(static_cast<FileTypeR>(8), "mac.data", HostPath("mac2").c_str(), nullptr), 10085);
  EXPECT_EQ(Finishes(), std::vector<uint32_t>{1});

  beamora::testing::devsim::Km3FileScript huge;
  huge.announce = int64_t{300} << 20;
  device.SetFile(8, "huge", small, huge);
  device.ClearRequests();
  EXPECT_EQ(k3->FilePull(static_cast<FileTypeR>(8), "huge", HostPath("huge").c_str(), nullptr), 10086);
  for (const auto& r : device.Requests()) EXPECT_NE(r.id, 0x0281) << "no block asked for";

  EXPECT_EQ(k3->FilePull(static_cast<FileTypeR>(8), "absent", HostPath("x").c_str(), nullptr), 10086);
  EXPECT_EQ(k3->FilePull(static_cast<FileTypeR>(8), std::string("absent"), text, nullptr), 1) << "negative descriptor";
  EXPECT_EQ(k3->FilePull(static_cast<FileTypeR>(8), "mac.data", static_cast<const char*>(nullptr), nullptr), 10082);
  EXPECT_EQ(k3->FilePull(static_cast<FileTypeR>(8), std::string(129, 'n').c_str(), HostPath("x").c_str(), nullptr),
            10086)
      << "a name of 129 characters";
}

// Blocks as the device sends them, whatever their length: the count is the
// length field at the end of the data area, read as zero where a reply ends
// before it, never taken from an earlier, longer reply.
TEST_F(Km3Files, BlockCountsReadOnlyFromTheReplyAtHand) {
  static constexpr size_t kArea = 4096, kBlock = kArea + 20;
  const auto first = Pattern(kArea, 3), second = Pattern(kArea, 4);
  // One reply: `data` in the data area, then `field` as the little-endian
  // length field, the whole cut (or padded with zeros) to `length` bytes.
  const auto reply = [](const std::vector<uint8_t>& data, uint32_t field, size_t length) {
    std::vector<uint8_t> block(std::max(length, kBlock), 0);
    std::copy(data.begin(), data.end(), block.begin());
    for (size_t i = 0; i < 4; ++i) block[kArea + i] = static_cast<uint8_t>(field >> (8 * i));
    block.resize(length);
    return block;
  };
  struct Row {
    const char* name;
    uint32_t announced;
    std::vector<std::vector<uint8_t>> blocks;
    int result;
    size_t taken;  // bytes of `second` behind all of `first` when the pull succeeds
  };
  const Row rows[] = {
      // The first block's field (0x1000) leaves 0x10 in the field's second
      // byte of the reply area.
      {"cut after the field's first byte", kArea + 5, {reply(first, kArea, kBlock), reply(second, 5, kArea + 1)}, 0, 5},
      {"cut inside the data area", 2 * kArea, {reply(first, kArea, kBlock), reply(second, kArea, 100)}, 10085, 0},
      {"longer than a block", kArea + 9, {reply(first, kArea, kBlock + 30), reply(second, 9, kBlock + 30)}, 0, 9},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> expected(first);
    expected.insert(expected.end(), second.begin(), second.begin() + static_cast<long>(row.taken));
    size_t next = 0;
    device.On(0x0280, [&](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{0, 7, row.announced}); });
    device.On(0x0281, [&](const Km3Request&) {
      return std::optional<Km3Reply>(Km3Reply{0, 0, 0, row.blocks[std::min(next++, row.blocks.size() - 1)]});
    });
    device.On(0x0282, [&](const Km3Request&) {
      std::vector<uint8_t> record(36, 0);
      const auto crc = static_cast<uint32_t>(crc32(0, expected.data(), static_cast<uInt>(expected.size())));
      for (size_t i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(crc >> (8 * i));
      return std::optional<Km3Reply>(Km3Reply{0, 7, 0, record});
    });
    std::string text;
    EXPECT_EQ(k3->FilePull(static_cast<FileTypeR>(9), std::string("scripted"), text, nullptr), row.result);
    EXPECT_EQ(next, row.blocks.size());
    if (row.result == 0) {
      EXPECT_TRUE(text == std::string(expected.begin(), expected.end()));
    }
  }
}

TEST(Km3FilesEvent, CollectedFileIsAnnouncedPulledAndDeleted) {
  beamora::testing::devsim::Simulator sim;
  beamora::os::SetDeviceBackendForTesting(beamora::os::NewSimDeviceBackend([&sim] { return sim.Connect(); }));
  sim.Plug(usblink_test::Pod());
  Km3LinuxDevice device(1024);
  sim.SetHandler("sim:pod0/km3", device.Handler());
  const auto bytes = Pattern(9000, 5);
  device.SetCollectable("diag-17.tar", bytes);
  {
    usblink_test::EventSink sink;
    Km3IfLinux k3(&sink, 0xC8, 1, nullptr, 0);
    ASSERT_TRUE(k3.Open("sim:pod0/km3", false));
    ASSERT_TRUE(k3.CollectDevFile(static_cast<FileTypeR>(0), 17));
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return sink.Count() == 1; }));
    std::string name;
    {
      std::lock_guard<std::mutex> lock(sink.mutex);
      const EventInfo& event = sink.events[0];
      EXPECT_EQ(event.id, 95);
      EXPECT_EQ(event.size, 172);
      uint32_t number = 0;
      std::memcpy(&number, event.data, 4);
      EXPECT_EQ(number, 17u);
      name = reinterpret_cast<const char*>(event.data + 28);
    }
    EXPECT_EQ(name, "diag-17.tar");
    std::string text;
    ASSERT_EQ(k3.FilePull(static_cast<FileTypeR>(0), name, text, nullptr), 0);
    EXPECT_TRUE(text == std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(k3.DeleteDevFile(static_cast<FileTypeR>(0), name.c_str()));
    EXPECT_FALSE(device.HasFile(0, name));
    EXPECT_FALSE(k3.DeleteDevFile(static_cast<FileTypeR>(0), name.c_str())) << "gone";
    EXPECT_EQ(k3.GetLastError(), 2);
    k3.Close();
  }
  beamora::os::SetDeviceBackendForTesting(nullptr);
}

}  // namespace

namespace {

TEST_F(Km3Linux, EnvironmentByNameInBothRecordForms) {
  const std::string shortName(31, 's'), longName(32, 'l'), tooLong(128, 'x');
  device.SetEnv("serial", "SIM0001");
  device.SetEnv(shortName, "short");
  device.SetEnv(longName, "long");
  device.SetEnv("flood", std::string(3000, 'v'));
  device.SetEnv(tooLong.substr(0, 127), "another value");
  struct Case {
    std::string name;
    bool ok;
    std::string value;
    uint16_t id;
  } cases[] = {
      {"serial", true, "SIM0001", 0x0206},
      {shortName, true, "short", 0x0206},
      {longName, true, "long", 0x0235},
      {"flood", true, std::string(2015, 'v'), 0x0206},  // bounded by the value field
      {"absent", false, "", 0x0206},
      {tooLong, false, "", 0x0235},  // sent cut to 127 characters; the name back is never the one asked for
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    device.ClearRequests();
    std::vector<char> value(2100, '#');
    EXPECT_EQ(k3->EnvGet(c.name.c_str(), value.data(), 0, 0), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::string(value.data()), c.value);
    } else {
      EXPECT_EQ(value[0], '#') << "untouched";
    }
    const auto requests = device.Requests();
    if (c.id == 0) {
      EXPECT_TRUE(requests.empty());
    } else {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].id, c.id);
      EXPECT_EQ(requests[0].payload.size(), 2048u);
    }
  }
  EXPECT_TRUE(k3->EnvSet("mode", "cast", 0));
  EXPECT_TRUE(k3->EnvSet(longName.c_str(), "longer", 0));
  EXPECT_EQ(device.Env("mode"), "cast");
  EXPECT_EQ(device.Env(longName), "longer");
  device.On(0x0207, [](const Km3Request&) { return Km3Reply{0, -9}; });
  EXPECT_TRUE(k3->EnvSet("mode", "x", 0)) << "any reply succeeds";
}

}  // namespace

namespace {

using usblink_test::WaitRecording;

// The verify step: acknowledged by p2 5 and bounded by its raw size, each
// refusal with its own line; the time-out is the caller's, 0 included.
TEST_F(Km3Linux, TlsVerifyDataIsBoundedByItsRawSize) {
  const struct {
    uint32_t rawSize;
    int32_t replyP2;
    int timeoutMs;
    bool ok;
    const char* line;  // the refusal's warning, empty: none
  } cases[] = {
      {6144, 5, 3000, true, ""},
      {6145, 5, 3000, false, "[VerifyTlsInfoData()]:verify tls info failed, result rawSize error:6145"},
      {12, 0, 3000, false, "[VerifyTlsInfoData()]:verify tls info failed, wparam:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rawSize) + " p2 " + std::to_string(c.replyP2) + " " + std::to_string(c.timeoutMs));
    device.On(0x02C8, [c](const Km3Request& r) {
      std::vector<uint8_t> answer(r.payload);
      answer.resize(6168);
      std::memcpy(answer.data(), &c.rawSize, 4);
      return Km3Reply{0, r.p2 == 5 ? c.replyP2 : -1, 0, answer};
    });
    ConfigVerifyTlsData in{}, out{};
    in.rawSize = 12;
    std::memset(in.data, 0x6B, 12);
    usblink_test::TraceCapture trace(LOG_WARNING);
    EXPECT_EQ(k3->VerifyTlsInfoData(in, out, c.timeoutMs), c.ok);
    EXPECT_EQ(k3->GetLastError(), c.ok ? 0 : 2);
    EXPECT_EQ(out.data[0], 0x6B);
    if (*c.line) {
      EXPECT_EQ(trace.Count(c.line, LOG_WARNING), 1);
    }
    EXPECT_EQ(trace.Count("verify tls info failed", LOG_WARNING), *c.line ? 1 : 0);
    const auto requests = device.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().p2, 5u);
    EXPECT_EQ(requests.back().payload.size(), 6168u);
  }

  // The channel waits the caller's time-out, 0 (no limit) included: the
  // interface puts no default of its own in its place.
  k3->Close();
  device.On(0x02C8, [](const Km3Request& r) { return Km3Reply{0, 5, 0, r.payload}; });
  for (const int timeoutMs : {0, 3000}) {
    SCOPED_TRACE(timeoutMs);
    auto channel = std::make_shared<WaitRecording>(1);
    usblink::Km3IfLinux linked(nullptr, 0xC8, 1, channel, 0);
    ASSERT_TRUE(linked.Open(0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));
    ConfigVerifyTlsData in{}, out{};
    EXPECT_TRUE(linked.VerifyTlsInfoData(in, out, timeoutMs));
    EXPECT_EQ(channel->waits, std::vector<int>{timeoutMs});
    linked.Close();
  }
}

// Operations whose wait is the caller's own reach the channel with it as
// given, 0 and below included; only a named stand-in (-1) becomes a fixed
// wait. The device answers at once, so no case waits.
TEST_F(Km3Linux, CallersWaitsReachTheChannelAsGiven) {
  k3->Close();
  for (const uint16_t id : {0x0212, 0x023B, 0x02A9}) {
    device.On(id, [](const Km3Request& r) { return Km3Reply{0, 0, 0, r.payload}; });
  }
  using Call = std::function<void(Km3IfLinux&, int)>;
  const Call cameraParam = [](Km3IfLinux& k, int t) {
    char param[8] = {3};
    EXPECT_TRUE(k.SlaveCameraGetParam(1, param, sizeof(param), t));
  };
  const Call slaveEnv = [](Km3IfLinux& k, int t) {
    char value[4096];
    EXPECT_TRUE(k.SlaveGetEnv(1, "gain", value, 0, t));
  };
  const Call attachedEnv = [](Km3IfLinux& k, int t) {
    char value[2016];
    EXPECT_EQ(k.GetAttachDevEnv("gain", value, 0, t), 0);
    EXPECT_EQ(k.GetLastError(), 0);
  };
  const struct {
    const char* op;
    const Call& call;
    int timeoutMs;
    int wait;
  } cases[] = {
      {"SlaveCameraGetParam", cameraParam, 0, 0},   {"SlaveCameraGetParam", cameraParam, -1, -1},
      {"SlaveCameraGetParam", cameraParam, 700, 700}, {"SlaveGetEnv", slaveEnv, 0, 0},
      {"SlaveGetEnv", slaveEnv, -1, -1},            {"GetAttachDevEnv", attachedEnv, -1, 2000},
      {"GetAttachDevEnv", attachedEnv, 0, 0},       {"GetAttachDevEnv", attachedEnv, -2, -2},
      {"GetAttachDevEnv", attachedEnv, 700, 700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.timeoutMs));
    auto channel = std::make_shared<WaitRecording>(1);
    Km3IfLinux linked(nullptr, 0xC8, 1, channel, 0);
    ASSERT_TRUE(linked.Open(0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));
    c.call(linked, c.timeoutMs);
    EXPECT_EQ(channel->waits, std::vector<int>{c.wait});
    linked.Close();
  }
}

// The set and get exchanges end at the reply; the other exchanges pause
// 1 ms on the library clock after it.
TEST_F(Km3Linux, OnlyTheSetAndGetExchangesSkipThePause) {
  struct Pauses : usblink::LibClock {
    int64_t NowUs() override {
      return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    }
    void SleepMs(int ms) override { pausedMs += ms; }
    std::atomic<int> pausedMs{0};
  };
  const auto answer = [this](uint16_t id, size_t length) {
    device.On(id, [length](const Km3Request&) { return Km3Reply{0, 0, 1, std::vector<uint8_t>(length)}; });
  };
  answer(0x0230, 0);
  answer(0x0900, 0);
  answer(0x0234, 429);
  answer(0x0283, 4);
  answer(0x0251, 328);
  answer(0x0908, 0);
  const struct {
    const char* row;
    std::function<bool()> call;
    int pausedMs;
  } cases[] = {
      {"set WifiOn", [&] { return k3->WifiOn(); }, 0},
      {"set BtSetPower", [&] { return k3->BtSetPower(0, true); }, 0},
      {"get WifiIsOn", [&] { int on = 0; return k3->WifiIsOn(on); }, 0},
      {"get CameraGetLayout", [&] { SurfaceLayout layout{}; return k3->CameraGetLayout(layout); }, 0},
      {"direct GetDect", [&] { DectDev dect{}; return k3->GetDect(dect); }, 1},
      {"command BtDevIsPaired", [&] { return k3->BtDevIsPaired(0, 0x1122334455LL); }, 1},
      {"locked get CallAllocCid", [&] { CallIdSec cid{}; return k3->CallAllocCid(1, 2, cid); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    Pauses clock;
    usblink::SetClockForTesting(&clock);
    EXPECT_TRUE(c.call());
    usblink::SetClockForTesting(nullptr);
    EXPECT_EQ(clock.pausedMs.load(), c.pausedMs);
  }
}

// The update event is awaited on the bulk link for the caller's time-out;
// below 0 the reply time-out, 0 as given.
TEST_F(Km3Linux, UpdateEventWaitIsTheCallersOwn) {
  k3->Close();
  std::vector<uint8_t> record(4 + 2, 0);
  record[0] = 0x72;
  record[2] = 2;
  const auto update = Km3LinuxDevice::Head(0x0072, 0, 0, 0, 0, record);
  device.On(0x0309, [update](const Km3Request&) {
    Km3Reply reply(0, 0, 0, {}, {{7, update}});
    reply.head = false;
    return std::optional<Km3Reply>(reply);
  });
  for (const auto& [timeoutMs, wait] : {std::pair{-1, 1000}, std::pair{0, 0}, std::pair{700, 700}}) {
    SCOPED_TRACE(timeoutMs);
    auto channel = std::make_shared<WaitRecording>(0);
    Km3IfLinux linked(nullptr, 0xC8, 0, channel, 0);
    ASSERT_TRUE(linked.Open(0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));
    const uint8_t data[32] = {};
    ASSERT_EQ(linked.BulkWrite(data, sizeof(data)), 32);
    EventInfo event{};
    linked.BulkRecvUpdateEvent(event, timeoutMs);
    EXPECT_EQ(channel->waits, std::vector<int>{wait});
    linked.Close();
  }
}

}  // namespace

namespace {

// One row per identity query: the request the device must see, what it
// answers, and what the caller gets.
TEST_F(Km3Linux, IdentityQueriesOneTable) {
  struct Row {
    const char* name;
    uint16_t id;
    int cls;
    uint32_t p2;
    Km3Reply reply;
    std::function<bool()> call;
    bool ok;
  };
  ProdectId product;
  AtsMac mac;
  DeviceType type;
  DeviceEndpoint endpoint;
  int fw = -1;
  AtsMac newMac;
  std::memset(newMac.raw, 0x4D, sizeof(newMac.raw));
  const std::vector<Row> rows = {
      {"GetProductId", 0x02AE, 2, 0, Km3Reply{0, 0, 0, Pattern(64, 1)}, [&] { return k3->GetProductId(product); }, true},
      {"GetProductId short", 0x02AE, 2, 0, Km3Reply{0, 0, 0, Pattern(63, 1)}, [&] { return k3->GetProductId(product); },
       false},
      {"GetAtsMac", 0x02B0, 2, 0, Km3Reply{0, 0, 0, Pattern(64, 2)}, [&] { return k3->GetAtsMac(mac); }, true},
      {"GetAtsMac p2", 0x02B0, 2, 0, Km3Reply{0, 1, 0, Pattern(64, 2)}, [&] { return k3->GetAtsMac(mac); }, false},
      {"SetAtsMac", 0x02AF, 2, 0, Km3Reply{}, [&] { return k3->SetAtsMac(newMac); }, true},
      {"GetDeviceType", 0x010F, 1, 0, Km3Reply{0, -7, 0, Pattern(20, 3)}, [&] { return k3->GetDeviceType(type); }, true},
      {"GetDeviceFwId", 0x0110, 1, 0, Km3Reply{0, 4711}, [&] { return k3->GetDeviceFwId(fw); }, true},
      {"GetDeviceEndpoint", 0x0111, 1, 6, Km3Reply{0, 0, 0, Pattern(44, 4)},
       [&] { return k3->GetDeviceEndpoint(static_cast<DeviceRunMode>(6), endpoint); }, true},
      // A longer reply is cut to the record.
      {"GetDeviceEndpoint long", 0x0111, 1, 6, Km3Reply{0, 0, 0, Pattern(45, 4)},
       [&] { return k3->GetDeviceEndpoint(static_cast<DeviceRunMode>(6), endpoint); }, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    device.On(row.id, [reply = row.reply](const Km3Request&) { return reply; });
    device.ClearRequests();
    EXPECT_EQ(row.call(), row.ok);
    EXPECT_EQ(k3->GetLastError(), row.ok ? 0 : 2);
    const auto requests = device.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].id, row.id);
    EXPECT_EQ(requests[0].cls, row.cls);
    EXPECT_EQ(requests[0].p2, row.p2);
  }
  EXPECT_EQ(std::vector<uint8_t>(product.raw, product.raw + 64), Pattern(64, 1));
  EXPECT_EQ(std::vector<uint8_t>(mac.raw, mac.raw + 64), Pattern(64, 2));
  EXPECT_EQ(std::vector<uint8_t>(type.raw, type.raw + 20), Pattern(20, 3));
  EXPECT_EQ(type.raw[20], 0) << "zeroed beyond the reply";
  EXPECT_EQ(fw, 4711);
  EXPECT_EQ(std::vector<uint8_t>(endpoint.raw, endpoint.raw + 44), Pattern(44, 4));
}

}  // namespace

namespace {

TEST_F(Km3Linux, DescriptorCommandsMoveFilesInChunks) {
  for (int size : {1, 2048, 2049, 5000}) {
    SCOPED_TRACE(size);
    const auto bytes = Pattern(static_cast<size_t>(size), 7);
    int reported = -1;
    const int fd = k3->FileOpen("/data/blob", &reported, 50, 484);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(k3->FileWrite(fd, bytes.data(), size), size);
    EXPECT_EQ(k3->FileSeek(fd, 0, 0), 0);
    std::vector<uint8_t> back(static_cast<size_t>(size));
    EXPECT_EQ(k3->FileRead(fd, back.data(), size), size);
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(k3->FileClose(fd), 0);
    EXPECT_EQ(k3->GetLastError(), 0);
  }
  EXPECT_TRUE(k3->FileExist("/data/blob"));
  EXPECT_FALSE(k3->FileExist("/data/none"));
  int size = 0;
  EXPECT_EQ(k3->FileOpen("/data/none", &size, 0, 0), -2) << "the device's negative descriptor is passed on";
  EXPECT_EQ(k3->FileClose(77), -9);
  std::vector<uint8_t> buffer(16);
  EXPECT_EQ(k3->FileRead(77, buffer.data(), 16), 0) << "nothing delivered";
  EXPECT_EQ(k3->GetLastError(), 2);
  size_t chunks = 0;
  for (const auto& r : device.Requests()) {
    if (r.id == 0x0204 || r.id == 0x0205) {
      ++chunks;
      EXPECT_LE(r.p3, 2048u);
    }
  }
  EXPECT_EQ(chunks, 2u * (1 + 1 + 2 + 3) + 1);
}

TEST_F(Km3Linux, ListingReachesTheShellAsOneQuotedWord) {
  const std::string directory = "/data/it's here'; rm -rf / '";
  const std::string pad(55 - 10, ' ');
  device.SetListing(directory, {"total 8",
                                "-rw-r--r--" + pad + " version.json",
                                "drwxr-xr-x" + pad + " logs",
                                "lrwx short line",
                                "-rw-r--r--" + pad + "    spaced name"});
  std::vector<std::string> list{"kept"};
  ASSERT_TRUE(k3->FileGetList(list, directory.c_str()));
  EXPECT_EQ(list, (std::vector<std::string>{"kept", "-version.json", "dlogs", "l", "-spaced name"}))
      << "a line too short for a name keeps its type letter";
  const auto commands = device.ShellCommands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], (std::vector<std::string>{"ls", "-l", directory, ">", "/tmp/filelist.txt"}));
  EXPECT_EQ(commands[1], (std::vector<std::string>{"rm", "/tmp/filelist.txt"}));
  EXPECT_TRUE(device.DeviceFile("/tmp/filelist.txt").empty()) << "removed";
  EXPECT_EQ(k3->GetLastError(), 0);

  device.SetListing("/empty", {});
  list.clear();
  EXPECT_TRUE(k3->FileGetList(list, "/empty")) << "an empty listing is still a success";
  EXPECT_TRUE(list.empty());
  // A listing whose open gives no size is read all the same.
  device.SetSizeUnknown("/tmp/filelist.txt");
  device.SetListing("/unsized", {"total 4", "-rw-r--r--" + pad + " a.txt"});
  EXPECT_TRUE(k3->FileGetList(list, "/unsized"));
  EXPECT_EQ(list, (std::vector<std::string>{"-a.txt"}));
  EXPECT_FALSE(k3->FileGetList(list, "/data\nrm -rf /")) << "a line break";
  EXPECT_FALSE(k3->FileGetList(list, "/absent")) << "the shell refused";
  EXPECT_EQ(k3->GetLastError(), 2);
}

}  // namespace

namespace {

TEST_F(Km3Linux, PassThroughPeriodTriesSixTimesWhileBusy) {
  auto elsewhere = beamora::os::NewSimDeviceBackend([this] { return sim.Connect(); });
  auto held = elsewhere->Hid().TryLockDevice("sim:pod0/km3");
  ASSERT_TRUE(held);
  usblink_test::StepClock clock;
  usblink::SetClockForTesting(&clock);
  EXPECT_FALSE(k3->BeforePassThough());
  EXPECT_EQ(clock.now, 6 * 200 * 1000) << "six tries, each refusal followed by 200 ms";
  EXPECT_EQ(k3->GetLastError(), 1);
  held.reset();
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return k3->BeforePassThough(); }));
  usblink::SetClockForTesting(nullptr);
  // Held for the period: the other process cannot take the device.
  EXPECT_FALSE(elsewhere->Hid().TryLockDevice("sim:pod0/km3"));
  device.On(0x02BF, [](const Km3Request& r) { return Km3Reply{0, r.payload.size() == 5 ? 0 : -1}; });
  char data[] = "hello";
  EXPECT_TRUE(k3->PassThough(data, 5, 0)) << "nested in the period's lock";
  EXPECT_TRUE(k3->AfterPassThough());
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return elsewhere->Hid().TryLockDevice("sim:pod0/km3").has_value(); }));
}

}  // namespace
