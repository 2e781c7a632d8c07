// The launcher module on the framework: start modes (programs recorded by
// the starter's hook), the volume program's checks, the daemon's detect task
// and its loader mutex across processes, the PC-client choice, the pod name
// and the version-field reader.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/package_key.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/string_util.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/platform/sleep_wakeup.h"
#include "marl/base/security/package_verifier.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/dpx_device/process_starter.h"
#include "marl/quenlo/platform/bundle_paths.h"
#include "marl/quenlo/platform/volume_device.h"
#include "marl/quenlo/quenlo_impl.h"
#include "other_daemon.h"

namespace fs = std::filesystem;
using beamora::testing::OnLogic;
using beamora::testing::TempDir;
using marl::base::exception::MarlException;
using marl::base::security::PackageVerifier;
using marl::quenlo::QuenloImpl;

namespace {

// One program start as the recorder saw it, with the path and arguments converted to narrow
// strings so they compare with plain literals.
struct Started {
  std::string path;
  std::vector<std::string> args;
};

// USB monitor that counts its calls and finds no volumes by itself. The tests raise the inherited
// connect and disconnect signals by hand, as if a volume had come or gone.
class FakeUsbMonitor : public marl::quenlo::UsbMonitor {
 public:
  void StartDeviceMonitor() override { ++starts; }
  void StopDeviceMonitor() override { ++stops; }
  // With firstModel left empty the module keeps the name "dpx7"; with "DPX5" it answers "dpx5", as
  // the pod name test shows.
  void GetFirstDevice(std::string& model) override { model = firstModel; }
  void CheckUsbState() override { ++checks; }
  int starts = 0, stops = 0, checks = 0;
  std::string firstModel;
};

// Makes the smallest bundle that can be started: "Q.app" gets the program Contents/MacOS/Q, named
// after the bundle without its extension and marked executable.
void MakeBundle(const fs::path& bundle) {
  fs::create_directories(bundle / "Contents" / "MacOS");
  std::ofstream(bundle / "Contents" / "MacOS" / bundle.stem()) << "#!/bin/sh\n";
  ::chmod((bundle / "Contents" / "MacOS" / bundle.stem()).c_str(), 0755);
}

// "Contents/manifest.sha256" written by sha256sum, optionally signed.
void WriteManifest(const fs::path& bundle) {
  // The list is written beside the bundle and moved in afterwards. The shell creates the output
  // file before find runs, so a manifest written in place would list itself.
  const std::string aside = bundle.string() + ".manifest";
  int status = -1;
  // The quotes and xargs -d '\n' keep names with spaces whole, which the volume "Corvane Pod"
  // needs. sed strips the leading "./" so the manifest holds paths relative to the bundle, and
  // sort gives them a fixed order.
  beamora::testing::ShellOutput("cd '" + bundle.string() +
                                    "' && find . -type f | sed 's|^\\./||' | sort | xargs -d '\\n' sha256sum > '" +
                                    aside + "' && mv '" + aside + "' Contents/manifest.sha256",
                                &status);
  // ASSERT_EQ leaves this helper only: the calling test is marked as failed but runs on.
  ASSERT_EQ(status, 0);
}

// Runs a real QuenloImpl whose surroundings are replaced: the environment and the support folder
// point into temporary directories, program starts are recorded and the USB monitor is a fake.
// These settings are held outside the fixture, so TearDown has to take them back.
class QuenloImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(m_runtime.path.c_str(), 0700);
    // Both variables change before the module is created, so its runtime files and login item land
    // in the temporary directory. A runtime directory is expected to be private to its user, hence
    // the mode 0700 set just before.
    Save("XDG_RUNTIME_DIR", m_runtime.path.string());
    Save("XDG_CONFIG_HOME", (m_runtime.path / "config").string());
    // The recorder captures this, so it must be removed in TearDown before the fixture goes away.
    marl::dpx_device::SetStartProcessRecorder(
        [this](const marl::base::filesystem::Path& path, const std::vector<std::wstring>& params) {
          // Starts are recorded on whichever thread launches the program, while the test thread
          // reads the list through StartedPrograms.
          std::lock_guard lock(m_mutex);
          Started started{path.GetUtf8String(), {}};
          for (const auto& p : params) started.args.push_back(marl::base::algorithm::ConvertString(p));
          m_started.push_back(started);
        });
    // The factory returns the object the test holds itself, so its counters can be read and its
    // signals raised from outside.
    marl::quenlo::SetUsbMonitorFactory([this] { return m_monitor; });
    m_module = std::make_shared<QuenloImpl>();
    marl::quenlo::SetAppSupportBasePath((m_base.path).string());
  }
  void TearDown() override {
    // The module is stopped and then released, both on the logic executor. The hooks are cleared
    // after that, when no module is left to use them.
    OnLogic([this] {
      m_module->OnStop();
      m_module.reset();
    });
    marl::dpx_device::SetStartProcessRecorder({});
    marl::quenlo::SetUsbMonitorFactory({});
    marl::quenlo::SetAppSupportBasePath("");
    // A variable that was not set before is unset again, not set to an empty text, since a program
    // can tell the two apart.
    for (auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Remembers the old value and sets the new one. Use it once per name: values are put back in the
  // order saved, so a second Save of the same name would restore the first test value last.
  void Save(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer hold afterwards.
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<Started> StartedPrograms() {
    std::lock_guard lock(m_mutex);
    return m_started;
  }
  // Runs the operation on the logic executor: its code, 0 when it returned.
  template <typename F>
  int Code(F&& operation) {
    // The exception is caught inside the task, on the logic executor, and comes back as a number.
    // Other exception types are not turned into a code here.
    return OnLogic([&] {
      try {
        operation();
        return 0;
      } catch (const MarlException& e) {
        // Written only when the operation throws. After a code of 0 it still holds the text of an
        // earlier failure, so check the code first.
        m_lastMessage = e.what();
        return e.Code();
      }
    });
  }

  // Declared first and so destroyed last: the executors outlast the module, the monitor and the
  // temporary directories.
  beamora::testing::Framework m_framework;
  TempDir m_runtime{"quenlo_runtime"};
  TempDir m_base{"quenlo_base"};
  std::shared_ptr<FakeUsbMonitor> m_monitor = std::make_shared<FakeUsbMonitor>();
  std::shared_ptr<QuenloImpl> m_module;
  // Name and earlier value of each changed variable; nullopt means that it was not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
  std::mutex m_mutex;
  std::vector<Started> m_started;
  std::string m_lastMessage;
};

TEST_F(QuenloImplTest, StartModesStartTheLauncherWithTheirArguments) {
  // No bundle yet: every mode fails with "exe no exist".
  for (int mode : {1, 2, 3, 0, 7}) {
    SCOPED_TRACE(mode);
    marl::base::threading::FakeClock clock;
    // Mode 1 waits on the clock before it looks for the program, so the call runs on its own
    // thread and the test thread advances the time. The other modes fail without that wait.
    auto code = std::async(std::launch::async, [&] {
      return Code([&] { m_module->StartLauncher(static_cast<marl::quenlo::LauncherStartMode>(mode)); });
    });
    if (mode == 1) {
      ASSERT_TRUE(beamora::testing::WaitUntil([&] { return clock.PendingWaits() > 0; }));
      clock.Advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(code.get(), 902061);
    EXPECT_EQ(m_lastMessage, "exe no exist");
  }
  // The path follows the support folder set in SetUp, so the bundle is made inside the temporary
  // directory.
  MakeBundle(marl::quenlo::GetLauncherAppPath());
  marl::base::threading::FakeClock clock;
  auto daemon = std::async(std::launch::async, [&] { return Code([&] { m_module->StartLauncher(marl::quenlo::daemon); }); });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return clock.PendingWaits() > 0; }));
  // The call is known to be waiting here, so an empty list proves that the start comes after the
  // delay and not before it.
  EXPECT_TRUE(StartedPrograms().empty()) << "started before its 1 s";
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(daemon.get(), 0);
  // Foreground mode starts at once: the clock is still the fake one, and nothing advances it for
  // this call.
  EXPECT_EQ(Code([&] { m_module->StartLauncher(marl::quenlo::foreground); }), 0);
  const auto started = StartedPrograms();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].path, marl::quenlo::GetLauncherAppPath());
  EXPECT_EQ(started[0].args, std::vector<std::string>{"daemon"});
  // Foreground mode also gets "check_dp"; daemon mode passes just its own name.
  EXPECT_EQ(started[1].args, (std::vector<std::string>{"foreground", "check_dp"}));
}

