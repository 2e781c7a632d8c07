// The framework headers name parameters "signals": before any Qt header.
#include "marl/bluetooth/bluetooth_api.h"
#include "marl/byod/byod_sync_api.h"
#include "marl/cast/cast_sync_api.h"
#include "marl/cast_connect/cast_connect_sync_api.h"
#include "marl/ultrasound/ultrasound_sync_api.h"
#include "marl/virtual_display/virtual_display_api.h"
#include "marl/video/video_api.h"
#include "marl/video/video_sync_api.h"
#include "pairing/cast_connect_observer.h"
#include "projection/byod_observer.h"
#include "projection/cast_observer.h"
#include "projection/video_observer.h"
#include "projection/virtual_display_observer.h"
// clang-format off
#include "main_window/app_frame_window.h"
// clang-format on

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QTimer>

#include "main_window/debug_mode_dialog.h"
#include "main_window/dialog_high_dpi.h"
#include "main_window/home_title_bar.h"
#include "main_window/setting_dialog.h"
#include "main_window/user_agreement_dialog.h"
#include "marl/dpx_device/dpx_device_api.h"
#include "marl/dpx_device/process_starter.h"
#include "marlui/desktop_permissions.h"
#include "marlui/log.h"
#include "marlui/message_dialog.h"
#include "marlui/mac_app_state.h"
#include "marlui/no_display_sleep.h"
#include "marlui/pop_menu.h"
#include "marlui/ui_startup.h"
#include "marlui/ui_task_action.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_widgets.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "pairing/dpx_device_window.h"
#include "pairing/pairing_window.h"
#include "platform/linux/screen_saver_monitor.h"
#include "projection/driver_audio_mgr.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_message_dialog.h"
#include "projection/projection_widget.h"
#include "projection/share_menu_dialog_base.h"
#include "services/feedback_dialog.h"
#include "services/live_service.h"
#include "services/progress_dialog_ex.h"
#include "services/update_dialog.h"
#include "services/upgrade_service.h"
#include "uibusiness/env/env_functions.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/tips/result_code_tips.h"
#include "uibusiness/tips/tips_mgr.h"
#include "uibusiness/tray/tray_icon.h"

namespace {

constexpr const char* kTag = "AppFrameWindow";
// The tray menu is opened and closed under this name, so both sides have to use the same constant.
constexpr const char* kTrayMenu = "TrayMenu";
// The name of the progress widget on the mask; OnClosePop compares with it to know when to forget
// the widget.
constexpr const char* kProgressPop = "AppFrameWindowCapacityChange";
// Each counted key press restarts this span, so a pause longer than 600 ms sets the count back to
// 0.
constexpr int kDebugKeyResetMs = 600;

// Becomes null by itself when the window is deleted. It still points to a window that is closing;
// Instance() filters that case out.
QPointer<AppFrameWindow> g_window;
const QSize kEmptyPageArea(800, 560);

// Made at first use, so it does not depend on the order in which static objects are built. An
// empty function means that the system is asked.
std::function<bool()>& TrayHostProbe() {
  static std::function<bool()> probe;
  return probe;
}

bool Profile(const char* key, bool fallback) {
  return PublicEnv::Instance()->GetProfile(QString::fromUtf8(key), fallback);
}

QString ProfileText(const char* key) {
  return PublicEnv::Instance()->GetProfile(QString::fromUtf8(key), QString());
}

using marlui::Tr;

void CloseFloatingPops() {
  zxPopMenuManager::getInstance()->processDeactiveEvent();
  zxPopWidgetsMgr::getInstance()->processDeactiveEvent();
}

// The pod's hardware link keeps the computer's sound switch to the pod.
bool IsHardwareByodLink() {
  // The value counts only together with this answer code; any other code makes the link count as
  // not hardware.
  const auto type = marl::byod::GetByodType();
  return type.code == 900200 && static_cast<int>(type.value) == 3;
}

}  // namespace

// Builds the bare frame and its connections. The pages, the tray and the modules follow in
// InitAppFrameWindow, which is why methods that can run earlier test for their page first.
AppFrameWindow::AppFrameWindow()
    : SharpShadowWindow(nullptr, QStringLiteral("AppFrameWindow"), false),
      CModalPopProxy(0),
      CCommonMaskWindowProxy(ContentFrame()) {
  const QString listenType = getListenTypeWithId(QStringLiteral("AppFrameWindow"), QString());
  JoinDialogHighDpi(this, this, listenType,
                    {QStringLiteral("combinewidgets"), QStringLiteral("framebase"), QStringLiteral("invite"),
                     QStringLiteral("mainwnd"), QStringLiteral("message_dialog"), QStringLiteral("projection"),
                     QStringLiteral("pod_device")});
  zxHighDpiObjectForMainWnd::getInstance()->setListenType(listenType);
  // From here on other code can reach the window through the global pointer, even while the rest
  // of the constructor runs.
  g_window = this;
  // The mask is applied after the flags are added, so the maximise button is removed even if the
  // base window had asked for it.
  setWindowFlags((windowFlags() | Qt::Window | Qt::FramelessWindowHint) & ~Qt::WindowMaximizeButtonHint);
  setAttribute(Qt::WA_AlwaysShowToolTips);
  EnableListenTimeZone(true);
  EnableCloseByShortcut(true);
  EnableAcceptEscWhenWindowMaxmize(true);
  // With the window as context, the call is dropped if the window is deleted within the 100 ms.
  QTimer::singleShot(100, this, [this] { SlotOnInitMacTitle(); });

  m_debugKeyTimer.setSingleShot(true);
  connect(&m_debugKeyTimer, &QTimer::timeout, this, &AppFrameWindow::OnResetDebugModeKeyCount);
  if (LiveService* live = LiveService::GetInstance()) {
    connect(live, &LiveService::SingelShowUserAgreement, this, [this] { ShowUserAgreementDialog(this); });
  }
  connect(this, &AppFrameWindow::SignalAppWindowShow, this, &AppFrameWindow::SlotAppWindowShow);
  for (QScreen* screen : QGuiApplication::screens()) {
    connect(screen, &QScreen::geometryChanged, this, &AppFrameWindow::SlotScreenGeometryChanged);
  }

  m_pScreenLockHolder = CreateScreenSaverMonitor();
  m_deactiveTimer.setSingleShot(true);
  // With 0 ms the pop-ups close in a later pass of the event loop and not inside the deactivation
  // itself; several starts before that pass end in one call.
  m_deactiveTimer.setInterval(0);
  connect(&m_deactiveTimer, &QTimer::timeout, this, &AppFrameWindow::SlotOnProcessDeactive);

  ApplyWindowTitle();
  // Made here at first use; its start asks for the version already known.
  connect(UpgradeService::Create(), &UpgradeService::NotifyNewVersion, this, &AppFrameWindow::SlotNotifyNewVersion);
  // Queued, so that an emit from another thread through SetNeedQuitByOtherThread runs the quit on
  // the window's own thread, and an emit from that thread returns before the quit begins.
  connect(this, &AppFrameWindow::SignalQuitSelfAsync, this, &AppFrameWindow::SlotQuitSelfAsync,
          Qt::QueuedConnection);
}

AppFrameWindow::~AppFrameWindow() {
  if (g_window == this) g_window = nullptr;
}

