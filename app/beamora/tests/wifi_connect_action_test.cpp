// The Wi-Fi join on the pod's request: the join, the settle on the fake
// clock, and the probe of the room host the pod reports (a listener of the
// test on a free 127/8 address, port 64305) deciding the one answer; the
// network's texts reach NetworkManager (python-dbusmock on a private system
// bus) byte for byte and the pass phrase no log line.

// The framework headers name members "signals": before any Qt header.
#include "beamora/testing/module_fakes/fake_dpx_device.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSignalSpy>
#include <any>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "beamora/testing/dbus_mock.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"
#include "pairing/wifi_connect_action.h"
#include "platform/linux/desktop_helpers.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;

constexpr int kRoomPort = 64305;

// A TCP listener on port 64305 of a free loopback address other than
// 127.0.0.1, or (with `listen` false) a free address nobody listens on.
class RoomHost {
 public:
  explicit RoomHost(bool listen) {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 50 && m_address.empty(); ++attempt) {
      const std::string address = "127." + std::to_string(10 + random() % 200) + "." +
                                  std::to_string(random() % 250) + "." + std::to_string(2 + random() % 250);
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(kRoomPort);
      inet_pton(AF_INET, address.c_str(), &at.sin_addr);
      if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && (!listen || ::listen(fd, 4) == 0)) {
        m_address = address;
        if (listen) {
          m_fd = fd;
          continue;
        }
      }
      close(fd);  // a bound socket that does not listen refuses connections once closed
    }
  }
  ~RoomHost() {
    if (m_fd >= 0) close(m_fd);
  }
  const std::string& Address() const { return m_address; }

 private:
  std::string m_address;
  int m_fd = -1;
};

class WifiConnectActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");
    dpx->SetScript([this](const beamora::testing::FakeDpxDevice::Call& call) -> std::any {
      std::lock_guard lock(m_mutex);
      if (call.name != "GetDpxDeviceInfo") return {};
      if (!m_pod) throw marl::base::exception::MarlException("module not init", 902001);
      marl::dpx_device::DpxDeviceInfo info;
      info.strHostIp = m_hostIp;
      return info;
    });
    marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::dpx_device::DpxDevice), dpx);
    ASSERT_TRUE(framework.Start());
  }
  void TearDown() override { qunsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

  void SetPod(bool present, const std::string& hostIp) {
    std::lock_guard lock(m_mutex);
    m_pod = present;
    m_hostIp = hostIp;
  }
  // Runs one join to its answer, the settle moved on `clock`; -1: no answer.
  int Join(WifiConnectCallBack& callback, marl::base::threading::FakeClock& clock, const std::wstring& ssid,
           const std::wstring& password, UiLogCapture& log) {
    QSignalSpy answers(&callback, &WifiConnectCallBack::SignalWifiConnect);
    callback.SetWifiConnect(ssid, password);
    // The join has ended and the settle is waiting for the clock.
    if (!WaitUntilUi([&] { return log.Contains("WlanConnect ret") && clock.PendingWaits() > 0; }, 30s)) return -1;
    clock.Advance(4999ms);
    EXPECT_FALSE(WaitUntilUi([&] { return answers.count() > 0; }, 100ms)) << "no answer before the 5 s";
    EXPECT_FALSE(log.Contains("DetectNetworkReachable ret"));
    clock.Advance(1ms);
    if (!WaitUntilUi([&] { return answers.count() == 1; }, 10s)) return -1;
    EXPECT_FALSE(WaitUntilUi([&] { return answers.count() > 1; }, 50ms)) << "one answer";
    return answers.at(0).at(0).toBool() ? 1 : 0;
  }

  beamora::testing::UiFramework framework;
  std::shared_ptr<beamora::testing::FakeDpxDevice> dpx = std::make_shared<beamora::testing::FakeDpxDevice>();
  std::mutex m_mutex;
  bool m_pod = true;
  std::string m_hostIp;
};

