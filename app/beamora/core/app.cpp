// The framework headers name parameters "signals": before any Qt header.
#include "marl/video/video_sync_api.h"
// clang-format off
#include "core/app.h"
// clang-format on

#include <sys/stat.h>

#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include "core/app_platform.h"
#include "core/app_switches.h"
#include "core/qdv_application.h"
#include "core/theme_language_init.h"
#include "core/ui_module_init.h"
#include "main_window/app_frame_window.h"
#include "services/live_service.h"
#include "services/static_message_service.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/dpx_device/dpx_device_api.h"
#include "marl/dpx_device/process_starter.h"
#include "marl/entry2/entry2.h"
#include "marlui/app_arg_handler.h"
#include "marlui/app_start_helpers.h"
#include "marlui/desktop_permissions.h"
#include "marlui/log.h"
#include "marlui/message_dialog.h"
#include "marlui/pop_menu.h"
#include "marlui/proxy_style.h"
#include "marlui/ui_module_center.h"
#include "marlui/ui_monitors.h"
#include "marlui/ui_startup.h"
#include "marlui/ui_task_action.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_event_bus.h"
#include "marlui/zx_style.h"
#include "marlui/zx_theme_mgr.h"
#include "marlui/zx_translate_mgr.h"
#include "services/live_service.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/env/user_env.h"
#include "uibusiness/high_dpi/high_dpi_reg.h"
#include "uibusiness/log/log_wrapper_impl.h"
#include "uibusiness/oem_config/oem_config_mgr.h"
#include "uibusiness/package_info/package_version.h"
#include "uibusiness/screenshot/zx_screenshot.h"
#include "uibusiness/status/timer_recorder_implement.h"
#include "uibusiness/tray/tray_icon.h"
#include "uisdk/ui_sdk_entrance.h"
#include "zxmemtool/zxmemtool.h"

namespace {

constexpr const char* kTag = "App";
// This text is a prefix of kActivateWithoutSharedText, so a search for it matches both messages.
// SlotActive relies on that: it tests for this one first and then looks for the longer one to set
// the extra flag.
constexpr const char* kActivateText = "corvane.active.mainwindow";
constexpr const char* kHandedOverText =
    "Beamora already runs for this user and data home: its window is shown there, this start ends";
constexpr const char* kActivateWithoutSharedText = "corvane.active.mainwindow.without.shared";

PublicEnv* Profile() { return PublicEnv::Instance(); }
// The profile is asked on every call, with nothing cached here, so a key written during the run,
// such as general.enable_sdk_imbed in SlotMarlInitFinished, is seen by later readers.
bool ProfileBool(const char* key, bool defaultValue) { return Profile()->GetProfile(QString::fromLatin1(key), defaultValue); }
int ProfileInt(const char* key, int defaultValue) { return Profile()->GetProfile(QString::fromLatin1(key), defaultValue); }
QString ProfileText(const char* key, const QString& defaultValue) {
  return Profile()->GetProfile(QString::fromLatin1(key), defaultValue);
}

// Qt builds this path from the organisation and application names, so it must be asked for after
// the application object exists. Exec and StartLeakDetect both run after the constructor.
QString AppDataPath() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

}  // namespace

