// The leak-detection controller over the UI base library's detector
// controls, with a recording detector in this program in place of
// libzxleakwatch (the controls find the detector's functions by name).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/os/system_files.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/leak/mem_leak_detect_controller.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

// Keeps each detector call as one line of text, in order, so a test can compare a whole sequence
// at once. The mutex is needed because prints can arrive on a task pool thread while the test
// reads.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::string folder;  // what a print reports; empty: the print fails
  // The value handed back by zxleakwatch_stop; 0 plays a detector that does not stop.
  int stopAnswer = 1;

  // Takes the lock itself, so it must not be called with the mutex already held.
  void Note(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  // Reads and empties the list under one lock, so no call is lost in between and the next check
  // sees only newer ones.
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

// One recorder serves the whole process, so its contents outlive a test. SetUp clears the calls
// and the stop answer but not the folder.
Recorder& Detector() {
  static Recorder recorder;
  return recorder;
}

}  // namespace

extern "C" {
// C linkage keeps the name unmangled and default visibility exports it; the lookup by name needs
// both. The configuration word is noted as eight hex digits, for example "start 00DE0020 0".
__attribute__((visibility("default"))) int zxleakwatch_start(unsigned config, int level) {
  char text[64];
  std::snprintf(text, sizeof(text), "start %08X %d", config, level);
  Detector().Note(text);
  return 1;
}
// Notes only its name, which is enough to break the expected sequences if the controller ever
// takes this entry point.
__attribute__((visibility("default"))) int zxleakwatch_startv2(unsigned, unsigned, unsigned, int, unsigned) {
  Detector().Note("startv2");
  return 1;
}
// The caller's buffer must hold 260 bytes: strncpy fills the first 259, padding with zeros, and
// the last byte is always the terminator. The buffer is written even when the answer is 0.
__attribute__((visibility("default"))) int zxleakwatch_print(char* buffer) {
  Recorder& detector = Detector();
  std::lock_guard lock(detector.mutex);
  // Appends directly because the mutex is already held for reading the folder; Note would try to
  // lock it a second time.
  detector.calls.push_back("print");
  std::strncpy(buffer, detector.folder.c_str(), 259);
  buffer[259] = '\0';
  return detector.folder.empty() ? 0 : 1;
}
__attribute__((visibility("default"))) int zxleakwatch_stop() {
  Detector().Note("stop");
  return Detector().stopAnswer;
}
// Leaves no note, so a call to it does not appear in the expected sequences.
__attribute__((visibility("default"))) int zxleakwatch_setreportdir(const char*) { return 0; }
__attribute__((visibility("default"))) void zxleakwatch_productinfo(const char* name, const char* version) {
  Detector().Note(std::string("product ") + name + " " + version);
}
// Since it is found by name, the spelling must stay exactly as the controls ask for it.
__attribute__((visibility("default"))) void zxleakwatc_setmemorystatisticparam(const char* modules, unsigned size) {
  Detector().Note("statistics " + std::string(modules) + " " + std::to_string(size));
}
}

namespace {

using beamora::testing::WaitUntilUi;

// Gives each test its own temporary profile and tip list around the controller, which is a
// singleton and keeps its timer from one test to the next. For that reason the timer is stopped
// both before and after a test, and calls left in the recorder are dropped at the start.
class LeakControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With tipsHome as the receiver, tips raised on other threads are queued to the test's thread
    // and arrive only while it processes events. The connection ends with the fixture.
    QObject::connect(TipsMgr::instance(), &TipsMgr::SignalShowTip, &tipsHome,
                     [this](const ShowTipInfo& info) { tips << info; });
    controller->CycleTimer()->stop();
    Detector().Take();
    Detector().stopAnswer = 1;
  }
  void TearDown() override { controller->CycleTimer()->stop(); }
  static void Set(const char* key, const QString& value) { PublicEnv::Instance()->SetProfile(key, value); }
  // A bare string literal passed as the value would pick this overload, since a pointer converts
  // to bool ahead of QString. Text settings are therefore passed as QString.
  static void Set(const char* key, bool value) { PublicEnv::Instance()->SetProfile(key, value); }
  static void Set(const char* key, int value) { PublicEnv::Instance()->SetProfile(key, value); }
  QStringList Toasts() {
    QStringList texts;
    for (const ShowTipInfo& info : tips) texts << info.strText;
    return texts;
  }

  beamora::testing::TempProfile profile;
  CMemLeakDetectController* controller = CMemLeakDetectController::getInstance();
  // The tips as the UI thread receives them (queued from the task pool's
  // threads, where a signal spy would record them under the test's reads).
  QObject tipsHome;
  QList<ShowTipInfo> tips;
};

