// The pod volume watch against a real mount table: a child process in a
// private mount namespace mounts and unmounts a tmpfs under the test's volume
// root, and the monitor reads that child's table (/proc/<pid>/mountinfo).

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/os/mount_watch.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "../../../usblink/tests/hid_descriptors.h"
#include "../../../usblink/tests/sim_fixture.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "launcher_steps.h"
#include "marl/quenlo/usb_monitor_impl.h"

namespace fs = std::filesystem;

namespace {

// A child in its own mount namespace mounting on command: 'm' mounts a tmpfs
// at `point`, 'u' unmounts it; each answered with one byte.
class MountNamespaceChild {
 public:
  explicit MountNamespaceChild(const fs::path& point) {
    if (::pipe(m_command) != 0 || ::pipe(m_answer) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      char ok = 'y';
      if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ok = 'n';
      (void)!::write(m_answer[1], &ok, 1);
      for (char c; ::read(m_command[0], &c, 1) == 1;) {
        const bool done = c == 'm' ? ::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m") == 0
                                   : ::umount(point.c_str()) == 0;
        const char reply = done ? 'y' : 'n';
        (void)!::write(m_answer[1], &reply, 1);
      }
      ::_exit(0);
    }
    char ok = 0;
    m_ready = ::read(m_answer[0], &ok, 1) == 1 && ok == 'y';
  }
  ~MountNamespaceChild() {
    if (m_pid > 0) beamora::testing::StopChild(m_pid, std::chrono::milliseconds(2000));
    for (int fd : {m_command[0], m_command[1], m_answer[0], m_answer[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool ready() const { return m_ready; }
  std::string MountInfo() const { return "/proc/" + std::to_string(m_pid) + "/mountinfo"; }
  bool Do(char command) {
    char reply = 0;
    return ::write(m_command[1], &command, 1) == 1 && ::read(m_answer[0], &reply, 1) == 1 && reply == 'y';
  }

 private:
  int m_command[2] = {-1, -1};
  int m_answer[2] = {-1, -1};
  pid_t m_pid = -1;
  bool m_ready = false;
};

TEST(QuenloVolumeWatch, TmpfsMountedAndUnmountedInAPrivateNamespace) {
  beamora::testing::Framework framework;
  beamora::testing::TempDir dir("quenlo_volume_watch");
  const fs::path point = dir.path / "Corvane Pod";
  fs::create_directories(point);
  fs::create_directories(dir.path / "Other");
  MountNamespaceChild child(point);
  if (!child.ready()) {
    BEAMORA_FIXTURE_UNAVAILABLE("no private mount namespace (needs root)");
    return;
  }
  marl::quenlo::VolumeWatchOptions options;
  options.roots = {dir.path.string()};
  options.mountinfo = child.MountInfo();
  // tmpfs lies on no USB device: the tie is the test's.
  options.onPod = [&](const std::string& path) { return path == point.string(); };
  options.usbInfo = [](const std::string&, int& pid, int& vid) {
    pid = 0xB022;
    vid = 0x6993;
    return true;
  };
  options.firstPod = [](std::string&, int&, int&) { return false; };  // no pod on this machine's bus
  marl::quenlo::SetVolumeWatchOptions(options);

  auto monitor = std::make_shared<marl::quenlo::UsbMonitorImpl>();
  auto record = std::make_unique<quenlo_test::MonitorRecord>(*monitor);
  const auto Seen = [&] { return record->Seen(); };
  beamora::testing::OnLogic([&] { monitor->StartDeviceMonitor(); });
  std::string model;
  beamora::testing::OnLogic([&] { monitor->GetFirstDevice(model); });
  EXPECT_EQ(model, "DPX7") << "no pod volume yet";

  ASSERT_TRUE(child.Do('m'));
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Seen().size() == 1; }));
  EXPECT_EQ(Seen()[0], "connect " + point.string() + " DPX5");
  beamora::testing::OnLogic([&] { monitor->GetFirstDevice(model); });
  EXPECT_EQ(model, "DPX5");
  beamora::testing::OnLogic([&] { monitor->CheckUsbState(); });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Seen().size() == 2; }));
  EXPECT_EQ(Seen()[1], Seen()[0]) << "re-announced after wake";

  ASSERT_TRUE(child.Do('u'));
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Seen().size() == 3; }));
  EXPECT_EQ(Seen()[2], "disconnect " + point.string());

  beamora::testing::OnLogic([&] { monitor->StopDeviceMonitor(); });
  ASSERT_TRUE(child.Do('m'));
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return Seen().size() != 3; }, std::chrono::milliseconds(200)));
  ASSERT_TRUE(child.Do('u'));
  beamora::testing::OnLogic([&] { monitor.reset(); });
  marl::quenlo::SetVolumeWatchOptions(std::nullopt);
}

// A pod's USB arrival makes the watch look at the mounted volumes again 2 s
// later (a volume mounted while no table change was seen is found then); its
// removal announces every announced volume gone.
class QuenloPodArrival : public usblink_test::SimTest {};

