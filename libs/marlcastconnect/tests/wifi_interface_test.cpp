// Joining and leaving through NetworkManager (python-dbusmock on a private
// system bus), the Wi-Fi interface module and its client API.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "beamora/os/nm_wifi.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/dbus_mock.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/fiber.h"
#include "marl/wifi_interface/system_wifi.h"
#include "marl/wifi_interface/wifi_interface_api.h"
#include "marl/wifi_interface/wifi_interface_impl.h"

namespace marl::wifi_interface {
namespace {

using base::threading::Fiber;
using beamora::os::NmWifi;
using beamora::testing::DbusMock;
using beamora::testing::LogCapture;
using client_api::test::RegisteredModule;
using client_api::test::ThreadOf;

constexpr const char* kManager = "/org/freedesktop/NetworkManager";
// The last part has to equal the first argument of AddWiFiDevice, 'wlan0', and both paths are
// repeated literally in kNm. If one of them changes alone, Calls looks at an object that nobody
// uses and the checks for an absent call pass for the wrong reason.
constexpr const char* kDevice = "/org/freedesktop/NetworkManager/Devices/wlan0";
// Python prologue that Script puts before its code. It binds nm, manager and device to the mock's
// control interface, so a test line can add objects through nm or replace a method with
// manager.AddMethod or device.AddMethod.
const std::string kNm =
    "nm = dbus.Interface(bus.get_object('org.freedesktop.NetworkManager', '/org/freedesktop'), "
    "'org.freedesktop.DBus.Mock')\n"
    "manager = dbus.Interface(bus.get_object('org.freedesktop.NetworkManager', '/org/freedesktop/NetworkManager'), "
    "'org.freedesktop.DBus.Mock')\n"
    "device = dbus.Interface(bus.get_object('org.freedesktop.NetworkManager', "
    "'/org/freedesktop/NetworkManager/Devices/wlan0'), 'org.freedesktop.DBus.Mock')\n";

// Returns one line of Python. The name becomes the end of the object path, which is how a test
// tells access points apart, while ssid is the network name that a join looks for. Both are pasted
// unescaped between single quotes, so a quote or backslash in them would break the script.
std::string Ap(const std::string& name, const std::string& ssid) {
  return "nm.AddAccessPoint('" + std::string(kDevice) + "', '" + name + "', '" + ssid +
         "', '00:11:22:33:44:55', 2, 2412, 54000, 80, 0)\n";
}

// Gives each test its own mocked NetworkManager. A test first shapes the mock with Python through
// WithDevice, then runs the code under test, then reads back through Calls what reached the bus.
class NmWifiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mock.Start("networkmanager", "org.freedesktop.NetworkManager", "/org/freedesktop")) {
      BEAMORA_FIXTURE_UNAVAILABLE(mock.Error());
    }
  }
  // Empty output from Python counts as failure. The expectation is not fatal, so a test goes on
  // after a failed script unless it looks at the returned value.
  bool Script(const std::string& code) {
    const bool ok = !mock.Python(kNm + code).empty();
    EXPECT_TRUE(ok) << mock.Error();
    return ok;
  }
  // The device line comes first because the access points and replaced methods in the added script
  // refer to that device.
  void WithDevice(const std::string& more = {}) { Script("nm.AddWiFiDevice('wlan0', 'wlan0', 30)\n" + more); }
  std::string Calls(const std::string& path, const std::string& method) { return mock.MethodCalls(path, method); }

  DbusMock mock;
};