TEST_F(LeakControllerTest, DisabledStartsNothingAndOnlyTheLoudPrintSaysSo) {
  EXPECT_EQ(controller->Start(), 0);
  EXPECT_TRUE(Detector().Take().empty());
  EXPECT_FALSE(controller->CycleTimer()->isActive());
  // The argument is the silent flag: true suppresses the toast.
  controller->PrintMemLeakDetctReport(true);
  EXPECT_TRUE(Toasts().isEmpty());
  controller->PrintMemLeakDetctReport(false);
  // Checked without waiting, so this tip has to be raised on the calling thread.
  EXPECT_EQ(Toasts(), QStringList{"未开启监听内存泄漏监控"});
  EXPECT_TRUE(Detector().Take().empty());
}

// The low 16 bits of the word hold the limit and the top byte the monitor level. An empty, zero or
// negative limit becomes 32 (0x0020), 100 becomes 0x0064, and 70000 (0x11170) keeps only 0x1170.
// Monitor level 7 arrives as 3. Cache levels 0 to 2 pass through and an empty one counts as 0,
// while 3 and -1 become 0 and log an error.
TEST_F(LeakControllerTest, StartBuildsTheConfigurationWordFromTheProfile) {
  struct Case {
    const char* limit;
    int monitorLevel;
    const char* cacheLevel;
    const char* call;
    bool levelError;
  };
  Set("apm.leak.enable", true);
  for (const Case& c : {Case{"", 0, "", "start 00DE0020 0", false}, Case{"0", 0, "1", "start 00DE0020 1", false},
                        Case{"-5", 0, "2", "start 00DE0020 2", false}, Case{"70000", 0, "0", "start 00DE1170 0", false},
                        Case{"32", 1, "0", "start 01DE0020 0", false}, Case{"32", 7, "3", "start 03DE0020 0", true},
                        Case{"100", 2, "-1", "start 02DE0064 0", true}}) {
    SCOPED_TRACE(std::string(c.limit) + " " + c.cacheLevel);
    beamora::testing::UiLogCapture log;
    Set("apm.leak.limit", QString::fromUtf8(c.limit));
    Set("apm.leak.cachelevel", QString::fromUtf8(c.cacheLevel));
    Set("apm.leak.monitorlevel", c.monitorLevel);
    EXPECT_EQ(controller->Start(), 1);
    EXPECT_EQ(Detector().Take(), std::vector<std::string>{c.call});
    EXPECT_EQ(log.Contains("MemDetectCacheLevel Error:"), c.levelError);
    EXPECT_EQ(log.Count("MemLeakDetectController", {"set MemDetectLimit value:"}), 1);
  }
}

