#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

#include "beamora/testing/ui.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_event_bus.h"
#include "marlui/zx_high_dpi.h"
#include "marlui/zx_theme_mgr.h"
#include "marlui/zx_translate_mgr.h"
#include "uibusiness/oem_config/oem_config_mgr.h"

namespace {

bool Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString OemFolder() { return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../Resources/oemcfg"); }

class DpiWindow : public QWidget, public zxHighDpiInterface {
 public:
  DpiWindow() { SetQssRequests({"oemprobe"}); }
  void OnHighDpiChangeAction() override {
    ++actions;
    zxHighDpiInterface::OnHighDpiChangeAction();
  }
  int actions = 0;
};

// The whole OEM start on a real OEM folder beside the test program. One
// process-wide manager: the steps run in order in one test.
TEST(OemResourcesTest, OemInitAppliesThemeTextsAndRegions) {
  // Before InitMgr every forwarder refuses.
  QString value = "kept";
  bool closed = true;
  EXPECT_EQ(modOemConfig_SetCustomRegion("a", false), 4);
  EXPECT_EQ(modOemConfig_SetCustomRegion("r", "a", false), 4);
  EXPECT_EQ(modOemConfig_GetIsActionCloseByCustom("a", closed), 4);
  EXPECT_EQ(modOemConfig_SetCustomText("k", "en", "t"), 4);
  EXPECT_EQ(modOemConfig_SetCustomColor("main", "red"), 4);
  EXPECT_EQ(modOemConfig_SetCustomImg("logo", "a.png"), 4);
  EXPECT_EQ(modOemConfig_ClearCustomRegionAction(), 4);
  EXPECT_FALSE(modOemConfig_GetCustomName("brand", value));
  EXPECT_EQ(value, "kept");
  EXPECT_TRUE(closed);
  zxThemeMgr::getInstance()->SetThemeMode(THEME_MODE_DARK);  // no connection yet: nothing

  QDir(OemFolder()).removeRecursively();
  const QString fullwidthKey = QString::fromUtf8("common.Wait\xEF\xBC\x8Cplease");
  ASSERT_TRUE(Write(OemFolder() + "/cfg_theme/cfg_theme_light.oem",
                    R"({"Theme_Cfg_Color": {"main": "#2A7BE4"}, "brand": "Corvane"})"));
  ASSERT_TRUE(Write(OemFolder() + "/cfg_translater.oem",
                    "{\"common.Language\": {\"en\": \"Language settings\"},"
                    " \"common.Wait\xEF\xBC\x8Cplease\": {\"en\": \"Hold on\"}}"));
  QTemporaryDir themes;
  ASSERT_TRUE(themes.isValid());
  ASSERT_TRUE(Write(themes.filePath("default/qss/oemprobe.qss"), "QWidget { color: /*main*/; }"));
  ASSERT_TRUE(Write(themes.filePath("dark.oem"), R"({"Theme_Cfg_Color": {"main": "#111111"}})"));
  ThemeHelper::SetBaseDir(themes.path());

  EXPECT_EQ(modOemConfig_OemInit(), 0);
  EXPECT_EQ(ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO_100, {"oemprobe"}), "QWidget { color: #2A7BE4; }\n");
  EXPECT_TRUE(modOemConfig_GetCustomName("brand", value));
  EXPECT_EQ(value, "Corvane");

  zxTranslateMgr* translate = zxTranslateMgr::GetInstance();
  ASSERT_TRUE(translate->SetCurLangCfg("en"));
  EXPECT_EQ(translate->GetTranslateResult("common.Language"), "Language settings");
  EXPECT_EQ(translate->GetTranslateResult(fullwidthKey), "Hold on");
  EXPECT_EQ(modOemConfig_SetCustomText("common.Language", "en", "Custom language"), 0);
  EXPECT_EQ(translate->GetTranslateResult("common.Language"), "Language settings");  // until the next load
  ASSERT_TRUE(translate->SetCurLangCfg("en"));
  EXPECT_EQ(translate->GetTranslateResult("common.Language"), "Custom language");

  // The custom-action topic as a signal: a value that converts, else nothing.
  QSignalSpy triggers(COemConfigMgr::GetInstance(), &COemConfigMgr::SignalCustomActionTrigger);
  ZXEventBus::Event seven("CUSTOM_ACTION_TRIGGER_MSG");
  seven.setParameter(7);
  seven.dispatch();
  ZXEventBus::Event(QStringLiteral("CUSTOM_ACTION_TRIGGER_MSG")).dispatch();
  ASSERT_TRUE(beamora::testing::WaitUntilUi([&] { return triggers.size() >= 1; }));
  QCoreApplication::processEvents();
  ASSERT_EQ(triggers.size(), 1);
  EXPECT_EQ(triggers.at(0).at(0).toString(), "7");

  // A theme-mode change reloads the theme file the application names and restyles the windows.
  DpiWindow window;
  window.show();
  qApp->setProperty("theme_oem_path_config", themes.filePath("dark.oem"));
  zxThemeMgr::getInstance()->SetThemeMode(THEME_MODE_LIGHT);
  EXPECT_EQ(window.actions, 1);
  EXPECT_EQ(window.styleSheet(), "QWidget { color: #111111; }\n");
  EXPECT_FALSE(modOemConfig_GetCustomName("brand", value));

  // The region side answers now. After UnInit the OEM apply is gone: a
  // custom colour no longer reaches the sheets (only the library's colour
  // map, filled from the file at the last load, still fills the name).
  EXPECT_EQ(modOemConfig_SetCustomRegion("a", false), 0);
  EXPECT_EQ(modOemConfig_SetCustomColor("main", "red"), 0);
  EXPECT_EQ(ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO_100, {"oemprobe"}), "QWidget { color: red; }\n");
  EXPECT_EQ(modOemConfig_OemUnInit(), 0);
  EXPECT_EQ(ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO_100, {"oemprobe"}), "QWidget { color: #111111; }\n");
  EXPECT_TRUE(modOemConfig_GetCustomName("Theme_Cfg_Color", value));  // data and forwarders stay
  QDir(OemFolder()).removeRecursively();
  qApp->setProperty("theme_oem_path_config", QVariant());
}

}  // namespace