TEST_F(NmWifiTest, JoinPicksTheNamedAccessPointAndReportsTheOutcome) {
  struct Row {
    const char* name;
    std::string setUp;
    std::string join;
    bool hidden;
    NmWifi::Outcome outcome;
    const char* activated;  // access point handed to AddAndActivateConnection ("" none)
    // Whether some RequestScan call carried the "ssids" option, which asks for a network by name.
    bool directedScan;
  };
  // In "case differs" both Room and room are listed and joining room has to activate lower, so
  // names compare case-sensitively. The quote ending each expected path closes it in the recorded
  // text, so a longer name would not match. In "busy scan" the replaced RequestScan raises
  // NotAllowed unless "ssids" is given: the plain scan is refused, the directed one goes through,
  // and the join still succeeds.
  const Row rows[] = {
      {"case differs", Ap("upper", "Room") + Ap("lower", "room"), "room", false, NmWifi::Outcome::kSuccess,
       "AccessPoint/lower'", false},
      {"two of a name: the first", Ap("first", "Room") + Ap("second", "Room"), "Room", false,
       NmWifi::Outcome::kSuccess, "AccessPoint/first'", false},
      {"hidden network: directed scan", Ap("a", "Room"), "Room", true, NmWifi::Outcome::kSuccess, "AccessPoint/a'",
       true},
      {"names withheld: join by name", Ap("a", "") + Ap("b", ""), "Room", false, NmWifi::Outcome::kFailure, "",
       true},
      {"empty list", "", "Room", false, NmWifi::Outcome::kFailure, "", false},
      {"not listed", Ap("a", "Other"), "Room", false, NmWifi::Outcome::kFailure, "", false},
      {"activation refused",
       Ap("a", "Room") +
           "manager.AddMethod('org.freedesktop.NetworkManager', 'AddAndActivateConnection', 'a{sa{sv}}oo', 'oo', "
           "'raise dbus.exceptions.DBusException(\"no\", name=\"org.freedesktop.NetworkManager.Failed\")')\n",
       "Room", false, NmWifi::Outcome::kFailure, "AccessPoint/a'", false},
      {"busy scan: join by name",
       Ap("a", "Room") +
           "device.AddMethod('org.freedesktop.NetworkManager.Device.Wireless', 'RequestScan', 'a{sv}', '', "
           "'if \"ssids\" not in args[0]: raise dbus.exceptions.DBusException(\"busy\", "
           "name=\"org.freedesktop.NetworkManager.Device.NotAllowed\")')\n",
       "Room", false, NmWifi::Outcome::kSuccess, "AccessPoint/a'", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // SetUp has already started a mock. Restarting it for each row drops the access points,
    // replaced methods and recorded calls of the row before.
    mock.Stop();
    ASSERT_TRUE(mock.Start("networkmanager", "org.freedesktop.NetworkManager", "/org/freedesktop")) << mock.Error();
    WithDevice(row.setUp);
    EXPECT_EQ(NmWifi().Join(row.join, "", row.hidden), row.outcome);
    const std::string activations = Calls(kManager, "AddAndActivateConnection");
    if (*row.activated) {
      EXPECT_NE(activations.find(row.activated), std::string::npos) << activations;
      // Searching from index 1 skips a first match at index 0, so a second activation anywhere in
      // the text is found.
      EXPECT_EQ(activations.find("AddAndActivateConnection", 1), std::string::npos) << "one activation";
    } else {
      EXPECT_EQ(activations.find("AddAndActivateConnection"), std::string::npos) << activations;
    }
    // Compares both ways: a directed scan in a row that expects none fails too.
    EXPECT_EQ(Calls(kDevice, "RequestScan").find("ssids") != std::string::npos, row.directedScan);
  }
}

TEST_F(NmWifiTest, ThePassPhraseTravelsOnlyInTheSettings) {
  WithDevice(Ap("a", "Room"));
  // Capturing starts before the join, so whatever the join logs is covered by the search for the
  // pass phrase below.
  LogCapture log;
  EXPECT_EQ(JoinWifiNetwork("Room", "secret-pass-77", false).eCode, kActionSuccess);
  const std::string activation = Calls(kManager, "AddAndActivateConnection");
  EXPECT_NE(activation.find("dbus.String('psk'): dbus.String('secret-pass-77'"), std::string::npos) << activation;
  EXPECT_NE(activation.find("dbus.String('key-mgmt'): dbus.String('wpa-psk'"), std::string::npos) << activation;
  EXPECT_NE(activation.find("dbus.String('type'): dbus.String('802-11-wireless'"), std::string::npos) << activation;
  EXPECT_EQ(log.All().find("secret-pass-77"), std::string::npos);
  EXPECT_EQ(getCurConnectedAPSSID(), "Room");

  // Without a pass phrase there is no security group.
  mock.ClearCalls(kManager);
  EXPECT_EQ(JoinWifiNetwork("Room", "", false).eCode, kActionSuccess);
  // The calls were cleared because the first join's activation, still recorded, has the security
  // settings. The success code checked above keeps this from passing merely because no activation
  // took place.
  EXPECT_EQ(Calls(kManager, "AddAndActivateConnection").find("802-11-wireless-security"), std::string::npos);
}

TEST_F(NmWifiTest, ActivationHeldBelowActivatedFailsAtTheLimit) {
  // The replaced method answers with an active connection whose State stays at 1, activating in
  // NetworkManager's numbering. The activation is thus accepted but never completes.
  WithDevice(Ap("a", "Room") +
             "manager.AddMethod('org.freedesktop.NetworkManager', 'AddAndActivateConnection', 'a{sa{sv}}oo', 'oo', "
             "'self.AddObject(\"/org/freedesktop/NetworkManager/ActiveConnection/held\", "
             "\"org.freedesktop.NetworkManager.Connection.Active\", {\"State\": dbus.UInt32(1)}, []); "
             "ret = (dbus.ObjectPath(\"/\"), dbus.ObjectPath(\"/org/freedesktop/NetworkManager/ActiveConnection/held\"))')\n");
  auto now = std::chrono::steady_clock::time_point{};
  int pauses = 0;
  // The first callable is the clock and the second the pause between polls. Each pause moves the
  // fake clock on by one second, so the time limit is reached without real waiting.
  NmWifi wifi([&] { return now; }, [&] {
    ++pauses;
    now += std::chrono::seconds(1);
  });
  EXPECT_EQ(wifi.Join("Room", "", false), NmWifi::Outcome::kFailure);
  // The clock starts at 0 and stands at 30 s after 30 pauses, when Join gives up. Changing the
  // limit or the polling step changes this count.
  EXPECT_EQ(pauses, 30);
}

TEST_F(NmWifiTest, LeaveDeactivatesOnlyTheCurrentNetwork) {
  WithDevice(Ap("a", "Room"));
  ASSERT_EQ(JoinWifiNetwork("Room", "", false).eCode, kActionSuccess);
  // Leaving a network that is not the current one counts as success but must not touch the
  // connection to Room.
  EXPECT_EQ(LeaveWifiNetwork("Other").eCode, kActionSuccess);
  EXPECT_EQ(Calls(kManager, "DeactivateConnection").find("DeactivateConnection"), std::string::npos);
  EXPECT_EQ(LeaveWifiNetwork("Room").eCode, kActionSuccess);
  EXPECT_NE(Calls(kManager, "DeactivateConnection").find("ActiveConnection/"), std::string::npos);
}

TEST_F(NmWifiTest, ModuleReportsJoinsAndLeavesOfTheSystemAsEvents) {
  WithDevice(Ap("a", "Room"));
  auto module = std::make_shared<WifiInterfaceImpl>();
  RegisteredModule<WifiInterface> registered(module);
  module->OnStart();
  // Keeps connects ('c') and disconnects ('d') in one list so that their relative order can be
  // checked. The mutex is needed because the test thread polls Size while callbacks may be adding
  // events.
  struct Observer : WifiInterfaceObserver {
    std::mutex mutex;
    std::vector<std::pair<char, ActionCode>> events;
    void onWifiConnectFinish(ActionCode code, const std::string&) override {
      std::lock_guard<std::mutex> lock(mutex);
      events.emplace_back('c', code);
    }
    void onWifiDisconnectFinish(ActionCode code, const std::string&) override {
      std::lock_guard<std::mutex> lock(mutex);
      events.emplace_back('d', code);
    }
    std::size_t Size() {
      std::lock_guard<std::mutex> lock(mutex);
      return events.size();
    }
  };
  auto observer = std::make_shared<Observer>();
  AddObserver(observer);
  // The answer only says that the request was taken: code 900200 and value true even for a network
  // that is not there. The failure arrives later through the observer.
  const auto missing = ConnectTarget({"Nowhere", "", false});
  EXPECT_EQ(missing.code, 900200);
  EXPECT_TRUE(missing.value);
  EXPECT_TRUE(ConnectTarget({"Room", "pw-1234567", false}).value);
  EXPECT_TRUE(DisconnectTarget("Other").value);
  EXPECT_TRUE(DisconnectTarget("Room").value);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->Size() == 4; }, std::chrono::seconds(20)));
  // In order of the calls: Nowhere fails, Room is joined, leaving Other succeeds without effect,
  // leaving Room succeeds. Comparing the whole list also requires the events to keep the order of
  // the requests.
  const std::vector<std::pair<char, ActionCode>> expected = {
      {'c', kActionFailure}, {'c', kActionSuccess}, {'d', kActionSuccess}, {'d', kActionSuccess}};
  EXPECT_EQ(observer->events, expected);
  EXPECT_NE(Calls(kManager, "DeactivateConnection").find("ActiveConnection/"), std::string::npos);
  RemoveObserver(observer);
}

