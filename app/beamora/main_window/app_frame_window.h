#pragma once
// The application's one main window and the free functions the start-up and
// shut-down drive it with. UI thread only, except SetNeedQuitByOtherThread.

#include <QPointer>
#include <QString>
#include <memory>

#include "main_window/app_frame_records.h"
#include "marl/dpx_device/dpx_device_types.h"
#include "marlui/base_window.h"

class AppFrameItemAutoRelease;
class QStackedLayout;
class zxVBoxLayout;
class zxWidget;

class AppFrameWindow : public SharpShadowWindow {
  Q_OBJECT

 public:
  AppFrameWindow();
  ~AppFrameWindow() override;

  // The window; null before it exists, once it is closing and after it is gone.
  static AppFrameWindow* Instance();

  // Registers the window getter, shows or hides the window, builds the widget
  // tree, shows the home page and queues the raise step.
  void InitAppFrameWindow(bool isShowWindow);
  // Marks the window as closing, stops the modules it started and hides the
  // tray icon.
  void Uninit();

  // Shows `page` (0 pairing, 1 pod device, 2 projection; 3 none).
  void ChangeMainWidgetShow(const int& page);
  void GetCurrentPage(int& page) const { page = m_iCurrentPage; }
  bool IsDpxMode() const { return m_iHomePage == 1; }
  // Raises, activates and re-places the window.
  void ActivateWindow();

  // Stops the window's timers and ends the event loop with 0.
  void RealQuitAppAction();
  // Any thread: the quit reaches the UI thread as a queued signal.
  void SetNeedQuitByOtherThread();
  // Hides the window, stops the modules and ends the event loop; with
  // `bStartDaemon` in pod mode a daemon instance is started first.
  void QuitApp(bool bStartDaemon);
  // Pod mode only: "<executable>/../../.." canonical, started with "daemon"
  // and "delay=2". On Linux the executable itself stands for the bundle.
  void StartDaemonModeApp();

  // The records shared by the pages, copied in and out. SetConnectInfo takes
  // over the connected and first flags, the connected id and the address
  // only; SetCastInfo and SetDpxInfo store every field (the projection page
  // is told once it exists).
  ProjectionInfo GetCastInfo() const { return m_stCastInfo; }
  void SetCastInfo(const ProjectionInfo& info) { m_stCastInfo = info; }
  ConnectRecord GetConnectInfo() const { return m_stConnectInfo; }
  void SetConnectInfo(const ConnectRecord& info);
  DpxInfo GetDpxInfo() const { return m_stDpxInfo; }
  void SetDpxInfo(const DpxInfo& info) { m_stDpxInfo = info; }
  bool IsDpxHardCodeType() const { return m_stDpxInfo.hardCode; }
  bool IsDpxNeedAudioDriver() const { return m_stDpxInfo.needAudioDriver; }
  // The connected room's name.
  QString GetHostName() const { return m_strHostName; }

  // The title: "general.window_title", else the application's display name.
  void ApplyWindowTitle();

 signals:
  void SignalTryQuitApp();
  void SignalQuitSelfAsync();
  void SignalDetectWorkModeChanged(marl::dpx_device::DetectWorkMode mode);
  // The screen was locked or unlocked (ScreenSaverMonitor).
  void SignalSystemLocked();
  void SignalSystemUnLocked();

 public slots:
  // 0: brings the window to the front and signals; 1: signals; 2: quits.
  void SlotDetectWorkModeChanged(marl::dpx_device::DetectWorkMode mode);

 private slots:
  void SlotQuitSelfAsync();

 protected:
  void customEvent(QEvent* event) override;

 private:
  void InitMainWidgets();

  zxWidget* m_pAppWidget = nullptr;
  zxVBoxLayout* m_pMainLayout = nullptr;
  zxWidget* m_pMainWidget = nullptr;
  QStackedLayout* m_pPageStack = nullptr;
  bool m_bClosing = false;
  int m_iCurrentPage = 3;
  int m_iHomePage = 0;
  QString m_strHostName;
  DpxInfo m_stDpxInfo;
  ConnectRecord m_stConnectInfo;
  ProjectionInfo m_stCastInfo;
  std::unique_ptr<AppFrameItemAutoRelease> m_pScreenLockHolder;
};

void createAppFrameWindow();
void initAppFrameWindow(bool isShowWindow);
void uninitAppFrameWindow();
// Deletes the window (after uninitAppFrameWindow, at the end of the run).
void destroyAppFrameWindow();
// Logs "activeAppFrameWindow start bActiveWithoutShared:{}"; with
// `bActiveWithoutShared` while a cast runs nothing more, else the window
// comes to the front.
void activeAppFrameWindow(bool bActiveWithoutShared);
