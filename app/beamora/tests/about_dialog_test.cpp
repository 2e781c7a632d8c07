// The about dialog on a real display: version rules, pod rows, the Qt
// licence texts and the copyright line.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QDesktopServices>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <memory>
#include <vector>

#include "beamora/testing/temp_profile.h"
#include "dialog_test_support.h"
#include "main_window/about_dialog.h"
#include "main_window/app_frame_window.h"
#include "marlui/zx_translate_mgr.h"
#include "services/update_dialog.h"
#include "services/upgrade_service.h"
#include "uibusiness/env/public_env.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::Tr;
using beamora::testing::WaitUntilUi;

// Records the URLs handed to the desktop instead of opening them.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  // Qt calls the handler by its method name, so Open has to stay a slot. The registration is
  // process-wide and covers the file scheme only.
  UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
  // Without this, Qt would keep a handler whose object is gone, and a later file URL would no
  // longer reach the desktop.
  ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  std::vector<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls.push_back(url); }
};

// Opens the one about dialog inside a temporary profile and removes it after each test, so that no
// test sees the dialog of the one before.
class AboutDialogTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the dialog goes while the profile still
  // exists. A test that deleted its dialog itself relies on Instance being null here, where delete
  // does nothing.
  void TearDown() override { delete AboutDialog::Instance(); }

  // The guarded pointer turns null once the dialog is deleted. It is also null when no dialog came
  // up, so callers assert it first; a styling failure is recorded but still returns the dialog.
  QPointer<AboutDialog> Open() {
    ShowAboutDialog();
    QPointer<AboutDialog> dialog = AboutDialog::Instance();
    if (dialog) {
      EXPECT_TRUE(beamora::testing::StyleDialog(dialog, "Box/Version"));
    }
    return dialog;
  }

  beamora::testing::TempProfile m_profile;
};

TEST(AboutDialogVersion, QaTagKeepsTheWholeTextOtherTagsTheSemanticForm) {
  struct Row {
    const char* version;
    const char* shown;
  };
  const std::vector<Row> rows{{"2.4.1.7-qa", "2.4.1.7-qa"},
                              {"2.4.1.7-QA", "2.4.1.7-QA"},
                              {"2.4.1-qA", "2.4.1-qA"},
                              {"2.4.1.7-beta", "2.4.1.7"},
                              {"2.4.1.7-release", "2.4.1.7"},
                              {"2.4.1", "2.4.1"}};
  for (const auto& row : rows) EXPECT_EQ(AboutDialog::VersionText(row.version).toStdString(), row.shown) << row.version;
}

TEST_F(AboutDialogTest, PodModeByDefaultShowsThePodRowsAndOpensOnce) {
  // The dialog takes its version from the application; "-rc" is not the qa tag, so the label is
  // expected to read 3.1.0.12.
  QCoreApplication::setApplicationVersion("3.1.0.12-rc");
  QPointer<AboutDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->property("feature").toString(), "6");
  EXPECT_EQ(dialog->windowTitle().toStdString(), "About");
  EXPECT_EQ(FindWidget<QLabel>(dialog, "Version")->text().toStdString(), "3.1.0.12");
  // Two labels share this object name: the first is the caption, index 1 the value beside it.
  EXPECT_EQ(FindWidget<QLabel>(dialog, "DpxVersion", 1)->text(), "") << "no main window: no pod values";
  EXPECT_NE(FindWidget<QLabel>(dialog, "SeriesNumber"), nullptr);
  EXPECT_EQ(FindWidget<QPushButton>(dialog, "InstallBtn"), nullptr);
  const QString year = QString::number(QDate::currentDate().year());
  const QString copyright = FindWidget<QLabel>(dialog, "CopyRight")->text();
  EXPECT_TRUE(copyright.contains(year)) << copyright.toStdString();
  // A leftover placeholder would mean that the year was appended or never filled in.
  EXPECT_FALSE(copyright.contains("%1"));
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(dialog, {{"Product", "Beamora Helper"},
                                                            {"ItemFrameLeftLabel", "common.Powered by "},
                                                            {"QtLicenceSplit", " / "},
                                                            {"ItemFrameRightBtn", "common.About Qt"},
                                                            {"BottomBarBtn", "common.User Agreement"}}));
  EXPECT_TRUE(FindWidget<QPushButton>(dialog, "BottomBarBtn", 1)->isVisible());
  // Both rows are centred inside the dialog's card, the same margin either side.
  auto* card = FindWidget<QWidget>(dialog, "ContentFrame");
  ASSERT_NE(card, nullptr);
  for (int i = 0; i < 2; ++i) {
    auto* row = FindWidget<QWidget>(dialog, "ItemFrame", i);
    ASSERT_NE(row, nullptr) << i;
    // The row's position is converted to the card's coordinates, since its own are relative to its
    // direct parent.
    const QRect area(row->mapTo(card, QPoint(0, 0)), row->size());
    const int left = area.left();
    // QRect::right() is the last column inside the rectangle, hence the 1. In a card 400 wide, a
    // row at 20 with width 360 ends at column 379, and 400 - 1 - 379 gives 20, the same as the
    // left margin.
    const int right = card->width() - 1 - area.right();
    EXPECT_GT(left, 0) << "row " << i;
    // One pixel of difference is allowed because an odd remainder cannot be halved: 41 spare
    // pixels become 20 and 21.
    EXPECT_NEAR(left, right, 1) << "row " << i << " at " << left << " from the left, " << right << " from the right";
  }
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog).isEmpty());

  ShowAboutDialog();
  EXPECT_EQ(AboutDialog::Instance(), dialog.data()) << "a second request only raises it";
}

