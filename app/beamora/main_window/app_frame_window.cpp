// The framework headers name parameters "signals": before any Qt header.
#include "marl/cast/cast_sync_api.h"
// clang-format off
#include "main_window/app_frame_window.h"
// clang-format on

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStackedLayout>
#include <QTimer>

#include "marl/dpx_device/dpx_device_api.h"
#include "marl/dpx_device/process_starter.h"
#include "marlui/log.h"
#include "marlui/mac_app_state.h"
#include "marlui/ui_task_action.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "platform/linux/screen_saver_monitor.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/tips/tips_mgr.h"
#include "uibusiness/tray/tray_icon.h"

namespace {

constexpr const char* kTag = "AppFrameWindow";

QPointer<AppFrameWindow> g_window;
const QSize kEmptyPageArea(800, 560);

}  // namespace

AppFrameWindow::AppFrameWindow() : SharpShadowWindow(nullptr, QStringLiteral("AppFrameWindow"), false) {
  g_window = this;
  setWindowFlags((windowFlags() | Qt::Window | Qt::FramelessWindowHint) & ~Qt::WindowMaximizeButtonHint);
  setAttribute(Qt::WA_AlwaysShowToolTips);
  EnableListenTimeZone(true);
  EnableCloseByShortcut(true);
  EnableAcceptEscWhenWindowMaxmize(true);
  ApplyWindowTitle();
  connect(this, &AppFrameWindow::SignalQuitSelfAsync, this, &AppFrameWindow::SlotQuitSelfAsync,
          Qt::QueuedConnection);
  m_pScreenLockHolder = CreateScreenSaverMonitor();
}

AppFrameWindow::~AppFrameWindow() {
  if (g_window == this) g_window = nullptr;
}

AppFrameWindow* AppFrameWindow::Instance() {
  AppFrameWindow* window = g_window.data();
  return window && !window->m_bClosing ? window : nullptr;
}

void AppFrameWindow::SetConnectInfo(const ConnectRecord& info) {
  m_stConnectInfo.connected = info.connected;
  m_stConnectInfo.first = info.first;
  m_stConnectInfo.connectedId = info.connectedId;
  m_stConnectInfo.address = info.address;
}

void AppFrameWindow::ApplyWindowTitle() {
  QString title = PublicEnv::Instance()->GetProfile(QStringLiteral("general.window_title"), QString());
  if (title.isEmpty()) title = QGuiApplication::applicationDisplayName();
  setWindowTitle(title);
  zxSysTrayIcon::getInstance()->setIconText(title);
}

void AppFrameWindow::customEvent(QEvent* event) {
  if (event->type() == zxTranslateMgr::LangChangeEventType()) ApplyWindowTitle();
}

void AppFrameWindow::InitAppFrameWindow(bool isShowWindow) {
  WindowLayerMgr::Instance()->RegisterGetWindowFunc(0, [] { return static_cast<QWidget*>(Instance()); });
  TipsMgr::instance()->RegisterGetWindowFunc(TipsMgr::MAIN_WINDOW, [] { return static_cast<QWidget*>(Instance()); });
  setFocusPolicy(Qt::ClickFocus);
  MARLUI_LOG_INFO(kTag, "InitAppFrameWindow isShowWindow:{}", isShowWindow);
  if (isShowWindow) {
    show();
  } else {
    hide();
  }
  m_iHomePage = PublicEnv::Instance()->GetProfile(QStringLiteral("cast.device_pairing.enable"), true) ? 1 : 0;
  InitMainWidgets();
  ChangeMainWidgetShow(m_iHomePage);
  QTimer::singleShot(0, this, [this] {
    if (isVisible()) ActivateWindow();
  });
}

void AppFrameWindow::InitMainWidgets() {
  m_pAppWidget = new zxWidget(ContentFrame());
  m_pAppWidget->setObjectName(QStringLiteral("AppWidget"));
  ContentLayout()->addWidget(m_pAppWidget);
  m_pMainLayout = new zxVBoxLayout(m_pAppWidget);
  m_pMainWidget = new zxWidget(m_pAppWidget);
  m_pMainWidget->setObjectName(QStringLiteral("MainWidget"));
  m_pMainLayout->addWidget(m_pMainWidget);
  m_pPageStack = new QStackedLayout(m_pMainWidget);
  // The pages give the window its size; without them it keeps the pages'
  // usual area.
  m_pMainWidget->setMinimumSize(kEmptyPageArea);
  m_pMainLayout->addStretch();
  SetPlaceMode(2);
  StartAdjustLocateTimer();
}

