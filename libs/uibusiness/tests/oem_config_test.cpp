/*
 * Checks how OEM configuration files are located, read, parsed and applied, mostly through numeric
 * answers: 0 for success, 1 for a file that cannot be read, 2 for text that yields no JSON
 * document, 3 for JSON that is no object or for nothing to apply, and 4 for an operation without
 * support or without a helper. A helper needs a path first, then reads the file into text, parses
 * it, and only then has file data to apply. Some cases work in a temporary folder, others on the
 * OEM folder beside the test program, which they share.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include <sys/stat.h>

#include "uibusiness/oem_config/oem_config_helper.h"
#include "uibusiness/oem_config/oem_config_translater.h"

namespace {

// cleanPath folds the ".." textually, so a program in /x/bin gives /x/Resources/oemcfg. The cases
// compare path strings, so an unfolded spelling of the same folder would fail them.
QString OemFolder() {
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../Resources/oemcfg");
}

// Parent folders are made first because QFile::open does not create them. A short write counts as
// failure, and the file is closed on return, so a caller can read it back at once.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class PlainHelper : public COemConfigHelper {
 public:
  using COemConfigHelper::COemConfigHelper;
  using COemConfigHelper::SetCustomData;
  // Declaring this overload hides the base overloads of the same name; the using line above brings
  // them back, and the QVariant calls in the not-supported case depend on that.
  int SetCustomData(const QString&, const QString&, const QString&) override { return 0; }
};

TEST(OemConfigCommonTest, NamesSpansAndFolder) {
  const std::vector<std::pair<int, QString>> names = {{-1, ""},
                                                      {0, "cfg_theme/cfg_theme_light.oem"},
                                                      {1, "cfg_translater.oem"},
                                                      {2, "cfg_region.oem"},
                                                      {3, "cfg_region_for_oem.oem"},
                                                      {4, ""}};
  // The cast lets the table reach -1 and 4, just outside the named types 0 to 3; both must give an
  // empty name.
  for (const auto& [type, name] : names) {
    EXPECT_EQ(OemConfigCommon::GetCfgName(static_cast<OEM_CFG_TYPE>(type)), name) << type;
  }
  EXPECT_EQ(OemConfigCommon::GetSpanTime(5, 10), 5);
  // When the end lies before the start the answer is computed as a 32-bit counter wrap: 4294967295
  // - 10 + 5 = 4294967290.
  EXPECT_EQ(OemConfigCommon::GetSpanTime(10, 5), 4294967290L);
  EXPECT_EQ(OemConfigCommon::GetSpanTime(-3, -3), 0);
  EXPECT_EQ(OemConfigCommon::SetOemCfgFile(""), OemFolder());
  EXPECT_EQ(OemConfigCommon::SetOemCfgFile("a/b.oem"), OemFolder() + "/a/b.oem");
  EXPECT_EQ(OemConfigCommon::SetOemCfgFile("/abs/x.oem"), "/abs/x.oem");
}

// The helper's file as the cases write it into a temporary folder.
TEST(OemConfigHelperTest, ReadAndParseTable) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* name;
    QByteArray bytes;  // null: no file
    int read;
    int parse;
    QString text;
  };
  // The "nul cut" bytes need an explicit length, since a plain C string would already end at the
  // nul: 9 bytes of JSON, the nul and 7 bytes of garbage make 17. The read is expected to stop at
  // the nul, so the garbage never reaches the parser.
  const std::vector<Case> cases = {
      {"object", "{\"a\":1}", 0, 0, "{\"a\":1}"},
      {"empty object", "{}", 0, 0, "{}"},
      {"array", "[1,2]", 0, 3, "[1,2]"},
      {"bad json", "{\"a\":", 0, 2, "{\"a\":"},
      {"nul cut", QByteArray("{\"k\":\"v\"}\0garbage", 17), 0, 0, "{\"k\":\"v\"}"},
      {"utf-8", "{\"k\":\"\xE4\xBC\x9A\"}", 0, 0, QString::fromUtf8("{\"k\":\"\xE4\xBC\x9A\"}")},
      {"missing", QByteArray(), 1, 2, "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlainHelper helper(OEM_CFG_TYPE_THEME);
    const QString path = dir.filePath(QString("%1.oem").arg(c.name));
    // Null and empty differ here: only a default-constructed QByteArray leaves the file unwritten.
    if (!c.bytes.isNull()) {
      ASSERT_TRUE(WriteFile(path, c.bytes));
    }
    helper.SetCfgFilePath(path);
    QString text = "before";
    EXPECT_EQ(helper.ReadCfgFile(text), c.read);
    EXPECT_EQ(text, c.text);
    // After a failed read an empty string is parsed instead of "before", which gives 2. The array
    // case gives 3 and still keeps its document, so only answer 2 goes with a null one.
    EXPECT_EQ(helper.ParseCfgData(c.read == 0 ? text : QString()), c.parse);
    EXPECT_EQ(helper.GetCfgJsonDoc().isNull(), c.parse == 2);
  }
}

TEST(OemConfigHelperTest, BaseOperationsAnswerNotSupported) {
  PlainHelper helper(OEM_CFG_TYPE_REGION_FOR_OEM);
  // The outputs start with recognisable values, so a refused call can be seen to leave them alone.
  QVariant out = 5;
  EXPECT_EQ(helper.SetCustomData("k", QVariant(1)), 4);
  EXPECT_EQ(helper.SetCustomData("k", QVariant(1), QVariant(2)), 4);
  EXPECT_EQ(helper.GetCustomData("k", QVariant(), out), 4);
  EXPECT_EQ(out, QVariant(5));
  EXPECT_EQ(helper.GetCfgDataTarget("logo"), "");
  QString value = "kept";
  EXPECT_FALSE(helper.GetCfgCustomValue("k", value));
  EXPECT_EQ(value, "kept");
  EXPECT_EQ(helper.ReservedCfgOperation(), 0);
  EXPECT_TRUE(helper.GetCfgFilePath().isEmpty());
  // The path stays empty until InitHelper derives it from the helper's type.
  helper.InitHelper();
  EXPECT_EQ(helper.GetCfgFilePath(), OemFolder() + "/cfg_region_for_oem.oem");
  helper.SetCfgType(OEM_CFG_TYPE_TRANSLATER);
  EXPECT_EQ(helper.GetCfgType(), OEM_CFG_TYPE_TRANSLATER);
}

// Permission bits only; the mask drops the file type that st_mode also carries. A failed stat
// gives 0, which matches neither mode expected below.
mode_t ModeOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// A missing folder is made, owner only, and reads as no data; an existing
// one keeps its mode and its files.
TEST(OemResourcesTest, MissingFolderIsCreatedOwnerOnlyAndAnExistingOneIsLeftAlone) {
  // Earlier cases may have made the folder already, and an existing one would keep its old mode
  // and hide what creation does.
  QDir(OemFolder()).removeRecursively();
  PlainHelper helper(OEM_CFG_TYPE_TRANSLATER);
  helper.InitHelper();
  EXPECT_TRUE(QFileInfo(OemFolder()).isDir());
  EXPECT_EQ(ModeOf(OemFolder()), 0700u);
  QString text;
  EXPECT_EQ(helper.ReadCfgFile(text), 1);
  EXPECT_EQ(helper.ParseCfgData(text), 2);

  QDir(OemFolder()).removeRecursively();
  ASSERT_TRUE(WriteFile(OemFolder() + "/cfg_translater.oem", "{}"));
  // The mode is set explicitly so that the umask of the test run cannot decide it. 0755 differs
  // from the 0700 of a created folder, so a changed mode would show.
  ASSERT_EQ(::chmod(QFile::encodeName(OemFolder()).constData(), 0755), 0);
  EXPECT_EQ(OemConfigCommon::SetOemCfgFile("cfg_translater.oem"), OemFolder() + "/cfg_translater.oem");
  EXPECT_EQ(ModeOf(OemFolder()), 0755u);
  EXPECT_EQ(helper.ReadCfgFile(text), 0);
  EXPECT_EQ(text, "{}");
  QDir(OemFolder()).removeRecursively();
}

TEST(OemConfigTranslaterTest, FileThenCustomTexts) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray file = R"({
    "common.Language": {"en": "Language settings", "zh_CN": "\u8bed\u8a00"},
    "common.Not object": "text",
    "common.Number": {"en": 7},
    "common.New": {"en": "Inserted"},
    "common.Wait\uff0cplease": {"en": "Hold on"}
  })";
  ASSERT_TRUE(WriteFile(dir.filePath("t.oem"), file));
  auto* helper = new COemConfigTranslaterHelper(OEM_CFG_TYPE_TRANSLATER);
  COemConfigTranslaterMgr mgr;
  EXPECT_EQ(mgr.LoadCfg(), 4);
  EXPECT_EQ(mgr.SetCustomText("k", "en", "v"), 4);
  mgr.SetHelper(helper);
  EXPECT_EQ(helper->GetCfgFilePath(), OemFolder() + "/cfg_translater.oem");
  // SetHelper leaves the helper on the default path, as checked just above, so the temporary path
  // has to be set after it and before LoadCfg.
  helper->SetCfgFilePath(dir.filePath("t.oem"));

  QMap<QString, QString> map;
  EXPECT_EQ(helper->ApplyCfg(map, "en"), 3);  // not loaded yet
  EXPECT_EQ(helper->ApplyData(map, "en"), 3);  // no custom text
  EXPECT_TRUE(map.isEmpty());
  EXPECT_EQ(mgr.LoadCfg(), 0);

  const QString fullwidthKey = QString::fromUtf8("common.Wait\xEF\xBC\x8Cplease");
  // One entry for each outcome: an English string replaces the text, while the number 7 and the
  // plain "text" are no usable translations and leave it. Keys absent from the map are inserted.
  map = {{"common.Language", "Language"}, {"common.Number", "Number"}, {"common.Not object", "x"}};
  helper->ApplyTranslaterCfgData(map, "en");
  EXPECT_EQ(map.value("common.Language"), "Language settings");
  EXPECT_EQ(map.value("common.Number"), "Number");
  EXPECT_EQ(map.value("common.Not object"), "x");
  EXPECT_EQ(map.value("common.New"), "Inserted");
  EXPECT_EQ(map.value(fullwidthKey), "Hold on");

  // The file has no "fr" texts, so the map must stay exactly as it was, with no key added.
  QMap<QString, QString> fr = {{"common.Language", "Langue"}};
  helper->ApplyTranslaterCfgData(fr, "fr");
  EXPECT_EQ(fr, (QMap<QString, QString>{{"common.Language", "Langue"}}));

  EXPECT_EQ(mgr.SetCustomText("common.Language", "en", "Custom language"), 0);
  EXPECT_EQ(mgr.SetCustomText("common.Language", "fr", "Langue perso"), 0);  // same object, second language
  EXPECT_EQ(mgr.SetCustomText(fullwidthKey, "en", "Custom wait"), 0);
  // Custom text wins over the file, and adding "fr" must not have dropped the "en" text set before
  // it; otherwise "Language settings" would come back here.
  helper->ApplyTranslaterCfgData(map, "en");
  EXPECT_EQ(map.value("common.Language"), "Custom language");
  EXPECT_EQ(map.value(fullwidthKey), "Custom wait");
  helper->ApplyTranslaterCfgData(fr, "fr");
  EXPECT_EQ(fr.value("common.Language"), "Langue perso");
}

}  // namespace
