/*
 * Checks how OEM theme data, from a JSON file and from values set at run time, rewrites style
 * sheets and answers lookups. Colours stand in a sheet as a name inside comment marks, pictures as
 * a name in double quotes, and a value set at run time wins over the file's. The table cases feed
 * JSON text straight to a helper, while the last case goes through the manager, where a path must
 * be chosen before LoadCfg reads it. The colour callback and the application's path property are
 * process-wide, so the cases reset them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "beamora/testing/ui_log.h"
#include "marlui/theme_helper.h"
#include "uibusiness/oem_config/oem_config_theme.h"

namespace {

struct Custom {
  QString group, name, value;
};

// A helper over `file` (JSON text) with `custom` set; the colour callback it
// registers is cleared again with it.
struct Theme {
  // The parse answer is ignored on purpose, since some cases pass broken or empty JSON and still
  // expect the custom values to work.
  explicit Theme(const QByteArray& file, const std::vector<Custom>& custom = {})
      : helper(std::make_unique<COemConfigThemeHelper>(OEM_CFG_TYPE_THEME)) {
    helper->ParseCfgData(QString::fromUtf8(file));
    for (const Custom& c : custom) helper->SetCustomData(c.group, c.name, c.value);
  }
  // A destructor body runs before the members are destroyed, so the callback is gone while the
  // helper still exists.
  ~Theme() { ThemeHelper::RegThemeColorTransCallBack({}); }
  // The sheet is taken by value because ApplyThemeCfgData edits its argument in place; the table's
  // input stays as written.
  QByteArray Apply(QByteArray sheet) {
    helper->ApplyThemeCfgData(sheet);
    return sheet;
  }
  std::unique_ptr<COemConfigThemeHelper> helper;
};

// A custom value replaces the file's value for the same name, and a custom name the file lacks is
// rewritten as well. With no usable file the custom values still apply; with neither, the sheet
// passes through unchanged.
TEST(OemThemeTest, StyleSheetRewriting) {
  struct Case {
    const char* name;
    QByteArray file;
    std::vector<Custom> custom;
    QByteArray in, out;
  };
  const std::vector<Case> cases = {
      {"file colour", R"({"Theme_Cfg_Color": {"main": "#2A7BE4"}})", {}, "color: /*main*/;", "color: #2A7BE4;"},
      {"custom colour wins",
       R"({"Theme_Cfg_Color": {"main": "#2A7BE4"}})",
       {{"Theme_Cfg_Color", "main", "red"}},
       "color: /*main*/; b: /*main*/;",
       "color: red; b: red;"},
      {"custom-only name",
       R"({"Theme_Cfg_Color": {"main": "#2A7BE4"}})",
       {{"Theme_Cfg_Color", "accent", "blue"}},
       "a: /*accent*/; b: /*main*/;",
       "a: blue; b: #2A7BE4;"},
      {"number value", R"({"Theme_Cfg_Color": {"main": 5}})", {}, "color: /*main*/;", "color: ;"},
      {"picture quoted only",
       R"({"Theme_Cfg_Img": {"logo": "a.png"}})",
       {},
       R"(image: url("logo"); /* logo */ border-image: "logo";)",
       R"(image: url("a.png"); /* logo */ border-image: "a.png";)"},
      {"custom picture",
       R"({"Theme_Cfg_Img": {"logo": "a.png"}})",
       {{"Theme_Cfg_Img", "logo", "b.png"}, {"Theme_Cfg_Img", "icon", "i.svg"}},
       R"(url("logo") url("icon"))",
       R"(url("b.png") url("i.svg"))"},
      {"value holding a later placeholder",
       R"({"Theme_Cfg_Color": {"a": "/*b*/", "b": "green"}})",
       {},
       "x: /*a*/;",
       "x: green;"},
      {"value holding an earlier placeholder",
       R"({"Theme_Cfg_Color": {"a": "x", "b": "/*a*/"}})",
       {},
       "y: /*b*/;",
       "y: /*a*/;"},
      {"name beginning another name",
       R"({"Theme_Cfg_Color": {"main": "#111", "main2": "#222"}})",
       {},
       "a: /*main2*/; b: /*main*/;",
       "a: #222; b: #111;"},
      {"placeholder beginning a longer one: the longer wins",
       R"({"Theme_Cfg_Color": {"a": "1", "a*/b": "2"}})",
       {},
       "x: /*a*/b*/; y: /*a*/;",
       "x: 2; y: 1;"},
      {"picture placeholder beginning a longer one",
       R"({"Theme_Cfg_Img": {"p": "1.png", "p\" \"q": "2.png"}})",
       {},
       R"(url("p" "q") url("p"))",
       R"(url("2.png") url("1.png"))"},
      {"colour inside a comment", R"({"Theme_Cfg_Color": {"c": "#fff"}})", {}, "/* /*c*/ */", "/* #fff */"},
      {"no object", "[1, 2]", {}, "color: /*main*/;", "color: /*main*/;"},
      {"bad json", "{", {}, "color: /*main*/;", "color: /*main*/;"},
      {"custom only, no file", "", {{"Theme_Cfg_Color", "main", "red"}}, "color: /*main*/;", "color: red;"},
      {"utf-8 name",
       "{\"Theme_Cfg_Color\": {\"\xE8\x89\xB2\": \"#123\"}}",
       {},
       "c: /*\xE8\x89\xB2*/;",
       "c: #123;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh helper for each case keeps custom values from leaking into the next.
    Theme theme(c.file, c.custom);
    EXPECT_EQ(theme.Apply(c.in), c.out);
  }
}