// Answers null as soon as Uninit has set m_bClosing, though the object still exists. The free
// functions that initialise, stop and delete the window use g_window instead, as they must also
// reach a closing one.
AppFrameWindow* AppFrameWindow::Instance() {
  AppFrameWindow* window = g_window.data();
  return window && !window->m_bClosing ? window : nullptr;
}

AppFrame* AppFrame::Get() { return AppFrameWindow::Instance(); }

void AppFrameWindow::SetDiscoveryVisible(bool visible) {
  if (m_pPairingWindow) m_pPairingWindow->SetDiscoveryVisible(visible);
}

QMetaObject::Connection AppFrameWindow::ConnectTryQuitApp(QObject* receiver, std::function<void()> slot,
                                                          Qt::ConnectionType type) {
  return connect(this, &AppFrameWindow::SignalTryQuitApp, receiver, std::move(slot), type);
}

void AppFrameWindow::NotifySystemLocked(bool locked) {
  if (locked) {
    emit SignalSystemLocked();
  } else {
    emit SignalSystemUnLocked();
  }
}

void AppFrameWindow::SetTrayHostProbe(std::function<bool()> probe) { TrayHostProbe() = std::move(probe); }

// The probe, when one is set, takes the place of the system's answer. The close paths use the
// result to choose between hiding and minimising.
bool AppFrameWindow::HasTrayHost() {
  const auto& probe = TrayHostProbe();
  return probe ? probe() : QSystemTrayIcon::isSystemTrayAvailable();
}

// Asking for winId() makes Qt create the native window if there is none yet.
long long AppFrameWindow::GetWindowNumber() { return static_cast<long long>(winId()); }

void AppFrameWindow::SetConnectInfo(const ConnectRecord& info) {
  m_stConnectInfo.connected = info.connected;
  m_stConnectInfo.first = info.first;
  m_stConnectInfo.connectedId = info.connectedId;
  m_stConnectInfo.address = info.address;
}

// The window's record is the master copy; the projection page gets the same values at once so that
// the two do not drift apart.
void AppFrameWindow::SetCastInfo(const ProjectionInfo& info) {
  m_stCastInfo = info;
  if (m_pProjectionWidget) m_pProjectionWidget->SetCastInfo(m_stCastInfo);
}

void AppFrameWindow::SetDpxInfo(const DpxInfo& info) {
  m_stDpxInfo = info;
  if (m_pProjectionWidget) m_pProjectionWidget->InitProjection();
}

ShareMenuDialogBase* AppFrameWindow::GetShareMenuDialog() const { return m_pShareMenuDialog.data(); }

long long AppFrameWindow::GetFirstShareSourceHandle() const {
  // 0 stands for "no handle" while the projection page does not exist.
  return m_pProjectionWidget ? m_pProjectionWidget->GetFirstShareSourceHandle() : 0;
}

void AppFrameWindow::UpdateShareIncludeWindows() {
  if (!m_pShareMenuDialog || m_stCastInfo.kind == 2) return;
  // The leading :: picks the free function that takes a widget. Without it the name would find the
  // member, which takes no argument and answers for the main window.
  m_pShareMenuDialog->SetShareIncludeWindows({static_cast<long long>(::GetWindowNumber(m_pShareMenuDialog.data()))});
}

void AppFrameWindow::StopShareCapture(int talkId, bool queued) {
  // The negative test has to be there: with no capture running the stored id is -1, and a call
  // with -1 would otherwise match it.
  if (talkId < 0 || talkId != m_nShareCaptureTalkId) return;
  // Cleared before the stop call, so a capture is stopped once. With 7 running, the first call for
  // 7 stops it; a second call for 7 compares with -1 and returns.
  m_nShareCaptureTalkId = -1;
  if (queued) {
    marl::video::VideoApi::StopShareCapture(talkId, {});
  } else {
    marl::video::StopShareCapture(talkId);
  }
}

// The profile's title wins over the application's display name, and the tray's tool tip gets the
// same text.
void AppFrameWindow::ApplyWindowTitle() {
  QString title = ProfileText("general.window_title");
  if (title.isEmpty()) title = QGuiApplication::applicationDisplayName();
  setWindowTitle(title);
  zxSysTrayIcon::getInstance()->setToolTip(title);
}

void AppFrameWindow::customEvent(QEvent* event) {
  // The language change arrives as a custom event, and the title is composed again because the
  // display name may be different now.
  if (event->type() == zxTranslateMgr::LangChangeEventType()) ApplyWindowTitle();
}

// Order matters here: the window getters and observers are registered before the modules start, so
// early reports find a receiver. The pages are built before the home page is chosen, and the
// question of consent comes last, when there is a window to show it on.
void AppFrameWindow::InitAppFrameWindow(bool isShowWindow) {
  // The function asks Instance() at each call and captures no pointer, so a closing or deleted
  // window is answered with null.
  WindowLayerMgr::Instance()->RegisterGetWindowFunc(0, [] { return static_cast<QWidget*>(Instance()); });
  TipsMgr::instance()->RegisterGetWindowFunc(TipsMgr::MAIN_WINDOW, [] { return static_cast<QWidget*>(Instance()); });

  // The adapters the libraries report through, before the modules start.
  marl::cast::AddCastEventObserver(std::weak_ptr<marl::cast::CastEventObserver>(CastObserver::GetInstance()));
  // The library is handed weak pointers, so this registration does not keep the observer alive.
  marl::cast_connect::AddCastConnectEventObserver(
      std::weak_ptr<marl::cast_connect::CastConnectEventObserver>(CastConnectObserver::GetInstance()));
  marl::byod::AddObserver(std::weak_ptr<marl::byod::ByodObserver>(ByodObserver::GetInstance()));
  marl::virtual_display::AddVirtualDisplayEventObserver(
      std::weak_ptr<marl::virtual_display::VirtualDisplayEventObserver>(VirtualDisplayObserver::GetInstance()));
  marl::video::AddObserver(std::weak_ptr<marl::video::VideoObserver>(VideoObserver::GetInstance()));

  // The modules the UI drives; their answers are not examined.
  marl::byod::Start();
  marl::byod::StartDriver([](int, const std::string&) {});
  marl::cast::Start();
  marl::cast_connect::Start();
  marl::cast_connect::InitModule();
  marl::ultrasound::InitDetector();
  marl::bluetooth::InitDetector();
  marl::dpx_device::Start();

  setFocusPolicy(Qt::ClickFocus);
  connect(MACAppState::getInstance(), &MACAppState::signalAppDidAction, this, &AppFrameWindow::SlotOnAppDidAction);
  // In SDK mode no tray signals are connected, so the tray cannot open or quit the application
  // through this window.
  if (!Profile("general.enable_sdk", false)) InitTray();

  MARLUI_LOG_INFO(kTag, "InitAppFrameWindow isShowWindow:{}", isShowWindow);
  if (isShowWindow) {
    show();
  } else {
    hide();
  }
  // Page 1 is the pod device page and page 0 the pairing page. The choice holds for the session:
  // SlotDisconnect returns to it, and StartDaemonModeApp runs only for page 1.
  m_iHomePage = Profile("cast.device_pairing.enable", true) ? 1 : 0;
  InitMainWidgets();
  ChangeMainWidgetShow(m_iHomePage);
  // Runs when control is back in the event loop. The window may have been started hidden or been
  // hidden since, and activating would show it, hence the test.
  QTimer::singleShot(0, this, [this] {
    if (isVisible()) ActivateWindow();
  });
  CheckCrashDumpAlert();

  // Stays true without looking at the texts in SDK mode or with the pod home page; the question is
  // put only on the pairing home page outside SDK mode.
  bool accepted = true;
  if (!Profile("general.enable_sdk", false) && m_iHomePage == 0) {
    static const char* const kPairs[][2] = {
        {"account.privacy_policy_zh", "account.agreed_privacy_policy_zh"},
        {"account.privacy_policy_en", "account.agreed_privacy_policy_en"},
        {"account.user_protocol_zh", "account.agreed_user_protocol_zh"},
        {"account.user_protocol_en", "account.agreed_user_protocol_en"},
    };
    for (const auto& pair : kPairs) {
      // The present text is compared with the text agreed to earlier, so a changed document asks
      // again. Two empty entries count as equal; a present text with an empty agreed copy, as
      // before a first consent, does not.
      if (ProfileText(pair[0]) != ProfileText(pair[1])) {
        accepted = false;
        break;
      }
    }
  }
  if (accepted) {
    // Accepted before: the consent, and with it the upgrade service's start.
    // The consent is the user's answer for the microphone: the home page's
    // ultrasonic listening may start from now on.
    AnswerMicrophoneAccess(true);
    if (LiveService* live = LiveService::GetInstance()) live->AcceptUserAgreement();
  } else {
    QTimer::singleShot(100, this, [this] { ShowUserAgreementDialog(this); });
  }
}

