// The screen-lock notices of the desktop's screen saver, on a private bus.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <chrono>
#include <memory>

#include "beamora/testing/fixture.h"
#include "beamora/testing/private_dbus.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "main_window/app_frame_window.h"
#include "platform/linux/screen_saver_monitor.h"

namespace {

using beamora::testing::WaitUntilUi;

// Builds a signal message from nothing but path, interface and the one bool argument, so the same
// helper can play either screen saver or a foreign sender.
void SendActiveChanged(QDBusConnection& sender, const char* path, const char* interface, bool active) {
  QDBusMessage message = QDBusMessage::createSignal(path, interface, "ActiveChanged");
  message << active;
  ASSERT_TRUE(sender.send(message));
}

// Sends lock and unlock notices from a second connection on the private bus and counts what the
// window emits, then repeats with the window gone and a monitor standing alone.
TEST(ScreenSaverMonitor, LockAndUnlockOfEitherInterfaceReachTheMainWindow) {
  beamora::testing::PrivateDbus bus;
  if (!bus.Start()) BEAMORA_FIXTURE_UNAVAILABLE("no private D-Bus daemon: " + bus.Error());
  beamora::testing::TempProfile profile;
  beamora::testing::UiLogCapture log;
  // The window is given no bus address, so the private bus has to be running before it is
  // constructed.
  auto window = std::make_unique<AppFrameWindow>();
  QSignalSpy locked(window.get(), &AppFrameWindow::SignalSystemLocked);
  QSignalSpy unlocked(window.get(), &AppFrameWindow::SignalSystemUnLocked);
  {
    // A connection with its own name keeps the sender apart from the window's. The surrounding
    // block drops the connection objects before the names are disconnected at the end.
    QDBusConnection sender = QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), "test.sender");
    ASSERT_TRUE(sender.isConnected());
    SendActiveChanged(sender, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", true);
    ASSERT_TRUE(WaitUntilUi([&] { return locked.count() == 1; }));
    SendActiveChanged(sender, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", false);
    ASSERT_TRUE(WaitUntilUi([&] { return unlocked.count() == 1; }));
    SendActiveChanged(sender, "/ScreenSaver", "org.example.Other", true);  // another interface: nothing
    SendActiveChanged(sender, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", true);
    ASSERT_TRUE(WaitUntilUi([&] { return locked.count() == 2; }));
    EXPECT_EQ(unlocked.count(), 1);

    // A monitor without a main window passes nothing on.
    window.reset();
    // Destroying the window takes its monitor along: exactly one such line is logged.
    EXPECT_EQ(log.Count("AppFrameWindow", {"Screen Saver Monitor Dealloc"}), 1);
    ScreenSaverMonitor alone(QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), "test.alone"));
    EXPECT_TRUE(alone.Following());
    SendActiveChanged(sender, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", false);
    // Delivered while the events are processed; nothing to reach.
    EXPECT_FALSE(WaitUntilUi([] { return AppFrameWindow::Instance() != nullptr; }, std::chrono::milliseconds(100)));
  }
  QDBusConnection::disconnectFromBus("test.sender");
  QDBusConnection::disconnectFromBus("test.alone");
}

// Runs the window once per address and expects one line about the missing bus and one about the
// monitor's end.
TEST(ScreenSaverMonitor, WithoutABusNothingIsFollowedAndOneLineSaysSo) {
  // No address, or one that cannot be reached (never an autolaunched daemon).
  for (const char* address : {"", "unix:path=/nonexistent/beamora-no-bus"}) {
    SCOPED_TRACE(address);
    if (*address) {
      qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    } else {
      qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    beamora::testing::TempProfile profile;
    beamora::testing::UiLogCapture log;
    {
      // The address is settled and the log capture running before this constructor, because the
      // line is counted right after it, without waiting. The block ends the window before the
      // second count.
      AppFrameWindow window;
      EXPECT_EQ(log.Count("AppFrameWindow", {"no session bus, the screen lock is not followed"}), 1);
    }
    EXPECT_EQ(log.Count("AppFrameWindow", {"Screen Saver Monitor Dealloc"}), 1);
  }
  // The environment belongs to the whole process, so the unreachable address must not stay for
  // later tests.
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