TEST_F(LeakControllerTest, ProductStatisticsAndCycleFollowTheirSettings) {
  Set("apm.leak.enable", true);
  Set("apm.leak.cycle", QStringLiteral("2"));
  Set("general.about_version", QStringLiteral("5.1.0"));
  Set("apm.leak.followmodulename", QStringLiteral("libmarlvideo.so,libmarlaudio.so"));
  controller->Start();
  EXPECT_TRUE(controller->CycleTimer()->isActive());
  // The cycle is set in minutes: 2 gives 120000 ms.
  EXPECT_EQ(controller->CycleTimer()->interval(), 120000);
  EXPECT_FALSE(controller->CycleTimer()->isSingleShot());
  // The module statistics must be set before the detector starts. No product line appears, as the
  // product name has not been set yet.
  EXPECT_EQ(Detector().Take(), (std::vector<std::string>{"statistics libmarlvideo.so,libmarlaudio.so 1048576",
                                                         "start 00DE0020 0"}));

  // Only the product name "OVO" hands product information over.
  Set("general.product_name", QStringLiteral("OVO"));
  // An empty module list leaves the statistics call out of the next sequence.
  Set("apm.leak.followmodulename", QString());
  Set("apm.leak.cycle", QStringLiteral("0"));
  // Stopped by hand, so that an active timer afterwards could only come from Start.
  controller->CycleTimer()->stop();
  controller->Start();
  EXPECT_FALSE(controller->CycleTimer()->isActive()) << "cycle 0 leaves a stopped timer stopped";
  EXPECT_EQ(Detector().Take(), (std::vector<std::string>{"product ovo-desktop 5.1.0", "start 00DE0020 0"}));

  // Stop ends the cycle, then the detector; Restart starts again only after a stop.
  Set("apm.leak.cycle", QStringLiteral("1"));
  controller->Start();
  // Discards what Start noted, so the next check shows the stop alone.
  Detector().Take();
  EXPECT_TRUE(controller->Stop());
  EXPECT_FALSE(controller->CycleTimer()->isActive());
  EXPECT_EQ(Detector().Take(), std::vector<std::string>{"stop"});
  Detector().stopAnswer = 0;
  // Runs the timer again so there is a cycle to end: Restart stops it even when the detector then
  // answers 0 and no start follows.
  controller->CycleTimer()->start();
  EXPECT_EQ(controller->Restart(), 0);
  EXPECT_FALSE(controller->CycleTimer()->isActive());
  EXPECT_EQ(Detector().Take(), std::vector<std::string>{"stop"});
  Detector().stopAnswer = 1;
  EXPECT_EQ(controller->Restart(), 1);
  EXPECT_EQ(Detector().Take(), (std::vector<std::string>{"stop", "product ovo-desktop 5.1.0", "start 00DE0020 0"}));
}

TEST_F(LeakControllerTest, APrintLeavesTheMarkerFileAndToastsUnlessSilent) {
  beamora::testing::TempDir reports("leak_reports");
  Set("apm.leak.enable", true);
  {
    // The detector may read the folder from another thread, so it is changed only under the lock.
    std::lock_guard lock(Detector().mutex);
    Detector().folder = reports.path.string();
  }
  controller->PrintMemLeakDetctReport(false);
  ASSERT_TRUE(WaitUntilUi([&] { return tips.count() == 1; }));
  EXPECT_EQ(Toasts(), QStringList{"打印内存监控日志成功"});
  // The marker file may follow the toast.
  QStringList markers;
  ASSERT_TRUE(WaitUntilUi([&] {
    markers = QDir(QString::fromStdString(reports.path.string())).entryList(QDir::Files);
    return markers.size() >= 1;
  }));
  ASSERT_EQ(markers.size(), 1);
  // The name carries the resident size in MB and the unset limit's default.
  const QRegularExpression name("^mem_(\\d+)MB-limit_1024$");
  // A resident size of 150 MB would give mem_150MB-limit_1024. The name shows 1024 for the unset
  // limit, whereas the start configuration uses 32, so the two are not expected to agree.
  const auto match = name.match(markers.at(0));
  ASSERT_TRUE(match.hasMatch()) << markers.at(0).toStdString();
  // The table holds bytes, so shifting by 20 gives whole MB. The size can change between the two
  // readings, hence the margin of 64.
  const auto rss = beamora::os::ReadKiBTable("/proc/self/status")["VmRSS"] >> 20;
  EXPECT_NEAR(match.captured(1).toInt(), static_cast<double>(rss), 64.0);
  // The marker is an empty file; its name carries all the information.
  EXPECT_EQ(QFileInfo(QDir(QString::fromStdString(reports.path.string())).filePath(markers.at(0))).size(), 0);

  // A failed print: the failure toast and no marker; silent: no toast.
  {
    std::lock_guard lock(Detector().mutex);
    // An empty folder makes the print answer 0. It also leaves the recorder as later tests expect
    // it, since SetUp does not reset this field.
    Detector().folder.clear();
  }
  controller->PrintMemLeakDetctReport(false);
  ASSERT_TRUE(WaitUntilUi([&] { return tips.count() == 2; }));
  EXPECT_EQ(Toasts().last(), "打印内存监控日志失败");
  controller->PrintMemLeakDetctReport(true);
  // One successful, one failed and one silent print make three. A silent print has no tip to wait
  // for, so the call itself is awaited.
  ASSERT_TRUE(WaitUntilUi([&] { return Detector().Count() == 3; }));
  // Delivers tips already queued to this thread, so that an unwanted one would be counted below.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(tips.count(), 2);
  EXPECT_EQ(QDir(QString::fromStdString(reports.path.string())).entryList(QDir::Files).size(), 1);
}

