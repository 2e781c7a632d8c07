// The Bluetooth module over the Linux detector against a BlueZ mock on a
// private system bus, and its client API.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/dbus_mock.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/bluetooth/bluetooth_api.h"
#include "marl/bluetooth/bluetooth_impl.h"
#include "marl/bluetooth/detector.h"

namespace marl::bluetooth {
namespace {

using base::threading::Fiber;
using beamora::testing::DbusMock;
using beamora::testing::LogCapture;
using client_api::test::RegisteredModule;
using client_api::test::ThreadOf;
using marl::business::bluetooth::BluetoothImpl;
using marl::business::bluetooth::Detector;

// DBUS_SYSTEM_BUS_ADDRESS for the lifetime (restored after).
class SystemBusAddress {
 public:
  explicit SystemBusAddress(const char* address) {
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) m_old = old;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address, 1);
  }
  ~SystemBusAddress() {
    if (m_old.empty()) {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    } else {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_old.c_str(), 1);
    }
  }

 private:
  std::string m_old;
};

struct Answer {
  int code;
  std::string message;
  std::thread::id thread;
};

constexpr const char* kAddAdapter =
    "dbus.Interface(bus.get_object('org.bluez', '/'), 'org.bluez.Mock').AddAdapter('hci0', 'room pc')";

