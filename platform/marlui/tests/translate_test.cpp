/*
 * Checks how keys become shown texts and how those texts follow a change of language. Language
 * files are written to a temporary folder, the shared manager loads one by code, and lookups,
 * labels, buttons and window titles are compared with what the file, the callback or the key
 * itself gives. The manager, its translator and the callback outlive a test, so the fixture resets
 * all of them afterwards. A table takes effect when a language is set or a translator is
 * installed, so the order of those calls matters throughout.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "marlui/base_window.h"
#include "marlui/message_dialog.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"

namespace {

// Gives each test a fresh folder holding only a French table; every other language starts without
// a file. The manager is the process-wide instance, not a copy.
class TranslateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    WriteLang("fr", R"({"common.Failed": "Échec", "common.Join %1": "Rejoindre %1"})");
    mgr->SetLangDir(dir.path());
  }
  // The callback goes first, because a test's lambda may capture locals that have already ended
  // and a reload would run it. The translator, also a local of its test, is dropped before the
  // language is set back to English.
  void TearDown() override {
    LangTranslater::RegTranslaterApplyOemCallBack({});
    mgr->SetTranslator(nullptr);
    mgr->SetLangDir({});
    mgr->SetCurLangCfg("en");
  }
  // The code is the file's base name, and an existing file is overwritten. A failed assertion
  // leaves this helper, not the test that called it.
  void WriteLang(const QString& code, const QByteArray& json) {
    QFile file(QDir(dir.path()).filePath(code + ".json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
  }
  QString Source(const char* key) { return mgr->GetTranslateSource(key); }

  zxTranslateMgr* mgr = zxTranslateMgr::GetInstance();
  QTemporaryDir dir;
};

TEST_F(TranslateTest, ResultOfKeysAndSources) {
  ASSERT_TRUE(mgr->SetCurLangCfg("fr"));
  struct Case {
    QString input, expected;
  };
  const std::vector<Case> cases = {
      {"common.Failed", "Échec"},                   // entry by key
      {Source("common.Failed"), "Échec"},           // entry by source
      {"marlui.Reconnecting...", "Reconnecting..."},  // no entry: text after the first "."
      {"a.b.c", "b.c"},
      {"nodot", "nodot"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mgr->GetTranslateResult(c.input), c.expected) << c.input.toStdString();
  // The mark is the single character U+E000 in front of the key. It tells a translatable source
  // from plain text, and lookups accept the key with or without it.
  EXPECT_EQ(mgr->GetTranslateSource("common.Failed"), QString(QChar(0xE000)) + "common.Failed");
  EXPECT_EQ(GetTranslatedStringWithArg("common.Join %1", {"Room 4"}), "Rejoindre Room 4");
}

TEST_F(TranslateTest, OnlyKnownCodesAreAccepted) {
  ASSERT_TRUE(mgr->SetCurLangCfg("fr"));
  // This file really exists, so refusing "x" shows that the list of codes decides and not the
  // presence of a file.
  WriteLang("x", R"({"common.Failed": "wrong"})");
  for (const char* code : {"../../x", "x", "", "fr/../x", "EN"}) {
    EXPECT_FALSE(mgr->SetCurLangCfg(code)) << code;
    // A refused code must leave both the language and its loaded table as they were; "EN" also
    // shows that case counts.
    EXPECT_EQ(mgr->GetCurLangCfg(), "fr");
  }
  EXPECT_EQ(mgr->GetTranslateResult("common.Failed"), "Échec");
  for (const QString& code : zxTranslateMgr::SupportedLangCodes()) EXPECT_TRUE(mgr->SetCurLangCfg(code));
  EXPECT_EQ(zxTranslateMgr::SupportedLangCodes().size(), 10);
}

TEST_F(TranslateTest, MissingFileMeansEnglishAndOemCallbackEditsTheMap) {
  // The folder has no ja.json, so the code is accepted and the lookup falls back to the key's text
  // after the dot.
  ASSERT_TRUE(mgr->SetCurLangCfg("ja"));
  EXPECT_EQ(mgr->GetTranslateResult("common.Failed"), "Failed");
  // The map arrives by reference after the file was read: the insert replaces "Échec" with "fr
  // oem", while the entry for "common.Join %1" stays.
  LangTranslater::RegTranslaterApplyOemCallBack([](QMap<QString, QString>& map, const QString& code) {
    map.insert("common.Failed", code + " oem");
  });
  ASSERT_TRUE(mgr->SetCurLangCfg("fr"));
  EXPECT_EQ(mgr->GetTranslateResult("common.Failed"), "fr oem");
  EXPECT_EQ(mgr->GetTranslateResult("common.Join %1"), "Rejoindre %1");
  LangTranslater::RegTranslaterApplyOemCallBack({});
  // French is already in force, yet setting it must read the file again, or "fr oem" would remain.
  ASSERT_TRUE(mgr->SetCurLangCfg("fr"));
  EXPECT_EQ(mgr->GetTranslateResult("common.Failed"), "Échec");
}

// The application's set-up: an AppTranslator over an AppTranslatecfg,
// installed in the manager; its maps pass through the OEM callback too.
TEST_F(TranslateTest, AppTranslatorReadsTheConfiguredFolder) {
  AppTranslatecfg cfg(nullptr, dir.path());
  EXPECT_TRUE(cfg.Init());
  EXPECT_EQ(cfg.GetLangDir(), dir.path());
  AppTranslator translator;
  translator.SetConfiger(&cfg);
  // With the manager's own folder empty, "Échec" can only come through the translator.
  mgr->SetLangDir({});
  mgr->SetTranslator(&translator);
  ASSERT_TRUE(mgr->SetCurLangCfg("fr"));
  EXPECT_EQ(mgr->GetTranslateResult("common.Failed"), "Échec");
  QStringList codes;
  LangTranslater::RegTranslaterApplyOemCallBack([&](QMap<QString, QString>& map, const QString& code) {
    codes << code;
    map["common.Failed"] = "oem";
  });
  // No en.json exists here, yet the callback must still run, once, and can add entries to the map.
  ASSERT_TRUE(mgr->SetCurLangCfg("en"));
  EXPECT_EQ(codes, QStringList{"en"});
  EXPECT_EQ(mgr->GetTranslateResult("common.Failed"), "oem");

  // The default folder is the staged resources' "lang" beside the program's folder.
  AppTranslatecfg defaults(nullptr, {});
  defaults.Init();
  // For a program in /opt/app/bin this gives /opt/app/Resources/lang, as cleanPath resolves the
  // "..".
  EXPECT_EQ(defaults.GetLangDir(),
            QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../Resources/lang"));
}

TEST_F(TranslateTest, ChangeSignalsAndMarkedTextsFollow) {
  QSignalSpy spy(mgr, &zxTranslateMgr::SignalLangChange);
  // Counts the language event arriving at a top-level widget and passes it on, so that normal
  // handling continues.
  struct EventCounter : QWidget {
    bool event(QEvent* e) override {
      if (e->type() == zxTranslateMgr::LangChangeEventType()) ++count;
      return QWidget::event(e);
    }
    int count = 0;
  } top;
  zxLabel marked(&top, Source("common.Failed"));
  // Without the mark the text is shown whole, although it has the form of a key.
  zxLabel verbatim(&top, "room.Failed");
  zxLabel withArg(&top);
  // The argument is inserted literally into the translated pattern and must survive each change of
  // language.
  withArg.setText(Source("common.Join %1"), "Room <b>4</b>");
  zxLabel argIgnored(&top);
  // The pattern has no %1, so the argument has nowhere to go and is dropped.
  argIgnored.setText(Source("common.Failed"), "unused");
  zxPushButton button(&top, Source("common.Failed"));

  ASSERT_TRUE(mgr->SetCurLangCfg("fr"));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toString(), "fr");
  EXPECT_EQ(top.count, 1);
  EXPECT_EQ(marked.text(), "Échec");
  EXPECT_EQ(verbatim.text(), "room.Failed");
  EXPECT_EQ(withArg.text(), "Rejoindre Room <b>4</b>");
  EXPECT_EQ(withArg.textFormat(), Qt::PlainText);
  EXPECT_EQ(argIgnored.text(), "Échec");
  EXPECT_EQ(button.text(), "Échec");
  // The label keeps the marked source beside the shown text; without it the second change could
  // not find the entry again.
  EXPECT_EQ(marked.GetTextTran(), Source("common.Failed"));

  ASSERT_TRUE(mgr->SetCurLangCfg("en"));
  EXPECT_EQ(marked.text(), "Failed");
  EXPECT_EQ(withArg.text(), "Join Room <b>4</b>");
  EXPECT_EQ(button.text(), "Failed");
}

// A start without a stored language keeps the first one: its table is read
// as soon as the translator is installed, not left to the keys' own texts.
TEST_F(TranslateTest, InstallingATranslatorReadsTheLanguageInForce) {
  // Key and English text differ in spelling on purpose: "Canadien" means the key's own text was
  // shown, "Canadian" that the table was read.
  WriteLang("en", R"({"setting.French Canadien": "French Canadian"})");
  AppTranslatecfg cfg(nullptr, dir.path());
  ASSERT_TRUE(cfg.Init());
  AppTranslator translator;
  translator.SetConfiger(&cfg);
  mgr->SetLangDir({});
  ASSERT_TRUE(mgr->SetCurLangCfg("en"));
  EXPECT_EQ(mgr->GetTranslateResult("setting.French Canadien"), "French Canadien") << "no table yet";
  // Created after the language was set, so it counts only the signal caused by installing the
  // translator.
  QSignalSpy spy(mgr, &zxTranslateMgr::SignalLangChange);
  mgr->SetTranslator(&translator);
  EXPECT_EQ(mgr->GetCurLangCfg(), "en");
  EXPECT_EQ(mgr->GetTranslateResult("setting.French Canadien"), "French Canadian");
  EXPECT_EQ(spy.count(), 1) << "shown texts follow";
}

// What the window manager shows: a translated title follows the language;
// a plain one, dots and all, stays as it was set.
TEST_F(TranslateTest, WindowTitlesOfSourcesAreTranslatedAndFollowTheLanguage) {
  RoundShadowSimpleDialog dialog(nullptr, false, "TitleDialog", true, true, false, true, true);
  BaseWindow plain(nullptr, "PlainWindow", 0, 0);
  dialog.setWindowTitle(Source("common.Failed"));
  plain.setWindowTitle("Beamora 1.2");
  EXPECT_EQ(dialog.windowTitle(), "Failed");
  ASSERT_TRUE(mgr->SetCurLangCfg("fr"));
  EXPECT_EQ(dialog.windowTitle(), "Échec");
  EXPECT_EQ(plain.windowTitle(), "Beamora 1.2");
  ASSERT_TRUE(mgr->SetCurLangCfg("en"));
  EXPECT_EQ(dialog.windowTitle(), "Failed");
  // A plain title must also replace the remembered source, or the next change would bring back
  // "Échec".
  dialog.setWindowTitle("Room.Title");
  ASSERT_TRUE(mgr->SetCurLangCfg("fr"));
  EXPECT_EQ(dialog.windowTitle(), "Room.Title");
}

}  // namespace