TEST(OemThemeTest, PictureAndCustomValueLookups) {
  struct Case {
    const char* name;
    QByteArray file;
    std::vector<Custom> custom;
    QString picture, pictureAnswer;
    QString key;
    bool found;
    QString value;
  };
  const QByteArray file = R"({"Theme_Cfg_Img": {"logo": "a.png"}, "Theme_Cfg_Color": {"m": "#1"},
                              "brand": "Corvane", "count": 3})";
  // An unknown picture answers with its own name. For a key, found and value are separate: "count"
  // and "Theme_Cfg_Color" exist but are no strings, so the answer is true with empty text, while
  // an absent key gives false and leaves "kept". Custom values serve pictures only here: the
  // custom "brand" is not found.
  const std::vector<Case> cases = {
      {"file picture", file, {}, "logo", "a.png", "brand", true, "Corvane"},
      {"custom picture", file, {{"Theme_Cfg_Img", "logo", "c.png"}}, "logo", "c.png", "count", true, ""},
      {"unknown picture", file, {}, "none", "none", "Theme_Cfg_Color", true, ""},
      {"missing key", file, {}, "logo", "a.png", "absent", false, "kept"},
      {"no documents", "", {}, "logo", "logo", "brand", false, "kept"},
      {"custom only", "", {{"Theme_Cfg_Img", "logo", "d.png"}, {"x", "brand", "y"}}, "logo", "d.png", "brand", false,
       "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Theme theme(c.file, c.custom);
    EXPECT_EQ(theme.helper->GetCfgDataTarget(c.picture), c.pictureAnswer);
    QString value = "kept";
    EXPECT_EQ(theme.helper->GetCfgCustomValue(c.key, value), c.found);
    EXPECT_EQ(value, c.value);
  }
  Theme theme(file);
  // Only the colour group enters the map; the picture and the top-level entries stay out.
  EXPECT_EQ(theme.helper->TransJsonToColorMap(), (QMap<QString, QString>{{"m", "#1"}}));
}

TEST(OemThemeTest, ManagerWithoutHelperAndReloadPath) {
  COemConfigThemeMgr mgr;
  QString value = "kept";
  // Without a helper, loading and setting answer 4, and a picture lookup hands back the name it
  // was given.
  EXPECT_EQ(mgr.LoadCfg(), 4);
  EXPECT_EQ(mgr.SetCustomTheme("Theme_Cfg_Color", "a", "b"), 4);
  EXPECT_EQ(mgr.GetCfgDataImg("logo"), "logo");
  EXPECT_FALSE(mgr.GetCfgCustomValue("brand", value));
  mgr.ReloadCfg();  // nothing without helper

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile dark(dir.filePath("dark.oem"));
  ASSERT_TRUE(dark.open(QIODevice::WriteOnly));
  dark.write(R"({"Theme_Cfg_Img": {"logo": "dark.png"}, "brand": "Dark"})");
  // Closing flushes the buffered bytes, so the helper later reads the complete file.
  dark.close();
  auto* helper = new COemConfigThemeHelper(OEM_CFG_TYPE_THEME);
  mgr.SetHelper(helper);
  EXPECT_TRUE(helper->GetCfgFilePath().endsWith("/Resources/oemcfg/cfg_theme/cfg_theme_light.oem"));
  // The manager answers 0 even when the file is missing, so 0 does not prove that data was loaded.
  // This step relies on no default theme file lying beside the test program.
  EXPECT_EQ(mgr.LoadCfg(), 0);  // no such file: no data
  EXPECT_EQ(mgr.GetCfgDataImg("logo"), "logo");

  qApp->setProperty("theme_oem_path_config", dark.fileName());
  // ReloadHelper takes the path from the application property; the LoadCfg below brings in that
  // file's data.
  helper->ReloadHelper();
  EXPECT_EQ(helper->GetCfgFilePath(), dark.fileName());
  EXPECT_EQ(mgr.LoadCfg(), 0);
  EXPECT_EQ(mgr.GetCfgDataImg("logo"), "dark.png");
  EXPECT_TRUE(mgr.GetCfgCustomValue("brand", value));
  EXPECT_EQ(value, "Dark");
  EXPECT_EQ(mgr.SetCustomTheme("Theme_Cfg_Img", "logo", "custom.png"), 0);
  EXPECT_EQ(mgr.GetCfgDataImg("logo"), "custom.png");

  // An invalid QVariant removes the dynamic property, which would otherwise stay set for later
  // cases in this process.
  qApp->setProperty("theme_oem_path_config", QVariant());
  helper->ReloadHelper();  // unset: empty path, no data
  EXPECT_TRUE(helper->GetCfgFilePath().isEmpty());
  EXPECT_EQ(mgr.LoadCfg(), 0);
  // Loading from an empty path must also drop the earlier document, or the dark theme would live
  // on.
  EXPECT_TRUE(helper->GetCfgJsonDoc().isNull());
  // The callback outlasts this scope unless cleared, and later style sheet requests could then
  // reach this case's helper.
  ThemeHelper::RegThemeColorTransCallBack({});
}

}  // namespace
