#pragma once
// Application-wide filters: termination signals turned into a Qt signal,
// and the native event filters the application installs.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QSocketNotifier>
#include <memory>

#include "marlui/marlui_export.h"

// SIGTERM, SIGINT and SIGHUP reach the UI thread as AppShouldExit (through
// a self-pipe: the handler only writes a byte). One per process.
class MARLUI_EXPORT AppEventFilter : public QObject {
  Q_OBJECT

 public:
  static AppEventFilter* Instance();
  // Installs the handlers (once); call on the UI thread.
  static void Init();

 signals:
  void AppShouldExit();

 private:
  AppEventFilter() = default;
  void Install();
  std::unique_ptr<QSocketNotifier> m_notifier;
};

// Pass every native event on; they exist for the start sequence to install.
class MARLUI_EXPORT AppNativeEventFilter : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
};

class MARLUI_EXPORT ThemeNativeEventFilter : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
};
