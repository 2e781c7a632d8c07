/*
 * Checks what the application object and its start-up helpers do to the process: environment, Qt
 * message logging, event delivery, theme, language and the module stages. The tests run inside one
 * process around a single live application, so the profile store, the lang file and the FuncHelper
 * singleton carry state from one test to the next. Events are sent through Qt so that they pass
 * the application's own notify step, and much of the outcome is read back from captured log lines.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QWidget>
#include <algorithm>
#include <chrono>

#include "beamora/testing/ui_log.h"
#include "core/qdv_application.h"
#include "core/theme_language_init.h"
#include "core/ui_module_init.h"
#include "marl/base/threading/fake_clock.h"
#include "marlui/func_helper.h"
#include "marlui/pop_menu.h"
#include "marlui/ui_module_center.h"
#include "marlui/zx_translate_mgr.h"
#include "uibusiness/env/public_env.h"

using beamora::testing::UiLogCapture;

namespace {

// Advances the fake clock by its span while it handles an event.
class SlowObject : public QObject {
 public:
  // The clock is held by reference and must outlive the object.
  SlowObject(marl::base::threading::FakeClock& clock, std::chrono::milliseconds span) : m_clock(clock), m_span(span) {}
  bool event(QEvent* event) override {
    // Time moves only while the event is being handled, so the span measured around the delivery
    // is exactly m_span and nothing has to sleep.
    if (event->type() == QEvent::User) m_clock.Advance(m_span);
    return QObject::event(event);
  }

 private:
  marl::base::threading::FakeClock& m_clock;
  std::chrono::milliseconds m_span;
};

// Its counters show whether an event reached the widget or was taken by the application before
// delivery.
class CountingWidget : public QWidget {
 public:
  using QWidget::QWidget;
  int keys = 0;
  int toolTips = 0;

 protected:
  void keyPressEvent(QKeyEvent*) override { ++keys; }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) ++toolTips;
    return QWidget::event(event);
  }
};

// Writes past the language helper, so that a test can plant content the helper itself would not
// store. The ASSERT leaves only this function, not the calling test.
void WriteLangFile(const QByteArray& content) {
  QFile file(LANGUAGE_INIT_HELPER::LangFilePath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
}

QByteArray ReadLangFile() {
  QFile file(LANGUAGE_INIT_HELPER::LangFilePath());
  // The marker tells a file that cannot be opened from one that is empty.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

}  // namespace

TEST(AppObject, ConstructionSetsUpTheProcess) {
  ASSERT_NE(dynamic_cast<QDVApplication*>(qApp), nullptr);
  // main() fills the four proxy variables before it builds the App, so finding them empty shows
  // that construction cleared them. An unset variable counts as empty too.
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "QT_PLUGIN_PATH",
                           "QT_QPA_PLATFORM_PLUGIN_PATH"}) {
    EXPECT_TRUE(qgetenv(name).isEmpty()) << name;
  }
  EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
  EXPECT_EQ(QCoreApplication::applicationName(), "Beamora");
  EXPECT_EQ(QCoreApplication::organizationName(), "Corvane");
}

// Qt's messages keep their weight in the log: a debug print is no error.
TEST(AppObject, QtMessagesAreLoggedAtTheLevelOfTheirType) {
  UiLogCapture log;
  // The destructor puts the previous handler back even when a failed ASSERT leaves the test early;
  // otherwise later tests would log through this one.
  struct Handler {
    QtMessageHandler previous = qInstallMessageHandler(&AppMessageHandler);
    ~Handler() { qInstallMessageHandler(previous); }
  } handler;
  struct Row {
    QtMsgType type;
    int level;
  };
  const Row rows[] = {{QtDebugMsg, marlui::log::kDebug},
                      {QtInfoMsg, marlui::log::kInfo},
                      {QtWarningMsg, marlui::log::kWarning},
                      {QtCriticalMsg, marlui::log::kError}};
  for (const Row& row : rows) {
    // The type number makes the text unique to its row, so the search below cannot pick up another
    // row's line.
    const QString text = QStringLiteral("qt message of type %1").arg(row.type);
    qt_message_output(row.type, QMessageLogContext("f.cpp", 7, "fn", nullptr), text);
    const auto lines = log.Lines();
    const auto it = std::find_if(lines.begin(), lines.end(),
                                 [&](const auto& line) { return line.text.find(text.toStdString()) != std::string::npos; });
    ASSERT_NE(it, lines.end()) << text.toStdString();
    EXPECT_EQ(it->level, row.level) << text.toStdString();
    EXPECT_EQ(it->tag, "Qt");
    // The handler appends the context to the message, as in "qt message of type 0 (f.cpp:7, fn)".
    EXPECT_EQ(it->text, text.toStdString() + " (f.cpp:7, fn)");
  }
}

TEST(Notify, DeliveriesOver300MsAreLoggedOnTheFrameworkClock) {
  marl::base::threading::FakeClock clock;
  UiLogCapture log;
  // The two spans sit on either side of the limit: exactly 300 ms is not logged, 301 ms is, hence
  // the single line counted below. Event type 1000 in that line is QEvent::User.
  for (int ms : {300, 301}) {
    SlowObject object(clock, std::chrono::milliseconds(ms));
    object.setObjectName(QStringLiteral("slow%1").arg(ms));
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&object, &event);
  }
  EXPECT_EQ(log.Count("Single Event Call over 300ms"), 1);
  EXPECT_EQ(log.Count("App", {"ObjectName slow301, Classname QObject, event type 1000, timeSpan 301"}), 1);
}

TEST(Notify, EscapeNeverReachesAWidgetAndClosesOnlyTheTopPopUp) {
  CountingWidget target;
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  QApplication::sendEvent(&target, &escape);
  EXPECT_EQ(target.keys, 0);
  // The letter is the counter-check: ordinary keys do arrive, so the zero above comes from Escape
  // being held back.
  QApplication::sendEvent(&target, &letter);
  EXPECT_EQ(target.keys, 1);

  QWidget lower, upper;
  lower.show();
  upper.show();
  // The order of the pushes decides which one is on top: upper goes in last, so one Escape hides
  // it and leaves lower visible.
  modPopWidget_PushPopWidget(&lower);
  modPopWidget_PushPopWidget(&upper);
  QApplication::sendEvent(&target, &escape);
  EXPECT_FALSE(upper.isVisible());
  EXPECT_TRUE(lower.isVisible());
  EXPECT_EQ(target.keys, 1);
}

TEST(Notify, ToolTipsComeFromTheNearestAncestorBelowTheWindow) {
  // The callback sits in a singleton that outlives this test, so the last line replaces it with an
  // empty one.
  FuncHelper::getInstance()->registergetEnableQssStyleSheetCacheProfile([] { return true; });
  CountingWidget window;
  auto* parent = new CountingWidget(&window);
  auto* child = new CountingWidget(parent);
  // Only the parent has a tip, so the search starting at the child ends there. Once that tip is
  // emptied, the search runs on to the window and the child gets the event itself.
  parent->setToolTip(QStringLiteral("parent tip"));
  QHelpEvent onChild(QEvent::ToolTip, QPoint(1, 1), QPoint(10, 10));
  QApplication::sendEvent(child, &onChild);
  EXPECT_EQ(child->toolTips, 0);  // shown for the parent, not delivered
  parent->setToolTip(QString());
  QHelpEvent again(QEvent::ToolTip, QPoint(1, 1), QPoint(10, 10));
  QApplication::sendEvent(child, &again);
  EXPECT_EQ(child->toolTips, 1);  // the walk reached the window: delivered
  FuncHelper::getInstance()->registergetEnableQssStyleSheetCacheProfile({});
}

TEST(ThemeStart, StoredChoicesAndApplicationProperties) {
  // These defaults hold only while nothing earlier in the process has stored a theme choice; the
  // setters below change the shared profile for the tests that follow.
  EXPECT_EQ(THEME_INIT_HELPER::getThemeModeFromProfile(), THEME_MODE_LIGHT);
  EXPECT_FALSE(THEME_INIT_HELPER::getThemeFollowSystemFromProfile());
  THEME_INIT_HELPER::setThemeModeToProfile(THEME_MODE_DARK);
  THEME_INIT_HELPER::setThemeFollowSystemToProfile(true);
  EXPECT_EQ(THEME_INIT_HELPER::getThemeModeFromProfile(), THEME_MODE_DARK);
  EXPECT_TRUE(THEME_INIT_HELPER::getThemeFollowSystemFromProfile());
  THEME_INIT_HELPER::setThemeOemPathToApp(QStringLiteral("cfg_theme/cfg_theme_dark.oem"));
  EXPECT_EQ(qApp->property("theme_oem_path_config").toString(), "cfg_theme/cfg_theme_dark.oem");

  // Switched on first, so that finding it off afterwards is the work of LoadAppTheme and not Qt's
  // initial state.
  QApplication::setEffectEnabled(Qt::UI_AnimateMenu, true);
  THEME_INIT_HELPER::LoadAppTheme(QDir(QCoreApplication::applicationDirPath()));
  for (const char* name : {"camera_mute_file", "camera_dummy_file", "share_cover_file", "ring_wav_file",
                           "meetingInvite_wav_file", "incoming_wav_file", "test_wav_file"}) {
    // A valid property only shows that a value was set, not that the file it names exists.
    EXPECT_TRUE(qApp->property(name).isValid()) << name;
  }
  EXPECT_FALSE(QApplication::isEffectEnabled(Qt::UI_AnimateCombo));
  EXPECT_FALSE(QApplication::isEffectEnabled(Qt::UI_AnimateTooltip));
  EXPECT_FALSE(QApplication::isEffectEnabled(Qt::UI_AnimateMenu));
}

TEST(LanguageStart, TypeNamesGiveTheirCodes) {
  // The last row shows that the match is case-sensitive: "langtypeen" is unknown, falls back to
  // zh_CN and logs the one "bad code" line. LangTypeZh gives the same code without logging.
  const std::pair<const char*, const char*> table[] = {
      {"LangTypeZh", "zh_CN"}, {"LangTypeJa", "ja"}, {"LangTypeFr", "fr"}, {"LangTypeFrCA", "fr_CA"},
      {"LangTypePt", "pt"},    {"LangTypeEs", "es"}, {"LangTypeNl", "nl"}, {"LangTypeIt", "it"},
      {"LangTypeEn", "en"},    {"LangTypeRu", "ru"}, {"langtypeen", "zh_CN"}};
  UiLogCapture log;
  for (const auto& [type, code] : table) EXPECT_EQ(LANGUAGE_INIT_HELPER::GetLanguageByType(type), code) << type;
  EXPECT_EQ(log.Count("LANGUAGE_INIT_HELPER", {"GetLanguageByType:bad code!"}), 1);
}

TEST(LanguageStart, TheLangFileIsWrittenWholeAndRestored) {
  // The running application has its data folder from the framework's paths.
  QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
  InitAppTranslator();
  LANGUAGE_INIT_HELPER::SetLanguage(QStringLiteral("en"));
  EXPECT_EQ(ReadLangFile(), "en");
  // A type name goes through the table to its code, and both the file and the translator's current
  // language must follow.
  LANGUAGE_INIT_HELPER::ChangeLanguageByType(QStringLiteral("LangTypeFrCA"));
  EXPECT_EQ(ReadLangFile(), "fr_CA");
  EXPECT_EQ(zxTranslateMgr::GetInstance()->GetCurLangCfg(), "fr_CA");

  UiLogCapture log;
  struct Case {
    QByteArray file;
    const char* current;
  };
  // The order of the rows matters. The first takes only the line before the break and switches
  // from fr_CA to ja; the empty and the path-like content are refused and leave ja in force; the
  // last switches to en.
  const Case cases[] = {{"ja\nfr", "ja"}, {"", "ja"}, {"../../x", "ja"}, {"en", "en"}};
  for (const auto& c : cases) {
    WriteLangFile(c.file);
    RestoreLanguage();
    EXPECT_EQ(zxTranslateMgr::GetInstance()->GetCurLangCfg(), c.current) << c.file.constData();
  }
  // One line for each of the four restores, the refused contents included.
  EXPECT_EQ(log.Count("App", {"Set Language for marl["}), 4);
}

TEST(UiModuleStages, SettingsAnswersOnAnEmptyProfile) {
  InitFeatureFuncHelper();
  InitFuncHelper();
  auto* helper = FuncHelper::getInstance();
  EXPECT_FALSE(helper->getEnableSdkImbed());
  EXPECT_FALSE(helper->getEnableSdk());
  EXPECT_FALSE(helper->getEnableQssStyleSheetCache());
  EXPECT_FALSE(helper->getEnableZmsVersionApp());
  EXPECT_EQ(helper->getApplink(), "");
  // A key missing from the profile gives back the caller's fallback.
  EXPECT_EQ(helper->getEnvStr(QStringLiteral("general.absent"), QStringLiteral("fallback")), "fallback");
  helper->setLanguage(QStringLiteral("fr"));
  // The language set through the helper must land in the profile under this key; the default
  // passed here is empty, so "fr" can only come from the store.
  EXPECT_EQ(PublicEnv::Instance()->GetProfile(QStringLiteral("setting.app_language"), QString()), "fr");
}

TEST(UiModuleStages, StagesLogTheirStepsInOrder) {
  // The capture has to start before the first stage, or the opening lines would be missed.
  UiLogCapture log;
  Init_Marlui_Modules();
  Init_UILogic_Modules();
  Init_UI_Modules();
  EXPECT_GE(mod_UILogic_ModuleCenter_ModuleCount(), 4);
  // Teardown runs in the reverse order of the start: UI, then UI logic, then the base modules.
  Uninit_UI_Modules();
  Uninit_UILogic_Modules();
  Uninit_Marlui_Modules();
  std::vector<std::string> lines;
  for (const auto& line : log.Lines()) {
    // Only the three stage tags are kept, so lines logged by other parts during the stages do not
    // disturb the comparison.
    if (line.tag == "MARLUI_MODULE_INIT_HELPER" || line.tag == "UILOGIC_MODULE_INIT_HELPER" ||
        line.tag == "UI_MODULE_INIT_HELPER") {
      lines.push_back(line.text);
    }
  }
  // The whole sequence is compared, so a missing, extra or moved step fails the test. For example,
  // the plugin manager must come up after the logic modules are registered and before the contact
  // logic, and on the way down it goes first. A change to a stage's steps or their texts has to be
  // made here as well.
  const std::vector<std::string> golden = {
      "Init_Marlui_Modules start", "Init cli end", "UITaskAction_Common_Init over",
      "Init_Marlui_Modules common over", "Init_Marlui_Modules config reg over", "Init_Marlui_Modules custom btn over",
      "Init_Marlui_Modules CInfoCollectorController init over", "Init_Marlui_Modules ToolTip_Init",
      "Init_Marlui_Modules over", "Init_UILogic_Modules start", "RegisterUILogicModules start",
      "RegisterUILogicModules over", "Init_UILogic_Modules register over", "App Init plugin manager over",
      "Init_UILogic_Modules contact logic over", "Init_UILogic_Modules notice over", "Init_UILogic_Modules talk over",
      "Init_UILogic_Modules visit card over", "Init_UILogic_Modules coop over", "Init_UILogic_Modules over",
      "App Migration Configure over", "Init_UI_Modules start", "Init_UI_Modules wnd layer mgr over",
      "Init_UI_Modules all over", "Uninit_UI_Modules start", "Uninit_UI_Modules wnd layer mgr over",
      "Uninit_UILogic_Modules start", "App Uninit plugin manager over", "Uninit_UILogic_Modules talk uilogic over",
      "modStopPresenceUILogic over", "Uninit_UILogic_Modules module over", "Uninit_UILogic_Modules over",
      "Uninit_Marlui_Modules start", "Uninit_Marlui_Modules collect over", "Uninit cli over",
      "Uninit_Marlui_Modules over"};
  EXPECT_EQ(lines, golden);
}