// Runs the same join, leave and name lookup in four surroundings. Joining fails and leaving
// succeeds in all of them; what differs is the logging, which separates having no usable Wi-Fi
// from having a device that is not joined.
TEST(SystemWifi, WithoutWifiJoinFailsLeaveSucceedsAndNoNameIsKnown) {
  struct Row {
    const char* name;
    int setUp;  // 0 no bus, 1 no NetworkManager, 2 no Wi-Fi device, 3 not joined
    // Matched literally against the log, including the two spaces before "object".
    const char* warning;
  };
  const Row rows[] = {
      {"no bus", 0, "getCurConnectedAPSSID Failed to get CWInterface  object."},
      {"no NetworkManager", 1, "getCurConnectedAPSSID Failed to get CWInterface  object."},
      {"no Wi-Fi device", 2, "getCurConnectedAPSSID Failed to get CWInterface  object."},
      {"not joined", 3, "getCurConnectedAPSSID Failed to get apName"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DbusMock mock;
    std::string old;
    if (row.setUp == 0) {
      // Copied into a string because the pointer from getenv may not survive the setenv that
      // follows. An empty copy stands for a variable that was not set, and the end of the row then
      // unsets it again.
      if (const char* a = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) old = a;
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/beamora/system_bus_socket", 1);
    } else if (row.setUp == 1) {
      if (!mock.StartBusOnly()) {
        BEAMORA_FIXTURE_UNAVAILABLE(mock.Error());
        return;
      }
    } else {
      if (!mock.Start("networkmanager", "org.freedesktop.NetworkManager", "/org/freedesktop")) {
        BEAMORA_FIXTURE_UNAVAILABLE(mock.Error());
        return;
      }
      if (row.setUp == 3) {
        ASSERT_FALSE(mock.Python(kNm + "nm.AddWiFiDevice('wlan0', 'wlan0', 30)").empty());
      }
    }
    LogCapture log;
    const bool available = row.setUp == 3;
    EXPECT_EQ(JoinWifiNetwork("Room", "pw-123456", false).eCode, kActionFailure);
    // Only the row with a device must stay free of this message; there the join fails because no
    // access point is listed.
    EXPECT_EQ(log.Contains("Wi-Fi not available on this system"), !available) << log.All();
    EXPECT_EQ(LeaveWifiNetwork("Room").eCode, kActionSuccess);
    EXPECT_EQ(getCurConnectedAPSSID(), "");
    EXPECT_TRUE(log.Contains(row.warning)) << log.All();
    if (row.setUp == 0) {
      if (old.empty()) {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
      } else {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old.c_str(), 1);
      }
    }
  }
}

