/*
 * Pins down how style sheets are scaled, coloured and given picture paths, and how the theme
 * manager loads and switches modes. The ThemeTest cases run against a tiny theme written to a
 * temporary folder; the ShippedThemeTest cases read the real one at MARLUI_TEST_THEME_DIR.
 * ThemeHelper is used through static calls, so its base folder and callbacks outlast a test: the
 * fixture puts them back afterwards, and the shipped cases set the base themselves. A sheet goes
 * through the OEM callback before its colour placeholders and picture names are resolved, and
 * several tests hold that order in place.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <mutex>

#include "beamora/testing/command.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_style.h"
#include "marlui/zx_theme_mgr.h"

#include <QSignalSpy>

namespace {

// Each step keeps its upper bound: 110 still gives 100 % while 110.5 gives 125 %, and 160 still
// gives 150 % while 161 gives 200 %. Values below 96 do not shrink anything.
TEST(StyleTest, RatioFromLogicalDpi) {
  const std::vector<std::pair<double, QSS_SIZE_RATIO>> cases = {
      {72, QSS_SIZE_RATIO_100},  {96, QSS_SIZE_RATIO_100},  {110, QSS_SIZE_RATIO_100}, {110.5, QSS_SIZE_RATIO_125},
      {120, QSS_SIZE_RATIO_125}, {130, QSS_SIZE_RATIO_125}, {144, QSS_SIZE_RATIO_150}, {160, QSS_SIZE_RATIO_150},
      {161, QSS_SIZE_RATIO_200}, {192, QSS_SIZE_RATIO_200}};
  for (const auto& [dpi, ratio] : cases) EXPECT_EQ(RatioForLogicalDpi(dpi), ratio) << dpi;
}

TEST(StyleTest, ScalesIntegerPixelValues) {
  // Holds the awkward inputs together: a zero, a negative, a fraction that must stay as it is, and
  // a selector whose name has a digit but no px value.
  const QString sheet = "a { min-height: 8px; margin: 0px -2px 1.5px 3px; } #pV8Space { border: 1px; }";
  struct Case {
    QSS_SIZE_RATIO ratio;
    QString expected;
  };
  // Halves round away from zero: at 125 %, -2px becomes -2.5 and then -3px, and 3px becomes 3.75
  // and then 4px; at 150 %, 3px becomes 4.5 and then 5px. The 1px border stays 1px at 125 % (1.25)
  // but is 2px at 150 % (1.5).
  const std::vector<Case> cases = {
      {QSS_SIZE_RATIO_100, sheet},
      {QSS_SIZE_RATIO_125, "a { min-height: 10px; margin: 0px -3px 1.5px 4px; } #pV8Space { border: 1px; }"},
      {QSS_SIZE_RATIO_150, "a { min-height: 12px; margin: 0px -3px 1.5px 5px; } #pV8Space { border: 2px; }"},
      {QSS_SIZE_RATIO_200, "a { min-height: 16px; margin: 0px -4px 1.5px 6px; } #pV8Space { border: 2px; }"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScaleSheetForRatio(sheet, c.ratio), c.expected) << c.ratio;
}

// Builds a theme with two colours and two sheets. The image folder starts empty, so a test that
// needs a picture to exist has to write it.
class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkpath("default/qss");
    QDir(dir.path()).mkpath("default/image");
    Write("default/colors.json", R"({"Text": "#101010", "Accent": "#2f6fec"})");
    Write("default/qss/one.qss", "QLabel { color: /*Text*/; background: /*Accent*/; border: /*Unknown*/; }");
    Write("default/qss/two.qss", "QPushButton { image: url(\"ic_close.svg\"); min-height: 8px; }");
    // Comes after the writes, so the helper is not pointed at a half-built theme.
    ThemeHelper::SetBaseDir(dir.path());
  }
  // Empties the callbacks because the tests register lambdas that may hold references to their own
  // locals, and moves the base away before `dir` is destroyed and its folder removed.
  void TearDown() override {
    ThemeHelper::RegThemeApplyOemCallBack({});
    ThemeHelper::RegThemeColorTransCallBack({});
    ThemeHelper::RegisterGetImgCallBack({});
    ThemeHelper::SetBaseDir(QStringLiteral(MARLUI_TEST_THEME_DIR));
  }
  // Opening with WriteOnly truncates, so writing a name a second time replaces the earlier text;
  // the cache test depends on that.
  void Write(const QString& name, const QByteArray& text) {
    QFile file(QDir(dir.path()).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  QTemporaryDir dir;
};

// The callback replaces the Accent placeholder itself, which works only while the placeholder is
// still in the text. Had the theme colours gone in first, the background would be #2f6fec instead
// of #ff0000.
TEST_F(ThemeTest, ComposesSheetsWithOemColoursThenThemeColoursAndPictures) {
  ThemeHelper::RegThemeApplyOemCallBack([](QByteArray& sheet) { sheet.replace("/*Accent*/", "#ff0000"); });
  // Sheets are joined in the order asked for, each followed by a newline. "missing" and "../one"
  // add nothing, not even an empty line, and a placeholder with no colour, such as Unknown, is
  // left standing.
  const QString sheet = ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO_100, {"one", "missing", "../one", "two"});
  const QString draw = ThemeHelper::GetDrawPath();
  EXPECT_EQ(draw, QDir(dir.path()).filePath("default/image"));
  EXPECT_EQ(sheet, "QLabel { color: #101010; background: #ff0000; border: /*Unknown*/; }\n"
                   "QPushButton { image: url(\"" + draw + "/ic_close.svg\"); min-height: 8px; }\n");
  EXPECT_TRUE(ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO_100, {"missing"}).trimmed().isEmpty());
  // Scaling applies to composed sheets too: 8px at 150 % is 12px.
  EXPECT_TRUE(ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO_150, {"two"}).contains("min-height: 12px"));
}