TEST_F(WifiConnectActionTest, TheProbeOfTheRoomHostDecidesAfterTheSettle) {
  RoomHost listening(true);
  RoomHost silent(false);
  ASSERT_FALSE(listening.Address().empty());
  ASSERT_FALSE(silent.Address().empty());
  struct Row {
    const char* name;
    bool pod;
    std::string hostIp;
    int answer;
    const char* probeLine;
  };
  const Row rows[] = {
      {"room host answers", true, listening.Address(), 1, "DetectNetworkReachable ret [900200] [1]"},
      {"nobody listening", true, silent.Address(), 0, "DetectNetworkReachable ret [900200] [0]"},
      {"no host address", true, "", 0, "] [0]"},
      {"no pod", false, "", 0, "] [0]"},
  };
  WifiConnectCallBack callback;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetPod(row.pod, row.hostIp);
    UiLogCapture log;
    beamora::testing::LogCapture frameworkLog;
    marl::base::threading::FakeClock clock;
    // Without a NetworkManager the join fails; only the probe decides.
    EXPECT_EQ(Join(callback, clock, L"Room", L"secret-pass-77", log), row.answer);
    EXPECT_EQ(log.Count("WifiConnectCallBack", {"SetWifiConnect"}), 1);
    EXPECT_EQ(log.Count("WifiConnectCallBack", {"doTask WlanConnect"}), 1);
    EXPECT_EQ(log.Count("WifiConnectCallBack", {"WlanConnect ret [0]"}), 1);
    EXPECT_EQ(log.Count("WifiConnectCallBack", {row.probeLine}), 1);
    EXPECT_EQ(log.Count("WifiConnectCallBack", {"WifiConnectCallBack TaskFinish"}), 1);
    for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find("secret-pass-77"), std::string::npos) << line.text;
    EXPECT_EQ(frameworkLog.All().find("secret-pass-77"), std::string::npos);
  }
}

TEST_F(WifiConnectActionTest, NetworkManagerGetsTheNetworkByteForByte) {
  beamora::testing::DbusMock mock;
  if (!mock.Start("networkmanager", "org.freedesktop.NetworkManager", "/org/freedesktop")) {
    BEAMORA_FIXTURE_UNAVAILABLE(mock.Error());
  }
  const std::string ssid = "Caf\xc3\xa9 \xce\xa9";
  const std::string passphrase = "p\xc3\xa4ss-\xce\xa9-9";
  const std::string script =
      "nm = dbus.Interface(bus.get_object('org.freedesktop.NetworkManager', '/org/freedesktop'), "
      "'org.freedesktop.DBus.Mock')\n"
      "nm.AddWiFiDevice('wlan0', 'wlan0', 30)\n"
      "nm.AddAccessPoint('/org/freedesktop/NetworkManager/Devices/wlan0', 'other', 'Cafe O', "
      "'00:11:22:33:44:56', 2, 2412, 54000, 80, 0)\n"
      "nm.AddAccessPoint('/org/freedesktop/NetworkManager/Devices/wlan0', 'room', '" + ssid +
      "', '00:11:22:33:44:55', 2, 2412, 54000, 80, 0)\n";
  ASSERT_FALSE(mock.Python(script).empty()) << mock.Error();
  RoomHost listening(true);
  ASSERT_FALSE(listening.Address().empty());
  SetPod(true, listening.Address());

  WifiConnectCallBack callback;
  UiLogCapture log;
  beamora::testing::LogCapture frameworkLog;
  marl::base::threading::FakeClock clock;
  // The page hands the pod's UTF-8 texts over as one code point per character.
  EXPECT_EQ(Join(callback, clock, Utf8ToWide(ssid), Utf8ToWide(passphrase), log), 1);
  // (The mock cannot file a connection under this name, so the join itself
  // reports a failure; the probe decides.)
  EXPECT_EQ(log.Count("WifiConnectCallBack", {"WlanConnect ret ["}), 1);
  const std::string activation =
      mock.MethodCalls("/org/freedesktop/NetworkManager", "AddAndActivateConnection");
  EXPECT_NE(activation.find("AccessPoint/room'"), std::string::npos) << activation;
  EXPECT_EQ(activation.find("AccessPoint/other'"), std::string::npos) << activation;
  std::string ssidBytes;
  for (unsigned char c : ssid) ssidBytes += (ssidBytes.empty() ? "" : ", ") + std::string("dbus.Byte(") + std::to_string(c) + ")";
  EXPECT_NE(activation.find("[" + ssidBytes + "]"), std::string::npos) << activation;
  const std::string bytes = mock.Python(
      "import sys\n"
      "calls = dbus.Interface(bus.get_object('org.freedesktop.NetworkManager', '/org/freedesktop/NetworkManager'), "
      "'org.freedesktop.DBus.Mock').GetCalls()\n"
      "for c in calls:\n"
      "  if c[1] == 'AddAndActivateConnection':\n"
      "    print(bytes(c[2][0]['802-11-wireless-security']['psk'], 'utf-8').hex())\n");
  std::string hex;
  for (unsigned char c : passphrase) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  EXPECT_NE(bytes.find(hex), std::string::npos) << bytes;
  for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find(passphrase), std::string::npos) << line.text;
  EXPECT_EQ(frameworkLog.All().find(passphrase), std::string::npos);
}

}  // namespace