// The order matters: the log backend comes first so that the following lines have somewhere to go,
// then the environment and attributes that Qt reads while the application object is built, then
// that object, and last what needs it to exist.
App::App(int& argc, char** argv) : QObject(nullptr) {
  // Registered by address, so it has to outlive this object; a function static lasts until the
  // process ends.
  static ui_module::log_implement::LogWrapperImpl logBackend;
  marlui::log::LogWrapperManager::registerLogWrapperImpl(&logBackend);
  MARLUI_LOG_INFO(kTag, "App obj start");
  m_pTaskTracker = ThreadAndProcessHelper::Instance();
  // Queued, so the line is logged from this thread's event loop even when the signal is raised on
  // another thread.
  connect(
      m_pTaskTracker, &ThreadAndProcessHelper::SigAllTaskDone, this,
      [] { MARLUI_LOG_INFO(kTag, "[{}]", "OnAllPrepareTaskDone"); }, Qt::QueuedConnection);
  // Sender and receiver are the same object on one thread, so this is a direct call: the slot has
  // finished when the emit in SlotMarlInitFinished returns.
  connect(this, &App::SigMarlEntryStart, this, &App::SlotOnMarlEntryStart);
  // Emptied before the application object is built, because Qt loads its platform plugin there;
  // values inherited from the calling environment would otherwise steer which plugins are found.
  qputenv("QT_QPA_PLATFORM_PLUGIN_PATH", QByteArray());
  qputenv("QT_PLUGIN_PATH", QByteArray());
  // Nothing here draws with OpenGL: unless one was chosen, the X11 platform
  // loads no GL integration (and with it no GL driver) for its windows.
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
  // Installed before the application object so that Qt's own messages during its construction
  // reach the handler too.
  qInstallMessageHandler(&AppMessageHandler);
  MARLUI_LOG_INFO(kTag, "App obj env over");
  // Without this, one widget with a native window would make Qt turn its siblings native as well.
  QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
  QCoreApplication::setAttribute(Qt::AA_NativeWindows, false);
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
  if (IsEnableQtHighDpiScaling()) {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    // Qt accepts the policy only before the application object exists. PassThrough keeps a
    // fractional factor as it is: 1.5 stays 1.5 instead of being rounded to a whole number.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  }
  MARLUI_LOG_INFO(kTag, "App obj attr over");
  delete m_pApplication;
  // Qt keeps a reference to argc and the argv pointer for the application's whole life, which is
  // why the constructor takes argc by reference; both must outlive this object.
  m_pApplication = new QDVApplication(argc, argv);
  // A filter on the application object sees the events of every object on the UI thread, so
  // eventFilter has to stay cheap.
  m_pApplication->installEventFilter(this);
  // Screens are grabbed through X11 only; elsewhere the tool refuses instead of a black picture.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) zxScreenShot::SetAllowScreenShot(false);
  MARLUI_LOG_INFO(kTag, "App obj application over");
  InitAppProductionVersion();
  MARLUI_LOG_INFO(kTag, "App obj production over");
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
  // The program lives on in the tray with no window open, so closing the last window must not end
  // the event loop. The run ends through an explicit exit.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // applicationDirPath needs the application object. The path is kept because Exec derives the
  // resource folder from it and the theme is loaded from it.
  m_appDir = QDir(QCoreApplication::applicationDirPath());
  MARLUI_LOG_INFO(kTag, "App obj over");
  // Set to empty, in both spellings, so that libraries which take their proxy from the environment
  // do not pick up one inherited from the shell; child processes inherit the empty values as well.
  for (const char* name : {"https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY"}) qputenv(name, QByteArray());
  m_pSlowDetect = SlowlyDetectHelper::getInstance();
  m_pUiThreadMonitor = UIThreadMonitor::getInstance();
}

// The filter goes first, since deleting the application still sends events that would reach an App
// half torn down. The argument handler with its local server and the singleton go while the
// application still exists; left to member destruction they would outlive it.
App::~App() {
  if (m_pApplication) m_pApplication->removeEventFilter(this);
  m_argHandlerEx.reset();
  m_singleton.reset();
  delete m_pApplication;
  m_pApplication = nullptr;
  // Every end that took the instance lock passes here; its file goes with it.
  AppArgHandler::Instance()->Release();
}

// Must be called before Exec, which reads the lock path once when it builds the singleton; the two
// names are read each time MakeTaskInfo runs.
void App::SetSingletonNames(const std::string& mainApp, const std::string& subApp, const std::string& lockPath) {
  m_singletonMain = mainApp;
  m_singletonSub = subApp;
  m_singletonLock = lockPath;
}

// Returning true stops an event. The type is compared before the profile is read, so the lookup
// costs nothing for events other than tooltips. In imbed mode the empty showText also hides a tip
// that is already up.
bool App::eventFilter(QObject* watched, QEvent* event) {
  if (!watched || !event) return true;
  if (event->type() == QEvent::ToolTip && ProfileBool("general.enable_sdk_imbed", false)) {
    QToolTip::showText(QPoint(), QString(), nullptr);
    event->ignore();
    return true;
  }
  return false;
}

// Index 0 is the program itself. Started as "app one two", this hands over "one" and drops "two";
// started without arguments, it hands over an empty string.
void App::PassFirstArg() {
  const QStringList args = QCoreApplication::arguments();
  AppArgHandler::Instance()->SetArg(args.size() > 1 ? args.at(1) : QString());
}

APP_SINGLETON_EXT::TaskInfo App::MakeTaskInfo() const {
  APP_SINGLETON_EXT::TaskInfo info;
  info.bMainApp = ProfileBool("cast.device_pairing.enable", true);
  info.strMainApp = m_singletonMain;
  info.strSubApp = m_singletonSub;
  return info;
}

// Two guards stand before the start: the instance lock, where a second start hands its request
// over and ends, and the cross-process singleton, which can refuse. After them the framework is
// created and started, and Init follows from the event loop when the start answer arrives.
// Everything after exec() is the shutdown.
int App::Exec() {
  MARLUI_LOG_INFO(kTag, "App exec start");
  m_bDaemonMode = IsDaemonParam();
  const bool activeDaemon = IsActiceDaemonParam();
  if (m_bDaemonMode) {
    SetDockIconVisible(false);
    marl::dpx_device::TerminateRunningApp("Corvane Pod.app");
    DelayByParam();
  } else {
    // With the active-daemon switch the icon stays hidden until it is known whether this start
    // goes on or just hands over to a running instance, so it does not flash up for a process
    // about to end.
    SetDockIconVisible(!activeDaemon);
  }

  m_argHandlerEx = std::make_shared<AppArgHandlerEx>();
  AppArgHandler::Instance()->Init();
  if (AppArgHandler::Instance()->IsOtherInstanceRunning()) {
    PassFirstArg();
    // The switch picks the longer text, which makes the running instance's SlotActive call
    // activeAppFrameWindow with true instead of false.
    const QString text = QString::fromLatin1(activeDaemon ? kActivateWithoutSharedText : kActivateText);
    // Works without an event loop because it blocks: up to 500 ms for the connection and up to 30
    // s for the write. A failure is logged there and this start still ends with 0.
    m_argHandlerEx->SendToPrimary(QStringList{text});
    AppArgHandler::Instance()->SetArg(text);
    // The user who started this one learns where the window went.
    std::fprintf(stderr, "%s (instance lock %s)\n", kHandedOverText, qPrintable(AppArgHandler::Instance()->LockPath()));
    std::fflush(stderr);
    MARLUI_LOG_INFO(kTag, "{} ({})", kHandedOverText, AppArgHandler::Instance()->LockPath());
    // Neither the framework nor the singleton has been created yet, so the destructor has all the
    // cleaning up to do.
    return 0;
  }
  // This is the first instance after all, so the icon held back above is shown; a daemon start
  // keeps it hidden.
  if (activeDaemon && !m_bDaemonMode) SetDockIconVisible(true);
  // Connected before the server starts, so that no activation arrives without a receiver. The cast
  // picks one of the three SlotActive overloads.
  connect(m_argHandlerEx.get(), &AppArgHandlerEx::SignalActive, this,
          static_cast<void (App::*)(const QStringList&)>(&App::SlotActive));
  m_argHandlerEx->StartServer();

  const QString appData = AppDataPath();
  // The resources lie beside the program's folder: a program in /opt/app/bin gets
  // /opt/app/Resources. QDir::cd leaves the path as it was when the folder does not exist, which
  // would give /opt/app here.
  QDir resources(m_appDir);
  resources.cdUp();
  resources.cd(QStringLiteral("Resources"));
  const QString resourcesPath = resources.path();
  MARLUI_LOG_INFO(kTag, "App exec get path over");
  ui_module::log_implement::StartWriteLog();
  m_logFlushTimer.setInterval(1000);
  connect(&m_logFlushTimer, &QTimer::timeout, this, [] { marl::base::log::LogManager::Flush(); });
  m_logFlushTimer.start();
  MARLUI_LOG_INFO(kTag, "App exec write log over");

  using marl::entry2::Entry2;
  // Paths, factory profile and version are all handed over before Create, so that they are in
  // place when the framework comes up.
  Entry2::SetAppWorkPath((appData + QStringLiteral("/marl")).toStdString());
  Entry2::SetAppAssetsPath((resourcesPath + QStringLiteral("/data")).toStdString());
  const std::string factory = (resourcesPath + QStringLiteral("/data/ProfileDB")).toStdString();
  marl::profile::SetBaseFactoryPath(factory);
  marl::profile::SetOemFactoryPath(factory);
  Entry2::SetProductVersion(PackageVersion(QCoreApplication::applicationVersion()).SemanticVersion().toStdString());
  MARLUI_LOG_INFO(kTag, "App start, set version over");
  Entry2::Create();

  const std::string scope = APP_SINGLETON_EXT::UserScope();
  // A lock path given through SetSingletonNames wins; otherwise the path is derived from the user
  // scope, so that different users do not block each other.
  m_singleton = std::make_shared<APP_SINGLETON_EXT::AppSingletonExt>(
      m_singletonLock.empty() ? APP_SINGLETON_EXT::UserLockPath(scope) : m_singletonLock, scope);
  // A daemon start builds the guard but does not start its task. TryStartCreateSingleExt does that
  // later, when the instance leaves daemon mode.
  if (!m_bDaemonMode) {
    const int result = m_singleton->StartTaskInfo(MakeTaskInfo(), &QuitActionCallBack);
    if (result != APP_SINGLETON_EXT::ALLOW_CONTINUE) {
      MARLUI_LOG_INFO(kTag, "check APP_SINGLETON ---> {} need quit this time.", result);
      // Create has run but Start has not, so Destroy alone undoes it; Uninit would take down
      // modules that were never set up.
      Entry2::Destroy();
      if (result == APP_SINGLETON_EXT::ACTION_FAIL) {
        MARLUI_LOG_ERROR(kTag, "cross-process singleton failed, not starting");
        return 1;
      }
      return 0;
    }
  }

  modOemConfig_OemInit();
  THEME_INIT_HELPER::LoadAppTheme(m_appDir);
  modDPI_RegAllFunc();
  MenuBar::modMenuBar_SetMenuBarToleranceSize(4);
  AppDataReadyHandler::GetInstance()->SigSetDataReady(false, false, QString());
  SlotMarlInitFinished();

  // The decision and the path are fixed here, while the profile can still be read; the file itself
  // is opened in Uninit.
  if (ProfileBool("general.ui_uninit_log_save", false)) {
    m_bUninitLogSave = true;
    m_strUninitLogPath = appData + QStringLiteral("/marl/log/uninit_exit.log");
  }
  if (ProfileBool("general.leakdetect.open", false)) StartLeakDetect();

  const int result = QApplication::exec();
  MARLUI_LOG_INFO(kTag, "App exec exec over");
  // A microphone request still waiting for the consent ends unanswered now,
  // while its completion still has the application to go to (no slot runs
  // any more to act on it); the task pool's own end would release it only
  // after the application is gone.
  ReleaseMicrophoneWaits();
  if (m_bLeakDetect) StopLeakDetect();
  // The loop can end before the start answer has brought Init about. Then there are no modules to
  // take down and ending the singleton is enough. Both branches leave m_singleton empty.
  if (m_bInitialised) {
    Uninit();
  } else if (m_singleton) {
    m_singleton->StopTaskInfo();
    m_singleton.reset();
  }
  // The window is taken down in two steps: Uninit calls uninitAppFrameWindow before the modules
  // go, and the window itself is destroyed here, after them.
  destroyAppFrameWindow();
  MARLUI_LOG_INFO(kTag, "App exec uninit over");
  return result;
}

// Called directly by Exec before the event loop runs. It settles the SDK and imbed modes, sets up
// what does not need the started framework, and finally triggers the framework start; the return
// value is 0 on every path.
int App::SlotMarlInitFinished() {
  const bool imbed = IsAppLoadBySDKImbed();
  // Stored in the profile so that eventFilter, Init and the check below read one key instead of
  // detecting the mode again. A value left from an earlier run is overwritten at each start.
  Profile()->SetProfile(QStringLiteral("general.enable_sdk_imbed"), imbed);
  MARLUI_LOG_INFO(kTag, "App exec sdk mode. imbed: {}", imbed);
  marl::entry2::Entry2::SetProductName(
      ProfileText("general.product_name", QCoreApplication::applicationName()).toStdString());
  const bool sdk = ProfileBool("general.enable_sdk", false);
  if (ProfileBool("general.enable_sdk_imbed", false)) {
    auto* imbedWindow = new QWidget(nullptr, Qt::WindowFlags(0x813));
    imbedWindow->setAttribute(Qt::WA_TranslucentBackground);
    imbedWindow->setWindowTitle(QStringLiteral("ImbedWindow"));
    imbedWindow->show();
    // The event loop is not running yet, so the window is hidden at the earliest once Exec reaches
    // exec(), even if the 100 ms are over before that.
    QTimer::singleShot(100, this, [imbedWindow] { imbedWindow->hide(); });
  }
  if (!sdk) {
    AppArgHandler::Instance()->SetWorkMode(ProfileText("general.work_mode", QString()));
    // Work mode and first argument are set before Ready, so that they are in place when the
    // handler is declared ready.
    PassFirstArg();
    AppArgHandler::Instance()->Ready();
    connect(AppArgHandler::Instance(), &AppArgHandler::Active, this,
            static_cast<void (App::*)(const QUrl&, const QString&)>(&App::SlotActive));
    MARLUI_LOG_INFO(kTag, "App exec sdk over");
  }
  UITaskAction_Init(nullptr, 5, 1800000, 17, 5000);
  auto* slowLog = SlowlyDetectLoginfo::getInstance();
  slowLog->SetEnable(ProfileBool("general.slowly_detect_loginfo_enable", false));
  slowLog->SetDetectCpuMemEnable(ProfileBool("general.slowly_detect_cpu_mem_enable", false));
  slowLog->SetMinDetectVal(ProfileInt("general.slowly_detect_log_value", 0));
  slowLog->SetAppVersion(QCoreApplication::applicationVersion());
  slowLog->SetAppId(GetAppId());
  MARLUI_LOG_INFO(kTag, "App exec taskaction over");
  MARLUI_LOG_INFO(kTag, "App Init zx router service over");
  InitFeatureFuncHelper();
  MARLUI_LOG_INFO(kTag, "App exec theme over");
  if (!sdk) {
    CreateTray();
    MARLUI_LOG_INFO(kTag, "App exec tray menu over");
  }
  // QApplication takes ownership of the style and deletes it.
  QApplication::setStyle(new ProxyStyle);
  LoadUIPluginLibs(true);
  MARLUI_LOG_INFO(kTag, "App load plugin manager over");
  // Connected before the start is triggered below, so that the answer finds its receiver, and
  // after Exec's first reset of the state, which therefore does not arrive here.
  connect(AppDataReadyHandler::GetInstance(), &AppDataReadyHandler::SigDataReadyStateChange, this,
          &App::OnDataReadyStateChange);
  MARLUI_LOG_INFO(kTag, "App exec set ready over");
  emit SigMarlEntryStart();
  return 0;
}

void App::SlotOnMarlEntryStart() {
  MARLUI_LOG_INFO(kTag, "App start, start begin");
  AppDataReadyHandler::GetInstance()->SigSetDataReady(false, false, QString());
  // The answer may come on a framework thread, so the callback captures nothing of this object and
  // passes the result on through the data-ready handler alone.
  marl::entry2::Entry2::Start(std::string(), [](int code, const std::string& message) {
    QString text;
    if (code == 900200) {
      MARLUI_LOG_INFO(kTag, "App start, marl entry start success.");
      marl::log::SetEnableConsole("", false);
    } else {
      MARLUI_LOG_INFO(kTag, "App start, marl entry start failed, ret: {}, {}.", code, message);
      text = QString::fromStdString(message);
    }
    // Ready is reported after a failure too, with the message as text. Init then still runs, and
    // InitMainWindow shows the text in a dialog, so the user gets a window and a reason instead of
    // silence.
    AppDataReadyHandler::GetInstance()->SigSetDataReady(true, false, text);
  });
  MARLUI_LOG_INFO(kTag, "App start, start over");
}

void App::OnDataReadyStateChange(bool ready, const QString& message) {
  // Stored before Init, because InitMainWindow reads it to decide whether to show the failure
  // dialog.
  m_strStartMessage = message;
  if (ready) Init();
}

void App::Init() {
  SlowlyDetectLoginfo::getInstance()->LogBegin(QStringLiteral("Init"));
  // Set at the beginning, so IsInitialised() is already true while the steps below run. Exec reads
  // the flag to choose the full Uninit.
  m_bInitialised = true;
  Profile()->Init();
  UserEnv::Instance()->Init();
  THEME_INIT_HELPER::RegisterThemeCallBacks();
  zxThemeMgr::getInstance()->LoadCurrentTheme();
  InitFuncHelper();
  marl::video::SetStreamIdEnable(false);
  // Registration with the management server starts here; the static
  // messages follow once the client is registered.
  LiveService::Create();
  StaticMessageService::GetInstance();
  ThreadAndProcessHelper::StartRegister();
  ThreadAndProcessHelper::FinishRegister();
  if (ProfileBool("general.enable_sdk_imbed", false)) {
    // Both keys are switched off before the modules and the main window come up, so that code
    // reading them there finds the values for imbed mode.
    Profile()->SetProfile(QStringLiteral("media.opengl_enable"), false);
    Profile()->SetProfile(QStringLiteral("meeting.coopshareopengl_enable"), false);
  }
  ui_module::log_implement::InitLogs();
  ui_module::timer_recorder_implement::InitTimerRecorder();
  ZXEventBus::EventBus::getInstance()->init();
  LoadTestabilityLibrary();
  MARLUI_LOG_INFO(kTag, "App start, production version {}.", QCoreApplication::applicationVersion());
  MARLUI_LOG_INFO(kTag, "App executable file path {}", m_appDir.absolutePath());
  // Qt keeps plain pointers to the filters. They are members, and the destructor deletes the
  // application in its body, so they outlive it.
  m_pApplication->installNativeEventFilter(&m_nativeEventFilter);
  m_pApplication->installNativeEventFilter(&m_themeNativeEventFilter);
  MARLUI_LOG_INFO(kTag, "App Init native event over");
  // Translator and language come before the modules and the window, so that texts fetched while
  // these are built are already in the restored language.
  InitAppTranslator();
  RestoreLanguage();
  // The layers build on each other: base, logic, UI, then the window. Uninit goes through them in
  // the reverse order, so a new layer has to be added in both places.
  Init_Marlui_Modules();
  Init_UILogic_Modules();
  Init_UI_Modules();
  MARLUI_LOG_INFO(kTag, "App Init modules over");
  InitMainWindow();
  MARLUI_LOG_INFO(kTag, "App Init window over");
  InitStuckDetect();
  InitUiSdk();
  SlowlyDetectLoginfo::getInstance()->DelayLogEnd(QStringLiteral("Init"), QString());
  if (ThreadAndProcessHelper::IsAllTaskFinish()) {
    MARLUI_LOG_INFO(kTag, "[{}]", "OnAllPrepareTaskDone");
    MARLUI_LOG_INFO(kTag, "[{}]", "OnAllPrepareTaskDone");
  }
}

void App::InitMainWindow() {
  MARLUI_LOG_INFO(kTag, "App Init init main window over");
  // Device detection learns of daemon mode before the window exists, and the change signal is
  // connected after that, so this call does not come back as a reason to leave daemon mode.
  if (m_bDaemonMode) marl::dpx_device::SetDetectWorkMode(marl::dpx_device::DetectModeDaemon);
  createAppFrameWindow();
  connect(AppFrameWindow::Instance(), &AppFrameWindow::SignalDetectWorkModeChanged, this,
          &App::SlotDetectWorkModeChanged);
  const bool sdk = ProfileBool("general.enable_sdk", false);
  initAppFrameWindow(NeedShowWindow(m_bDaemonMode) && !sdk);
  // In SDK mode the window is not to stay visible; showing and hiding it once still makes Qt
  // create its native window and lay it out.
  if (sdk) {
    AppFrameWindow::Instance()->show();
    AppFrameWindow::Instance()->hide();
  }
  connect(MACAppState::getInstance(), &MACAppState::signalDockClicked, this, &App::SlotOnMacAppDockClicked);
  connect(MACAppState::getInstance(), &MACAppState::signalAppDidAction, this, &App::SlotOnAppDidAction);
  MARLUI_LOG_INFO(kTag, "App Init UI_SDK over");
  AppEventFilter::Init();
  m_pAppEventFilter = AppEventFilter::Instance();
  connect(m_pAppEventFilter, &AppEventFilter::AppShouldExit, this, &App::SlotOnAsyncQuitApp);
  m_aliveTimer.setInterval(5000);
  // The timer ticks on the UI thread's event loop, so a blocked UI thread sends no Alive; the
  // missing calls are what the monitor thread can notice.
  connect(&m_aliveTimer, &QTimer::timeout, m_pUiThreadMonitor, &UIThreadMonitor::Alive);
  m_aliveTimer.start();
  m_pUiThreadMonitor->start(QThread::InheritPriority);
  MARLUI_LOG_INFO(kTag, "App Init alive over");
  // Empty after a successful start. The dialog is non-modal, so the rest of the application stays
  // usable behind it.
  if (!m_strStartMessage.isEmpty()) {
    auto* dialog = new TextDialog(nullptr, false, QStringLiteral("TextDialog"), true, false, QVariant(), true, false,
                                  true);
    dialog->setWindowModality(Qt::NonModal);
    dialog->SetTitle(zxTranslateMgr::GetInstance()->GetTranslateSource(QStringLiteral("common.Failed")));
    dialog->SetText(m_strStartMessage);
    dialog->show();
    WindowLayerMgr::Instance()->ControlWindow(dialog, 2);
    SetForegroundWidget(dialog);
  }
}

void App::InitStuckDetect() {
  if (!ProfileBool("general.slowly_detect_enable", false)) return;
  MARLUI_LOG_INFO(kTag, "Init Stuck detect");
  const int value = ProfileInt("general.slowly_detect_value", 800);
  const int frequency = ProfileInt("general.slowly_detect_capture_stack_frequency", 500);
  MARLUI_LOG_INFO(kTag, "{}:{}", "general.slowly_detect_value", value);
  MARLUI_LOG_INFO(kTag, "{}:{}", "general.slowly_detect_capture_stack_frequency", frequency);
  // Both values are set before StartDetect, so that the detection begins with them. Without
  // profile entries they are 800 and 500.
  SlowlyDetectHelper::SetDetectValue(value);
  SlowlyDetectHelper::SetCaptureStackFrequency(frequency);
  SlowlyDetectHelper::StartDetect();
}

void App::CreateTray() {
  MARLUI_LOG_INFO(kTag, "App create tray start");
  const QIcon icon = CTrayIconManager::getInstance()->getOnline();
  auto* tray = zxSysTrayIcon::getInstance();
  // The icon is set up in daemon mode as well and merely hidden, so leaving daemon mode takes no
  // more than showTrayIcon.
  tray->InitTrayIcon(icon);
  if (m_bDaemonMode) {
    tray->hideTrayIcon();
  } else {
    tray->showTrayIcon();
  }
  tray->setStaticIcon(icon);
  tray->setTransparentIcon(icon);
  MARLUI_LOG_INFO(kTag, "App create tray over");
}

void App::StartLeakDetect() {
  const QString configured = ProfileText("general.leakdetect.path", QString());
  QString folder;
  if (!configured.isEmpty()) {
    // A relative path from the profile is resolved against the working directory of the process.
    folder = QDir(configured).absolutePath();
  } else {
    folder = AppDataPath() + QStringLiteral("/leakDetect");
  }
  QDir().mkpath(folder);
  ::chmod(QFile::encodeName(folder).constData(), 0700);
  zxmemtool_setreportpath(folder.toUtf8().constData());
  const int memResult = zxmemtool_startmemleak(ProfileInt("apm.leak.limit", 32), ProfileInt("apm.leak.limitmax", 0),
                                               ProfileInt("apm.leak.poolsize", 300),
                                               ProfileInt("apm.leak.initmemory", 1) == 1,
                                               ProfileInt("apm.leak.stackdepth", 12));
  const int fdResult = zxmemtool_startfdleak();
  // Both calls report success with 0. The two results are kept apart because one detector may run
  // without the other, and StopLeakDetect must stop just what was started.
  m_bMemLeakStarted = memResult == 0;
  m_bFdLeakStarted = fdResult == 0;
  m_bLeakDetect = true;
  MARLUI_LOG_INFO(kTag, "leakdetect start bMemleakStarted:{} bFdleakStarted:{} iRetStartMemLeak:{} iRetStartFdLeak:{}",
                  m_bMemLeakStarted, m_bFdLeakStarted, memResult, fdResult);
  if (!m_bMemLeakStarted && !m_bFdLeakStarted) {
    MARLUI_LOG_INFO(kTag, "leakdetect open failed");
    return;
  }
  const int cycle = ProfileInt("apm.leak.cycle", 20);
  // The cycle is in minutes: 5 gives 5 * 60000 = 300000 ms. Zero falls back to 1200000 ms, the
  // same as the default of 20, because a zero interval would fire on every pass of the event loop.
  m_leakReportTimer.setInterval(cycle == 0 ? 1200000 : cycle * 60000);
  connect(&m_leakReportTimer, &QTimer::timeout, this, [] {
    char report[1024] = {};
    if (zxmemtool_printleakreport(report, sizeof(report)) != 0) MARLUI_LOG_INFO(kTag, "leakdetect print failed");
  });
  m_leakReportTimer.start();
  MARLUI_LOG_INFO(kTag, "leakdetect opened");
}

void App::StopLeakDetect() {
  m_leakReportTimer.stop();
  char report[1024] = {};
  // A last report is taken before the detectors stop, covering the time since the last tick of the
  // timer.
  zxmemtool_printleakreport(report, sizeof(report));
  if (m_bMemLeakStarted) zxmemtool_stopmemleak();
  if (m_bFdLeakStarted) zxmemtool_stopfdleak();
}

void App::SlotOnAsyncQuitApp() {
  if (AppFrameWindow* window = AppFrameWindow::Instance()) {
    // A termination signal ends a running share as the stop button does, so
    // the room devices go and the default output comes back; a second
    // signal while that runs only quits.
    static bool quitting = false;
    if (quitting) {
      window->RealQuitAppAction();
      return;
    }
    quitting = true;
    MARLUI_LOG_INFO(kTag, "termination signal: quitting");
    window->QuitApp(false);
  } else {
    // Without a window there is no share to end, so leaving the event loop is enough; Exec then
    // does the shutdown.
    QCoreApplication::exit(0);
  }
}

void App::SlotOnMacAppDockClicked() {
  if (AppFrameWindow* window = AppFrameWindow::Instance()) SetWidgetActive(window);
}

void App::SlotActive(const QStringList& args) {
  // The activation texts carry no scheme, so QUrl takes them as a relative path and toString gives
  // them back unchanged for the comparison in the overload below.
  for (const QString& text : args) SlotActive(QUrl(text, QUrl::TolerantMode), QString());
}

void App::SlotActive(const QUrl& url) { SlotActive(url, QString()); }

// Other texts are ignored. An activation first ends daemon mode if it is on, then brings the
// window forward; outside daemon mode just the second part happens.
void App::SlotActive(const QUrl& url, const QString&) {
  const QString text = url.toString();
  if (!text.contains(QLatin1String(kActivateText))) return;
  const bool withoutShared = text.contains(QLatin1String(kActivateWithoutSharedText));
  if (m_bDaemonMode) {
    SetDockIconVisible(true);
    // Lowered before the detection mode changes: if that change comes back through
    // SlotDetectWorkModeChanged, the slot returns at once and does not repeat these steps.
    m_bDaemonMode = false;
    // DetectModeNormalDp already counts as a normal mode and is kept; any other mode is switched
    // to DetectModeNormal.
    if (marl::dpx_device::GetDetectWorkMode().value != marl::dpx_device::DetectModeNormalDp) {
      marl::dpx_device::SetDetectWorkMode(marl::dpx_device::DetectModeNormal);
    }
    TryStartCreateSingleExt();
    zxSysTrayIcon::getInstance()->showTrayIcon();
  }
  activeAppFrameWindow(withoutShared);
}

void App::SlotDetectWorkModeChanged(marl::dpx_device::DetectWorkMode mode) {
  // Here the mode has changed already, so leaving daemon mode sets no mode, and the window is not
  // brought forward, unlike in SlotActive and SlotOnAppDidAction.
  if (!m_bDaemonMode) return;
  if (mode != marl::dpx_device::DetectModeNormal && mode != marl::dpx_device::DetectModeNormalDp) return;
  SetDockIconVisible(true);
  m_bDaemonMode = false;
  TryStartCreateSingleExt();
  zxSysTrayIcon::getInstance()->showTrayIcon();
}

void App::SlotOnAppDidAction(int eType) {
  MARLUI_LOG_INFO(kTag, "{} eType: {} IsDaemonMode(): {}", "SlotOnAppDidAction", eType, m_bDaemonMode);
  if (eType != 0 || !m_bDaemonMode) return;
  SetDockIconVisible(true);
  m_bDaemonMode = false;
  marl::dpx_device::SetDetectWorkMode(marl::dpx_device::DetectModeNormal);
  TryStartCreateSingleExt();
  zxSysTrayIcon::getInstance()->showTrayIcon();
  activeAppFrameWindow(false);
}

void App::TryStartCreateSingleExt() {
  MARLUI_LOG_INFO(kTag, "TryStartCreateSingleExt");
  // Callers need not check first: a missing guard or a task already running makes this a no-op.
  if (!m_singleton || m_singleton->IsTaskStarted()) return;
  MARLUI_LOG_INFO(kTag, "TryStartCreateSingleExt is not start task now,need to start.");
  const int result = m_singleton->StartTaskInfo(MakeTaskInfo(), &QuitActionCallBack);
  MARLUI_LOG_INFO(kTag, "TryStartCreateSingleExt check APP_SINGLETON ---> {}.", result);
}

// Flushed after every line, so that after a hang or crash in the shutdown the file shows the last
// step reached. It also covers the steps after StopWriteLog.
void App::Trace(const char* line) {
  if (m_bUninitLogSave && m_uninitLogFile.isOpen()) {
    m_uninitLogStream << line << '\n';
    m_uninitLogStream.flush();
  }
}

void App::StopMonitorThread(QThread* thread, const char* name) {
  if (!thread || !thread->isRunning()) return;
  // quit() ends a thread's event loop and has no effect on a run() that does not use one, hence
  // the bounded wait.
  thread->quit();
  if (!thread->wait(3000)) {
    // Not terminate(): a thread killed wherever it is may hold a lock (the
    // logger's) that the rest of the shutdown then waits for forever. A running
    // QThread must not be destroyed either: it is left to the process end.
    MARLUI_LOG_ERROR(kTag, "{} still running after 3000 ms, left running", name);
  }
}

void App::Uninit() {
  MARLUI_LOG_INFO(kTag, "App Uninit start");
  if (m_bUninitLogSave) {
    QDir().mkpath(QFileInfo(m_strUninitLogPath).absolutePath());
    m_uninitLogFile.setFileName(m_strUninitLogPath);
    // Opened for appending, so the traces of several runs follow one another. If opening fails,
    // Trace sees a closed file and writes nothing.
    if (m_uninitLogFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
      m_uninitLogStream.setDevice(&m_uninitLogFile);
    }
  }
  MARLUI_LOG_INFO(kTag, "App Uninit, Uninit App Frame Window");
  uninitAppFrameWindow();
  MARLUI_LOG_INFO(kTag, "App Uninit, Uninit UI Modules");
  Uninit_UI_Modules();
  MARLUI_LOG_INFO(kTag, "App Uninit, Uninit UI Logic Modules");
  Uninit_UILogic_Modules();
  MARLUI_LOG_INFO(kTag, "App Uninit, Uninit UI Base Modules");
  Uninit_Marlui_Modules();
  MARLUI_LOG_INFO(kTag, "App Uninit, Stop Dpx Device Detect Task");
  marl::dpx_device::StopDpxDeviceDetectTask();
  UnloadUiSdk();
  MARLUI_LOG_INFO(kTag, "App Uninit modules over");
  Trace("App Uninit modules over.");
  MARLUI_LOG_INFO(kTag, "App Uninit, Marl Stop");
  marl::entry2::Entry2::Stop();
  if (m_singleton) {
    // The guard is ended between Stop and Destroy, while the framework object still exists.
    m_singleton->StopTaskInfo();
    m_singleton.reset();
  }
  MARLUI_LOG_INFO(kTag, "App Uninit, Marl Destroy");
  marl::entry2::Entry2::Destroy();
  MARLUI_LOG_INFO(kTag, "App Uninit zx router service over");
  Trace("App Uninit zx router service over");
  MARLUI_LOG_INFO(kTag, "App Uninit rpc over");
  Trace("App Uninit rpc over");
  MARLUI_LOG_INFO(kTag, "App Uninit, Monitor Detect Destory");
  // The two waits come one after the other, so together they can hold up the shutdown for about 6
  // s.
  StopMonitorThread(m_pUiThreadMonitor, "UIThreadMonitor");
  MARLUI_LOG_INFO(kTag, "App Uninit, Slow Detect Destory");
  StopMonitorThread(m_pSlowDetect, "SlowlyDetectHelper");
  MARLUI_LOG_INFO(kTag, "App Uninit monitor over");
  Trace("App Uninit monitor over");
  m_aliveTimer.stop();
  MARLUI_LOG_INFO(kTag, "App Uninit alive timer over");
  MARLUI_LOG_INFO(kTag, "App Uninit logic over");
  Trace("App Uninit logic over");
  ui_module::log_implement::StopWriteLog();
  m_logFlushTimer.stop();
  MARLUI_LOG_INFO(kTag, "App Uninit write log over");
  Trace("App Uninit write log over");
  mod_PluginMgr_AfterUnInitOther();
  Trace("UnInit_After_Other");
  SlowlyDetectLoginfo::getInstance()->WriteLog();
  Trace("g_SlowlyDetectLoginfo.WriteLog");
  // The stream lets go of the file before it is closed; setDevice first flushes what is still
  // buffered.
  m_uninitLogStream.setDevice(nullptr);
  m_uninitLogFile.close();
}

void QuitActionCallBack(const std::string& /*result*/) {
  MARLUI_LOG_INFO(kTag, "{}", "QuitActionCallBack");
  QCoreApplication* app = QCoreApplication::instance();
  // Null once the destructor has deleted the application; the process is ending then and the
  // request can be dropped.
  if (!app) return;
  // The window is looked up on the UI thread: read from the callback thread the
  // pointer raced the window's deletion. Without a window yet the process quits
  // rather than running on beside the one that took over.
  QMetaObject::invokeMethod(
      app,
      [] {
        if (AppFrameWindow* window = AppFrameWindow::Instance()) {
          window->SetNeedQuitByOtherThread();
        } else {
          QCoreApplication::exit(0);
        }
      },
      Qt::QueuedConnection);
}