// A daemon in another process holds the loader: daemon mode and a second
// detect task are refused; nothing starts.
TEST_F(QuenloImplTest, SecondDaemonIsRefused) {
  MakeBundle(marl::quenlo::GetLauncherAppPath());
  quenlo_test::OtherDaemon other;
  // Without a holder in the other process the refusals below would prove nothing, so the test ends
  // here if the mutex was not taken.
  ASSERT_TRUE(other.holds());
  {
    marl::base::threading::FakeClock clock;
    auto daemon =
        std::async(std::launch::async, [&] { return Code([&] { m_module->StartLauncher(marl::quenlo::daemon); }); });
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return clock.PendingWaits() > 0; }));
    clock.Advance(std::chrono::seconds(1));
    // The refusal comes after the one-second wait, not in place of it, so the clock has to be
    // advanced here too.
    EXPECT_EQ(daemon.get(), 900599);
    EXPECT_EQ(m_lastMessage, "daemon already running");
  }
  EXPECT_EQ(Code([&] { m_module->StartDpxDeviceDetectTask(); }), 900599);
  // The detect task gives up before it starts the monitor, so a refused daemon leaves no
  // half-started work behind.
  EXPECT_EQ(m_monitor->starts, 0);
  EXPECT_TRUE(StartedPrograms().empty());
  other.Release();

  // Free again: this process's task takes it and a daemon start is refused
  // by nobody (the holder is this process).
  EXPECT_EQ(Code([&] { m_module->StartDpxDeviceDetectTask(); }), 0);
  EXPECT_TRUE(marl::base::ipc::IpcMutex::HeldByOther("daemon_loader") == false);
  EXPECT_EQ(m_monitor->starts, 1);
}