// Builds the title bar above a stack of three pages, all kept for the window's life. The signals
// of the pages are connected here, before a page is shown.
void AppFrameWindow::InitMainWidgets() {
  m_pAppWidget = new zxWidget(ContentFrame());
  m_pAppWidget->setObjectName(QStringLiteral("AppWidget"));
  ContentLayout()->addWidget(m_pAppWidget);
  m_pMainLayout = new zxVBoxLayout(m_pAppWidget);
  // Made without a parent; adding it to the layout below makes the layout's widget its owner.
  m_pTitleBar = new HomeTitleBar;
  m_pTitleBar->setObjectName(QStringLiteral("AppTitleBar"));
  m_pTitleBar->SetProjectionStyle(false);
  // The bar is told not to handle closing by itself; sigClose leads to CloseTryToExit, which
  // decides between hiding, asking and quitting.
  m_pTitleBar->AutoCtrlCloseAction(false);
  m_pMainLayout->addWidget(m_pTitleBar);
  connect(m_pTitleBar, &BaseTitleBar::sigClose, this, &AppFrameWindow::CloseTryToExit);
  m_pMainWidget = new zxWidget(m_pAppWidget);
  m_pMainWidget->setObjectName(QStringLiteral("MainWidget"));
  m_pMainLayout->addWidget(m_pMainWidget);
  // The order of the addWidget calls gives the page numbers used throughout: 0 pairing, 1 pod
  // device, 2 projection. Inserting a page in between would shift the numbers.
  m_pPageStack = new QStackedLayout(m_pMainWidget);
  m_pPairingWindow = new CPairingWindow(m_pAppWidget);
  connect(m_pPairingWindow, &CPairingWindow::SignalConnectionSuccess, this, &AppFrameWindow::SlotConnectionSuccess);
  connect(m_pPairingWindow, &CPairingWindow::SignalHostInfoChanged, this, &AppFrameWindow::SlotHostInfoChanged);
  m_pPageStack->addWidget(m_pPairingWindow);
  m_pDpxDeviceWindow = new DpxDeviceWindow(m_pAppWidget);
  connect(m_pDpxDeviceWindow, &DpxDeviceWindow::SignalConnectionSuccess, this, &AppFrameWindow::SlotConnectionSuccess);
  connect(m_pDpxDeviceWindow, &DpxDeviceWindow::SignalDeviceMove, this, &AppFrameWindow::SlotDeviceMove);
  connect(m_pDpxDeviceWindow, &DpxDeviceWindow::SignalHostInfoChanged, this, &AppFrameWindow::SlotHostInfoChanged);
  connect(m_pDpxDeviceWindow, &DpxDeviceWindow::SignalDetectWorkModeChanged, this,
          &AppFrameWindow::SlotDetectWorkModeChanged);
  m_pPageStack->addWidget(m_pDpxDeviceWindow);
  m_pProjectionWidget = new ProjectionWidget(m_pAppWidget);
  connect(m_pProjectionWidget, &ProjectionWidget::SignalStartShare, this, &AppFrameWindow::SlotStartShare);
  connect(m_pProjectionWidget, &ProjectionWidget::SignalStopShare, this, &AppFrameWindow::SlotStopShare);
  connect(m_pProjectionWidget, &ProjectionWidget::SignalAudioShare, this, &AppFrameWindow::SlotAudioShare);
  connect(m_pProjectionWidget, &ProjectionWidget::SignalDisconnect, this, &AppFrameWindow::SlotDisconnect);
  connect(m_pProjectionWidget, &ProjectionWidget::SignalReconnectTipShare, this,
          &AppFrameWindow::SlotReconnectTipShare);
  m_pPageStack->addWidget(m_pProjectionWidget);
  // The pages give the window its size; without them it keeps the pages'
  // usual area.
  m_pMainWidget->setMinimumSize(kEmptyPageArea);
  m_pMainLayout->addStretch();
  SetPlaceMode(2);
  StartAdjustLocateTimer();
}

// Prepares the target page while the old one is still visible, then switches. Going from 2 to 0
// runs OnPageShow, takes the projection style off the title bar, calls LeavePage on the projection
// page and sets index 0.
void AppFrameWindow::ChangeMainWidgetShow(const int& page) {
  if (!m_pPageStack || !m_pDpxDeviceWindow) return;
  MARLUI_LOG_INFO(kTag, "ChangeMainWidgetShow :{}", page);
  // A request for the page already on show does nothing, not even its preparation. SlotChangeShare
  // therefore refreshes the projection page by calling InitProjection directly.
  if (page == 3 || page == m_iCurrentPage) return;
  if (page == 0 && !m_pPairingWindow) return;
  if (page == 2 && !m_pProjectionWidget) return;
  if (page < 0 || page >= m_pPageStack->count()) return;
  if (page == 0) m_pPairingWindow->OnPageShow();
  if (page == 1) m_pDpxDeviceWindow->InitPage();
  if (page == 2) m_pProjectionWidget->InitProjection();
  if (m_pTitleBar) m_pTitleBar->SetProjectionStyle(page == 2);
  // Called for every switch to another page, also when the projection page was not the one being
  // left.
  if (page != 2 && m_pProjectionWidget) m_pProjectionWidget->LeavePage();
  m_iCurrentPage = page;
  m_pPageStack->setCurrentIndex(page);
}

void AppFrameWindow::ActivateWindow() {
  show();
  raise();
  activateWindow();
  QApplication::setActiveWindow(this);
  move(pos());
}

// show() keeps a minimised window minimised, so SlotShowWidget restores it first. The activation
// follows from the event loop, after the restore has been issued.
void AppFrameWindow::BringToFront() {
  SlotShowWidget();
  QTimer::singleShot(0, this, [this] { ActivateWindow(); });
  WindowRaiseAction(this);
}