TEST_F(LeakControllerTest, TheWidgetReportCountsWidgetsByAncestry) {
  // Earlier reports are removed because the wait below accepts exactly one file in the folder.
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/uiwidgetsdata";
  QDir(folder).removeRecursively();
  // Keys of named widgets and their ancestors.
  auto dialog = std::make_unique<QWidget>();
  dialog->setObjectName("settings");
  auto* frame = new QFrame(dialog.get());
  auto* ok = new QPushButton(frame);
  ok->setObjectName("ok");
  QString key = "QPushButton_ok";
  // The key starts as the widget's own part and each ancestor is put in front of it: class and
  // object name, or the class alone for the unnamed frame.
  controller->getQWidgetsParentObjInfo(ok, key);
  EXPECT_EQ(key, "QWidget_settings-QFrame-QPushButton_ok");
  // Destroyed before the report is made, so these widgets do not appear in its counts.
  dialog.reset();

  auto top = std::make_unique<QWidget>();
  for (int i = 0; i < 3; ++i) new QLabel(top.get());
  controller->PrintMemleakCycle();  // silent print (disabled: nothing) and the report
  // The report is written by a job: the file is there before its text is.
  QStringList files;
  QStringList lines;
  ASSERT_TRUE(WaitUntilUi([&] {
    files = QDir(folder).entryList(QDir::Files);
    if (files.size() != 1) return false;
    QFile file(folder + "/" + files.at(0));
    if (!file.open(QIODevice::ReadOnly)) return false;
    lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // The file name ends with the number of lines, so a report of five lines ends in _5.log.
    // Waiting until the two agree keeps a half-written file from being taken as finished.
    return !lines.isEmpty() && files.at(0).endsWith(QStringLiteral("_%1.log").arg(lines.size()));
  })) << files.join(' ').toStdString();
  EXPECT_TRUE(files.at(0).startsWith("qwidgetsreport_"));
  EXPECT_TRUE(files.at(0).endsWith(QStringLiteral("_%1.log").arg(lines.size()))) << files.at(0).toStdString();
  ASSERT_FALSE(lines.isEmpty());
  // The three labels share one ancestry and so one line, which comes first because it has the
  // highest count.
  EXPECT_EQ(lines.at(0), "QWidget-QLabel:3");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) { return line.startsWith("QWidget:"); }));
  for (int i = 1; i < lines.size(); ++i) {
    // The count is the text after the last colon, and it must never rise from one line to the
    // next.
    EXPECT_GE(lines.at(i - 1).section(':', -1).toInt(), lines.at(i).section(':', -1).toInt());
  }
  EXPECT_TRUE(Toasts().isEmpty());
}

