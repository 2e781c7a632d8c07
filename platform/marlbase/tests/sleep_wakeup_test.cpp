// The sleep and wake event fed by a PrepareForSleep signal on a private bus
// that stands in for the system bus.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/private_dbus.h"
#include "beamora/testing/wait.h"
#include "marl/base/platform/sleep_wakeup.h"
#include "marl/base/threading/fiber.h"

namespace {

using marl::base::threading::Fiber;

// A client of the bus that owns logind's name and sends its signal.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) {
    if (sd_bus_new(&m_bus) < 0 || sd_bus_set_address(m_bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(m_bus, 1) < 0 || sd_bus_start(m_bus) < 0 ||
        sd_bus_request_name(m_bus, "org.freedesktop.login1", 0) < 0) {
      m_bus = sd_bus_flush_close_unref(m_bus);
    }
  }
  ~FakeLogind() { sd_bus_flush_close_unref(m_bus); }
  bool Ready() const { return m_bus != nullptr; }
  bool PrepareForSleep(bool sleeping) {
    return sd_bus_emit_signal(m_bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                              "b", sleeping ? 1 : 0) >= 0 &&
           sd_bus_flush(m_bus) >= 0;
  }

 private:
  sd_bus* m_bus = nullptr;
};

TEST(SleepWakeupEvent, RaisesLogindsPrepareForSleepInOrder) {
  beamora::testing::PrivateDbus dbus;
  if (!dbus.Start()) BEAMORA_FIXTURE_UNAVAILABLE("dbus-daemon did not start: " + dbus.Error());
  // The event listens from its first use, which is here.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", dbus.Address().c_str(), 1);
  auto& event = marl::base::platform::PlatformSleepWakeupEvent();
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::mutex mutex;
  std::vector<bool> seen;
  marl::base::threading::ScopedSignalConnection connection = event.Connect(
      [&](bool sleeping) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(sleeping);
      },
      Fiber::GetCallbackExecutor(), "test.sleep");
  FakeLogind logind(dbus.Address());
  ASSERT_TRUE(logind.Ready());
  // The match is installed asynchronously: repeat the first signal until it arrives.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    logind.PrepareForSleep(true);
    std::lock_guard<std::mutex> lock(mutex);
    return !seen.empty();
  }));
  ASSERT_TRUE(logind.PrepareForSleep(false));
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !seen.empty() && !seen.back();
  }));
  std::lock_guard<std::mutex> lock(mutex);
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_TRUE(seen[i]);
}

}  // namespace