void AppFrameWindow::Uninit() {
  MARLUI_LOG_INFO(kTag, "App Frame Window, Uninit, Begin");
  // Set before anything is stopped: from here Instance() and AppFrame::Get() answer null and
  // nativeEvent no longer reaches the base class, so pages do not call into modules that are going
  // down. QuitApp and uninitAppFrameWindow both lead here, so the stops below can run twice.
  m_bClosing = true;
  MARLUI_LOG_INFO(kTag, "App Frame Window, Uninit, Virtual Display Stop Task, Begin");
  marl::virtual_display::StopTask();
  marl::byod::Stop();
  marl::byod::StopDriver({});
  marl::cast::Stop();
  marl::cast_connect::Stop();
  marl::dpx_device::Stop();
  MARLUI_LOG_INFO(kTag, "App Frame Window, Uninit, Close Tray Menu, Begin");
  zxSysTrayIcon::getInstance()->hideTrayIcon();
  MARLUI_LOG_INFO(kTag, "App Frame Window, Uninit, End");
}

void AppFrameWindow::SlotShowWidget() {
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
}

void AppFrameWindow::changeActivate() {
  CCommonMask* mask = Mask();
  // A modal pop that is visible but not active gets the focus instead, and the window is not
  // closed underneath it.
  if (mask && mask->isVisible() && !mask->isActiveWindow()) {
    activateWindow();
    mask->activateWindow();
    return;
  }
  WindowClose();
  close();
}

void AppFrameWindow::SlotConnectionSuccess() {
  MARLUI_LOG_INFO(kTag, "{} ChangeConnectionSuccess", "SlotConnectionSuccess");
  // Taken before the page change, since the projection page is set up there and GetHostName should
  // already give the new room.
  m_strHostName = QString::fromStdString(marl::cast_connect::GetHostBaseInfo().value.strDevName);
  ChangeMainWidgetShow(2);
  ProjectionDialogMgr::Instance()->CloseDialog(DialogAbnormalDevice);
  if (!m_stConnectInfo.address.isEmpty() && m_pProjectionWidget) m_pProjectionWidget->SetConnectInfo(m_stConnectInfo);
  if (!m_stDpxInfo.hardCode) marl::virtual_display::StartTask();
  // The flag is turned round: a pod that needs the audio driver, which is the record's default,
  // gets hardware audio disabled.
  marl::byod::SetHardAudioEnable(!m_stDpxInfo.needAudioDriver);
}

void AppFrameWindow::SlotHostInfoChanged() {
  MARLUI_LOG_INFO(kTag, "{}", "SlotHostInfoChanged");
  m_strHostName = QString::fromStdString(marl::cast_connect::GetHostBaseInfo().value.strDevName);
  if (m_pProjectionWidget) m_pProjectionWidget->UpdateDeviceName();
}

// Replaces the main window by the share menu while a cast runs. Without a cast id nothing changes,
// and the window stays as it is.
void AppFrameWindow::SlotStartShare() {
  MARLUI_LOG_INFO(kTag, "{} TalkId {}", "SlotStartShare", m_stCastInfo.talkId);
  if (m_stCastInfo.talkId < 0) return;
  hide();
  if (m_pShareMenuDialog) {
    // The same source again keeps the present menu; a different handle drops it and builds a new
    // one. With a menu for handle 12, a start for 12 returns here, while a start for 15 goes on.
    if (m_pShareMenuDialog->GetShareHandle() == m_stCastInfo.handle) {
      MARLUI_LOG_INFO(kTag, "{}  windowId without change {}", "SlotStartShare", m_stCastInfo.handle);
      return;
    }
    DropShareMenu(false);
  }
  // No parent, so the menu can stay on screen while the main window is hidden. Nothing else
  // deletes it, so DropShareMenu has to.
  auto* menu = new ShareMenuDialogBase();
  m_pShareMenuDialog = menu;
  menu->Init();
  menu->SetSharing(true);
  menu->SetShareHandle(m_stCastInfo.handle);
  menu->show();
  menu->ResetPos();
  // For kind 6, the extended virtual display, the indicator takes the handle of the first source
  // in the list; other kinds use the shared source's own handle.
  menu->SetShareIndicator(m_stCastInfo.kind == 6 ? GetFirstShareSourceHandle() : m_stCastInfo.handle);
  connect(menu, &ShareMenuDialogBase::sigChangeSharing, this, &AppFrameWindow::SlotChangeShare);
  if (m_pProjectionWidget) {
    // The stop button goes to the projection page and not to this window, which is told by
    // SignalStopShare.
    connect(menu, &ShareMenuDialogBase::sigStopBtnClick, m_pProjectionWidget, &ProjectionWidget::SetStopBtn);
  }
  // Needs its counterpart: SlotStopShare and QuitApp switch it off again.
  SetNoDisplaySleepHelper::getInstance()->SetNoDisplaySleep(true);
}

// With `uninit` the menu's own Uninit runs, otherwise it is just hidden. In both cases the
// indicator is closed first, as it would otherwise be left without its menu.
void AppFrameWindow::DropShareMenu(bool uninit) {
  if (!m_pShareMenuDialog) return;
  if (!uninit) m_pShareMenuDialog->hide();
  m_pShareMenuDialog->CloseShareIndicator();
  if (uninit) m_pShareMenuDialog->Uninit();
  // Deleted later because the call can come from the menu's own signal. The pointer is cleared at
  // once, so a new menu can be made before the old one is gone.
  m_pShareMenuDialog->deleteLater();
  m_pShareMenuDialog = nullptr;
}

void AppFrameWindow::SlotChangeShare() {
  MARLUI_LOG_INFO(kTag, "{} ChangeShare", "SlotChangeShare");
  if (!m_pProjectionWidget) return;
  BringToFront();
  m_pProjectionWidget->InitProjection();
  // Comes after InitProjection, so that the running cast's record is put into the freshly prepared
  // page.
  m_pProjectionWidget->SetCastInfo(m_stCastInfo);
}

// Clean-up after a share has ended: the menu goes, the window comes back and the record is reset.
// Only the named fields are cleared; audioShare, for instance, keeps the user's choice for the
// next cast.
void AppFrameWindow::SlotStopShare() {
  MARLUI_LOG_INFO(kTag, "{} SlotStopShare", "SlotStopShare");
  DropShareMenu(true);
  // Only the id is forgotten, without a stop call, as the capture ends together with the cast's
  // session.
  m_nShareCaptureTalkId = -1;
  if (!m_pProjectionWidget) return;
  // Behind the share's stop on the logic executor, which the UI does not wait for.
  DriverAudioMgr::QueueShareAudioEnable(false);
  BringToFront();
  m_stCastInfo.sharing = false;
  m_stCastInfo.handle = 0;
  m_stCastInfo.kind = -1;
  m_stCastInfo.talkId = -1;
  m_stCastInfo.selectedIndex = 0;
  // The page gets the record after the reset, so it does not show the ended cast as running.
  m_pProjectionWidget->SetCastInfo(m_stCastInfo);
  m_pProjectionWidget->ClearShare();
  SetNoDisplaySleepHelper::getInstance()->SetNoDisplaySleep(false);
}