TEST_F(ThemeTest, KindsExpandToTheirSheetsAndCacheUntilCleared) {
  modHighDpi_RegFunc("TestKind", {"one", "two"});
  EXPECT_EQ(getCommonTypeCombine("TestKind"), (QStringList{"one", "two"}));
  // A name that was not registered as a kind stands for the single sheet of that name.
  EXPECT_EQ(getCommonTypeCombine("one"), QStringList{"one"});
  QWidget widget;
  zxSetStyleSheet(&widget, "TestKind", true);
  EXPECT_TRUE(widget.styleSheet().contains("#101010"));
  // Changes the file behind the cached sheet. The next call, with true, must still show the old
  // #101010; the one after it, with false, reads the file again and finds the Accent colour.
  Write("default/qss/one.qss", "QLabel { color: /*Accent*/; }");
  zxSetStyleSheet(&widget, "TestKind", true);
  EXPECT_TRUE(widget.styleSheet().contains("#101010")) << "cached";
  zxSetStyleSheet(&widget, "TestKind", false);
  EXPECT_TRUE(widget.styleSheet().contains("#2f6fec"));
  // An empty kind clears the widget's sheet rather than leaving the last one on.
  zxSetStyleSheet(&widget, "", false);
  EXPECT_TRUE(widget.styleSheet().isEmpty());
}