TEST_F(QuenloImplTest, DetectTaskFollowsTheVolumesAndRegistersTheLoginItem) {
  MakeBundle(marl::quenlo::GetLauncherAppPath());
  int added = 0, removed = 0;
  auto a = m_module->GetSignals().onDeviceAdd.Connect([&] { ++added; }, marl::base::threading::Fiber::GetLogicExecutor(), "t.add");
  auto r = m_module->GetSignals().onDeviceRemove.Connect([&] { ++removed; }, marl::base::threading::Fiber::GetLogicExecutor(), "t.remove");
  ASSERT_EQ(Code([&] { m_module->StartDpxDeviceDetectTask(); }), 0);
  // A second start replaces the connections: one announcement, one handler.
  ASSERT_EQ(Code([&] { m_module->StartDpxDeviceDetectTask(); }), 0);
  // SetUp points XDG_CONFIG_HOME at the "config" folder of the temporary runtime directory, so the
  // login item is looked for there and the user's own autostart folder stays untouched.
  const fs::path entry = m_runtime.path / "config" / "autostart" / "StartLoad.desktop";
  EXPECT_TRUE(fs::exists(entry));

  // The signal carries the mount path and the model. The module keeps the path as the current
  // volume and gives the model in lower case: "DPX7" becomes "dpx7".
  m_monitor->connect(std::string("/media/u/Corvane Pod"), std::string("DPX7"));
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return OnLogic([&] { return added; }) == 1; }));
  EXPECT_EQ(OnLogic([&] { return m_module->GetDpxDeviceName(); }), "dpx7");
  EXPECT_EQ(OnLogic([&] { return m_module->CurrentVolumePath(); }), "/media/u/Corvane Pod");
  // A volume that is not the current one goes first. If it counted as the pod, there would be two
  // removals instead of one.
  m_monitor->disconnect(std::string("/media/u/Other"));
  m_monitor->disconnect(std::string("/media/u/Corvane Pod"));
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return OnLogic([&] { return removed; }) == 1; }));
  // Checked again after more events have passed: a handler left over from the first start would
  // have announced the volume twice by now.
  EXPECT_EQ(OnLogic([&] { return added; }), 1);
  EXPECT_EQ(OnLogic([&] { return m_module->CurrentVolumePath(); }), "");

  // Awake again: the monitor looks at the volumes once more; going to sleep
  // changes nothing.
  marl::base::platform::PlatformSleepWakeupEvent()(true);
  marl::base::platform::PlatformSleepWakeupEvent()(false);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return OnLogic([&] { return m_monitor->checks; }) == 1; }));

  ASSERT_EQ(Code([&] { m_module->StopDpxDeviceDetectTask(); }), 0);
  EXPECT_FALSE(marl::base::ipc::IpcMutex::HeldByOther("daemon_loader"));
  // The task was started twice and stopped once. The count of 1 shows that the second start did
  // not stop the monitor in between.
  EXPECT_EQ(m_monitor->stops, 1);
  // The monitor's signal still works, but the module must no longer listen. Something that should
  // not happen cannot be waited for, so the count is watched for 100 ms.
  m_monitor->connect(std::string("/media/u/Corvane Pod"), std::string("DPX5"));
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return OnLogic([&] { return added; }) != 1; },
                                           std::chrono::milliseconds(100)));
}