// Ends a running share first, while the connection still stands, then drops the connection and
// returns to the home page.
void AppFrameWindow::SlotDisconnect() {
  MARLUI_LOG_INFO(kTag, "{} Disconnect", "SlotDisconnect");
  if (!m_pPairingWindow) return;
  m_strHostName.clear();
  m_stConnectInfo.connected = false;
  if (m_pShareMenuDialog && m_pShareMenuDialog->IsSharing()) {
    m_pShareMenuDialog->SlotStopShare();
    SlotStopShare();
  }
  // With the pod home page the target is not disconnected here; QuitApp does so later if the
  // connection is still marked.
  if (m_iHomePage != 1) marl::cast_connect::DisconnectTarget();
  ProjectionDialogMgr::Instance()->CloseAllDialogs();
  if (m_pTitleBar) m_pTitleBar->SetTipVisible(false);
  ChangeMainWidgetShow(m_iHomePage);
}

// Hiding the tip is always obeyed, showing it only while a room is connected, so a late request
// cannot bring it back after SlotDisconnect.
void AppFrameWindow::SlotReconnectTipShare(bool bShow) {
  if (!m_pTitleBar) return;
  if (!bShow) {
    m_pTitleBar->SetTipVisible(false);
  } else if (m_stConnectInfo.connected) {
    m_pTitleBar->SetTipVisible(true);
  }
}

void AppFrameWindow::SlotAudioShare(bool bAudioShare) { m_stCastInfo.audioShare = bAudioShare; }

void AppFrameWindow::SlotDeviceMove() { RequestQuit(); }

void AppFrameWindow::SlotDetectWorkModeChanged(marl::dpx_device::DetectWorkMode mode) {
  switch (mode) {
    case marl::dpx_device::DetectModeNormal:
      BringToFront();
      emit SignalDetectWorkModeChanged(mode);
      break;
    case marl::dpx_device::DetectModeNeedQuitApp:
      // Unlike RequestQuit, this path sends no SignalTryQuitApp and starts no daemon process
      // afterwards.
      QuitApp(false);
      break;
    default:
      emit SignalDetectWorkModeChanged(mode);
      break;
  }
}

void AppFrameWindow::RequestQuit() {
  // Sent before QuitApp, so that receivers connected directly through ConnectTryQuitApp act while
  // the modules and pages are still up.
  emit SignalTryQuitApp();
  QuitApp(true);
}

void AppFrameWindow::CloseTryToExit() {
  // During a share, and in SDK mode, the title bar's close button just hides the window, with no
  // question and no quit.
  if (m_stCastInfo.sharing || Profile("general.enable_sdk", false)) {
    hide();
    return;
  }
  TryToExit();
}

// Returns true only when the application is really ending. With the profile's defaults the first
// test shows the question and gives false. With the question dismissed for good, the window is
// hidden or minimised, again false. Only with minimising switched off as well does it quit.
bool AppFrameWindow::TryToExit() {
  qInfo("Try to exit not meeting.");
  if (ShowCloseTip(this)) return false;
  if (Profile("general.ui_minimize_on_close", true)) {
    // Without a tray host a hidden window could not be reached again.
    if (HasTrayHost()) {
      hide();
    } else {
      showMinimized();
    }
    return false;
  }
  emit SignalTryQuitApp();
  QuitApp(true);
  return true;
}

bool AppFrameWindow::ShowCloseTip(QWidget* parent) {
  const bool dismissed = Profile("general.ui_minimize_on_close_dismiss_alert", false);
  MARLUI_LOG_INFO(kTag, "{} closeEvent PROFILE_PROJECTION_UI_MINIMIZE_ON_CLOSE_DISMISS_ALERT :{}", "ShowCloseTip",
                  dismissed);
  const bool needed = !dismissed && !Profile("general.enable_sdk", false);
  // The answer means "the question is due", not "a dialog was made": with the dialog already open
  // it is still true, so TryToExit goes on waiting for the user.
  if (!needed || ProjectionDialogMgr::Instance()->IsDialogShown(DialogExitConfirm)) return needed;
  auto* dialog = new ProjectionMessageDialog(parent, true, DialogExitConfirm);
  dialog->InitUI(2);
  dialog->SetTitleText(Tr("main_pannel.Exit the application"));
  dialog->SetCancelButtonText(Tr("common.Cancel"));
  dialog->SetConfirmButtonText(Tr("common.OK"));
  dialog->setWindowFlag(Qt::Window, true);
  connect(dialog, &ProjectionMessageDialog::SignalExitConfirm, this, &AppFrameWindow::SlotExitConConfirm);
  connect(dialog, &ProjectionMessageDialog::Cancel, this, &AppFrameWindow::SlotShowWidget);
  // Entered under its kind so that IsDialogShown finds it and a second close does not open
  // another.
  ProjectionDialogMgr::Instance()->AddDialog(DialogExitConfirm);
  dialog->show();
  show();
  return true;
}

// The user's OK does what TryToExit would have done without the question: minimise where that is
// set or in SDK mode, else quit.
void AppFrameWindow::SlotExitConConfirm() {
  const bool minimise = Profile("general.enable_sdk", false) || Profile("general.ui_minimize_on_close", true);
  if (minimise) {
    if (HasTrayHost()) {
      hide();
    } else {
      showMinimized();
    }
    return;
  }
  emit SignalTryQuitApp();
  QuitApp(true);
}

void AppFrameWindow::closeEvent(QCloseEvent* event) {
  if (TryToExit()) {
    event->accept();
  } else {
    // An ignored event keeps Qt from hiding the window itself, so a window that TryToExit has just
    // minimised stays reachable.
    event->ignore();
  }
}

void AppFrameWindow::RealQuitAppAction() {
  MARLUI_LOG_INFO(kTag, "AppFrameWindow[RealQuitAppAction]");
  QCoreApplication::exit(0);
}

// Only emits; the queued connection made in the constructor carries the quit over to the window's
// thread.
void AppFrameWindow::SetNeedQuitByOtherThread() {
  MARLUI_LOG_INFO(kTag, "{}", "SetNeedQuitByOtherThread");
  emit SignalQuitSelfAsync();
}

void AppFrameWindow::SlotQuitSelfAsync() {
  MARLUI_LOG_INFO(kTag, "{}", "SlotQuitSelfAsync");
  emit SignalTryQuitApp();
  QuitApp(true);
}

// Takes everything down in dependent order: dialogs and share menu first, then capture, cast and
// sound, then the connection, then the modules in Uninit. The new daemon process and the end of
// the event loop come last. The window object itself survives and is deleted by
// destroyAppFrameWindow.
void AppFrameWindow::QuitApp(bool bStartDaemon) {
  hide();
  // Not through Qt's logging: the application's Qt message handler writes
  // every Qt message at error level, and this is an ordinary end.
  MARLUI_LOG_INFO(kTag, "App exit begin.");
  CloseFeedbackDialog();
  DropShareMenu(false);
  // For a hardCode pod neither the cast nor the connection is stopped one by one; Uninit's module
  // stops follow directly.
  if (!m_stDpxInfo.hardCode) {
    if (m_stCastInfo.sharing) {
      // Has to precede StopCast, which releases the session the capture runs in. It waits for the
      // stop, as the modules go down right afterwards and a queued call could come too late.
      StopShareCapture(m_stCastInfo.talkId, false);
      marl::cast::StopCast(m_stCastInfo.talkId);
      // On the hardware link the sound switch belongs to the pod's link and is left as it is.
      if (!IsHardwareByodLink()) marl::byod::SetShareAudioEnable(false);
      SetNoDisplaySleepHelper::getInstance()->SetNoDisplaySleep(false);
    }
    if (m_stConnectInfo.connected) {
      m_stConnectInfo.connected = false;
      marl::cast_connect::DisconnectTarget();
      if (m_pProjectionWidget) m_pProjectionWidget->LeavePage();
    }
  }
  DriverAudioMgr::Instance()->ResetRequests();
  Uninit();
  UITaskAction_ClearTask(false);
  // After Uninit, so this process has already stopped its modules when the new one is started.
  if (bStartDaemon) StartDaemonModeApp();
  RealQuitAppAction();
}