// The application hands its resources folder as the base; the themes lie in
// its "theme" folder there.
TEST(ShippedThemeTest, AResourcesFolderBaseFindsTheThemesInItsThemeFolder) {
  // QFileInfo::path() gives the parent folder, so the loop tries the resources folder and the
  // theme folder itself, and both must lead to the same images.
  const QString resources = QFileInfo(QStringLiteral(MARLUI_TEST_THEME_DIR)).path();
  for (const QString& base : {resources, QStringLiteral(MARLUI_TEST_THEME_DIR)}) {
    ThemeHelper::SetBaseDir(base);
    EXPECT_EQ(ThemeHelper::GetDrawPath(), QStringLiteral(MARLUI_TEST_THEME_DIR "/default/image")) << base.toStdString();
    const QDir qss(QStringLiteral(MARLUI_TEST_THEME_DIR "/default/qss"));
    const QStringList sheets = qss.entryList({"*.qss"});
    ASSERT_FALSE(sheets.isEmpty());
    // chopped(4) takes off ".qss", since sheets are asked for by bare name.
    EXPECT_FALSE(ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO_100, {sheets.front().chopped(4)}).trimmed().isEmpty())
        << base.toStdString();
    EXPECT_FALSE(ThemeHelper::GetShareCoverFile(ThemeHelper::GetDefaultTheme()).isEmpty()) << base.toStdString();
  }
  ThemeHelper::SetBaseDir(QStringLiteral(MARLUI_TEST_THEME_DIR));
}

// Qt may call a message handler from whichever thread logs, so additions to the list are made
// under a lock.
std::mutex g_messagesMutex;
QStringList g_messages;
void Collect(QtMsgType, const QMessageLogContext&, const QString& message) {
  std::lock_guard lock(g_messagesMutex);
  g_messages << message;
}

// What the sheets name is there, and the rendered pictures are what an
// independent reader (ffprobe) takes them for.
TEST(ShippedThemeTest, EveryNamedPictureShipsAndRenderedOnesDecode) {
  ThemeHelper::SetBaseDir(QStringLiteral(MARLUI_TEST_THEME_DIR));
  const QDir qss(QStringLiteral(MARLUI_TEST_THEME_DIR "/default/qss"));
  // Captures what stands between the quotes of url("..."). The sheets are already composed here,
  // so the capture is the resolved path and can be checked on disk directly.
  const QRegularExpression picture("url\\(\"([^\"]+)\"\\)");
  int named = 0;
  for (const QString& file : qss.entryList({"*.qss"})) {
    const QString sheet = ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO_100, {file.chopped(4)});
    for (auto it = picture.globalMatch(sheet); it.hasNext();) {
      const QString path = it.next().captured(1);
      ++named;
      EXPECT_TRUE(QFileInfo::exists(path)) << file.toStdString() << ": " << path.toStdString();
    }
  }
  // Keeps the loop from passing on nothing: with no sheets, or an expression that stopped
  // matching, every check above would be skipped.
  EXPECT_GT(named, 10);
  for (const char* name : {"tray_online_for_mac.svg", "ic_fill_message_272727.svg"}) {
    EXPECT_TRUE(QFileInfo::exists(ThemeHelper::GetDrawPathWrap(name))) << name;
  }
  const ThemeInfo theme = ThemeHelper::GetDefaultTheme();
  struct Case {
    QString path;
    const char* codec;
    const char* size;
  };
  // The codec is the one ffprobe reports for the stream, not the file's extension, which is why
  // the .ico files are listed as bmp.
  const std::vector<Case> rendered = {
      {ThemeHelper::GetShareCoverFile(theme), "png", "640x360"},
      {ThemeHelper::GetCameraMuteFile(theme), "png", "640x360"},
      {ThemeHelper::GetCameraDummyFile(theme), "png", "640x360"},
      {ThemeHelper::GetDrawPathWrap("tray_flashing_for_win.ico"), "bmp", "32x32"},
      {ThemeHelper::GetDrawPathWrap("tray_transparent_for_win.ico"), "bmp", "32x32"},
  };
  for (const Case& c : rendered) {
    ASSERT_FALSE(c.path.isEmpty());
    // The separator is set to x, so codec, width and height come out as one word, for example
    // pngx640x360, and the expected text is joined the same way. ffprobe has to be installed for
    // this test.
    const auto probe = beamora::testing::RunCommand(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0:s=x",
         c.path.toStdString()});
    ASSERT_EQ(probe.exitCode, 0) << c.path.toStdString() << probe.output;
    EXPECT_EQ(QString::fromStdString(probe.output).trimmed(), QString("%1x%2").arg(c.codec, c.size))
        << c.path.toStdString();
  }
}

