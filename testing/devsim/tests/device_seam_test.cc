// The device seam's simulator client against the device simulator, in
// process and as the beamora_devsim program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "beamora/os/device_backend.h"
#include "beamora/os/seqpacket.h"
#include "beamora/testing/devsim/simulator.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"

namespace beamora::testing::devsim {
namespace {

using nlohmann::json;

DeviceModel Pod() {
  DeviceModel pod;
  pod.name = "pod0";
  pod.vid = 0x6993;
  pod.pid = 0xB022;
  pod.serial = "SIM0001";
  pod.manufacturer = "Sim";
  pod.product = "Pod";
  pod.location = 0x01200000;
  pod.hid.push_back({"km3", 0xFF02, 0, 1, {0x06, 0x02, 0xFF, 0x09, 0x00, 0xA1, 0x01, 0xC0}, {{3, {3, 1, 2}}}});
  pod.hid.push_back({"ctl", 0x000C, 1, 2, {}, {}});
  UsbModel usb;
  usb.bus = 2;
  usb.address = 7;
  usb.port = 3;
  usb.configs = json::parse(R"([{"value":1,"interfaces":[[
      {"number":0,"alt":0,"class":255,"subclass":66,"protocol":0,
       "endpoints":[{"address":1,"attributes":2,"maxPacket":512},{"address":129,"attributes":2,"maxPacket":512}]}]]},
    {"failed":true}])");
  pod.usb = usb;
  return pod;
}

class DeviceSeam : public ::testing::Test {
 protected:
  DeviceSeam() : backend(os::NewSimDeviceBackend([this] { return sim.Connect(); })) { sim.Plug(Pod()); }
  Simulator sim;
  std::shared_ptr<os::DeviceBackend> backend;
};

TEST_F(DeviceSeam, EnumeratesTheModelsInterfacesWithTheirFields) {
  const auto all = backend->Hid().Enumerate(0, 0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].path, "sim:pod0/km3");
  EXPECT_EQ(all[0].vid, 0x6993);
  EXPECT_EQ(all[0].pid, 0xB022);
  EXPECT_EQ(all[0].serial, "SIM0001");
  EXPECT_EQ(all[0].usagePage, 0xFF02);
  EXPECT_EQ(all[0].interfaceNumber, 1);
  EXPECT_EQ(all[0].locationId, 0x01200000u);
  EXPECT_EQ(all[0].transport, "USB");
  EXPECT_EQ(all[1].usagePage, 0x000C);
  EXPECT_EQ(backend->Hid().Enumerate(0x6993, 0).size(), 2u);
  EXPECT_TRUE(backend->Hid().Enumerate(0x6993, 0xB023).empty());
  EXPECT_TRUE(backend->Hid().Enumerate(0x1234, 0).empty());
}

TEST_F(DeviceSeam, ReportsBothWaysAndFeatureReports) {
  std::string error;
  auto device = backend->Hid().Open("sim:pod0/km3", false, &error);
  ASSERT_TRUE(device) << error;
  EXPECT_EQ(device->ReportDescriptor(), Pod().hid[0].descriptor);
  EXPECT_EQ(device->Serial(), "SIM0001");
  const uint8_t report[] = {0xC8, 1, 2, 3};
  EXPECT_EQ(device->Write(report, sizeof(report)), 4);
  ASSERT_TRUE(WaitUntil([&] { return sim.Log().size() == 1; }));
  EXPECT_EQ(sim.Log()[0].path, "sim:pod0/km3");
  EXPECT_EQ(sim.Log()[0].data, std::vector<uint8_t>(report, report + 4));

  uint8_t buffer[64];
  EXPECT_EQ(device->Read(buffer, sizeof(buffer), 0), 0) << "nothing pending";
  ASSERT_TRUE(sim.Inject("sim:pod0/km3", {0xC8, 9, 8}));
  ASSERT_EQ(device->Read(buffer, sizeof(buffer), 2000), 3);
  EXPECT_EQ(buffer[1], 9);

  uint8_t feature[8] = {3};
  ASSERT_EQ(device->GetFeatureReport(feature, sizeof(feature)), 3);
  EXPECT_EQ(feature[2], 2);
  const uint8_t set[] = {4, 5, 6};
  EXPECT_EQ(device->SendFeatureReport(set, sizeof(set)), 3);
  uint8_t back[4] = {4};
  EXPECT_EQ(device->GetFeatureReport(back, sizeof(back)), 3);
  EXPECT_EQ(back[2], 6);
  uint8_t missing[4] = {9};
  EXPECT_EQ(device->GetFeatureReport(missing, sizeof(missing)), -1);
  EXPECT_FALSE(device->LastError().empty());
}