// The volume's program runs only from a volume on the pod, named by a sound
// start-up line, with a bundle whose signed manifest holds.
TEST_F(QuenloImplTest, VolumeProgramRows) {
  beamora::testing::TestPackageKey key;
  if (!key.Ready()) BEAMORA_FIXTURE_UNAVAILABLE("openssl could not make an Ed25519 key");
  // The test's own key is trusted and the pinned ones are ignored, so the outcome hangs on the
  // signature made below.
  ASSERT_TRUE(PackageVerifier::AddTrustedKeyForTesting(key.PublicPem()));
  PackageVerifier::IgnorePinnedKeysForTesting(true);
  TempDir volumes("quenlo_volumes");
  const fs::path volume = volumes.path / "Corvane Pod";
  // The order matters: the manifest covers the files that exist when it is written, and the
  // signature covers the finished manifest.
  MakeBundle(volume / "Q.app");
  WriteManifest(volume / "Q.app");
  ASSERT_TRUE(key.Sign((volume / "Q.app/Contents/manifest.sha256").string()));
  MakeBundle(volume / "U.app");
  WriteManifest(volume / "U.app");  // not signed
  // Lies beside the volume, so "../outside.app" names a folder that does exist. The refusal of
  // that row is then not due to a missing path.
  fs::create_directories(volumes.path / "outside.app");
  bool onPod = true;
  // Replaces the look at mounts and sysfs. onPod is captured by reference, so a row changes the
  // answer by setting the variable.
  m_module->SetVolumeCheck([&](const std::string& path, const std::string&) { return onPod && path == volume.string(); });
  OnLogic([&] { m_module->OnUsbDeviceAdd(volume.string(), "DPX7"); });

  // Rows that start show that blanks around "=" and CRLF line ends are accepted and that the first
  // execute line counts: the third row names Q.app and then U.app, and Q.app runs. Refused are an
  // absolute path, a path that leaves the volume, a volume that is not on the pod and a bundle
  // without a signature.
  struct Row {
    const char* config;
    bool tied;
    int code;
  } rows[] = {
      {"execute = Q.app\n", true, 0},
      {"execute=Q.app\n", true, 0},
      {"execute=Q.app\r\nexecute=U.app\r\n", true, 0},
      {"execute = /bin/true\n", true, 900599},
      {"execute = ../outside.app\n", true, 900599},
      {"execute = Q.app\n", false, 900599},
      {"execute = U.app\n", true, 900599},
  };
  // Grows with the rows that return 0, to 3 at the end. Comparing it after each row shows that a
  // refused one started nothing.
  std::size_t expectedStarts = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.config);
    // Truncating removes the line of the row before, and binary mode keeps "\r\n" as written. The
    // temporary stream closes at the end of the statement, so the file is complete before the
    // launcher reads it.
    std::ofstream(volume / "config", std::ios::trunc | std::ios::binary) << row.config;
    onPod = row.tied;
    EXPECT_EQ(Code([&] { m_module->StartLauncher(marl::quenlo::no_param); }), row.code);
    if (row.code == 0) ++expectedStarts;
    EXPECT_EQ(StartedPrograms().size(), expectedStarts);
  }
  const auto started = StartedPrograms();
  for (const auto& s : started) {
    // Compares the paths in normal form, without regard to how the module joined the volume and
    // the bundle name.
    EXPECT_EQ(fs::path(s.path).lexically_normal(), (volume / "Q.app").lexically_normal());
    EXPECT_TRUE(s.args.empty());
  }
  // An unsigned bundle is reported as such.
  std::ofstream(volume / "config", std::ios::trunc) << "execute=U.app\n";
  onPod = true;
  EXPECT_EQ(Code([&] { m_module->StartLauncher(marl::quenlo::no_param); }), 900599);
  EXPECT_EQ(m_lastMessage, "signature check not available");
  // A changed byte in the signed bundle.
  std::ofstream(volume / "Q.app/Contents/MacOS/Q", std::ios::app) << "echo changed\n";
  std::ofstream(volume / "config", std::ios::trunc) << "execute=Q.app\n";
  // The manifest and its signature are unchanged, but the program's hash no longer equals the one
  // listed, so the message differs from that of the unsigned bundle.
  EXPECT_EQ(Code([&] { m_module->StartLauncher(marl::quenlo::no_param); }), 900599);
  EXPECT_EQ(m_lastMessage, "signature mismatch");
  // The verifier's settings are not part of the fixture, so TearDown does not reset them; left in
  // place they would reach later tests in this process.
  PackageVerifier::AddTrustedKeyForTesting("");
  PackageVerifier::IgnorePinnedKeysForTesting(false);
}

