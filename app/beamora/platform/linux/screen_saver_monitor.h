#pragma once
// Follows the desktop's screen lock: the ActiveChanged(bool) signal of the
// "org.freedesktop.ScreenSaver" and "org.gnome.ScreenSaver" interfaces, from
// any sender and path on the given bus, becomes the main window's
// SignalSystemLocked (true) or SignalSystemUnLocked (false) while the main
// window exists. Without a bus nothing is followed (one info line). UI
// thread only.

#include <QDBusConnection>
#include <QObject>
#include <memory>

class ScreenSaverMonitor : public QObject {
  Q_OBJECT

 public:
  explicit ScreenSaverMonitor(const QDBusConnection& connection, QObject* parent = nullptr);
  // Logs "Screen Saver Monitor Dealloc" under "AppFrameWindow".
  ~ScreenSaverMonitor() override;

  // True when both interfaces' signal is followed.
  bool Following() const { return m_following; }

 private slots:
  void OnActiveChanged(bool active);

 private:
  QDBusConnection m_connection;
  bool m_following = false;
};

// What the main window holds for the length of its life.
class AppFrameItemAutoRelease {
 public:
  virtual ~AppFrameItemAutoRelease() = default;
};

// Holds one object; a new one replaces (and deletes) the previous.
class AppFrameItemAutoReleaseImpl : public AppFrameItemAutoRelease {
 public:
  void SetObject(std::unique_ptr<QObject> object) { m_object = std::move(object); }
  QObject* Object() const { return m_object.get(); }

 private:
  std::unique_ptr<QObject> m_object;
};

// The holder of a monitor on a session bus connection of its own, made at
// the main window's construction; the connection ends with the monitor.
std::unique_ptr<AppFrameItemAutoRelease> CreateScreenSaverMonitor();
