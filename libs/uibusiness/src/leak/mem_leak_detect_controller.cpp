/*
 * Runs the Lorvex memory leak monitor from profile settings and writes its reports. Start reads
 * the apm.leak settings, packs some of them into a configuration word and starts the monitor and,
 * if a cycle is set, a repeating timer. Each tick prints the monitor's data and a count of the
 * existing widgets, with the file work handed to tasks. ResponseSchemeURL changes the settings
 * from a link and must store them before it restarts, since Start takes its values from the
 * profile.
 */
#include "uibusiness/leak/mem_leak_detect_controller.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>

#include "beamora/os/system_files.h"
#include "marlui/common_url_filter_mgr.h"
#include "marlui/log.h"
#include "marlui/lorvex.h"
#include "marlui/ui_startup.h"
#include "marlui/zx_translate_mgr.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/package_info/package_version.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

constexpr const char* kTag = "MemLeakDetectController";
constexpr int kDefaultLimit = 32;
// 0xDE is 0x1E, the depth of 30, plus 0xC0 for the two switches.
constexpr int kConfigFixed = 0xDE << 16;  // stack depth 30, both switches
// The longest cycle whose milliseconds fit an int.
constexpr int kMaxCycleMinutes = 35791;

// Text that isn't a number, and an empty value, gives 0.
int TextInt(const char* key, const QString& fallback = QString()) {
  return PublicEnv::Instance()->GetProfile(QString::fromUtf8(key), fallback).toInt();
}

// 0, 1 or 2; anything else (negative too) is out of range.
bool CacheLevelValid(int level) { return static_cast<unsigned>(level) <= 2; }

void Toast(const QString& text) {
  _ShowTipInfo info;
  info.strText = text;
  ShowToastTip(info);
}

int ResidentMegabytes() {
  const auto table = beamora::os::ReadKiBTable("/proc/self/status");
  const auto it = table.find("VmRSS");
  return it == table.end() ? 0 : static_cast<int>(it->second >> 20);
}

}  // namespace

CMemLeakDetectController* CMemLeakDetectController::getInstance() {
  static CMemLeakDetectController controller;
  return &controller;
}

CMemLeakDetectController::CMemLeakDetectController() : m_cycleTimer(new zxTimer(this)) {
  m_cycleTimer->setSingleShot(false);
  connect(m_cycleTimer, &QTimer::timeout, this, &CMemLeakDetectController::PrintMemleakCycle);
}

// Bits 0 to 15 hold the limit, 16 to 23 the fixed part, 24 and 25 the monitor level, so the sum
// never carries from one into another. Limit 32 and level 1 give 0x01DE0020. Larger values are
// cut, not rejected: a limit of 65536 becomes 0 and a level of 5 becomes 1.
int CMemLeakDetectController::ConfigWord(int limit, int monitorLevel) {
  return (limit & 0xFFFF) + kConfigFixed + ((monitorLevel & 0x3) << 24);
}