TEST_F(LeakControllerTest, TheLinkTurnsTheDetectorOnAndOff) {
  beamora::testing::UiLogCapture log;
  PublicEnv* env = PublicEnv::Instance();
  EXPECT_FALSE(controller->ResponseSchemeURL(QUrl("beamora://otherlink?isOn=1")));
  EXPECT_FALSE(controller->ResponseSchemeURL(QUrl("not a link")));
  EXPECT_TRUE(Detector().Take().empty());

  // QUrl lowers the case of the host, so this spelling reaches the same command. The link counts
  // as handled even without isOn, but nothing is switched.
  EXPECT_TRUE(controller->ResponseSchemeURL(QUrl("beamora://TurnOnOff_ZxLeakWatch?limit=5")));
  EXPECT_TRUE(log.Contains("missing isOn field"));
  EXPECT_FALSE(env->GetProfile("apm.leak.enable", false));
  EXPECT_TRUE(Detector().Take().empty());

  // Parameters left out of the link are stored with defaults: limit 32, cycle 60 minutes and cache
  // level 0. The detector is then stopped and started again, even if it was not running.
  EXPECT_TRUE(controller->ResponseSchemeURL(QUrl("beamora://turnonoff_zxleakwatch?isOn=1")));
  EXPECT_TRUE(env->GetProfile("apm.leak.enable", false));
  EXPECT_EQ(env->GetProfile("apm.leak.limit", 0), 32);
  EXPECT_EQ(env->GetProfile("apm.leak.cycle", 0), 60);
  // Reading with -1 as the fallback proves that 0 was really stored.
  EXPECT_EQ(env->GetProfile("apm.leak.cachelevel", -1), 0);
  EXPECT_TRUE(controller->CycleTimer()->isActive());
  EXPECT_EQ(controller->CycleTimer()->interval(), 60 * 60000);
  EXPECT_EQ(Detector().Take(), (std::vector<std::string>{"stop", "start 00DE0020 0"}));
  EXPECT_TRUE(log.Contains("zxleakwatch schemeurl turn on tool:limit:32,cycletime:60,cachelevel:0"));

  // A limit of 64 appears as 0x0040 in the word, and a cache level of -1 is stored as 0.
  EXPECT_TRUE(controller->ResponseSchemeURL(QUrl("beamora://turnonoff_zxleakwatch?isOn=1&limit=64&cycleTime=5&cacheLevel=-1")));
  EXPECT_EQ(env->GetProfile("apm.leak.cachelevel", -1), 0);
  EXPECT_EQ(Detector().Take(), (std::vector<std::string>{"stop", "start 00DE0040 0"}));
  EXPECT_TRUE(controller->ResponseSchemeURL(QUrl("beamora://turnonoff_zxleakwatch?isOn=1&cacheLevel=2")));
  // The limit is back at 0x0020: a missing parameter takes its default, not the 64 from the link
  // before.
  EXPECT_EQ(Detector().Take(), (std::vector<std::string>{"stop", "start 00DE0020 2"}));

  // Only "1" turns the detector on; another number or plain text turns it off.
  for (const char* off : {"0", "2", "x"}) {
    SCOPED_TRACE(off);
    // The setting and the timer are switched on again in each pass, so that there is something to
    // turn off.
    Set("apm.leak.enable", true);
    controller->CycleTimer()->start();
    EXPECT_TRUE(controller->ResponseSchemeURL(QUrl(QStringLiteral("beamora://turnonoff_zxleakwatch?isOn=%1").arg(off))));
    // The fallback is true, so a false result means the setting was stored and not merely missing.
    EXPECT_FALSE(env->GetProfile("apm.leak.enable", true));
    EXPECT_FALSE(controller->CycleTimer()->isActive());
    EXPECT_EQ(Detector().Take(), std::vector<std::string>{"stop"});
  }
}

}  // namespace