void AppFrameWindow::ChangeMainWidgetShow(const int& page) {
  MARLUI_LOG_INFO(kTag, "ChangeMainWidgetShow current:{} page:{}", m_iCurrentPage, page);
  if (page == m_iCurrentPage || page == 3) return;
  if (m_pPageStack && page >= 0 && page < m_pPageStack->count()) {
    m_pPageStack->setCurrentIndex(page);
    m_iCurrentPage = page;
  }
}

void AppFrameWindow::ActivateWindow() {
  show();
  raise();
  activateWindow();
  QApplication::setActiveWindow(this);
  move(pos());
}

void AppFrameWindow::Uninit() {
  MARLUI_LOG_INFO(kTag, "App Frame Window, Uninit, Begin");
  m_bClosing = true;
  MARLUI_LOG_INFO(kTag, "App Frame Window, Uninit, Virtual Display Stop Task, Begin");
  marl::dpx_device::Stop();
  MARLUI_LOG_INFO(kTag, "App Frame Window, Uninit, Close Tray Menu, Begin");
  zxSysTrayIcon::getInstance()->hideTrayIcon();
  MARLUI_LOG_INFO(kTag, "App Frame Window, Uninit, End");
}

void AppFrameWindow::RealQuitAppAction() {
  MARLUI_LOG_INFO(kTag, "AppFrameWindow[RealQuitAppAction]");
  QCoreApplication::exit(0);
}

void AppFrameWindow::SetNeedQuitByOtherThread() {
  MARLUI_LOG_INFO(kTag, "{}", "SetNeedQuitByOtherThread");
  emit SignalQuitSelfAsync();
}

void AppFrameWindow::SlotQuitSelfAsync() {
  MARLUI_LOG_INFO(kTag, "{}", "SlotQuitSelfAsync");
  emit SignalTryQuitApp();
  QuitApp(true);
}

void AppFrameWindow::QuitApp(bool bStartDaemon) {
  hide();
  qInfo("App exit begin.");
  Uninit();
  UITaskAction_ClearTask(false);
  if (bStartDaemon) StartDaemonModeApp();
  RealQuitAppAction();
}

void AppFrameWindow::StartDaemonModeApp() {
  if (m_iHomePage != 1) return;
  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
  MARLUI_LOG_INFO(kTag, "StartDaemonModeApp begin, programExe:{}", program);
  marl::dpx_device::StartProcess(program.toStdString(), {L"daemon", L"delay=2"});
  MARLUI_LOG_INFO(kTag, "StartDaemonModeApp end");
}

void AppFrameWindow::SlotDetectWorkModeChanged(marl::dpx_device::DetectWorkMode mode) {
  switch (mode) {
    case marl::dpx_device::DetectModeNormal:
      ActivateWindow();
      emit SignalDetectWorkModeChanged(mode);
      break;
    case marl::dpx_device::DetectModeDaemon:
      emit SignalDetectWorkModeChanged(mode);
      break;
    case marl::dpx_device::DetectModeNeedQuitApp:
      QuitApp(false);
      break;
    default:
      emit SignalDetectWorkModeChanged(mode);
      break;
  }
}

void createAppFrameWindow() {
  if (g_window) return;
  MARLUI_LOG_INFO(kTag, "createAppFrameWindow create start");
  new AppFrameWindow;
  MARLUI_LOG_INFO(kTag, "createAppFrameWindow create end");
}

void initAppFrameWindow(bool isShowWindow) {
  AppFrameWindow* window = g_window.data();
  if (!window) return;
  MARLUI_LOG_INFO(kTag, "createAppFrameWindow init start");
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

void destroyAppFrameWindow() { delete g_window.data(); }

void activeAppFrameWindow(bool bActiveWithoutShared) {
  AppFrameWindow* window = AppFrameWindow::Instance();
  if (!window) return;
  MARLUI_LOG_INFO(kTag, "activeAppFrameWindow start bActiveWithoutShared:{}", bActiveWithoutShared ? "true" : "false");
  if (bActiveWithoutShared) {
    const auto state = marl::cast::GetCastStateInfo();
    if (state.code == 900200 && state.value.state != marl::cast::CastStateIdle) return;
  }
  window->ActivateWindow();
  MARLUI_LOG_INFO(kTag, "activeAppFrameWindow end");
}