void AppFrameWindow::StartDaemonModeApp() {
  if (m_iHomePage != 1) return;
  // Symbolic links are resolved, so the process is started from the real file. The result is empty
  // if that file no longer exists.
  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
  MARLUI_LOG_INFO(kTag, "StartDaemonModeApp begin, programExe:{}", program);
  marl::dpx_device::StartProcess(program.toStdString(), {L"daemon", L"delay=2"});
  MARLUI_LOG_INFO(kTag, "StartDaemonModeApp end");
}

void AppFrameWindow::SlotOnCefQuitComplete() { RealQuitAppAction(); }

// The forced end: the windows are hidden first, then the process is killed without the steps of
// QuitApp.
void AppFrameWindow::SlotOnCefReleaseOverTime() {
  MARLUI_LOG_INFO(kTag, "{}", "SlotOnCefReleaseOverTime");
  for (QWidget* widget : QApplication::topLevelWidgets()) widget->hide();
  ForceToKillSelfProcess();
}

void AppFrameWindow::OnAppDidAction(int eType) {
  SharpShadowWindow::OnAppDidAction(eType);
  switch (eType) {
    case APP_DELEGATE_DID_RESIGN_ACTIVE:
      m_deactiveTimer.start();
      break;
    case APP_DELEGATE_DID_CLOSE_WINDOW:
      // Closing passes through closeEvent and may end in a question or a hidden window, whereas
      // the quit action below goes straight to RequestQuit.
      close();
      break;
    case APP_DELEGATE_DID_QUIT:
      RequestQuit();
      break;
    default:
      break;
  }
}

void AppFrameWindow::SlotOnAppDidAction(int eType) {
  if (eType == APP_DELEGATE_DID_CLOSE_POPS) {
    CloseFloatingPops();
  } else if (eType == APP_DELEGATE_DID_QUIT) {
    RequestQuit();
  }
}

void AppFrameWindow::SlotOnCurrentFocusChange(QString strFocusAction) { Q_UNUSED(strFocusAction); }
void AppFrameWindow::OnBusinessCapacitiesConfigChanged() {}
void AppFrameWindow::OnCheckTalkFinished() {}
void AppFrameWindow::ReShowWindowJudgeIfShowServiceTipChange() {}
void AppFrameWindow::TrayMessageClicked() {}
void AppFrameWindow::OnNotifyNewVersion() {}
void AppFrameWindow::SlotNotifyNewVersion() {
  const LiveService* live = LiveService::GetInstance();
  // The update notice waits for the accepted agreement; without a live service the acceptance is
  // unknown and nothing is shown.
  if (live && live->IsUserAgreementAccepted()) ShowUpdateDialog(this);
}
void AppFrameWindow::OnLoginInfoExpired() { ShowForceLogoutDialog(131127); }
void AppFrameWindow::SlotCloseShowTextBrowser() { m_bTextBrowserShown = false; }

void AppFrameWindow::ShowForceLogoutDialog(int code) {
  MARLUI_LOG_INFO(kTag, "Show Force Logout Dialog：nCode[{}].", code);
  if (!m_pForceLogoutDialog) {
    WindowLayerMgr* layers = WindowLayerMgr::Instance();
    // Layer 0 is the number under which InitAppFrameWindow registered this window.
    auto* dialog = new TextDialog(layers->GetParentWindow(0), layers->NeedModal(), QString(), true, true, QVariant(),
                                  true, false, false);
    m_pForceLogoutDialog = dialog;
    dialog->SetCancelBtnText(Tr("common.OK"));
    layers->ControlWindow(dialog, 0);
    dialog->SetTitle(Tr("common.Tip"));
    dialog->SetText(ConvertToTip(code));
  }
  m_pForceLogoutDialog->show();
}

void AppFrameWindow::ShowAgreementText(bool bUserAgreement) {
  // The two members remember that a document is open and which one, so that slotLangChange can
  // show it again in the new language.
  m_bTextBrowserShown = true;
  m_bTextBrowserKind = bUserAgreement;
  const QString lang = zxTranslateMgr::GetInstance()->GetCurLangCfg();
  // "zh" and "zh_CN" select the Chinese texts; any other code, "ru" for example, gets the English
  // ones.
  const bool chinese = lang == QStringLiteral("zh") || lang.startsWith(QStringLiteral("zh_"));
  const char* key = bUserAgreement ? (chinese ? "account.user_protocol_zh" : "account.user_protocol_en")
                                   : (chinese ? "account.privacy_policy_zh" : "account.privacy_policy_en");
  ShowTextBrowser(Tr(bUserAgreement ? "common.User Agreement" : "common.Privacy Policy"), ProfileText(key));
}

// Reuses the open dialog, so switching between the two documents or the language replaces title
// and text in one window. When the dialog is destroyed, the "shown" mark is cleared through the
// connection below.
void AppFrameWindow::ShowTextBrowser(const QString& title, const QString& body) {
  auto* dialog = qobject_cast<TextBrowserDialog*>(m_pTextBrowserDialog.data());
  if (!dialog) {
    dialog = new TextBrowserDialog(nullptr, false, QString());
    m_pTextBrowserDialog = dialog;
    connect(dialog, &QObject::destroyed, this, &AppFrameWindow::SlotCloseShowTextBrowser);
  }
  dialog->SetTitle(title);
  dialog->SetText(body);  // documents from outside: plain text
  dialog->show();
  dialog->raise();
  dialog->setEnabled(true);
  dialog->setWindowFlag(Qt::Window, true);
  // Needed a second time because changing a window flag hides the widget.
  dialog->show();
  WindowRaiseAction(dialog);
  dialog->setFocus(Qt::OtherFocusReason);
}

// Tray and notices.

void AppFrameWindow::InitTray() {
  connect(zxTranslateMgr::GetInstance(), &zxTranslateMgr::SignalLangChange, this, &AppFrameWindow::slotLangChange);
  zxSysTrayIcon* tray = zxSysTrayIcon::getInstance();
  // These connections are matched by text at run time: a renamed slot or changed parameter still
  // compiles and shows up only as a warning in the log.
  connect(tray, SIGNAL(signalLeftButtonUp()), this, SLOT(slotLeftButtonUp()));
  connect(tray, SIGNAL(signalLeftButtonDBClick()), this, SLOT(slotLeftButtonUp()));
  connect(tray, SIGNAL(signalRightButtonUp(const QPoint&)), this, SLOT(slotTrayIconRightButtonUp(const QPoint&)));
  connect(tray, &zxSysTrayIcon::signalOpenApplication, this, &AppFrameWindow::ActivateWindow);
  connect(tray, &zxSysTrayIcon::signalCloseApplication, this, &AppFrameWindow::RequestQuit);
  connect(tray, &zxSysTrayIcon::signalOpenImSession, this, [](const QString&) {});
}

