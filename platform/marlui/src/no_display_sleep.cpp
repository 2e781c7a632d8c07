#include "marlui/no_display_sleep.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

#include "beamora/os/desktop_access.h"
#include "marlui/log.h"

namespace {

const char kConnection[] = "marlui_no_display_sleep";

QDBusMessage CallScreenSaver(const QDBusConnection& bus, const QString& method, const QVariantList& args) {
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                     QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                     QStringLiteral("org.freedesktop.ScreenSaver"), method);
  call.setArguments(args);
  return bus.call(call, QDBus::Block, 2000);
}

}  // namespace

SetNoDisplaySleepHelper* SetNoDisplaySleepHelper::getInstance() {
  static SetNoDisplaySleepHelper* instance = new SetNoDisplaySleepHelper;
  return instance;
}

void SetNoDisplaySleepHelper::SetNoDisplaySleep(bool keepAwake) {
  if (keepAwake == m_awake) return;
  m_awake = keepAwake;
  if (keepAwake) {
    // The inhibition lasts as long as this connection: it is made here (the
    // session bus address as it is now) and closed after UnInhibit. Only the
    // session's own bus: without an address the bus library would launch a
    // bus of its own on the X display (forking this process), where no screen
    // saver listens and which outlives the program.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QDBusConnection bus = address.isEmpty() ? QDBusConnection(QString())
                                                  : QDBusConnection::connectToBus(address, QLatin1String(kConnection));
    if (bus.isConnected()) {
      const QDBusReply<uint> reply = CallScreenSaver(
          bus, QStringLiteral("Inhibit"), {QCoreApplication::applicationName(), QStringLiteral("Sharing")});
      m_hasCookie = reply.isValid();
      m_cookie = m_hasCookie ? reply.value() : 0;
      if (!m_hasCookie) MARLUI_LOG_WARN("SetNoDisplaySleepHelper", "Inhibit failed: {}", reply.error().message());
    } else {
      MARLUI_LOG_WARN("SetNoDisplaySleepHelper", "no session bus: {}",
                      address.isEmpty() ? QStringLiteral("no address") : bus.lastError().message());
    }
  } else {
    if (m_hasCookie) {
      const QDBusMessage answer =
          CallScreenSaver(QDBusConnection(QLatin1String(kConnection)), QStringLiteral("UnInhibit"), {m_cookie});
      if (answer.type() == QDBusMessage::ErrorMessage) {
        MARLUI_LOG_WARN("SetNoDisplaySleepHelper", "UnInhibit failed: {}", answer.errorMessage());
      }
      m_hasCookie = false;
    }
    QDBusConnection::disconnectFromBus(QLatin1String(kConnection));
  }
  if (!beamora::os::SetScreenSaverSuspended(keepAwake)) {
    MARLUI_LOG_DEBUG("SetNoDisplaySleepHelper", "no X screen saver to {}", keepAwake ? "suspend" : "resume");
  }
  MARLUI_LOG_INFO("SetNoDisplaySleepHelper", "keep the display awake: {}", keepAwake);
}

CUILogicModuleBase* mod_SetNoDisplaySleepHelper_CreateInstanceFunc() { return SetNoDisplaySleepHelper::getInstance(); }
