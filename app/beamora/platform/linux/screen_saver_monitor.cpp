#include "platform/linux/screen_saver_monitor.h"

#include "main_window/app_frame.h"
#include "marlui/log.h"

namespace {
constexpr const char* kTag = "AppFrameWindow";
constexpr const char* kInterfaces[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};
// The session bus connection of the main window's monitor, made afresh for
// each monitor from the address in the environment at that time.
constexpr const char* kOwnConnection = "beamora.screen_saver";
}  // namespace

ScreenSaverMonitor::ScreenSaverMonitor(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), m_connection(connection) {
  if (!m_connection.isConnected()) {
    MARLUI_LOG_INFO(kTag, "Screen saver monitor: no session bus, the screen lock is not followed");
    return;
  }
  m_following = true;
  for (const char* interface : kInterfaces) {
    // Empty service and path: any sender, any object.
    m_following = m_connection.connect(QString(), QString(), QString::fromLatin1(interface),
                                       QStringLiteral("ActiveChanged"), this, SLOT(OnActiveChanged(bool))) &&
                  m_following;
  }
}

ScreenSaverMonitor::~ScreenSaverMonitor() {
  if (m_following) {
    for (const char* interface : kInterfaces) {
      m_connection.disconnect(QString(), QString(), QString::fromLatin1(interface), QStringLiteral("ActiveChanged"),
                              this, SLOT(OnActiveChanged(bool)));
    }
  }
  if (m_connection.name() == QLatin1String(kOwnConnection)) {
    m_connection = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kOwnConnection));
  }
  MARLUI_LOG_INFO(kTag, "Screen Saver Monitor Dealloc");
}

void ScreenSaverMonitor::OnActiveChanged(bool active) {
  if (AppFrame* window = AppFrame::Get()) window->NotifySystemLocked(active);
}

std::unique_ptr<AppFrameItemAutoRelease> CreateScreenSaverMonitor() {
  auto holder = std::make_unique<AppFrameItemAutoReleaseImpl>();
  // The address as it is now (the bus library reads it once per process),
  // and never a daemon started for the purpose.
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  holder->SetObject(std::make_unique<ScreenSaverMonitor>(
      address.isEmpty() ? QDBusConnection(QString())
                        : QDBusConnection::connectToBus(address, QString::fromLatin1(kOwnConnection))));
  return holder;
}