// Brings the window forward without losing the place of the keyboard focus: the focused widget is
// noted before ActivateWindow and focused again afterwards. If no widget has the focus, the window
// itself takes it.
void AppFrameWindow::slotLeftButtonUp() {
  modPopMenu_CloseMenu(QString::fromUtf8(kTrayMenu));
  zxSysTrayIcon::getInstance()->stopFlashTimer();
  QWidget* focus = this;
  if (QApplication::focusObject() != this) {
    QApplication::setActiveWindow(this);
    focus = qobject_cast<QWidget*>(QApplication::focusObject());
    if (!focus) focus = this;
  }
  ActivateWindow();
  focus->setFocus(Qt::OtherFocusReason);
}

void AppFrameWindow::slotTrayIconRightButtonUp(const QPoint& posMouse) {
  Q_UNUSED(posMouse);
  // A menu still open under the same name is closed before a new one is built.
  modPopMenu_CloseMenu(QString::fromUtf8(kTrayMenu));
  POP_MENU_SHOW_DATA show;
  show.strMenuName = QString::fromUtf8(kTrayMenu);
  show.pParent = this;
  // The menu opens where the pointer is now, not at the position the signal carried.
  show.ptPos = QCursor::pos();
  QList<POP_MENU_ITEM_DATA> items;
  POP_MENU_ITEM_DATA settings;
  settings.strText = Tr("common.Settings");
  settings.strActionName = QStringLiteral("SettingAction");
  settings.action = [this] { SettingActionTrigger(QStringLiteral("SettingAction")); };
  items << settings;
  POP_MENU_ITEM_DATA quit;
  quit.strText = Tr("common.Exit");
  quit.strActionName = QStringLiteral("QuitAction");
  quit.action = [this] { RequestQuit(); };
  items << quit;
  modPopMenu_ShowMenu(show, items);
}

void AppFrameWindow::TrayActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) ActivateWindow();
}

void AppFrameWindow::ShowActionTrigger(QString) { ActivateWindow(); }

void AppFrameWindow::SettingActionTrigger(QString) { ShowSettingDialog(); }

void AppFrameWindow::ShowTrayIcon() { zxSysTrayIcon::getInstance()->showTrayIcon(); }

void AppFrameWindow::slotLangChange(QString strLang) {
  Q_UNUSED(strLang);
  zxSysTrayIcon::getInstance()->setToolTip(QGuiApplication::applicationDisplayName());
  // The open document is shown again, which picks the text and title of the new language.
  if (m_bTextBrowserShown) ShowAgreementText(m_bTextBrowserKind);
}

// Off unless the profile enables it. Nothing here removes the dump files, so the notice returns at
// each start while a *.dmp file remains in the folder.
void AppFrameWindow::CheckCrashDumpAlert() {
  if (!Profile("general.crash_dump_alert.enable", false)) return;
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/trace/dump/reports");
  const QStringList dumps = QDir(folder).entryList({QStringLiteral("*.dmp")}, QDir::Files, QDir::Unsorted);
  if (dumps.isEmpty() || ProjectionDialogMgr::Instance()->IsDialogShown(DialogAbnormalExit)) return;
  auto* dialog = new ProjectionMessageDialog(this, true, DialogAbnormalExit);
  dialog->InitUI(0);
  dialog->SetTitleText(Tr("common.Tip"));
  dialog->SetContentText(Tr("modules.Last time there was an abnormal exit, please export the log"));
  dialog->SetConfirmButtonText(Tr("common.Got it"));
  dialog->setWindowFlag(Qt::Window, true);
  ProjectionDialogMgr::Instance()->AddDialog(DialogAbnormalExit);
  dialog->show();
  show();
}

void AppFrameWindow::ShowProgressWidget(bool bLeftMargin, const QString& text) {
  // One progress widget at a time, and none on a hidden window; a second call leaves the first
  // text in place.
  if (isHidden() || m_pProgressWidget) return;
  m_pProgressWidget = new zxWidget(this);
  m_pProgressWidget->setObjectName(QStringLiteral("ProgressWidget"));
  auto* layout = new QHBoxLayout(m_pProgressWidget);
  auto* progress = new ProgressDialogEx(this);
  progress->SetText(text);
  progress->SetCancelVisible(false);
  progress->UpdateCancelText();
  progress->show();
  if (bLeftMargin) {
    auto* spacer = new zxLabel(m_pProgressWidget);
    spacer->setObjectName(QStringLiteral("ProgressLeftMerginLbl"));
    layout->addWidget(spacer, -1, Qt::AlignCenter);
  }
  layout->addStretch();
  // The layout makes m_pProgressWidget the parent of the dialog, so deleting that widget in
  // HideProgressWidget also deletes the dialog.
  layout->addWidget(progress, -1, Qt::AlignCenter);
  layout->addStretch();
  DATA_MODAL_INFO info;
  info.name = QString::fromUtf8(kProgressPop);
  info.widget = m_pProgressWidget.data();
  // OnPopWidget ignores a pop type other than 0.
  info.popType = 0;
  info.alignment = Qt::AlignCenter;
  OnPopWidget(info);
}

// The pointer is cleared at once and the deletion left to the event loop, so a new progress widget
// can be shown straight away.
void AppFrameWindow::HideProgressWidget() {
  if (!m_pProgressWidget) return;
  m_pProgressWidget->hide();
  m_pProgressWidget->deleteLater();
  m_pProgressWidget = nullptr;
}

// The modal-pop proxy.

void AppFrameWindow::OnPopWidget(const DATA_MODAL_INFO& info) {
  if (!info.widget || info.popType != 0) return;
  // This one pop is placed in the window's own layout; the others go onto the mask. Floating menus
  // are closed in both cases.
  if (info.name == QStringLiteral("ScheduleMeetingDetail")) {
    EmbedScheduleWidget(info.widget);
  } else {
    ShowWidgetToWindowMask(info);
  }
  CloseFloatingPops();
}

void AppFrameWindow::OnClearMask() {
  if (!Mask()) return;
  Mask()->ClearWidgetsOnMask();
  // The progress widget was on the mask too; a pointer kept here would make ShowProgressWidget
  // refuse the next request.
  m_pProgressWidget = nullptr;
}

bool AppFrameWindow::OnIsMaskShow() {
  if (!Mask()) return false;
  return !Mask()->isHidden() || Mask()->CheckIsMaskShow();
}

bool AppFrameWindow::OnIsPopExist(const QString& name) { return Mask() && Mask()->GetIfPopExistID(name); }

void AppFrameWindow::OnClosePop(const QString& name) {
  if (!Mask()) return;
  Mask()->closeWidgetById(name);
  if (name == QString::fromUtf8(kProgressPop)) m_pProgressWidget = nullptr;
}