// Gives 0 when monitoring is disabled, otherwise whatever LorvexStart answers; the cycle timer is
// started whatever that answer is.
int CMemLeakDetectController::Start() {
  PublicEnv* env = PublicEnv::Instance();
  if (!env->GetProfile(QStringLiteral("apm.leak.enable"), false)) return 0;
  QString version = env->GetProfile(QStringLiteral("general.about_version"), QString());
  if (version.isEmpty()) {
    const PackageVersion app(QCoreApplication::applicationVersion());
    version = app.strTag.compare(QLatin1String("qa"), Qt::CaseInsensitive) == 0 ? app.Display()
                                                                               : app.SemanticVersion();
  }
  zxTranslateMgr* translate = zxTranslateMgr::GetInstance();
  const QString product = translate->GetTranslateResult(
      translate->GetTranslateSource(env->GetProfile(QStringLiteral("general.product_name"), "Beamora Helper")));
  if (product == QLatin1String("OVO")) LorvexsetProductInfo("ovo-desktop", version.toStdString());
  int limit = TextInt("apm.leak.limit");
  if (limit <= 0) limit = kDefaultLimit;
  int cacheLevel = TextInt("apm.leak.cachelevel");
  if (!CacheLevelValid(cacheLevel)) {
    MARLUI_LOG_INFO(kTag, "MemDetectCacheLevel Error:{},Change to Default:LEVEL_STANDARD_VALUE", cacheLevel);
    cacheLevel = 0;
  }
  const int monitorLevel = env->GetProfile(QStringLiteral("apm.leak.monitorlevel"), 0);
  const QString modules = env->GetProfile(QStringLiteral("apm.leak.followmodulename"), QString());
  const int largeSize = env->GetProfile(QStringLiteral("apm.leak.largememorysize"), 1048576);
  // The large-size setting reaches the monitor just when module names are given.
  if (!modules.isEmpty()) {
    QByteArray names = modules.toUtf8();
    LorvexSetMemoryStatisticParam(names.data(), static_cast<unsigned>(largeSize));
  }
  const int result = LorvexStart(ConfigWord(limit, monitorLevel), cacheLevel);
  MARLUI_LOG_INFO(kTag, "set MemDetectLimit value:{},cachelevel:{}", limit, cacheLevel);
  const int cycle = TextInt("apm.leak.cycle");
  // With no cycle the timer is left as it is, which after Restart means stopped.
  if (cycle > 0) {
    m_cycleTimer->stop();
    // Minutes to milliseconds: 60 gives 3600000. The cap keeps the product within an int, as 35792
    // minutes would be 2147520000, above 2147483647.
    m_cycleTimer->setInterval(std::min(cycle, kMaxCycleMinutes) * 60000);
    m_cycleTimer->start();
  }
  return result;
}

bool CMemLeakDetectController::Stop() {
  m_cycleTimer->stop();
  return LorvexStop();
}

// Also gives 0, with the timer left stopped and nothing started, if LorvexStop reports false.
int CMemLeakDetectController::Restart() {
  m_cycleTimer->stop();
  if (!LorvexStop()) return 0;
  return Start();
}

void CMemLeakDetectController::PrintMemleakCycle() {
  PrintMemLeakDetctReport(true);
  StatisticsAllWidgetsByClassName();
}

// With silent set no toast appears, neither for disabled monitoring nor for the result.
void CMemLeakDetectController::PrintMemLeakDetctReport(bool silent) {
  if (!PublicEnv::Instance()->GetProfile(QStringLiteral("apm.leak.enable"), false)) {
    if (!silent) Toast(QStringLiteral("未开启监听内存泄漏监控"));
    return;
  }
  UITaskAction_Common_Action(
      QStringLiteral("PrintMemLeakData"), QString(), QString(),
      [silent](QString, QString, QString&, int&) {
        const QString folder = QString::fromStdString(LorvexPrint());
        if (!silent) Toast(folder.isEmpty() ? QStringLiteral("打印内存监控日志失败") : QStringLiteral("打印内存监控日志成功"));
        if (folder.isEmpty()) return;
        const QString limit = PublicEnv::Instance()->GetProfile(QStringLiteral("apm.leak.limit"), "1024");
        // The figures are in the name of this empty file: 512 MB resident and a limit of 32 give
        // mem_512MB-limit_32 in the report folder.
        QFile marker(QStringLiteral("%1/mem_%2MB-limit_%3").arg(folder).arg(ResidentMegabytes()).arg(limit));
        if (marker.open(QIODevice::WriteOnly)) marker.close();
      },
      false);
}

// Call it on the GUI thread, the only one where Qt allows widget access. That is why the counting
// is done here, before the task is queued, and the task gets finished text by value.
void CMemLeakDetectController::StatisticsAllWidgetsByClassName() {
  QMap<QString, int> counts;
  for (QWidget* widget : QApplication::allWidgets()) {
    if (!widget) continue;
    const QString className = QString::fromUtf8(widget->metaObject()->className());
    if (className.isEmpty()) continue;
    QString key = widget->objectName().isEmpty() ? className
                                                 : QStringLiteral("%1_%2").arg(className, widget->objectName());
    // Adds the chain of parents, so that like widgets in different places are counted apart.
    getQWidgetsParentObjInfo(widget, key);
    ++counts[key];
  }
  std::vector<std::pair<QString, int>> lines;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) lines.emplace_back(it.key(), it.value());
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  QString text;
  for (const auto& [key, count] : lines) text += QStringLiteral("%1:%2\n").arg(key).arg(count);
  const int lineCount = static_cast<int>(lines.size());
  UITaskAction_Common_Action(
      QStringLiteral("PrintAllWidgetsData"), QString(), QString(),
      [lineCount, text](QString, QString, QString&, int&) {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (!QDir().mkpath(base)) return;
        const QString folder = base + QStringLiteral("/uiwidgetsdata");
        if (!QDir().mkpath(folder)) return;
        // The name carries the time and the number of distinct keys; a report with the same second
        // and number replaces the earlier one.
        QFile file(QStringLiteral("%1/qwidgetsreport_%2_%3.log")
                       .arg(folder, QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")))
                       .arg(lineCount));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return;
        file.write(text.toUtf8());
        file.close();
      },
      false);
}

