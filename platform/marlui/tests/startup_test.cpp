/*
 * Checks what an application needs around its start and end: settings answered by callbacks, UI
 * modules, plug-ins, one-time initialisers, the root folder, the single instance lock, termination
 * signals and the monitors of the UI thread. Much of this state belongs to the process, so tests
 * compare with a count taken before, use keys of their own or put settings back. Where a result
 * shows only in the log, UiLogCapture counts messages by component and text. The lock tests run a
 * child process, since they need an owner that can be killed or ended from outside.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "marl/base/threading/fake_clock.h"
#include "marlui/app_arg_handler.h"
#include "marlui/app_event_filter.h"
#include "marlui/func_helper.h"
#include "marlui/root_path.h"
#include "marlui/ui_module_center.h"
#include "marlui/ui_monitors.h"
#include "marlui/ui_startup.h"
#include "marlui/ui_task_action.h"
#include "marlui/zx_style.h"

namespace {

using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;
using namespace std::chrono_literals;

// A getter gives its built-in default until a callback is registered, and from then on the
// callback's answer.
TEST(FuncHelperTest, DefaultsUntilRegisteredThenTheCallbacksAnswer) {
  FuncHelper* f = FuncHelper::getInstance();
  EXPECT_FALSE(f->getEnableSdk());
  EXPECT_TRUE(f->getEnableQssStyleSheetCache());
  EXPECT_TRUE(IsStyleSheetCacheEnable());
  EXPECT_EQ(f->getEnvStr("k", "fallback"), "fallback");
  EXPECT_EQ(f->getLanguage(), "en");
  QString stored;
  f->registergetEnableSdkProfile([] { return true; });
  f->registergetEnableQssStyleSheetCacheProfile([] { return false; });
  // The callback receives the caller's fallback as def and returns it for keys it does not know,
  // so "other" with "x" gives "x".
  f->registergetEnvStrProfile([](const QString& key, QString def) { return key == "k" ? QString("v") : def; });
  f->registersetLanguageToProfile([&](const QString& code) { stored = code; });
  EXPECT_TRUE(f->getEnableSdk());
  EXPECT_FALSE(IsStyleSheetCacheEnable()) << "the sheet cache follows the application's setting";
  EXPECT_EQ(f->getEnvStr("k", "x"), "v");
  EXPECT_EQ(f->getEnvStr("other", "x"), "x");
  f->setLanguage("fr");
  EXPECT_EQ(stored, "fr");
  // An empty function takes the callback out again. Later tests need the defaults back, and the
  // language callback refers to the local variable stored.
  f->registergetEnableSdkProfile({});
  f->registergetEnableQssStyleSheetCacheProfile({});
  f->registergetEnvStrProfile({});
  f->registersetLanguageToProfile({});
}

// Modules start in the order of registration and stop in reverse, so a module can rely on earlier
// ones for its whole life.
TEST(ModuleCenterTest, ModulesComeUpInOrderAndGoDownReversed) {
  std::vector<std::string> calls;
  struct Module : CUILogicModuleBase {
    Module(std::vector<std::string>& calls, const char* name, bool throws) : calls(calls), throws(throws) {
      setObjectName(name);
    }
    void InitModule() override {
      // Noted before the throw, so a failing start still shows in the list.
      calls.push_back("init " + objectName().toStdString());
      if (throws) throw std::runtime_error("boom");
    }
    void UninitModule() override { calls.push_back("uninit " + objectName().toStdString()); }
    std::vector<std::string>& calls;
    bool throws;
  };
  Module a(calls, "a", false), b(calls, "b", true), c(calls, "c", false);
  // Other modules may be registered in this process already, so the count is compared with this
  // one.
  const int before = mod_UILogic_ModuleCenter_ModuleCount();
  mod_UILogic_ModuleCenter_RegisterModule([&] { return &a; });
  // A factory that throws adds no module and does not stop the ones after it: four factories,
  // three modules.
  mod_UILogic_ModuleCenter_RegisterModule([&]() -> CUILogicModuleBase* { throw std::runtime_error("factory"); });
  mod_UILogic_ModuleCenter_RegisterModule([&] { return &b; });
  mod_UILogic_ModuleCenter_RegisterModule([&] { return &c; });
  mod_UILogic_ModuleCenter_InitModules();
  EXPECT_EQ(mod_UILogic_ModuleCenter_ModuleCount(), before + 3);
  mod_UILogic_ModuleCenter_UninitModules();
  // b is stopped like the others although its start threw, so UninitModule has to cope with a
  // start that was not completed.
  EXPECT_EQ(calls, (std::vector<std::string>{"init a", "init b", "init c", "uninit c", "uninit b", "uninit a"}));
  // A second start neither calls the factories nor starts the modules again: the list stays at 6
  // calls.
  mod_UILogic_ModuleCenter_InitModules();
  EXPECT_EQ(calls.size(), 6u) << "factories run once";
  EXPECT_EQ(mod_ToolTipWrapperMgr_CreateInstanceFunc(), mod_ToolTipWrapperMgr_CreateInstanceFunc());
  EXPECT_NE(mod_UILogicCommonlibMgr_CreateInstanceFunc(), nullptr);
}

TEST(PluginMgrTest, LoadsNamedPluginsAndRefusesPaths) {
  UiLogCapture log;
  // The plug-in reports through this variable, so a value left in the environment must not pass
  // for its work.
  unsetenv("MARLUI_TEST_PLUGIN");
  mod_PluginMgr_SetRoot(MARLUI_PLUGIN_ROOT);
  // One good name, three that contain path parts, one with a space, one that does not exist, and
  // the good name again, which must not be loaded twice.
  mod_PluginMgr_LoadLibs({"marlui_test_plugin", "../plugins/marlui_test_plugin", "..", "a/b", "sp ace", "missing",
                          "marlui_test_plugin"});
  EXPECT_EQ(mod_PluginMgr_LoadedLibs(), QStringList{"marlui_test_plugin"});
  for (const char* refused : {"../plugins/marlui_test_plugin", "..", "a/b", "sp ace"}) {
    EXPECT_EQ(log.Count("PluginMgr", {"'" + std::string(refused) + "' refused"}), 1) << refused;
  }
  // "missing" is well formed, so it gets past the name check and fails only at loading, with
  // another message.
  EXPECT_EQ(log.Count("PluginMgr", {"missing", "not loaded"}), 1);
  // The calls follow a fixed order: load, init, uninit and, last of all, the step that empties the
  // list of loaded libraries.
  mod_PluginMgr_Init();
  EXPECT_STREQ(std::getenv("MARLUI_TEST_PLUGIN"), "init");
  mod_PluginMgr_Uninit();
  EXPECT_STREQ(std::getenv("MARLUI_TEST_PLUGIN"), "uninit");
  mod_PluginMgr_AfterUnInitOther();
  EXPECT_TRUE(mod_PluginMgr_LoadedLibs().isEmpty());
  mod_PluginMgr_SetRoot({});
}

TEST(InitialiserTest, EachLogsOnceAtDebugAndCommonTasksRun) {
  UiLogCapture log;
  for (int round = 0; round < 2; ++round) {
    UITaskAction_Common_Init();
    InitTextSizeCommon();
    InitTextParse();
    modMenuDefault_Init();
    modCustomBtn_Init();
    modToolTip_Init();
    modWerr_ModuleInit();
  }
  for (const char* name : {"InitTextSizeCommon", "InitTextParse", "modMenuDefault_Init", "modCustomBtn_Init",
                           "modToolTip_Init", "modWerr_ModuleInit"}) {
    // At most one and not exactly one: if an initialiser has already run in this process, it logs
    // nothing here.
    EXPECT_LE(log.CountExact(marlui::log::kDebug, "MarluiInit", std::string(name) + " done"), 1) << name;
  }
  QString seenIn;
  // The last argument makes the call wait for the task, so seenIn can be captured by reference and
  // read on the next line. The values put into out and code turn up in the log message as "written
  // 3".
  UITaskAction_Common_Action("PrintAllWidgetsData", "a", "", [&](QString in1, QString, QString& out, int& code) {
    seenIn = in1;
    out = "written";
    code = 3;
  }, true);
  EXPECT_EQ(seenIn, "a") << "waited for";
  // The end is reported by way of the UI thread's event loop, which has to turn before the message
  // appears.
  EXPECT_TRUE(WaitUntilUi([&] { return log.Count("UITaskAction", {"PrintAllWidgetsData ended: written 3"}) == 1; }));
  // The finished task is deleted by its completion on the UI thread.
  UITaskAction_ClearTask(true);
  QCoreApplication::sendPostedEvents();
}

TEST(StartupHelpersTest, ProductionVersionTextsAndClipping) {
  InitAppProductionVersion();
  EXPECT_EQ(QCoreApplication::applicationName(), "Beamora");
  EXPECT_EQ(QCoreApplication::organizationName(), "Corvane");
  EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(QCoreApplication::applicationVersion()).hasMatch());
  EXPECT_EQ(GetAppId(), "Beamora");
  const std::string utf8 = "Salle \xC3\xA9t\xC3\xA9 \xE2\x9C\x93";
  // 15 bytes of UTF-8 become 11 characters: each accented letter takes two bytes and the check
  // mark three.
  EXPECT_EQ(toQString(utf8).size(), 11);
  EXPECT_EQ(fromQString(toQString(utf8)), utf8);
  EXPECT_FALSE(PrimaryScreenSize().isEmpty());

  // Red with a blue band over columns 150 to 249, which is exactly the centred 100 pixel square,
  // so a cut from anywhere else would show red.
  QImage wide(400, 100, QImage::Format_RGB32);
  wide.fill(Qt::red);
  for (int x = 150; x < 250; ++x) {
    for (int y = 0; y < 100; ++y) wide.setPixel(x, y, qRgb(0, 0, 255));
  }
  struct Case {
    QImage image;
    QSize max, min;
    bool enlarge;
    QSize expected;
  };
  const std::vector<Case> cases = {
      {wide, {100, 100}, {100, 100}, false, {100, 100}},  // the centre square
      {wide, {200, 200}, {0, 0}, false, {200, 100}},      // no enlarging: cut only
      {wide, {200, 200}, {200, 200}, false, {200, 200}},  // the minimum enlarges anyway
      {wide, {200, 200}, {0, 0}, true, {200, 200}},
      {QImage(), {100, 100}, {100, 100}, false, {0, 0}},  // null images for what cannot be clipped
      {wide, {0, 100}, {0, 0}, false, {0, 0}},
      {wide, {-5, -5}, {0, 0}, false, {0, 0}},
  };
  // Without enlarging, a 200 by 200 maximum cuts the width from 400 to 200 and leaves the height
  // at 100. A minimum of 200 by 200, or enlarging allowed, scales the image up until both sides
  // are filled. Null images and sizes of zero or less give a null image, whose size is 0 by 0.
  for (const Case& c : cases) {
    const QImage out = ClipCenterImageWithMaxAndMinSize(c.image, c.max, c.min, c.enlarge, true);
    EXPECT_EQ(out.size(), c.expected) << c.max.width() << "x" << c.max.height();
  }
  const QImage square = ClipCenterImageWithMaxAndMinSize(wide, {100, 100}, {100, 100}, false, false);
  // Column 50 of the cut is column 200 of the source, inside the blue band.
  EXPECT_EQ(square.pixel(50, 50), qRgb(0, 0, 255)) << "the middle is kept";
}

TEST(StartupHelpersTest, RootPathIsOwnerOnlyAndTheKillEndsAtOnce) {
  const QDir root = GetRootPath();
  struct stat info {};
  ASSERT_EQ(::stat(root.absolutePath().toLocal8Bit().constData(), &info), 0);
  // The mask drops the file type bits; 0700 leaves read, write and search to the owner and nothing
  // to group or others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(root.absolutePath().startsWith(qEnvironmentVariable("HOME")));
  // EXPECT_EXIT runs the call in a child process, so the test program itself goes on.
  EXPECT_EXIT(ForceToKillSelfProcess(), ::testing::ExitedWithCode(0), "");
  QFile list(MARLUI_STAGE_DIR "/Resources/data/module_list.json");
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  EXPECT_EQ(list.readAll().trimmed(), "[]") << "no plug-ins ship";
}

TEST(AppArgHandlerTest, SecondInstanceIsSeenAndAKilledOwnersLockIsTakenOver) {
  const QString key = AppArgHandler::InstanceKey();
  // The key is 16 lower-case hexadecimal digits, a form that can be used in a file name as it is.
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{16}$").match(key).hasMatch()) << key.toStdString();
  // The suffix keeps the test away from the lock of an application that is really running.
  const QString testKey = key + "test";
  QProcess child;
  child.start(MARLUI_LOCK_CHILD, {testKey});
  ASSERT_TRUE(child.waitForStarted(5000));
  ASSERT_TRUE(child.waitForReadyRead(10000));
  // The child prints this once it holds the lock. Going on earlier would race with it.
  ASSERT_EQ(child.readLine().trimmed(), "locked");

  // Init looks for another owner each time it is called, and the test calls it again after every
  // change of owner.
  AppArgHandler::Instance()->Init(testKey);
  EXPECT_TRUE(AppArgHandler::Instance()->IsOtherInstanceRunning());
  auto second = std::make_unique<InstanceLock>(testKey);
  EXPECT_FALSE(second->TryLock());
  EXPECT_TRUE(second->FilePath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
  EXPECT_TRUE(second->FilePath().endsWith("com.CorvanePod." + testKey + ".lock"));

  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  // SIGKILL gives the child no chance to tidy up. Once it has been waited for, it is surely gone
  // and its hold on the file with it.
  ASSERT_TRUE(child.waitForFinished(10000));
  EXPECT_TRUE(second->TryLock()) << "the dead owner's lock is taken over";
  AppArgHandler::Instance()->Init(testKey);
  // Another lock object within the same process counts as another instance too.
  EXPECT_TRUE(AppArgHandler::Instance()->IsOtherInstanceRunning()) << "held by the second lock now";
  second.reset();
  AppArgHandler::Instance()->Init(testKey);
  EXPECT_FALSE(AppArgHandler::Instance()->IsOtherInstanceRunning()) << "the first instance again";

  QSignalSpy active(AppArgHandler::Instance(), &AppArgHandler::Active);
  AppArgHandler::Instance()->SetWorkMode("pod");
  AppArgHandler::Instance()->SetArg("corvane.active.mainwindow");
  AppArgHandler::Instance()->Ready();
  EXPECT_TRUE(AppArgHandler::Instance()->IsReady());
  // Getting ready with its own argument does not make the first instance emit Active.
  EXPECT_EQ(active.count(), 0);
}

// A lock file left behind whose process id now belongs to a live process of
// the same program name (another data home's instance) does not hold the
// lock: only a process keeping the file open and locked does.
TEST(AppArgHandlerTest, ALiveNamesakeThatDoesNotHoldTheFileLeavesTheLockFree) {
  const QString otherKey = AppArgHandler::InstanceKey() + "other";
  QProcess child;
  child.start(MARLUI_LOCK_CHILD, {otherKey});
  ASSERT_TRUE(child.waitForStarted(5000));
  ASSERT_TRUE(child.waitForReadyRead(10000));
  ASSERT_EQ(child.readLine().trimmed(), "locked");

  // The file as that child would have written it for this key.
  const QString key = AppArgHandler::InstanceKey() + "left";
  // Made first for its path only; it does not try the lock until the left-over file is in place.
  InstanceLock probe(key);
  QFile other(ActivationChannelName(otherKey) + ".lock");
  ASSERT_TRUE(other.open(QIODevice::ReadOnly));
  const QByteArray contents = other.readAll();
  // Makes sure that the file really names the live child: its process id in decimal, then a line
  // break. Otherwise the copy would prove nothing.
  ASSERT_TRUE(contents.startsWith(QByteArray::number(child.processId()) + '\n')) << contents.constData();
  QFile left(probe.FilePath());
  ASSERT_TRUE(left.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(left.write(contents), contents.size());
  // Closed before the lock is tried, so the contents are written out and the test no longer has
  // the file open itself.
  left.close();

  EXPECT_TRUE(probe.TryLock()) << "a namesake that holds another file";
  InstanceLock again(key);
  EXPECT_FALSE(again.TryLock()) << "held by probe now";
  // Taking the copied file must not disturb the child, which still holds the original.
  EXPECT_FALSE(InstanceLock(otherKey).TryLock()) << "the child still holds its own";

  // The child ends by itself when its input closes. Unlike the kill in the test above, this lets
  // it remove its lock file.
  child.closeWriteChannel();
  ASSERT_TRUE(child.waitForFinished(10000));
  EXPECT_FALSE(QFile::exists(other.fileName())) << "a clean end leaves no lock file";

  // A further key, because the one above is still held by probe.
  AppArgHandler::Instance()->Init(key + "released");
  ASSERT_FALSE(AppArgHandler::Instance()->IsOtherInstanceRunning());
  const QString path = AppArgHandler::Instance()->LockPath();
  EXPECT_TRUE(QFile::exists(path));
  // The handler outlives the test, so the lock has to be given up by this call and not by a
  // destructor.
  AppArgHandler::Instance()->Release();
  EXPECT_FALSE(QFile::exists(path)) << "released at the end";
}

TEST(AppEventFilterTest, TerminationSignalsBecomeAppShouldExit) {
  AppEventFilter::Init();
  // The second call must change nothing. If each signal were reported twice, the exact counts
  // below could be missed.
  AppEventFilter::Init();
  QSignalSpy spy(AppEventFilter::Instance(), &AppEventFilter::AppShouldExit);
  ASSERT_EQ(::raise(SIGTERM), 0);
  // The signal does not show up in the spy at once; the event loop has to run first, hence the
  // wait.
  ASSERT_TRUE(WaitUntilUi([&] { return spy.count() == 1; }));
  ASSERT_EQ(::raise(SIGHUP), 0);
  EXPECT_TRUE(WaitUntilUi([&] { return spy.count() == 2; }));
}

TEST(MonitorTest, MissedBeatsWarnAndTheThreadQuits) {
  UiLogCapture log;
  UIThreadMonitor* monitor = UIThreadMonitor::getInstance();
  // A short interval, set before the thread starts, lets the three missed beats pass quickly.
  monitor->SetCheckInterval(10);
  monitor->start();
  ASSERT_TRUE(WaitUntilUi([&] { return log.Count("UIThreadMonitor", {"missed 3 alive beats"}) == 1; }));
  // A beat sets the count of missed ones back, which is read here as a value below 3.
  monitor->Alive();
  EXPECT_TRUE(WaitUntilUi([&] { return monitor->MissedBeats() < 3; })) << "a beat starts a new stretch";
  monitor->quit();
  // The wait has a limit, so a thread that does not quit fails the test and does not hang it.
  EXPECT_TRUE(monitor->wait(3000)) << "its event loop ends on quit";
}

TEST(MonitorTest, AStallOfTheUiThreadIsReportedWhileItLasts) {
  UiLogCapture log;
  SlowlyDetectHelper* detector = SlowlyDetectHelper::getInstance();
  // The limits are set before detection starts.
  SlowlyDetectHelper::SetDetectValue(50);
  SlowlyDetectHelper::SetCaptureStackFrequency(5);
  std::mutex mutex;
  std::condition_variable reported;
  // The direct connection is essential: the slot runs in the thread that emits. A queued one would
  // wait for the UI thread's event loop, which is blocked below.
  QObject::connect(detector, &SlowlyDetectHelper::SignalUiThreadStalled, detector, [&] { reported.notify_all(); },
                   Qt::DirectConnection);
  SlowlyDetectHelper::StartDetect();
  // The UI thread stays busy (waiting) until the detector has spoken.
  {
    std::unique_lock lock(mutex);
    // The stall count is the condition, so a wake-up without a report just waits on, and a report
    // that came before the wait is not missed. Ten seconds is the limit if none comes.
    reported.wait_for(lock, 10s, [&] { return detector->StallCount() > 0; });
  }
  // One unbroken stall is counted and logged once, however long it goes on.
  EXPECT_EQ(detector->StallCount(), 1);
  EXPECT_EQ(log.Count("SlowlyDetectHelper", {"UI thread stalled for"}), 1);
  detector->quit();
  EXPECT_TRUE(detector->wait(3000));
}

TEST(MonitorTest, PhasesFromTheMinimumAreLogged) {
  UiLogCapture log;
  // Time moves only by Advance(), so the step from 99 to 100 ms can be tested exactly and without
  // waiting.
  marl::base::threading::FakeClock clock;
  SlowlyDetectLoginfo* info = SlowlyDetectLoginfo::getInstance();
  info->SetEnable(true);
  // The minimum is included: a phase of 100 ms is logged and one of 99 ms is not.
  info->SetMinDetectVal(100);
  info->SetAppId("Beamora");
  info->SetAppVersion("1.0.0");
  struct Case {
    const char* name;
    std::chrono::milliseconds spent;
    bool logged;
  };
  for (const Case& c : {Case{"Quick", 99ms, false}, Case{"Init", 100ms, true}, Case{"Init_UI_Modules", 450ms, true}}) {
    info->LogBegin(c.name);
    clock.Advance(c.spent);
    info->LogEnd(c.name, "");
    EXPECT_EQ(log.Count("SlowlyDetectLoginfo", {std::string("phase ") + c.name + " took " +
                                                    std::to_string(c.spent.count()) + " ms"}),
              c.logged ? 1 : 0)
        << c.name;
  }
  info->LogBegin("Delayed");
  // Called before the clock moves, yet 200 ms are logged: the end is taken later, when the event
  // loop runs, and not at this call.
  info->DelayLogEnd("Delayed", "late");
  clock.Advance(200ms);
  EXPECT_TRUE(WaitUntilUi([&] { return log.Count("SlowlyDetectLoginfo", {"phase Delayed took 200 ms late"}) == 1; }));
  info->WriteLog();
  // Init, Init_UI_Modules and Delayed count as slow; Quick stayed below the minimum.
  EXPECT_EQ(log.Count("SlowlyDetectLoginfo", {"Beamora 1.0.0: 3 slow phases"}), 1);
  // The object is shared by the process, so logging is switched off again for what runs later.
  info->SetEnable(false);
}

}  // namespace