void AppFrameWindow::EmbedScheduleWidget(QWidget* widget) {
  DropScheduleHolder();
  // The area is made at the first use and kept; only the holder inside it is new for each widget.
  if (!m_pScheduleArea) {
    m_pScheduleArea = new zxVBoxStackedLayout;
    ContentLayout()->addLayout(m_pScheduleArea);
    ContentLayout()->setAlignment(m_pScheduleArea, Qt::AlignHCenter);
  }
  m_pScheduleHolder = new zxWidget(this);
  m_pScheduleArea->addWidget(m_pScheduleHolder);
  m_pScheduleHolder->show();
  auto* layout = new QHBoxLayout(m_pScheduleHolder);
  layout->addStretch(1);
  layout->addWidget(widget);
  connect(widget, &QObject::destroyed, this, [this] { DropScheduleHolder(); });
  widget->show();
  widget->raise();
}

void AppFrameWindow::DropScheduleHolder() {
  if (!m_pScheduleHolder) return;
  m_pScheduleHolder->deleteLater();
  m_pScheduleHolder = nullptr;
}

// Window events.

void AppFrameWindow::mousePressEvent(QMouseEvent* event) {
  // A press that reaches the window takes the embedded schedule widget away before the base class
  // handles the press.
  DropScheduleHolder();
  SharpShadowWindow::mousePressEvent(event);
}

void AppFrameWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Escape is marked as not handled and kept from the base class, so it neither closes nor
    // changes this window from here.
    event->ignore();
    return;
  }
  SharpShadowWindow::keyPressEvent(event);
  // The modifiers must be Ctrl and nothing else; Ctrl+Shift+F12 is not counted.
  if (event->key() != Qt::Key_F12 || (event->modifiers() & Qt::KeyboardModifierMask) != Qt::ControlModifier) return;
  // Tested before the count goes up, so one press more than the threshold is needed. With a
  // threshold of 5, for example, the fifth press sees 4 and the sixth sees 5.
  const bool reached = m_iDebugKeyCount >= kDebugModeKeyThreshold;
  ++m_iDebugKeyCount;
  m_debugKeyTimer.start(kDebugKeyResetMs);
  // With debug mode already on, further presses are counted but open no dialog.
  if (reached && !mod_DebugModeEnabled()) {
    mod_EnableDebugMode();
    ShowDebugModeDialog();
  }
}

void AppFrameWindow::OnResetDebugModeKeyCount() { m_iDebugKeyCount = 0; }

void AppFrameWindow::SlotOnProcessDeactive() { CloseFloatingPops(); }

void AppFrameWindow::SlotScreenGeometryChanged() { update(); }

void AppFrameWindow::resizeEvent(QResizeEvent* event) {
  SharpShadowWindow::resizeEvent(event);
  emit AppFrameWindowResize();
}

void AppFrameWindow::hideEvent(QHideEvent* event) {
  MARLUI_LOG_INFO(kTag, "{}", "hideEvent");
  // Tells Qt that the size was set on purpose, so the next show() keeps it and does not adjust the
  // window to its contents.
  setAttribute(Qt::WA_Resized);
  SharpShadowWindow::hideEvent(event);
}

bool AppFrameWindow::nativeEvent(const QByteArray& eventType, void* message, long* result) {
  // False hands the message back to Qt's normal handling; the base class is left out while the
  // window is closing.
  if (m_bClosing) return false;
  return SharpShadowWindow::nativeEvent(eventType, message, result);
}

void AppFrameWindow::SlotAppWindowShow(bool bShow) {
  // Works for the first signal only. The connection is removed before `bShow` is looked at, so a
  // first signal with false uses it up as well.
  disconnect(this, &AppFrameWindow::SignalAppWindowShow, this, &AppFrameWindow::SlotAppWindowShow);
  if (!bShow) return;
  QScreen* screen = this->screen();
  if (!screen) {
    MARLUI_LOG_INFO(kTag, "{} :get widget screen fail. try get primaryScreen.", "SlotAppWindowShow");
    screen = QGuiApplication::primaryScreen();
    if (!screen) return;
  }
  const QRect area = screen->availableGeometry();
  MARLUI_LOG_INFO(kTag, "{} : screen Info rect[l.t,r,b] [{},{},{},{}]、[x,y,w,h][{},{},{},{}]", "SlotAppWindowShow",
                  area.left(), area.top(), area.right(), area.bottom(), area.x(), area.y(), area.width(),
                  area.height());
  const QRect own = geometry();
  MARLUI_LOG_INFO(kTag, "{} : AppFrameWindow Info [x,y,w,h][{},{},{},{}]", "SlotAppWindowShow", own.x(), own.y(),
                  own.width(), own.height());
  // Centres the window in the area left free by panels. For an area at (0, 30) of 1920 by 1050 and
  // a window of 800 by 560 this gives x = 560 and y = 30 + 245 = 275.
  const QPoint target(area.left() + (area.width() - own.width()) / 2, area.top() + (area.height() - own.height()) / 2);
  MARLUI_LOG_INFO(kTag, "{} : Change AppFrameWindow pos[{},{}]", "SlotAppWindowShow", target.x(), target.y());
  move(target);
}

void createAppFrameWindow() {
  if (g_window) return;
  MARLUI_LOG_INFO(kTag, "createAppFrameWindow create start");
  // The result is not kept here because the constructor records itself in g_window. There is no
  // parent, so the window lives until destroyAppFrameWindow.
  new AppFrameWindow;
  MARLUI_LOG_INFO(kTag, "createAppFrameWindow create end");
}

void initAppFrameWindow(bool isShowWindow) {
  AppFrameWindow* window = g_window.data();
  if (!window) return;
  MARLUI_LOG_INFO(kTag, "createAppFrameWindow init start");
  // The pages and modules have to exist before the application delegate and the main menu below
  // are set up for the window.
  window->InitAppFrameWindow(isShowWindow);
  MARLUI_LOG_INFO(kTag, "createAppFrameWindow init end");
  InitializeMacAppDelegate();
  window->InitMacDelegate(true);
  zxMainMenu::getInstance()->initMenu();
  InitQWidgetWindowForMac(window, true, true, false, false);
  MARLUI_LOG_INFO(kTag, "App Init mac main window over");
}

void uninitAppFrameWindow() {
  AppFrameWindow* window = g_window.data();
  if (!window) return;
  MARLUI_LOG_INFO(kTag, "createAppFrameWindow uninit start");
  window->Uninit();
  MARLUI_LOG_INFO(kTag, "createAppFrameWindow uninit end");
}

// Deleting a null pointer does nothing, so this may be called when no window was made or it is
// already gone.
void destroyAppFrameWindow() { delete g_window.data(); }

void activeAppFrameWindow(bool bActiveWithoutShared) {
  AppFrameWindow* window = AppFrameWindow::Instance();
  if (!window) return;
  MARLUI_LOG_INFO(kTag, "activeAppFrameWindow start bActiveWithoutShared:{}", bActiveWithoutShared ? "true" : "false");
  if (bActiveWithoutShared) {
    const auto state = marl::cast::GetCastStateInfo();
    // With the flag set, the window stays back while a cast is in any state but idle. If the state
    // could not be read, shown by another code, the window is brought forward all the same.
    if (state.code == 900200 && state.value.state != marl::cast::CastStateIdle) return;
  }
  window->BringToFront();
  MARLUI_LOG_INFO(kTag, "activeAppFrameWindow end");
}