TEST(ShippedThemeTest, EverySheetParses) {
  ThemeHelper::SetBaseDir(QStringLiteral(MARLUI_TEST_THEME_DIR));
  const QStringList files = QDir(QStringLiteral(MARLUI_TEST_THEME_DIR "/default/qss")).entryList({"*.qss"});
  ASSERT_FALSE(files.isEmpty());
  for (const QString& file : files) {
    const QString name = file.chopped(4);
    const QString sheet = ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO_100, {name});
    EXPECT_FALSE(sheet.trimmed().isEmpty()) << name.toStdString();
    EXPECT_FALSE(sheet.contains("/*")) << name.toStdString() << ": a colour without a value";
    g_messages.clear();
    // Qt reports a sheet it cannot parse only as a logged warning, so the log is captured.
    // ensurePolished() applies the style without showing the widget, and the previous handler is
    // put back before the result is checked.
    QtMessageHandler previous = qInstallMessageHandler(Collect);
    QWidget widget;
    widget.setStyleSheet(sheet);
    widget.ensurePolished();
    qInstallMessageHandler(previous);
    EXPECT_FALSE(g_messages.join("\n").contains("Could not parse")) << name.toStdString();
  }
}

}  // namespace

namespace {

// An absolute answer is used as it is, a relative one is looked up in the image folder, and an
// empty one falls back to the name asked for. Pictures named inside sheets follow the same route.
TEST_F(ThemeTest, PicturesGoThroughTheCallbackThenTheImageFolder) {
  // The OEM side answers the name itself when it has nothing else.
  ThemeHelper::RegisterGetImgCallBack([](const QString& name) {
    if (name == "ic_close.svg") return QStringLiteral("/oem/close.svg");
    if (name == "ic_logo.svg") return QStringLiteral("ic_logo_oem.svg");
    return name == "ic_empty.svg" ? QString() : name;
  });
  EXPECT_EQ(ThemeHelper::GetDrawPathWrap("ic_close.svg"), "/oem/close.svg");
  EXPECT_EQ(ThemeHelper::GetDrawPathWrap("ic_min.svg"), ThemeHelper::GetDrawPath() + "/ic_min.svg");
  EXPECT_EQ(ThemeHelper::GetDrawPathWrap("ic_logo.svg"), ThemeHelper::GetDrawPath() + "/ic_logo_oem.svg");
  EXPECT_EQ(ThemeHelper::GetDrawPathWrap("ic_empty.svg"), ThemeHelper::GetDrawPath() + "/ic_empty.svg");
  EXPECT_TRUE(ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO_100, {"two"}).contains("url(\"/oem/close.svg\")"));
  ThemeHelper::RegisterGetImgCallBack({});
  const ThemeInfo theme = ThemeHelper::GetDefaultTheme();
  EXPECT_TRUE(ThemeHelper::GetShareCoverFile(theme).isEmpty()) << "no picture in this theme";
  // The getter looks only for the file's presence, so three bytes that are no real picture are
  // enough to turn the empty answer into a path.
  Write("default/image/share_cover.png", "png");
  EXPECT_EQ(ThemeHelper::GetShareCoverFile(theme), ThemeHelper::GetDrawPath() + "/share_cover.png");
  EXPECT_TRUE(ThemeHelper::GetRingWavFile(theme).isEmpty());
  EXPECT_TRUE(ThemeHelper::GetTestWavFile(theme).isEmpty());
}