// The dialog is kept between openings: its copyright line, the one text
// with an argument, follows each language change as the others do.
TEST_F(AboutDialogTest, KeptDialogFollowsEachLanguageChangeWithTheYearFilledIn) {
  beamora::testing::ShippedLanguages languages;
  ASSERT_TRUE(languages.Ready());
  auto* tr = zxTranslateMgr::GetInstance();
  // English is set before the dialog opens, so the first round of the loop is already a real
  // change of language.
  ASSERT_TRUE(tr->SetCurLangCfg("en"));
  QPointer<AboutDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  const QString year = QString::number(QDate::currentDate().year());
  // The English sentence itself is part of the lookup key. It holds a non-ASCII character, which
  // is why it is read as UTF-8 below.
  const char* const key = "common.Copyright © %1 Beamora. All rights reserved.";
  // Each code differs from the one before it, including the step from fr to its variant fr_CA, and
  // the last round returns to the starting language.
  for (const char* code : {"fr", "fr_CA", "zh_CN", "en"}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(tr->SetCurLangCfg(code));
    ShowAboutDialog();
    // The same instance must survive, otherwise a newly built dialog would show the right language
    // without having followed the change.
    ASSERT_EQ(AboutDialog::Instance(), dialog.data());
    const QJsonObject table = beamora::testing::ShippedLanguages::Table(code);
    const QString line = table.value(QString::fromUtf8(key)).toString();
    // Guards the comparison below: a missing key gives an empty line, and a line without the
    // placeholder would match even if the year were never filled in.
    ASSERT_TRUE(line.contains("%1"));
    EXPECT_EQ(FindWidget<QLabel>(dialog, "CopyRight")->text().toStdString(), line.arg(year).toStdString());
    EXPECT_TRUE(beamora::testing::ReadsInTable(dialog, table));
    EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, QString::fromLatin1(code)).isEmpty());
  }
}

TEST_F(AboutDialogTest, PodVersionAndSerialComeFromTheMainWindowAsPlainText) {
  // Points the session bus at a path that does not exist, so the window finds no desktop bus. It
  // must be set before the window is made, and it stays set for the rest of the process.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");
  auto window = std::make_unique<AppFrameWindow>();
  DpxInfo pod;
  // Both values look like markup on purpose. A QLabel left to detect the format itself would
  // render them as bold and italic.
  pod.serialNumber = "<b>1</b>";
  pod.softwareVersion = "<i>9.0.2</i>";
  window->SetDpxInfo(pod);
  QPointer<AboutDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  auto* serial = FindWidget<QLabel>(dialog, "SeriesNumber");
  EXPECT_EQ(serial->text(), "<b>1</b>");
  // text() returns the string as it was set whatever the format, so this check is the one that
  // shows the tags are displayed literally.
  EXPECT_EQ(serial->textFormat(), Qt::PlainText);
  EXPECT_EQ(FindWidget<QLabel>(dialog, "DpxVersion", 1)->text(), " <i>9.0.2</i>");
  EXPECT_EQ(FindWidget<QLabel>(dialog, "DpxVersion", 1)->textFormat(), Qt::PlainText);
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      dialog, {{"DpxVersion", "modules.Software Version"}, {"SeriesText", "modules.Serial number"}}));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, "pod").isEmpty());
  // Deleted here because the window is a local and would be gone before TearDown removed the
  // dialog.
  delete dialog.data();
}

