#pragma once
// The application object: owns the Qt application, the start-up machinery
// (monitors, filters, timers, the two single-instance guards) and the flags
// the command line sets; Exec is the whole run from the switches to the
// shutdown. One per process, on main's stack; UI thread only, except the
// framework's start answer, which reaches Init through the data-ready
// handler.

#include <QDir>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QUrl>
#include <memory>
#include <string>

#include "core/app_arg_handler_ex.h"
#include "core/app_singleton_ext.h"
#include "marl/dpx_device/dpx_device_types.h"
#include "marlui/app_event_filter.h"
#include "marlui/mac_app_state.h"
#include "marlui/zx_timer.h"

class QDVApplication;
class SlowlyDetectHelper;
class UIThreadMonitor;
class ThreadAndProcessHelper;

class App : public QObject {
  Q_OBJECT

 public:
  App(int& argc, char** argv);
  ~App() override;

  // The exit code: 0 for a second instance, a refused singleton and a clean
  // quit; 1 when the singleton failed.
  int Exec();

  bool eventFilter(QObject* watched, QEvent* event) override;

  bool IsDaemonMode() const { return m_bDaemonMode; }
  bool IsInitialised() const { return m_bInitialised; }
  QString StartMessage() const { return m_strStartMessage; }
  const std::shared_ptr<APP_SINGLETON_EXT::AppSingletonExt>& Singleton() const { return m_singleton; }
  // Tests: the singleton's names and lock file (default the product's; an
  // empty lock file: this user's).
  void SetSingletonNames(const std::string& mainApp, const std::string& subApp, const std::string& lockPath);

  // Hands the first argument after the program path to AppArgHandler.
  static void PassFirstArg();
  // bMainApp = cast.device_pairing.enable; "Corvane_Pod" / "Beamora".
  APP_SINGLETON_EXT::TaskInfo MakeTaskInfo() const;
  // Starts the singleton unless its task runs; the result is only logged.
  void TryStartCreateSingleExt();

 signals:
  void SigMarlEntryStart();

 public slots:
  int SlotMarlInitFinished();
  void SlotOnMarlEntryStart();
  void SlotOnAsyncQuitApp();
  void SlotOnMacAppDockClicked();
  void SlotActive(const QStringList& args);
  void SlotActive(const QUrl& url, const QString& strAction);
  void SlotActive(const QUrl& url);
  void SlotDetectWorkModeChanged(marl::dpx_device::DetectWorkMode mode);
  void SlotOnAppDidAction(int eType);

 private:
  void OnDataReadyStateChange(bool ready, const QString& message);
  void Init();
  void InitMainWindow();
  void InitStuckDetect();
  void CreateTray();
  void StartLeakDetect();
  void StopLeakDetect();
  void Uninit();
  void LeaveDaemonMode();
  void Trace(const char* line);
  // quit(), then up to 3 s; a thread still running is logged and left.
  static void StopMonitorThread(QThread* thread, const char* name);

  QDVApplication* m_pApplication = nullptr;
  SlowlyDetectHelper* m_pSlowDetect = nullptr;
  UIThreadMonitor* m_pUiThreadMonitor = nullptr;
  zxTimer m_aliveTimer{this};
  zxTimer m_leakReportTimer{this};
  // Puts the buffered log lines on disk every second (the files are written
  // through at warning level only).
  zxTimer m_logFlushTimer{this};
  AppNativeEventFilter m_nativeEventFilter;
  ThemeNativeEventFilter m_themeNativeEventFilter;
  AppEventFilter* m_pAppEventFilter = nullptr;
  QDir m_appDir;
  QString m_strStartMessage;
  bool m_bUninitLogSave = false;
  QString m_strUninitLogPath;
  QFile m_uninitLogFile;
  QTextStream m_uninitLogStream;
  ThreadAndProcessHelper* m_pTaskTracker = nullptr;
  bool m_bInitialised = false;
  std::shared_ptr<APP_SINGLETON_EXT::AppSingletonExt> m_singleton;
  std::shared_ptr<AppArgHandlerEx> m_argHandlerEx;
  bool m_bDaemonMode = false;

  bool m_bLeakDetect = false;
  bool m_bMemLeakStarted = false;
  bool m_bFdLeakStarted = false;
  std::string m_singletonMain = "Corvane_Pod";
  std::string m_singletonSub = "Beamora";
  std::string m_singletonLock;  // empty: this user's, in the instance folder
};

// The singleton's stop: posted to the UI thread, where it quits through the
// main window, or with exit code 0 when there is no window. Any thread.
void QuitActionCallBack(const std::string& result);