// Walks from the widget up to its topmost parent and puts each parent in front of the key.
// QPushButton_ok in an unnamed QFrame inside a MainWnd named main ends as
// MainWnd_main-QFrame-QPushButton_ok.
void CMemLeakDetectController::getQWidgetsParentObjInfo(QWidget* widget, QString& key) {
  QObject* object = widget;
  while (object && object->parent()) {
    QObject* parent = object->parent();
    const QString className = QString::fromUtf8(parent->metaObject()->className());
    if (className.isEmpty()) return;
    key = parent->objectName().isEmpty() ? QStringLiteral("%1-%2").arg(className, key)
                                         : QStringLiteral("%1_%2-%3").arg(className, parent->objectName(), key);
    object = parent;
  }
}

void CMemLeakDetectController::QObjectMonitorFunc(const QObject*, bool) {
  CMemLeakDetectController* controller = getInstance();
  controller->m_monitorMutex.lock();
  controller->m_monitorMutex.unlock();
}

// False means the link isn't meant for this tool; true means it was dealt with, even if isOn is
// missing and nothing changes.
bool CMemLeakDetectController::ResponseSchemeURL(const QUrl& url) {
  QUrl filtered = url;
  CCommonUrlFilterMgr* filter = CCommonUrlFilterMgr::GetInstance();
  if (!filter->FilteringUrl(filtered)) return false;
  if (filter->GetAppLinkNameByUrl(url).compare(QLatin1String("turnonoff_zxleakwatch"), Qt::CaseInsensitive) != 0) {
    return false;
  }
  const QUrlQuery query(filtered);
  if (!query.hasQueryItem(QStringLiteral("isOn"))) {
    MARLUI_LOG_INFO(kTag, "[main_pannel] {} {}, Turn on or off zxleakwatch tool,missing isOn field",
                    "ResponseSchemeURL", __LINE__);
    return true;
  }
  const auto item = [&](const char* name, int fallback) {
    const QString key = QString::fromUtf8(name);
    // The fallback serves for a missing item only. One that isn't a number gives 0, so isOn=true
    // turns the monitor off, and limit=abc stores 0, which Start replaces with 32.
    return query.hasQueryItem(key) ? query.queryItemValue(key).toInt() : fallback;
  };
  const bool on = item("isOn", 0) == 1;
  const int limit = item("limit", 32);
  const int cycle = item("cycleTime", 60);
  int cacheLevel = item("cacheLevel", 0);
  if (!CacheLevelValid(cacheLevel)) cacheLevel = 0;
  PublicEnv* env = PublicEnv::Instance();
  if (on) {
    MARLUI_LOG_INFO(kTag, "zxleakwatch schemeurl turn on tool:limit:{},cycletime:{},cachelevel:{}", limit, cycle,
                    cacheLevel);
    // All four settings go in before Restart, which reads them back through Start.
    env->SetProfile(QStringLiteral("apm.leak.limit"), limit);
    env->SetProfile(QStringLiteral("apm.leak.cycle"), cycle);
    env->SetProfile(QStringLiteral("apm.leak.cachelevel"), cacheLevel);
    env->SetProfile(QStringLiteral("apm.leak.enable"), true);
    Restart();
  } else {
    MARLUI_LOG_INFO(kTag, "zxleakwatch schemeurl turn off tool");
    // Once this is cleared, a later Start or report request ends at its own check.
    env->SetProfile(QStringLiteral("apm.leak.enable"), false);
    m_cycleTimer->stop();
    LorvexStop();
  }
  return true;
}