struct Event {
  ActionCode code;
  std::string message;
};

// Records what the module signals. The lists are guarded by the mutex, and the tests wait on
// Connects and Disconnects before reading the lists directly, when no further event of that kind
// is due.
struct RecordingObserver : WifiInterfaceObserver {
  std::mutex mutex;
  std::vector<Event> connects, disconnects;
  std::atomic<bool> onCallbackThread{true};
  void onWifiConnectFinish(ActionCode code, const std::string& message) override {
    // Once false it stays false, so one callback on a wrong thread is remembered. It is set before
    // the event is added, so a test that sees the event in Connects also sees its verdict.
    onCallbackThread = onCallbackThread && std::this_thread::get_id() == ThreadOf(Fiber::GetCallbackExecutor());
    std::lock_guard<std::mutex> lock(mutex);
    connects.push_back({code, message});
  }
  void onWifiDisconnectFinish(ActionCode code, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex);
    disconnects.push_back({code, message});
  }
  std::size_t Connects() {
    std::lock_guard<std::mutex> lock(mutex);
    return connects.size();
  }
  std::size_t Disconnects() {
    std::lock_guard<std::mutex> lock(mutex);
    return disconnects.size();
  }
};

TEST(WifiInterfaceModule, CodesAreSignalledByTheRuleOnTheCallbackExecutor) {
  auto module = std::make_shared<WifiInterfaceImpl>();
  RegisteredModule<WifiInterface> registered(module);

  // Before OnStart there is no pool.
  auto early = ConnectTarget({"Room", "pw", false});
  // A request before OnStart is refused with value false, unlike the 900200 and true that the same
  // call gives once the module has started.
  EXPECT_EQ(early.code, 902001);
  EXPECT_FALSE(early.value);

  module->OnStart();
  // The number the stubbed join returns as its code. The observer has to see 7 as kActionNone and,
  // later, 3 as kActionPassThrough.
  std::atomic<int> code{7};
  std::promise<void> release;
  // Shared because the leave callable below keeps its own copy, which a plain future does not
  // allow.
  std::shared_future<void> released = release.get_future().share();
  WifiInterfaceImpl::System system;
  system.join = [&](const std::string&, const std::string&, bool) {
    WifiActionResult r;
    r.eCode = static_cast<ActionCode>(code.load());
    return r;
  };
  // Blocks until the test fulfils the promise, which holds the leave open while the caller's
  // answer is checked.
  system.leave = [released](const std::string&) {
    released.wait();
    WifiActionResult r;
    r.eCode = kActionSuccess;
    return r;
  };
  module->SetSystemForTest(system);
  auto observer = std::make_shared<RecordingObserver>();
  AddObserver(observer);

  auto answer = ConnectTarget({"Nowhere", "", false});
  EXPECT_EQ(answer.code, 900200);
  EXPECT_TRUE(answer.value);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->Connects() == 1; }));
  // Changed only after the first event has arrived; otherwise the first join could already read 3.
  code = 3;
  module->ConnectTarget({"Room", "", false});
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->Connects() == 2; }));
  EXPECT_EQ(observer->connects[0].code, kActionNone);
  EXPECT_EQ(observer->connects[1].code, kActionPassThrough);
  EXPECT_TRUE(observer->connects[0].message.empty());
  EXPECT_TRUE(observer->onCallbackThread);

  // The leave is still blocked here, so getting an answer at all shows that DisconnectTarget does
  // not wait for it. If it did, the test would hang, since the promise is fulfilled only on the
  // next line.
  EXPECT_TRUE(DisconnectTarget("Room").value);
  release.set_value();
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->Disconnects() == 1; }));
  EXPECT_EQ(observer->disconnects[0].code, kActionSuccess);
}

}  // namespace
}  // namespace marl::wifi_interface