// An upgrade service the test feeds with packages; nothing reaches a module.
class AboutUpgradeService : public UpgradeService {
 public:
  // Feeds a package through the same public setter that real ones can use. With prompt false it is
  // only stored; with prompt true an open dialog is told as well.
  void Offer(const char* version, bool prompt) {
    marl::upgrade::PackageInfo info;
    info.clientVersion = version;
    info.releaseNote = "Faster sharing.";
    info.prompt = prompt;
    SetPackageInfo(info);
  }
};

TEST_F(AboutDialogTest, OutsidePodModeWithoutAnUpgradeServiceTheUpdateRowStaysHiddenAndTheAboutVersionWins) {
  auto* env = PublicEnv::Instance();
  env->SetProfile("cast.device_pairing.enable", false);
  // This text is expected as it stands, spaces and brackets included, in place of the
  // application's version.
  env->SetProfile("general.about_version", "Build 77 (custom)");
  // A main window made earlier in this process leaves its service behind;
  // the last one made being gone, none is reachable.
  { AboutUpgradeService gone; }
  ASSERT_EQ(UpgradeService::GetInstance(), nullptr);
  QPointer<AboutDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(FindWidget<QLabel>(dialog, "Version")->text(), "Build 77 (custom)");
  // The pod labels are not built at all outside pod mode, whereas the update row is built and
  // merely hidden. That is why some checks here look for null and others for visibility.
  EXPECT_EQ(FindWidget<QLabel>(dialog, "DpxVersion"), nullptr);
  EXPECT_EQ(FindWidget<QLabel>(dialog, "SeriesNumber"), nullptr);
  ASSERT_NE(FindWidget<QPushButton>(dialog, "InstallBtn"), nullptr);
  EXPECT_FALSE(FindWidget<QWidget>(dialog, "ItemFrame", 0)->isVisible());
  EXPECT_FALSE(FindWidget<QLabel>(dialog, "ItemFrameRightLabel")->isVisible());
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog).isEmpty());
}

// The update row follows the upgrade service while the dialog is open; a
// package offered without a prompt shows only here, on the next opening; the
// install button opens the service's update notice.
TEST_F(AboutDialogTest, UpdateRowFollowsTheUpgradeServiceAndOpensTheUpdateNotice) {
  PublicEnv::Instance()->SetProfile("cast.device_pairing.enable", false);
  // Made before the dialog, because the update row shows only when a service is there at opening.
  AboutUpgradeService upgrade;
  QPointer<AboutDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  auto* install = FindWidget<QPushButton>(dialog, "InstallBtn");
  auto* hasNew = FindWidget<QLabel>(dialog, "HasNewVersion");
  auto* latest = FindWidget<QLabel>(dialog, "ItemFrameRightLabel");
  ASSERT_TRUE(install && hasNew && latest);
  EXPECT_TRUE(FindWidget<QWidget>(dialog, "ItemFrame", 0)->isVisible());
  EXPECT_TRUE(latest->isVisible());
  // isHidden is true only for a widget hidden itself, so it cannot pass merely because a parent is
  // not shown, as a negated isVisible could.
  EXPECT_TRUE(install->isHidden());
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      dialog, {{"ItemFrameLeftLabel", "modules.Check Update"}, {"ItemFrameRightLabel", "modules.Already latest"}}));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, "latest").isEmpty());

  SCOPED_TRACE("a quiet package: stored, the open dialog is not told");
  upgrade.Offer("99.0.0", false);
  EXPECT_EQ(upgrade.GetState(), 1);
  EXPECT_TRUE(install->isHidden());
  // The dialog is otherwise kept, so it is deleted to make the next opening build a new one.
  // Widget pointers taken from the old dialog are dangling from here on and have to be looked up
  // again.
  delete dialog.data();
  dialog = Open();
  ASSERT_TRUE(dialog);
  install = FindWidget<QPushButton>(dialog, "InstallBtn");
  EXPECT_TRUE(install->isVisible()) << "offered on the next opening";
  EXPECT_TRUE(FindWidget<QLabel>(dialog, "HasNewVersion")->isVisible());
  EXPECT_TRUE(FindWidget<QLabel>(dialog, "ItemFrameRightLabel")->isHidden());
  EXPECT_TRUE(FindWidget<QLabel>(dialog, "ItemFrameRightIcon")->isHidden());
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      dialog, {{"HasNewVersion", "modules.New Version"}, {"InstallBtn", "modules.Update Now"}}));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, "new_version").isEmpty());

  install->click();
  // Held in a guarded pointer so that its destruction can be observed at the end of the test.
  QPointer<QWidget> notice = CurrentUpdateWidget();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(qobject_cast<UpdateDialog*>(notice.data()));
  EXPECT_TRUE(WaitUntilUi([&] { return notice->isVisible(); }));
  auto* note = FindWidget<QTextBrowser>(notice, "UpdateContent");
  ASSERT_NE(note, nullptr);
  // The release note given in Offer has to arrive here unchanged, through the service and into the
  // notice.
  EXPECT_EQ(note->toPlainText(), "Faster sharing.");
  EXPECT_FALSE(beamora::testing::SaveScreenshot(notice, "update_notice").isEmpty());
  install->click();
  EXPECT_EQ(CurrentUpdateWidget(), notice.data()) << "one notice at a time";
  notice->close();
  // Closing must also destroy the notice, not just hide it; the wait leaves room for a deletion
  // that happens after close returns.
  EXPECT_TRUE(WaitUntilUi([&] { return notice.isNull(); }));
  // The dialog goes before the service it follows, which is destroyed at the end of this scope.
  delete dialog.data();
}