TEST(BluetoothBluez, SupportAndPermissionFollowBlueZ) {
  struct Row {
    const char* name;
    std::string setUp;  // Python on the mock; "": no adapter
    BleSupportStatus status;
    bool permission;
    int adapters, powered;
    bool warning;
  };
  const Row rows[] = {
      {"no adapter", "", kBleNotSupported, false, 0, 0, false},
      {"powered adapter", kAddAdapter, kBleNoRoomDiscovery, true, 1, 1, false},
      {"adapter switched off",
       std::string(kAddAdapter) + "\n"
       "dbus.Interface(bus.get_object('org.bluez', '/org/bluez/hci0'), 'org.freedesktop.DBus.Properties')"
       ".Set('org.bluez.Adapter1', 'Powered', dbus.Boolean(False))",
       kBleNoRoomDiscovery, true, 1, 0, false},
      {"BlueZ answers an error",
       "mock.AddMethod('org.freedesktop.DBus.ObjectManager', 'GetManagedObjects', '', 'a{oa{sa{sv}}}', "
       "'raise dbus.exceptions.DBusException(\"refused\", name=\"org.bluez.Error.Failed\")')",
       kBleNotSupported, false, 0, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DbusMock mock;
    if (!mock.Start("bluez5", "org.bluez", "/")) {
      BEAMORA_FIXTURE_UNAVAILABLE(mock.Error());
      return;
    }
    if (!row.setUp.empty()) {
      ASSERT_FALSE(mock.Python(row.setUp).empty()) << mock.Error();
    }
    LogCapture log;
    auto detector = std::make_shared<Detector>();
    EXPECT_EQ(detector->GetBleSupportStatus(), row.status);
    EXPECT_EQ(detector->HasBluetoothPermission(), row.permission);
    EXPECT_EQ(detector->GetAdapterCount(), row.adapters);
    EXPECT_EQ(detector->GetPoweredAdapterCount(), row.powered);
    EXPECT_TRUE(detector->GetDetectInfo().empty());
    EXPECT_EQ(log.Contains("BlueZ query failed: org.bluez.Error.Failed"), row.warning) << log.All();
  }
}

TEST(BluetoothBluez, WithoutBusOrBlueZNothingIsSupported) {
  {
    SystemBusAddress nowhere("unix:path=/nonexistent/beamora/system_bus_socket");
    auto detector = std::make_shared<Detector>();
    EXPECT_EQ(detector->GetBleSupportStatus(), kBleNotSupported);
    EXPECT_FALSE(detector->HasBluetoothPermission());
  }
  DbusMock bus;
  if (!bus.StartBusOnly()) {
    BEAMORA_FIXTURE_UNAVAILABLE(bus.Error());
    return;
  }
  auto detector = std::make_shared<Detector>();
  EXPECT_EQ(detector->GetBleSupportStatus(), kBleNotSupported);
  EXPECT_FALSE(detector->HasBluetoothPermission());
}

class BluetoothModule : public ::testing::Test {
 protected:
  std::shared_ptr<BluetoothImpl> module = std::make_shared<BluetoothImpl>();
  beamora::testing::TempProfile profile;
};

TEST_F(BluetoothModule, BeforeTheDetectorEverythingAnswersItsDefault) {
  LogCapture log;
  SystemBusAddress nowhere("unix:path=/nonexistent/beamora/system_bus_socket");
  EXPECT_EQ(module->GetBluetoothSupportStatus(), kBleNotSupported);
  EXPECT_FALSE(module->HasBluetoothPermission());
  EXPECT_TRUE(module->GetDetectInfo().empty());
  module->StartBluetoothDetect();
  module->StopBluetoothDetect();
  module->ClearDetectInfo();
  EXPECT_EQ(log.Count({"[castconnect.bluetooth] GetBleSupportStatus begin"}), 1) << log.All();
  EXPECT_EQ(log.Count({"[castconnect.bluetooth] GetBleSupportStatus end"}), 1) << log.All();
  EXPECT_EQ(log.Count({"[castconnect.bluetooth] StartBluetoothDetect end"}), 1) << log.All();

  module->InitDetector();
  EXPECT_EQ(log.Count({"Init begin"}), 1);
  EXPECT_EQ(log.Count({"Init end"}), 1);
  module->InitDetector();
  EXPECT_EQ(log.Count({"Init begin"}), 1);  // a second InitDetector does nothing
  EXPECT_EQ(module->GetBluetoothSupportStatus(), kBleNotSupported);
  EXPECT_EQ(log.Count({"GetBleSupportStatus end"}), 1);  // no end line with a detector
  try {
    module->StartBluetoothDetect();
    ADD_FAILURE() << "no exception";
  } catch (const base::exception::MarlException& e) {
    EXPECT_EQ(e.Code(), 900599);
    EXPECT_STREQ(e.what(), "detech fail. blue is not ready");
  }
  EXPECT_TRUE(log.Contains("Fiber::Await task raise"));
}

TEST_F(BluetoothModule, DetectionSwitchInTheProfile) {
  LogCapture log;
  EXPECT_TRUE(module->GetBluetoothDetectEnable());
  EXPECT_TRUE(log.Contains("GetBluetoothDetectEnable enable [true]"));
  module->SetBluetoothDetectEnable(false);
  EXPECT_TRUE(log.Contains("SetBluetoothDetectEnable enable [false]"));
  EXPECT_TRUE(log.Contains("SetBluetoothDetectEnable enable [false] success"));
  EXPECT_FALSE(module->GetBluetoothDetectEnable());
}

TEST_F(BluetoothModule, ApiAnswersOnTheirExecutorsWithCodes) {
  SystemBusAddress nowhere("unix:path=/nonexistent/beamora/system_bus_socket");
  RegisteredModule<Bluetooth> registered(module);
  LogCapture log;
  auto status = GetBluetoothSupportStatus();
  EXPECT_EQ(status.code, 900200);
  EXPECT_EQ(status.value, kBleNotSupported);

  // Before InitDetector, start succeeds.
  std::promise<Answer> before;
  StartBluetoothDetect([&](int code, const std::string& message) {
    before.set_value({code, message, std::this_thread::get_id()});
  });
  const Answer started = before.get_future().get();
  EXPECT_EQ(started.code, 900200);
  EXPECT_EQ(started.thread, ThreadOf(Fiber::GetCallbackExecutor()));

  EXPECT_EQ(InitDetector().code, 900200);
  std::promise<Answer> after;
  StartBluetoothDetect([&](int code, const std::string& message) {
    after.set_value({code, message, std::this_thread::get_id()});
  });
  const Answer refused = after.get_future().get();
  EXPECT_EQ(refused.code, 900599);
  EXPECT_EQ(refused.message, "detech fail. blue is not ready");
  EXPECT_EQ(refused.thread, ThreadOf(Fiber::GetCallbackExecutor()));
  EXPECT_TRUE(log.Contains("StartBluetoothDetect begin"));

  EXPECT_EQ(SetBluetoothDetectEnable(false).code, 900200);
  auto enabled = GetBluetoothDetectEnable();
  EXPECT_EQ(enabled.code, 900200);
  EXPECT_FALSE(enabled.value);
  auto info = GetDetectInfo();
  EXPECT_EQ(info.code, 900200);
  EXPECT_TRUE(info.value.empty());
  EXPECT_EQ(ClearDetectInfo().code, 900200);
  auto permission = HasBluetoothPermission();
  EXPECT_EQ(permission.code, 900200);
  EXPECT_FALSE(permission.value);
}

TEST(BluetoothApiFailures, WithoutTheModuleDefaultsCarryTheCode) {
  auto status = GetBluetoothSupportStatus();
  EXPECT_EQ(status.code, 902001);
  EXPECT_EQ(status.value, kBleReady);  // the default, not a statement of the module
  auto info = GetDetectInfo();
  EXPECT_EQ(info.code, 902001);
  EXPECT_TRUE(info.value.empty());
  EXPECT_EQ(HasBluetoothPermission().value, false);
}

struct CountingObserver : BluetoothObserver {
  std::atomic<int> updates{0};
  std::atomic<bool> onCallbackThread{true};
  void onDetectInfoUpdate() override {
    onCallbackThread = onCallbackThread && std::this_thread::get_id() == ThreadOf(Fiber::GetCallbackExecutor());
    ++updates;
  }
};

class ScriptedDetector final : public marl::business::bluetooth::DetectorBase {
 public:
  void Init() override {}
  BleSupportStatus GetBleSupportStatus() override { return kBleReady; }
  int GetAdapterCount() override { return 1; }
  int GetPoweredAdapterCount() override { return 1; }
  void StartBluetoothDetect() override {}
  void StopBluetoothDetect() override {}
  std::vector<DetectInfo> GetDetectInfo() override { return {{"10.0.0.2", 5, "mac", "room", 0}}; }
  void ClearDetectInfo() override {}
  bool HasBluetoothPermission() override { return true; }
};

TEST_F(BluetoothModule, DetectorEventsReachObserversOnTheCallbackExecutor) {
  RegisteredModule<Bluetooth> registered(module);
  auto detector = std::make_shared<ScriptedDetector>();
  module->SetDetectorForTest(detector);
  auto observer = std::make_shared<CountingObserver>();
  AddObserver(observer);
  detector->onDetectInfoUpdate();
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->updates == 1; }));
  EXPECT_TRUE(observer->onCallbackThread);
  EXPECT_EQ(GetDetectInfo().value.at(0).strStateName, "room");
  EXPECT_EQ(GetBluetoothSupportStatus().value, kBleReady);

  LogCapture log;
  auto threading = base::log::LogManager::GetCommonLogger("marl.base.threading");
  threading->SetLevel(base::log::Level::kDebug);
  observer.reset();
  detector->onDetectInfoUpdate();
  EXPECT_TRUE(log.WaitFor({"Async observer nullptr:[BluetoothObserver.onDetectInfoUpdate]"}));
  threading->SetLevel(base::log::Level::kInfo);
  auto second = std::make_shared<CountingObserver>();
  AddObserver(second);
  RemoveObserver(second);
  detector->onDetectInfoUpdate();
  client_api::test::Drain(Fiber::GetLogicExecutor());
  client_api::test::Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(second->updates, 0);
}

}  // namespace
}  // namespace marl::bluetooth
