// The udev hot-plug source: its pure pieces from hand-written attributes and
// descriptors, and the real monitor's start and stop (no hidraw node can be
// plugged here).
#include "beamora/os/hidraw_hotplug.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>

#include "beamora/os/hid_report_size.h"

namespace beamora::os {
namespace {

using Pairs = std::vector<std::pair<uint16_t, uint16_t>>;

// HID 1.11 Appendix B.1's keyboard, cut to its collection.
const std::vector<uint8_t> kKeyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
                                        0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0};

TEST(ApplicationUsages, OnePairPerApplicationCollection) {
  // A vendor interface: page 0xFF02, usage 0, 64-byte reports with id 1.
  const std::vector<uint8_t> vendor = {0x06, 0x02, 0xFF, 0x09, 0x00, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x01,
                                       0x75, 0x08, 0x95, 0x3F, 0x81, 0x02, 0xC0};
  std::vector<uint8_t> composite = kKeyboard;
  // Consumer control after the keyboard, its usage in the four-byte form.
  composite.insert(composite.end(), {0x0B, 0x01, 0x00, 0x0C, 0x00, 0xA1, 0x01, 0x09, 0xE9, 0x81, 0x02, 0xC0});
  // A physical collection inside an application one, and a pushed page.
  const std::vector<uint8_t> nested = {0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01, 0xA4, 0x05, 0x08, 0x09, 0x09,
                                       0xA1, 0x00, 0xC0, 0xB4, 0x09, 0x07, 0xA1, 0x01, 0xC0, 0xC0};
  const struct {
    const char* name;
    std::vector<uint8_t> descriptor;
    Pairs pairs;
  } cases[] = {
      {"keyboard", kKeyboard, {{0x01, 0x06}}},
      {"vendor", vendor, {{0xFF02, 0x00}}},
      {"composite", composite, {{0x01, 0x06}, {0x0C, 0x01}}},
      {"nested, pushed page restored", nested, {{0x0B, 0x05}, {0x0B, 0x07}}},
      {"no collection: the usage", {0x05, 0x0C, 0x09, 0x01, 0x81, 0x02}, {{0x0C, 0x01}}},
      {"usage consumed by a main item", {0x05, 0x01, 0x09, 0x02, 0x81, 0x02, 0xA1, 0x01, 0xC0}, {{0x01, 0x02}}},
      {"long item stepped over", {0xFE, 0x01, 0x10, 0xAA, 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0}, {{0x01, 0x02}}},
      {"cut inside an item", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x06, 0x02}, {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplicationUsages(c.descriptor), c.pairs) << c.name;
  // The other reader of the same walk still counts reports.
  EXPECT_EQ(MaxInputReportSize(vendor), 64u);
  EXPECT_EQ(MaxInputReportSize(kKeyboard), 1u);
  EXPECT_EQ(MaxInputReportSize({0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x06, 0x02}), 0u);
}

HidrawAttributes Lookup(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    const auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

TEST(HidrawArrival, FromTheNodeAndItsHidParent) {
  const std::string keyboard(kKeyboard.begin(), kKeyboard.end());
  auto event = HidrawArrival(Lookup({{"DEVNAME", "/dev/hidraw3"},
                                     {"HID_ID", "0003:00006993:0000B022"},
                                     {"HID_UNIQ", "SIM0001"},
                                     {"report_descriptor", keyboard}}));
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->attached);
  EXPECT_EQ(event->path, "/dev/hidraw3");
  EXPECT_EQ(event->vid, 0x6993);
  EXPECT_EQ(event->pid, 0xB022);
  EXPECT_EQ(event->serial, "SIM0001");
  EXPECT_EQ(event->usages, (Pairs{{0x01, 0x06}}));

  // Without a serial or a readable descriptor: empty, not refused.
  event = HidrawArrival(Lookup({{"DEVNAME", "/dev/hidraw0"}, {"HID_ID", "0005:0000046D:0000B33D"}}));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->vid, 0x046D);
  EXPECT_EQ(event->pid, 0xB33D);
  EXPECT_EQ(event->serial, "");
  EXPECT_TRUE(event->usages.empty());

  for (const char* id : {"", "0003:6993", "0003:00006993:0000B022:1", "0003:00016993:0000B022", "0003:zz:0000B022",
                         "0003:00006993:"}) {
    EXPECT_FALSE(HidrawArrival(Lookup({{"DEVNAME", "/dev/hidraw1"}, {"HID_ID", id}}))) << id;
  }
  EXPECT_FALSE(HidrawArrival(Lookup({{"HID_ID", "0003:00006993:0000B022"}})));
  EXPECT_FALSE(HidrawArrival(Lookup({{"DEVNAME", "/dev/hidraw1"}})));
}

TEST(ArrivalTable, RemovalsAnswerWhatTheArrivalSaid) {
  ArrivalTable table;
  HotplugEvent pod{true, "/dev/hidraw2", 0x6993, 0xB022, "SIM0001", {{0xFF02, 0}, {0x0B, 0x05}}};
  EXPECT_TRUE(table.Arrive(pod));
  EXPECT_FALSE(table.Arrive(pod));  // listed at the start and seen by the monitor
  EXPECT_FALSE(table.Remove("/dev/hidraw9"));

  auto removal = table.Remove("/dev/hidraw2");
  ASSERT_TRUE(removal);
  EXPECT_FALSE(removal->attached);
  EXPECT_EQ(removal->path, pod.path);
  EXPECT_EQ(removal->vid, pod.vid);
  EXPECT_EQ(removal->pid, pod.pid);
  EXPECT_EQ(removal->serial, pod.serial);
  EXPECT_EQ(removal->usages, pod.usages);
  EXPECT_FALSE(table.Remove("/dev/hidraw2"));
  EXPECT_EQ(table.Size(), 0u);

  // Another device on a node whose removal was missed replaces the first.
  EXPECT_TRUE(table.Arrive(pod));
  HotplugEvent other = pod;
  other.serial = "SIM0002";
  EXPECT_TRUE(table.Arrive(other));
  EXPECT_EQ(table.Remove("/dev/hidraw2")->serial, "SIM0002");
}

TEST(UdevHotplugSource, StartsAndStopsRepeatedly) {
  std::atomic<int> calls{0};
  for (int round = 0; round < 20; ++round) {
    auto source = NewUdevHotplugSource();
    source->Stop();  // before any start
    ::testing::internal::CaptureStderr();
    const bool started = source->Start([&](const HotplugEvent&) { ++calls; });
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (!started) {
      // A container that refuses the netlink socket: one line, then safe.
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
      EXPECT_NE(log.find("hot-plug monitor unavailable: "), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
      EXPECT_TRUE(source->Start([&](const HotplugEvent&) { ++calls; }));  // a restart replaces the first
    }
    source->Stop();
    source->Stop();
    if (round % 2 == 0) {
      EXPECT_EQ(source->Start([&](const HotplugEvent&) { ++calls; }), started);
    }
    // The odd rounds stop in the destructor.
  }
  // No hidraw nodes on a build machine; where there are some, each start
  // reports them, so nothing is asserted of the count.
  SUCCEED() << calls.load() << " arrivals";
}

// Refuses socket(AF_NETLINK, ...) with EPERM in this process, as a container
// may; false when the system allows no filter.
bool RefuseNetlink() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(UdevHotplugSource, StartFailsCleanlyWhereNetlinkIsRefused) {
  // In a child: the filter cannot be lifted. Its exit code says what failed;
  // a leak found at its exit fails it too.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!RefuseNetlink()) std::_Exit(10);
    auto source = NewUdevHotplugSource();
    ::testing::internal::CaptureStderr();
    const bool started = source->Start([](const HotplugEvent&) { std::_Exit(11); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (started) std::_Exit(12);
    if (log.rfind("hot-plug monitor unavailable: ", 0) != 0 || std::count(log.begin(), log.end(), '\n') != 1) {
      std::fprintf(stderr, "%s", log.c_str());
      std::_Exit(13);
    }
    source->Stop();
    source->Stop();
    source.reset();
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no seccomp filter, 11: an event, 12: started, 13: the log line";
}

}  // namespace
}  // namespace beamora::os