TEST_F(QuenloImplTest, PcClientStartPicksTheHighestVersionAndItsArguments) {
  // No PC client has been made yet, so the start fails whatever arguments it is given.
  EXPECT_EQ(Code([&] { m_module->StartPcClient2({"x"}); }), 900599);
  EXPECT_EQ(m_lastMessage, "start pc_client failed");
  MakeBundle(marl::quenlo::GetPcClientAppPath());
  EXPECT_EQ(Code([&] { m_module->StartPcClient(); }), 0);
  auto started = StartedPrograms();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].path, marl::quenlo::GetPcClientAppPath());
  // StartPcClient passes this one argument by itself, while StartPcClient2 passes the caller's
  // list.
  EXPECT_EQ(started[0].args, std::vector<std::string>{"active_daemon"});
  // A blank, quotes and a semicolon would be split or changed by a shell. They must arrive as the
  // same three arguments.
  EXPECT_EQ(Code([&] { m_module->StartPcClient2({"a b", "\"q\"", "x;y"}); }), 0);
  started = StartedPrograms();
  EXPECT_EQ(started.back().args, (std::vector<std::string>{"a b", "\"q\"", "x;y"}));
}

TEST_F(QuenloImplTest, PodNameDpCheckAndPaths) {
  OnLogic([&] { m_module->DetectDpxDevice(); });
  // The monitor reports an empty model here, and the name is "dpx7" even so.
  EXPECT_EQ(OnLogic([&] { return m_module->GetDpxDeviceName(); }), "dpx7");
  m_monitor->firstModel = "DPX5";
  OnLogic([&] { m_module->DetectDpxDevice(); });
  EXPECT_EQ(OnLogic([&] { return m_module->GetDpxDeviceName(); }), "dpx5");
  // Joined into one text, so a single comparison shows that the serial number and the version are
  // both empty.
  EXPECT_EQ(OnLogic([&] { return m_module->GetDpxDeviceSn() + m_module->GetDpxDeviceSwVer(); }), "");
  EXPECT_FALSE(OnLogic([&] { return m_module->CheckDpState(); }));
  OnLogic([&] { m_module->SetCheckDpStateEnable(true); });
  EXPECT_FALSE(OnLogic([&] { return m_module->CheckDpState(); })) << "no connect: the stored value";
  EXPECT_EQ(Code([&] { m_module->InstallLauncher(); }), 902006);
  EXPECT_EQ(m_lastMessage, "no impl");
  EXPECT_EQ(Code([&] { m_module->SetDpxFactory(); }), 900599);
  // This fixture files no CastTransfer with the module manager, unlike the connection tests, so
  // the reset has nothing to work with.
  EXPECT_EQ(m_lastMessage, "reset factory failed, castTransfer is null");
  EXPECT_EQ(Code([&] { m_module->GetUpgradeProgress(); }), 900599);
  OnLogic([&] { m_module->SetApplicationSupportPath("/elsewhere"); });
  // The launcher's path is built from the folder set last: "/elsewhere" followed by
  // "/Quenlo/Quenlo.app".
  EXPECT_EQ(marl::quenlo::GetLauncherAppPath(), "/elsewhere/Quenlo/Quenlo.app");
}