TEST_F(AboutDialogTest, APromptReachesTheOpenDialogOutsidePodModeOnly) {
  for (bool pod : {false, true}) {
    SCOPED_TRACE(pod ? "pod mode" : "update row");
    // The mode is set before opening, since it decides which rows the dialog builds.
    PublicEnv::Instance()->SetProfile("cast.device_pairing.enable", pod);
    // A new service for each round, so that the package offered in the first is not already known
    // in the second.
    AboutUpgradeService upgrade;
    QPointer<AboutDialog> dialog = Open();
    ASSERT_TRUE(dialog);
    auto* install = FindWidget<QPushButton>(dialog, "InstallBtn");
    // Covers both rounds in one line: the button must be missing exactly when pod mode is on.
    EXPECT_EQ(install == nullptr, pod);
    upgrade.Offer("99.0.0", true);
    if (!pod) {
      // Checked without waiting, so the row has to change before Offer returns.
      EXPECT_TRUE(install->isVisible()) << "shown without reopening";
      EXPECT_TRUE(FindWidget<QLabel>(dialog, "HasNewVersion")->isVisible());
      EXPECT_TRUE(FindWidget<QLabel>(dialog, "ItemFrameRightLabel")->isHidden());
    } else {
      // Pod mode has no update row to change; the prompt must leave the pod rows in place.
      EXPECT_NE(FindWidget<QLabel>(dialog, "SeriesNumber"), nullptr);
    }
    delete dialog.data();
  }
}

TEST_F(AboutDialogTest, LicenceButtonsOpenTheStagedTexts) {
  // Must exist before the clicks, or the files would be opened on the desktop.
  UrlRecorder recorder;
  QPointer<AboutDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  FindWidget<QPushButton>(dialog, "ItemFrameRightBtn", 0)->click();
  // Both licence buttons share one object name and differ by index. The recorded URLs keep the
  // order of the clicks: the Qt text first, the licence second.
  FindWidget<QPushButton>(dialog, "ItemFrameRightBtn", 1)->click();
  // Stops the test here on a wrong count, as the lines below index into the list.
  ASSERT_EQ(recorder.urls.size(), 2u);
  QFile aboutQt(recorder.urls[0].toLocalFile());
  // The files are really read, so a correct path to a text that was not staged fails too.
  ASSERT_TRUE(aboutQt.open(QIODevice::ReadOnly)) << aboutQt.fileName().toStdString();
  EXPECT_TRUE(aboutQt.fileName().endsWith("/qt_licence/about_qt.txt"));
  const QByteArray about = aboutQt.readAll();
  // qVersion is the version of the Qt library loaded at run time, so the text has to name the Qt
  // actually in use and must change along with it.
  EXPECT_TRUE(about.contains(qVersion()));
  EXPECT_TRUE(about.contains("LGPL"));
  QFile lgpl(recorder.urls[1].toLocalFile());
  ASSERT_TRUE(lgpl.open(QIODevice::ReadOnly)) << lgpl.fileName().toStdString();
  EXPECT_TRUE(lgpl.readAll().contains("GNU LESSER GENERAL PUBLIC LICENSE"));
}

}  // namespace

#include "about_dialog_test.moc"
