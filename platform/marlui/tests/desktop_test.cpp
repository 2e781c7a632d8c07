/*
 * Tests the permission queries and the helper that keeps the display awake. For the latter a
 * private bus carries a fake screen-saver service in a thread of its own, which counts the calls
 * that reach it. The same helper instance is then used again with the service gone, so each part
 * has to leave it with its request switched off.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QThread>
#include <atomic>
#include <mutex>

#include "beamora/testing/fixture.h"
#include "beamora/testing/private_dbus.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "marlui/desktop_permissions.h"
#include "marlui/no_display_sleep.h"

// The desktop's screen-saver service as the helper meets it on the bus.
class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  // Atomic, because the slots write these in the service thread while the test thread reads them.
  std::atomic<int> inhibits{0};
  std::atomic<int> uninhibits{0};
  std::atomic<uint> lastCookie{0};

 public slots:
  uint Inhibit(const QString& application, const QString& reason) {
    Q_UNUSED(application);
    Q_UNUSED(reason);
    ++inhibits;
    // A fixed cookie, so the test can check that UnInhibit brings back this very value.
    return 4242;
  }
  void UnInhibit(uint cookie) {
    lastCookie = cookie;
    ++uninhibits;
  }
};

namespace {

using beamora::testing::UiLogCapture;

TEST(PermissionTest, TestAnswersWinAndPrivacyPagesAreLoggedOnce) {
  for (bool answer : {true, false}) {
    SetPermissionAnswerForTest(PermissionKind::kMicrophone, answer);
    // Opposite answers show that the two kinds are kept apart: the first pass has the microphone
    // allowed and the screen refused, the second the reverse.
    SetPermissionAnswerForTest(PermissionKind::kScreenRecording, !answer);
    EXPECT_EQ(hasMicrophonePermission(), answer);
    EXPECT_EQ(hasScreenRecordPermission(), !answer);
  }
  // Taking the answers away brings back the real query and keeps them from reaching later tests.
  SetPermissionAnswerForTest(PermissionKind::kMicrophone, std::nullopt);
  SetPermissionAnswerForTest(PermissionKind::kScreenRecording, std::nullopt);
  // Offscreen there is no X server to read from.
  EXPECT_FALSE(hasScreenRecordPermission());
  UiLogCapture log;
  openScreenRecordingPrivacy();
  openScreenRecordingPrivacy();
  openMicrophonePrivacy();
  EXPECT_EQ(log.Count("openScreenRecordingPrivacy: not available on this platform"), 1);
  EXPECT_EQ(log.Count("openMicrophonePrivacy: not available on this platform"), 1);
}

TEST(NoDisplaySleepTest, OneInhibitForRepeatedRequestsAndUnInhibitWithItsCookie) {
  beamora::testing::PrivateDbus bus;
  if (!bus.Start()) BEAMORA_FIXTURE_UNAVAILABLE("dbus-daemon: " + bus.Error());
  QThread serviceThread;
  FakeScreenSaver service;
  // The counts are read right after each helper call, so the service must answer while the test
  // thread is still inside that call. That takes another thread with a running event loop.
  service.moveToThread(&serviceThread);
  serviceThread.start();
  {
    // The handle lives in this inner block because a named connection closes only when no
    // QDBusConnection refers to it any more; disconnectFromBus comes after the block.
    QDBusConnection fake = QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), "fake_screensaver");
    ASSERT_TRUE(fake.isConnected());
    ASSERT_TRUE(fake.registerService("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(fake.registerObject("/org/freedesktop/ScreenSaver", &service, QDBusConnection::ExportAllSlots));

    SetNoDisplaySleepHelper* helper = SetNoDisplaySleepHelper::getInstance();
    helper->SetNoDisplaySleep(true);
    // The repeated request must not reach the bus, or the single release below would leave one
    // inhibit standing.
    helper->SetNoDisplaySleep(true);
    EXPECT_EQ(service.inhibits.load(), 1);
    EXPECT_TRUE(helper->HasInhibitCookie());
    helper->SetNoDisplaySleep(false);
    EXPECT_EQ(service.uninhibits.load(), 1);
    EXPECT_EQ(service.lastCookie.load(), 4242u);
    // The cookie was given back by the first release, so there is nothing left to send.
    helper->SetNoDisplaySleep(false);
    EXPECT_EQ(service.uninhibits.load(), 1);
    EXPECT_EQ(mod_SetNoDisplaySleepHelper_CreateInstanceFunc(), helper);
    fake.unregisterObject("/org/freedesktop/ScreenSaver");
  }
  QDBusConnection::disconnectFromBus("fake_screensaver");
  // The thread must have ended before service and serviceThread leave scope; destroying a running
  // QThread aborts the program.
  serviceThread.quit();
  serviceThread.wait();

  // Without the service the request is logged and nothing is held.
  UiLogCapture log;
  SetNoDisplaySleepHelper::getInstance()->SetNoDisplaySleep(true);
  EXPECT_FALSE(SetNoDisplaySleepHelper::getInstance()->HasInhibitCookie());
  EXPECT_EQ(log.Count("SetNoDisplaySleepHelper", {"Inhibit failed"}), 1);
  SetNoDisplaySleepHelper::getInstance()->SetNoDisplaySleep(false);
}

}  // namespace

#include "desktop_test.moc"