// Reads the leading digits of the fifth dot-separated field. Later fields are ignored, so
// "1.2.3.4.12.7" gives 12, and letters after the digits end the number, so "9abc" gives 9.
TEST(QuenloVersionField, FifthFieldOrFailure) {
  EXPECT_EQ(marl::quenlo::ReadVersionField("270.16.0.1.5"), 5);
  EXPECT_EQ(marl::quenlo::ReadVersionField("1.2.3.4.12.7"), 12);
  EXPECT_EQ(marl::quenlo::ReadVersionField("1.2.3.4.9abc"), 9);
  // Too few fields, a fifth field without digits, an empty text, and a number too large for 32
  // bits: 99999999999 is above 2147483647. They throw instead of returning 0, which could pass for
  // a version.
  for (const char* bad : {"1.2.3.4", "1.2.3", "1.2.3.4.x", "1.2.3.4.", "", "1.2.3.4.99999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(marl::quenlo::ReadVersionField(bad), MarlException);
  }
}

// The volume's owner through a mount table and sysfs of the test's own.
TEST(QuenloVolumeOwner, UsbAncestorOfTheMountsBlockDevice) {
  TempDir sys("quenlo_sysfs");
  // The USB device's folder with its ids and serial number. The partition below lies inside it, so
  // going up from the block device leads here.
  const fs::path usb = sys.path / "devices/pci0000:00/usb1/1-1";
  const fs::path part = usb / "1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1";
  fs::create_directories(part);
  std::ofstream(usb / "idVendor") << "6993\n";
  std::ofstream(usb / "idProduct") << "b0bd\n";
  std::ofstream(usb / "serial") << "SN123\n";
  fs::create_directories(sys.path / "dev/block");
  // sysfs links a device number to its block device. 8:17 is the number that the mount table gives
  // for the pod's volume.
  fs::create_directory_symlink(part, sys.path / "dev/block/8:17");
  // A disk on another bus: it has a link like the pod's, but no folder above it carries USB ids.
  const fs::path other = sys.path / "devices/pci0000:00/ata1/block/sda/sda1";
  fs::create_directories(other);
  fs::create_directory_symlink(other, sys.path / "dev/block/8:1");
  const fs::path table = sys.path / "mountinfo";
  // The third field is the device number and the fifth the mount point. The table writes a blank
  // as \040, so the path has to be decoded before it can equal "/media/u/Corvane Pod".
  std::ofstream(table) << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                          "40 22 8:17 / /media/u/Corvane\\040Pod rw - vfat /dev/sdb1 rw\n"
                          "41 22 0:50 / /media/u/Fake rw - tmpfs tmpfs rw\n"
                          "42 22 8:1 / /media/u/Disk rw - ext4 /dev/sda1 rw\n";
  using marl::quenlo::VolumeOnPod;
  // With an empty serial number the ids alone decide. With one given it must match too: SN123
  // passes and SN999 does not.
  EXPECT_TRUE(VolumeOnPod("/media/u/Corvane Pod", "", table.string(), sys.path.string()));
  EXPECT_TRUE(VolumeOnPod("/media/u/Corvane Pod", "SN123", table.string(), sys.path.string()));
  EXPECT_FALSE(VolumeOnPod("/media/u/Corvane Pod", "SN999", table.string(), sys.path.string()));
  // Device 0:50 has no link under dev/block, so a memory file system mounted at a likely place is
  // refused. The next two are refused for the ATA disk and for a path that is not in the table.
  EXPECT_FALSE(VolumeOnPod("/media/u/Fake", "", table.string(), sys.path.string()));
  EXPECT_FALSE(VolumeOnPod("/media/u/Disk", "", table.string(), sys.path.string()));
  EXPECT_FALSE(VolumeOnPod("/media/u/Missing", "", table.string(), sys.path.string()));
  // Only the vendor id changes; mount, link and product id stay as they were. The refusal shows
  // that the vendor is compared as well.
  std::ofstream(usb / "idVendor", std::ios::trunc) << "1d6b\n";
  EXPECT_FALSE(VolumeOnPod("/media/u/Corvane Pod", "", table.string(), sys.path.string()));
}

}  // namespace
