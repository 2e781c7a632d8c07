#pragma once
// The application's one main window and the free functions the start-up and
// shut-down drive it with. UI thread only, except SetNeedQuitByOtherThread.

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "main_window/app_frame.h"
#include "main_window/app_frame_records.h"
#include "marl/dpx_device/dpx_device_types.h"
#include "marlui/base_window.h"
#include "marlui/common_mask.h"
#include "marlui/mac_app_state.h"
#include "marlui/zx_high_dpi.h"
#include "marlui/zx_timer.h"

class AppFrameItemAutoRelease;
class CPairingWindow;
class DpxDeviceWindow;
class HomeTitleBar;
class ProjectionWidget;
class QStackedLayout;
class ShareMenuDialogBase;
class zxVBoxLayout;
class zxVBoxStackedLayout;
#include "marlui/zx_widgets.h"

class AppFrameWindow : public SharpShadowWindow,
                       public CModalPopProxy,
                       public CCommonMaskWindowProxy,
                       public zxHighDpiInterface,
                       public AppFrame {
  Q_OBJECT

 public:
  AppFrameWindow();
  ~AppFrameWindow() override;

  // The window; null before it exists, once it is closing and after it is gone.
  static AppFrameWindow* Instance();

  // Registers the window getter, starts the library modules, wires the tray,
  // shows or hides the window, builds the widget tree, shows the home page,
  // queues the raise step and runs the crash-dump and agreement checks.
  void InitAppFrameWindow(bool isShowWindow);
  // Marks the window as closing, stops the modules it started and hides the
  // tray icon.
  void Uninit();
  // The native window id.
  long long GetWindowNumber();

  // Shows `page` (0 pairing, 1 pod device, 2 projection; 3 none). Nothing
  // happens without the page stack and the pod device page.
  void ChangeMainWidgetShow(const int& page);
  // Writes the current page into `page` and returns it.
  int GetCurrentPage(int& page) const {
    page = m_iCurrentPage;
    return page;
  }
  bool IsDpxMode() const override { return m_iHomePage == 1; }
  // Raises, activates and re-places the window.
  void ActivateWindow();
  // Shows the window, queues the raise step and raises it through the UI library.
  void BringToFront();

  // Emits SignalTryQuitApp, then quits with the daemon relaunch allowed.
  void RequestQuit() override;
  // The close-request decision: whether the window may close.
  bool TryToExit();
  // Shows the exit confirmation when it is needed; answers whether it is.
  bool ShowCloseTip(QWidget* parent);
  // Ends the event loop with 0.
  void RealQuitAppAction();
  // Any thread: the quit reaches the UI thread as a queued signal.
  void SetNeedQuitByOtherThread();
  // The quit sequence; with `bStartDaemon` in pod mode a daemon instance is
  // started first.
  void QuitApp(bool bStartDaemon);
  // Pod mode only: the canonical executable started with "daemon" and "delay=2".
  void StartDaemonModeApp();

  // The records shared by the pages, copied in and out. SetConnectInfo takes
  // over the connected and first flags, the connected id and the address
  // only; SetCastInfo and SetDpxInfo store every field, then the projection
  // page (when it exists) takes the cast record, or is initialised again
  // for the new pod record.
  ProjectionInfo GetCastInfo() const override { return m_stCastInfo; }
  void SetCastInfo(const ProjectionInfo& info) override;
  ConnectRecord GetConnectInfo() const override { return m_stConnectInfo; }
  void SetConnectInfo(const ConnectRecord& info) override;
  DpxInfo GetDpxInfo() const override { return m_stDpxInfo; }
  void SetDpxInfo(const DpxInfo& info) override;
  bool IsDpxHardCodeType() const override { return m_stDpxInfo.hardCode; }
  bool IsDpxNeedAudioDriver() const override { return m_stDpxInfo.needAudioDriver; }
  // The connected room's name.
  QString GetHostName() const override { return m_strHostName; }
  CPairingWindow* GetPairingWindow() const { return m_pPairingWindow; }
  ProjectionWidget* GetProjectionWidget() const { return m_pProjectionWidget; }
  ShareMenuDialogBase* GetShareMenuDialog() const;
  // The handle of the share source list's first entry (the extended
  // display's id); 0 without the projection page or entries.
  long long GetFirstShareSourceHandle() const override;
  // The in-share menu's own window joins the capture as an inclusion,
  // unless a window is shared.
  void UpdateShareIncludeWindows() override;
  int GetShareCaptureTalkId() const override { return m_nShareCaptureTalkId; }
  void SetShareCaptureTalkId(int talkId) override { m_nShareCaptureTalkId = talkId; }
  void StopShareCapture(int talkId, bool queued) override;
  HomeTitleBar* GetTitleBar() const { return m_pTitleBar; }

  // The rest of what the pages ask (AppFrame).
  QWidget* FrameWidget() override { return this; }
  void SetDiscoveryVisible(bool visible) override;
  QMetaObject::Connection ConnectTryQuitApp(QObject* receiver, std::function<void()> slot,
                                            Qt::ConnectionType type) override;
  void NotifySystemLocked(bool locked) override;

  // The title: "general.window_title", else the application's display name.
  void ApplyWindowTitle();
  void InitTray();
  // The abnormal-exit notice while "*.dmp" files are in the dump folder.
  void CheckCrashDumpAlert();
  // A centred progress pop over the window (none while hidden or while one
  // is shown).
  void ShowProgressWidget(bool bLeftMargin, const QString& text) override;
  void HideProgressWidget() override;
  // The forced-logout tip for a result code (one dialog, re-used).
  void ShowForceLogoutDialog(int code);
  // The user agreement (true) or privacy policy (false) in the current
  // language, as plain text, in the one text viewer.
  void ShowAgreementText(bool bUserAgreement) override;
  void ShowTextBrowser(const QString& title, const QString& body);
  zxWidget* GetProgressWidget() const { return m_pProgressWidget; }

  // Tests: whether a tray host exists (QSystemTrayIcon by default).
  static void SetTrayHostProbe(std::function<bool()> probe);
  static bool HasTrayHost();

  // The modal-pop proxy of pop type 0.
  void OnPopWidget(const DATA_MODAL_INFO& info) override;
  void OnClearMask() override;
  bool OnIsMaskShow() override;
  bool OnIsPopExist(const QString& name) override;
  void OnClosePop(const QString& name) override;

 signals:
  void AppFrameWindowResize();
  void SignalTryQuitApp();
  void SignalAppWindowShow(bool bShow);
  // The screen was locked or unlocked (ScreenSaverMonitor).
  void SignalSystemLocked();
  void SignalSystemUnLocked();
  void SignalQuitSelfAsync();
  void SignalDetectWorkModeChanged(marl::dpx_device::DetectWorkMode mode);

 protected slots:
  void SlotOnCefQuitComplete();
  void OnAppDidAction(int eType) override;

 public slots:
  void SlotOnCurrentFocusChange(QString strFocusAction);
  void SlotOnCefReleaseOverTime();
  void SlotConnectionSuccess();
  void CloseTryToExit();
  void SlotHostInfoChanged();
  // 0: brings the window to the front and signals; 1: signals; 2: quits.
  void SlotDetectWorkModeChanged(marl::dpx_device::DetectWorkMode mode);

 private slots:
  void SlotAudioShare(bool bAudioShare);
  void SlotReconnectTipShare(bool bShow);
  void SlotExitConConfirm();
  void SlotShowWidget();
  void SlotOnProcessDeactive();
  void SlotStartShare();
  void SlotStopShare();
  void SlotChangeShare();
  void SlotDisconnect();
  void SlotDeviceMove();
  void OnLoginInfoExpired();
  void OnBusinessCapacitiesConfigChanged();
  void OnCheckTalkFinished();
  void ReShowWindowJudgeIfShowServiceTipChange();
  void slotTrayIconRightButtonUp(const QPoint& posMouse);
  void slotLeftButtonUp();
  void SlotNotifyNewVersion();
  void SlotCloseShowTextBrowser();
  void SlotScreenGeometryChanged();
  void slotLangChange(QString strLang);
  void TrayActivated(QSystemTrayIcon::ActivationReason reason);
  void TrayMessageClicked();
  void ShowActionTrigger(QString);
  void SettingActionTrigger(QString);
  void ShowTrayIcon();
  void OnNotifyNewVersion();
  void OnResetDebugModeKeyCount();
  void changeActivate();
  void SlotOnAppDidAction(int eType);
  void SlotQuitSelfAsync();
  void SlotAppWindowShow(bool bShow);

 protected:
  void customEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

 private:
  void InitMainWidgets();
  // Takes the in-share menu down: hidden (or uninitialised), its frame
  // closed, deleted later.
  void DropShareMenu(bool uninit);
  void EmbedScheduleWidget(QWidget* widget);
  void DropScheduleHolder();

  zxWidget* m_pAppWidget = nullptr;
  HomeTitleBar* m_pTitleBar = nullptr;
  zxVBoxLayout* m_pMainLayout = nullptr;
  zxWidget* m_pMainWidget = nullptr;
  QStackedLayout* m_pPageStack = nullptr;
  CPairingWindow* m_pPairingWindow = nullptr;
  DpxDeviceWindow* m_pDpxDeviceWindow = nullptr;
  ProjectionWidget* m_pProjectionWidget = nullptr;
  // Guarded: the menu deletes itself when its window is closed.
  QPointer<ShareMenuDialogBase> m_pShareMenuDialog;
  QPointer<QWidget> m_pForceLogoutDialog;
  QPointer<QWidget> m_pTextBrowserDialog;
  bool m_bTextBrowserShown = false;
  bool m_bClosing = false;
  bool m_bTextBrowserKind = true;
  int m_iDebugKeyCount = 0;
  QString m_strHostName;
  zxTimer m_debugKeyTimer;
  zxTimer m_deactiveTimer;
  int m_iCurrentPage = 3;
  int m_iHomePage = 0;
  DpxInfo m_stDpxInfo;
  zxVBoxStackedLayout* m_pScheduleArea = nullptr;
  QPointer<zxWidget> m_pScheduleHolder;
  QPointer<zxWidget> m_pProgressWidget;
  ConnectRecord m_stConnectInfo;
  ProjectionInfo m_stCastInfo;
  int m_nShareCaptureTalkId = -1;
  std::unique_ptr<AppFrameItemAutoRelease> m_pScreenLockHolder;
};

// The developer-mode chord: Ctrl+F12; the press after this many counted
// presses (each within 600 ms of the last) turns developer mode on.
inline constexpr int kDebugModeKeyThreshold = 4;

void createAppFrameWindow();
void initAppFrameWindow(bool isShowWindow);
void uninitAppFrameWindow();
// Deletes the window (after uninitAppFrameWindow, at the end of the run).
void destroyAppFrameWindow();
// Logs "activeAppFrameWindow start bActiveWithoutShared:{}"; with
// `bActiveWithoutShared` while a cast runs nothing more, else the window
// comes to the front.
void activeAppFrameWindow(bool bActiveWithoutShared);