// The OEM side guards its apply and picture callbacks with one mutex that is
// not recursive: a picture lookup made while the apply callback runs must not
// reach the picture callback.
TEST_F(ThemeTest, PictureCallbackIsNotAskedInsideTheOemApply) {
  std::mutex oemMutex;
  int pictureCalls = 0;
  bool nested = false;
  ThemeHelper::RegisterGetImgCallBack([&](const QString& name) {
    // The apply callback below holds this mutex while it runs, so failing to get it here means the
    // picture callback was entered from inside the apply.
    std::unique_lock lock(oemMutex, std::try_to_lock);
    if (!lock.owns_lock()) nested = true;
    ++pictureCalls;
    return name;
  });
  QString seenInside;
  ThemeHelper::RegThemeApplyOemCallBack([&](QByteArray& sheet) {
    std::lock_guard lock(oemMutex);
    seenInside = ThemeHelper::GetDrawPathWrap("ic_close.svg");
    // Swaps the name while it is still bare. That ic_oem.svg ends up with the full image path
    // shows that pictures are resolved after the apply.
    sheet.replace("ic_close.svg", "ic_oem.svg");
  });
  const QString sheet = ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO_100, {"two"});
  EXPECT_FALSE(nested);
  EXPECT_EQ(pictureCalls, 1) << "only the sheet's picture, after the apply";
  EXPECT_EQ(seenInside, ThemeHelper::GetDrawPath() + "/ic_close.svg");
  EXPECT_TRUE(sheet.contains(ThemeHelper::GetDrawPath() + "/ic_oem.svg"));
}

// The callback's map wins where both have a name (Accent), adds names the theme lacks (New) and
// leaves the others (Text) alone. RefreshColorTransMap() is called first so that the map is
// fetched.
TEST_F(ThemeTest, ColourCallbackLaysItsMapOverTheThemeColours) {
  ThemeHelper::RegThemeColorTransCallBack([] { return QMap<QString, QString>{{"Accent", "#00ff00"}, {"New", "#111"}}; });
  ThemeHelper::RefreshColorTransMap();
  EXPECT_EQ(ThemeHelper::GetColor("Text"), "#101010");
  EXPECT_EQ(ThemeHelper::GetColor("Accent"), "#00ff00");
  EXPECT_EQ(ThemeHelper::GetColor("New"), "#111");
  EXPECT_TRUE(ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO_100, {"one"}).contains("background: #00ff00"));
}

TEST(ThemeModeTest, LoadAsksTheGettersAndAChangeStoresSetsAndSignals) {
  zxThemeMgr* mgr = zxThemeMgr::getInstance();
  int stored = 1;
  QStringList oemPaths;
  zxThemeMgr::RegisterGetThemeModeCallBack([&] { return static_cast<THEME_MODE_TYPE>(stored); });
  zxThemeMgr::RegisterSetThemeModeCallBack([&](const THEME_MODE_TYPE& mode) { stored = mode; });
  zxThemeMgr::RegisterSetThemeOemPathCallBack([&](const QString& path) { oemPaths << path; });
  mgr->LoadCurrentTheme();
  EXPECT_EQ(mgr->GetThemeMode(), THEME_MODE_DARK);
  // Made after the first load, so it counts only the change that SetThemeMode causes.
  QSignalSpy spy(mgr, &zxThemeMgr::SignalThemeModeChanged);
  mgr->SetThemeMode(THEME_MODE_LIGHT);
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(spy.count(), 1);
  stored = 7;
  mgr->LoadCurrentTheme();
  EXPECT_EQ(mgr->GetThemeMode(), THEME_MODE_LIGHT) << "an unknown stored value is light";
  // One path for each step: the dark load, the switch to light, and the second load, which hands
  // over the path again although the mode was light already.
  EXPECT_EQ(oemPaths, (QStringList{"cfg_theme/cfg_theme_dark.oem", "cfg_theme/cfg_theme_light.oem",
                                   "cfg_theme/cfg_theme_light.oem"}));
  // The manager is a singleton and the callbacks refer to locals of this test, so they are cleared
  // before those go out of scope.
  zxThemeMgr::RegisterGetThemeModeCallBack({});
  zxThemeMgr::RegisterSetThemeModeCallBack({});
  zxThemeMgr::RegisterSetThemeOemPathCallBack({});
}

}  // namespace