TEST_F(DeviceSeam, LogKeptOnlyWhileAsked) {
  std::string error;
  auto device = backend->Hid().Open("sim:pod0/km3", false, &error);
  ASSERT_TRUE(device) << error;
  std::atomic<int> served{0};
  sim.SetHandler("sim:pod0/km3", [&](const Port&, const std::vector<uint8_t>&) { ++served; });
  const uint8_t report[] = {0xC8, 1};
  ASSERT_EQ(device->Write(report, sizeof(report)), 2);
  ASSERT_TRUE(WaitUntil([&] { return served == 1; }));
  sim.KeepLog(false);
  EXPECT_TRUE(sim.Log().empty()) << "dropped when turned off";
  ASSERT_EQ(device->Write(report, sizeof(report)), 2);
  ASSERT_TRUE(WaitUntil([&] { return served == 2; }));
  EXPECT_TRUE(sim.Log().empty());
  sim.KeepLog(true);
  ASSERT_EQ(device->Write(report, sizeof(report)), 2);
  ASSERT_TRUE(WaitUntil([&] { return served == 3; }));
  EXPECT_EQ(sim.Log().size(), 1u);
}

// The reports on an opened device order what either side did before sending
// before what the other does after receiving: plain data handed over that way
// is no race (the data socket came to the client inside a datagram).
TEST_F(DeviceSeam, AReportOrdersWhatCameBeforeItOnEitherSide) {
  std::vector<uint8_t> seenBySimulator;
  std::vector<uint8_t> writtenBySimulator;
  std::vector<uint8_t> writtenByClient;
  sim.SetHandler("sim:pod0/km3", [&](const Port& port, const std::vector<uint8_t>& data) {
    seenBySimulator = writtenByClient;
    writtenBySimulator = data;
    port.Send({0xC8, static_cast<uint8_t>(data.size())});
  });
  std::string error;
  auto device = backend->Hid().Open("sim:pod0/km3", false, &error);
  ASSERT_TRUE(device) << error;
  for (uint8_t round = 1; round <= 3; ++round) {
    writtenByClient.assign(round, round);
    const uint8_t report[] = {0xC8, round, round};
    ASSERT_EQ(device->Write(report, sizeof(report)), 3);
    uint8_t reply[8];
    ASSERT_EQ(device->Read(reply, sizeof(reply), 5000), 2);
    EXPECT_EQ(reply[1], 3);
    EXPECT_EQ(writtenBySimulator, std::vector<uint8_t>(report, report + 3));
    EXPECT_EQ(seenBySimulator, std::vector<uint8_t>(round, round));
  }
  sim.Stop();
}