TEST_F(QuenloPodArrival, ArrivalLooksAgainAfter2sAndRemovalAnnouncesTheVolumesGone) {
  beamora::testing::Framework framework;
  beamora::testing::TempDir dir("quenlo_pod_arrival");
  const fs::path table = dir.path / "mountinfo";
  std::ofstream(table) << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
  const std::string volume = (dir.path / "Corvane Pod").string();
  marl::quenlo::VolumeWatchOptions options;
  options.roots = {dir.path.string()};
  options.mountinfo = table.string();  // a plain file: no change events
  options.onPod = [&](const std::string& path) { return path == volume; };
  options.usbInfo = [](const std::string&, int& pid, int& vid) {
    pid = 0xB0BD;
    vid = 0x6993;
    return true;
  };
  marl::quenlo::SetVolumeWatchOptions(options);
  auto monitor = std::make_shared<marl::quenlo::UsbMonitorImpl>();
  auto record = std::make_unique<quenlo_test::MonitorRecord>(*monitor);
  const auto Seen = [&] { return record->Seen(); };
  marl::base::threading::FakeClock clock;
  beamora::testing::OnLogic([&] { monitor->StartDeviceMonitor(); });
  std::ofstream(table, std::ios::app) << "40 22 8:17 / " << volume.substr(0, volume.rfind('/')) << "/Corvane\\040Pod rw - vfat /dev/sdb1 rw\n";
  sim.Plug(usblink_test::Pod());
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return clock.PendingWaits() > 0; }));
  EXPECT_TRUE(Seen().empty()) << "nothing before the 2 s";
  clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Seen().size() == 1; }));
  EXPECT_EQ(Seen()[0], "connect " + volume + " DPX7");
  sim.Unplug("pod0");
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Seen().size() == 2; }));
  EXPECT_EQ(Seen()[1], "disconnect " + volume);
  beamora::testing::OnLogic([&] { monitor->StopDeviceMonitor(); });
  beamora::testing::OnLogic([&] { monitor.reset(); });
  marl::quenlo::SetVolumeWatchOptions(std::nullopt);
}

// Without a known volume the lookup asks the bus: a pod attached there
// answers its model, and a wake's check announces it with an empty path;
// with no pod the check announces nothing and the model stays "DPX7".
TEST_F(QuenloPodArrival, WithoutAVolumeThePodOnTheBusAnswers) {
  beamora::testing::Framework framework;
  beamora::testing::TempDir dir("quenlo_no_volume");
  const fs::path table = dir.path / "mountinfo";
  std::ofstream(table) << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
  marl::quenlo::VolumeWatchOptions options;
  options.roots = {dir.path.string()};
  options.mountinfo = table.string();
  marl::quenlo::SetVolumeWatchOptions(options);
  const struct {
    bool plugged;
    const char* model;
    std::vector<std::string> announced;
  } cases[] = {
      {true, "DPX5", {"connect  DPX5"}},
      {false, "DPX7", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plugged ? "pod on the bus" : "no pod");
    if (c.plugged) sim.Plug(usblink_test::Pod());
    auto monitor = std::make_shared<marl::quenlo::UsbMonitorImpl>();
    auto record = std::make_unique<quenlo_test::MonitorRecord>(*monitor);
    std::string model;
    beamora::testing::OnLogic([&] { monitor->GetFirstDevice(model); });
    EXPECT_EQ(model, c.model);
    beamora::testing::OnLogic([&] { monitor->CheckUsbState(); });
    EXPECT_TRUE(record->Seen().empty()) << "not watching";
    beamora::testing::OnLogic([&] {
      monitor->StartDeviceMonitor();
      monitor->CheckUsbState();
    });
    if (c.announced.empty()) {
      EXPECT_TRUE(beamora::testing::StaysFalse([&] { return !record->Seen().empty(); }, std::chrono::milliseconds(200)));
    } else {
      EXPECT_TRUE(beamora::testing::WaitUntil([&] { return record->Seen().size() == c.announced.size(); }));
    }
    EXPECT_EQ(record->Seen(), c.announced);
    beamora::testing::OnLogic([&] { monitor->StopDeviceMonitor(); });
    record.reset();
    beamora::testing::OnLogic([&] { monitor.reset(); });
    if (c.plugged) sim.Unplug("pod0");
  }
  marl::quenlo::SetVolumeWatchOptions(std::nullopt);
}

TEST(QuenloVolumeWatch, VolumesAreMountPointsDirectlyInsideTheRoots) {
  beamora::testing::TempDir dir("quenlo_volume_table");
  const fs::path table = dir.path / "mountinfo";
  std::ofstream(table) << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                          "40 22 8:17 / /media/u/Corvane\\040Pod rw - vfat /dev/sdb1 rw\n"
                          "41 22 8:18 / /media/u/deep/er rw - vfat /dev/sdb2 rw\n"
                          "42 22 8:19 / /run/media/u/DX4 rw - vfat /dev/sdb3 rw\n"
                          "43 22 8:20 / /media/u rw - tmpfs tmpfs rw\n";
  EXPECT_EQ(beamora::os::MountedVolumes({"/media/u", "/run/media/u"}, table.string()),
            (std::set<std::string>{"/media/u/Corvane Pod", "/run/media/u/DX4"}));
}

}  // namespace