TEST_F(DeviceSeam, UnknownPathAndOpsAreRefused) {
  std::string error;
  EXPECT_FALSE(backend->Hid().Open("sim:pod0/none", false, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(backend->Hid().TryLockDevice("sim:pod0/none"));
  const int fd = sim.Connect();
  const std::string request = R"({"op":"reboot"})";
  ASSERT_TRUE(os::SeqpacketSend(fd, request.data(), request.size()));
  char answer[256];
  const int n = os::SeqpacketRecv(fd, answer, sizeof(answer), 2000);
  ASSERT_GT(n, 0);
  EXPECT_EQ(json::parse(std::string(answer, n)), json::parse(R"({"ok":false,"error":"unknown op"})"));
  ::close(fd);
}

TEST_F(DeviceSeam, DeviceLockIsHeldUntilReleasedAndExclusiveOpenHoldsIt) {
  auto first = backend->Hid().TryLockDevice("sim:pod0/km3");
  ASSERT_TRUE(first);
  EXPECT_FALSE(backend->Hid().TryLockDevice("sim:pod0/km3"));
  EXPECT_TRUE(backend->Hid().TryLockDevice("sim:pod0/ctl")) << "locks are per interface";
  std::string error;
  EXPECT_FALSE(backend->Hid().Open("sim:pod0/km3", true, &error)) << "exclusive open needs the lock";
  os::DeviceLock moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(backend->Hid().TryLockDevice("sim:pod0/km3")) << "moving keeps the lock";
  moved = os::DeviceLock();
  ASSERT_TRUE(WaitUntil([&] { return backend->Hid().TryLockDevice("sim:pod0/km3").has_value(); }));

  auto exclusive = backend->Hid().Open("sim:pod0/km3", true, &error);
  ASSERT_TRUE(exclusive) << error;
  EXPECT_FALSE(backend->Hid().TryLockDevice("sim:pod0/km3"));
  exclusive.reset();
  EXPECT_TRUE(WaitUntil([&] { return backend->Hid().TryLockDevice("sim:pod0/km3").has_value(); }));
}

TEST_F(DeviceSeam, DeviceLockerKeepsTheLockAcrossLocksAndFollowsAReplug) {
  auto locker = backend->Hid().NewDeviceLocker("sim:pod0/km3");
  ASSERT_TRUE(locker->TryLock());
  EXPECT_FALSE(backend->Hid().TryLockDevice("sim:pod0/km3"));
  locker->Unlock();
  {
    auto other = backend->Hid().TryLockDevice("sim:pod0/km3");
    ASSERT_TRUE(other) << "unlocked";
    EXPECT_FALSE(locker->TryLock()) << "held by another holder";
  }
  ASSERT_TRUE(locker->TryLock());
  locker->Unlock();

  sim.Unplug("pod0");
  EXPECT_FALSE(locker->TryLock()) << "unplugged";
  sim.Plug(Pod());
  ASSERT_TRUE(locker->TryLock()) << "plugged again";
  EXPECT_FALSE(backend->Hid().TryLockDevice("sim:pod0/km3")) << "the lock is on the new node";
  locker->Unlock();
  EXPECT_TRUE(backend->Hid().TryLockDevice("sim:pod0/km3"));
}

TEST_F(DeviceSeam, UnplugEndsOpenDevicesAndIsSeenBySubscribers) {
  std::mutex mutex;
  std::vector<os::HotplugEvent> events;
  auto source = backend->NewHotplugSource();
  ASSERT_TRUE(source->Start([&](const os::HotplugEvent& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }));
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
  };
  ASSERT_TRUE(WaitUntil([&] { return count() == 2; })) << "interfaces present at the start arrive first";
  std::string error;
  auto device = backend->Hid().Open("sim:pod0/km3", false, &error);
  ASSERT_TRUE(device);
  sim.Unplug("pod0");
  uint8_t buffer[8];
  EXPECT_EQ(device->Read(buffer, sizeof(buffer), 2000), -1);
  EXPECT_EQ(device->Write(buffer, sizeof(buffer)), -1);
  EXPECT_TRUE(backend->Hid().Enumerate(0, 0).empty());
  ASSERT_TRUE(WaitUntil([&] { return count() == 4; }));
  sim.Plug(Pod());
  ASSERT_TRUE(WaitUntil([&] { return count() == 6; }));
  source->Stop();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_TRUE(events[0].attached);
  EXPECT_EQ(events[0].path, "sim:pod0/km3");
  EXPECT_EQ(events[0].serial, "SIM0001");
  ASSERT_EQ(events[0].usages.size(), 1u);
  EXPECT_EQ(events[0].usages[0], std::make_pair(uint16_t{0xFF02}, uint16_t{0}));
  EXPECT_FALSE(events[2].attached);
  EXPECT_EQ(events[2].vid, 0x6993) << "a removal carries what the arrival said";
  EXPECT_EQ(events[2].serial, "SIM0001");
  EXPECT_TRUE(events[4].attached);
}

TEST_F(DeviceSeam, UsbTreeStringsAndBulkTransfers) {
  std::vector<os::UsbDeviceDesc> devices;
  std::string error;
  ASSERT_TRUE(backend->Usb().Devices(&devices, &error)) << error;
  ASSERT_EQ(devices.size(), 1u);
  const auto& pod = devices[0];
  EXPECT_EQ(pod.bus, 2);
  EXPECT_EQ(pod.address, 7);
  EXPECT_EQ(pod.port, 3);
  EXPECT_EQ(pod.numConfigurations, 2);
  ASSERT_EQ(pod.configs.size(), 2u);
  EXPECT_TRUE(pod.configs[1].failed);
  const auto& alt = pod.configs[0].interfaces.at(0).altSettings.at(0);
  EXPECT_EQ(alt.interfaceClass, 0xFF);
  EXPECT_EQ(alt.interfaceSubclass, 0x42);
  ASSERT_EQ(alt.endpoints.size(), 2u);
  EXPECT_EQ(alt.endpoints[0].address, 0x01);
  EXPECT_EQ(alt.endpoints[1].address, 0x81);

  auto handle = backend->Usb().Open(pod, &error);
  ASSERT_TRUE(handle) << error;
  std::string serial;
  ASSERT_TRUE(handle->StringAscii(pod.serialIndex, &serial, &error));
  EXPECT_EQ(serial, "SIM0001");
  EXPECT_FALSE(handle->StringAscii(9, &serial, &error));

  sim.SetHandler("sim:pod0/usb", [](const Port& port, const std::vector<uint8_t>& data) { port.Send(data); });
  uint8_t out[4] = {1, 2, 3, 4};
  int moved = 0;
  ASSERT_EQ(handle->BulkTransfer(0x01, out, 4, &moved, 1000), 0);
  EXPECT_EQ(moved, 4);
  uint8_t in[16] = {};
  ASSERT_EQ(handle->BulkTransfer(0x81, in, sizeof(in), &moved, 2000), 0);
  EXPECT_EQ(moved, 4);
  EXPECT_EQ(in[3], 4);
  EXPECT_EQ(handle->BulkTransfer(0x81, in, sizeof(in), &moved, 0), os::kUsbTimeout);
  sim.Unplug("pod0");
  EXPECT_EQ(handle->BulkTransfer(0x81, in, sizeof(in), &moved, 2000), os::kUsbNoDevice);
}

TEST_F(DeviceSeam, BackendChosenForTestingUntilReset) {
  os::SetDeviceBackendForTesting(backend);
  EXPECT_EQ(os::CurrentDeviceBackend(), backend);
  os::SetDeviceBackendForTesting(nullptr);
  EXPECT_NE(os::CurrentDeviceBackend(), backend);
}

TEST(RealDeviceBackend, AnswersWithoutDevices) {
  // This machine may or may not have HID or USB devices: only the calls'
  // sanity is checked.
  auto real = os::NewRealDeviceBackend();
  for (const auto& info : real->Hid().Enumerate(0, 0)) EXPECT_FALSE(info.path.empty());
  std::string error;
  EXPECT_FALSE(real->Hid().Open("/nonexistent/hidraw99", false, &error));
  EXPECT_FALSE(error.empty());
}

TEST(DevsimProgram, ServesADevicesFileAtItsControlSocket) {
  TempDir dir("devsim_program");
  const auto devices = dir.path / "devices.json";
  const auto control = dir.path / "control";
  std::ofstream(devices) << json{{"devices", {Pod().ToJson()}}}.dump();
  const pid_t pid = SpawnLogged({BEAMORA_DEVSIM_PROGRAM, "--control", control.string(), "--devices", devices.string()},
                                (dir.path / "out.log").string());
  ASSERT_GT(pid, 0);
  auto backend = os::NewSimDeviceBackend(control.string());
  EXPECT_TRUE(WaitUntil([&] { return backend->Hid().Enumerate(0x6993, 0xB022).size() == 2; }));
  auto lock = backend->Hid().TryLockDevice("sim:pod0/km3");
  EXPECT_TRUE(lock);
  EXPECT_FALSE(backend->Hid().TryLockDevice("sim:pod0/km3"));
  int status = StopChild(pid, std::chrono::seconds(5));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace beamora::testing::devsim
