// The projection page inside the real main window on a private X server: the
// panel it picks from the screen permission, the pod record and the sound
// driver; the driver installation's failures; the cast connection's loss; the
// menu bar's room name, tabs and disconnect mark.

// The framework headers name members "signals": before any Qt header.
#include "projection_page_test.h"
#include "projection/byod_observer.h"
#include "projection/cast_observer.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <QLabel>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTest>
#include <any>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "main_window/more_widget.h"
#include "marl/base/exception/marl_exception.h"
#include "marlui/zx_buttons.h"
#include "marlui/zx_translate_mgr.h"
#include "projection/content_share_widget.h"
#include "projection/projection_menu_bar_widget.h"
#include "projection/projection_widget.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::OpenDialogsOf;
using beamora::testing::SaveScreenshot;
using beamora::testing::SetProfile;
using beamora::testing::WaitUntilUi;

// What a translating widget shows for `key`.
QString Shown(const char* key) {
  // The expected text is looked up at run time with the same key, so comparisons hold whichever
  // language is loaded.
  return zxTranslateMgr::GetInstance()->GetTranslateResult(QString::fromUtf8(key));
}

// What the scripted BYOD module answers.
struct ByodAnswers {
  // The fields are atomic because the installer's call waits inside the script while the test
  // thread goes on and changes them. A test may set them at any moment; the next scripted call
  // sees the new value.
  std::atomic<bool> installed{false};
  std::atomic<bool> supported{true};
  // Makes StartInstallAudioDriver throw. It is read after the hold ends, so a test can watch the
  // installing state first and get the failure later.
  std::atomic<bool> installFails{false};
  // The installer's call waits while this is set.
  std::atomic<bool> holdInstall{false};
  // Cast to ByodChannelType when the page asks. The tests use 3, which lets a state event select
  // the BYOD tab, and 1, which does not.
  std::atomic<int> byodType{0};
};

// Fixture whose BYOD module answers from a shared set of flags. Tests change the flags and then
// show the page again or send it an event, so one window can go through many situations.
class ProjectionWidgetTest : public beamora::testing::ProjectionPageTest {
 protected:
  void SetUp() override {
    // The capture copies the shared pointer. The fake is a member of the base class and is
    // destroyed after this class's own members, so the script needs its own share of the answers.
    byod->SetScript([answers = answers](const beamora::testing::FakeByod::Call& call) -> std::any {
      // load() puts a plain bool into the std::any. The atomic itself cannot be copied, and
      // std::any gives its value back only under the exact type stored.
      if (call.name == "GetAudioDriverInstalled") return answers->installed.load();
      if (call.name == "IsSupportDriver") return answers->supported.load();
      if (call.name == "GetByodType") return static_cast<marl::byod::ByodChannelType>(answers->byodType.load());
      // Blocks the calling thread until the test clears the flag. That works only because the page
      // makes this call off the UI thread: the test clears the flag on that thread after the click
      // has returned.
      if (call.name == "StartInstallAudioDriver") beamora::testing::WaitUntil([&] { return !answers->holdInstall; });
      if (call.name == "StartInstallAudioDriver" && answers->installFails) {
        throw marl::base::exception::MarlException("installer not started", 902001);
      }
      // Calls not named above get an empty answer, and so does an installer start that succeeds.
      // Success here means only that the installation began; its end is told by a separate install
      // state event.
      return {};
    });
    // Runs last because it registers the fake with the module manager and starts the framework.
    // The script has to be in place before anything can reach the module.
    ProjectionPageTest::SetUp();
  }

  // The main window with the BYOD tab, screen recording granted and the
  // sound driver present: page 2 opens on the share panel.
  AppFrameWindow* OpenWithByodTab() {
    // The base SetUp turned SDK mode on. It must be off before the window is created, because the
    // menu bar settles its tabs while it is built; changing the profile later would not add the
    // BYOD tab.
    SetProfile("general.enable_sdk", false);
    AppFrameWindow* window = OpenWindow();
    // Both answers may follow the window's creation, since the page reads them when it is shown.
    // Callers still have to run ShowPage.
    SetPermissionAnswerForTest(PermissionKind::kScreenRecording, true);
    answers->installed = true;
    return window;
  }

  std::shared_ptr<ByodAnswers> answers = std::make_shared<ByodAnswers>();
};

TEST_F(ProjectionWidgetTest, PanelFollowsScreenPermissionPodAndSoundDriver) {
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  ProjectionWidget* page = window->GetProjectionWidget();
  ASSERT_NE(page, nullptr);
  auto* screenBtn = FindWidget<QPushButton>(page, "PermissionWidget/PermissionItemBtn", 0);
  auto* driverBtn = FindWidget<QPushButton>(page, "PermissionWidget/PermissionItemBtn", 1);
  auto* driverItem = FindWidget<QWidget>(page, "PermissionWidget/PermissionListItem", 1);
  ASSERT_TRUE(screenBtn && driverBtn && driverItem);

  struct Row {
    // The first five fields are the inputs. The index is the expected panel in the stacked layout:
    // 0 for sharing, 1 for permissions.
    bool screen, hardCode, needDriver, installed, supported;
    int index;
  };
  // A pod needing no driver hides the driver item for the page's life: those
  // rows come last.
  const Row rows[] = {
      {true, false, true, true, true, 0},     {true, false, true, false, true, 1},
      {true, false, true, false, false, 0},   {false, false, true, true, true, 1},
      {false, true, true, true, true, 0},     {false, true, true, false, true, 1},
      {false, true, true, false, false, 0},   {true, false, false, false, true, 0},
      {false, false, false, false, true, 1},  {false, true, false, false, true, 0},
  };
  // The share panel needs the screen permission or a hardCode pod, and also a driver that is
  // installed, not needed or not supported. For example, hardCode with a needed, supported but
  // missing driver gives 1; the same row with supported false gives 0.
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "screen " << row.screen << " hardCode " << row.hardCode << " need "
                                      << row.needDriver << " installed " << row.installed << " supported "
                                      << row.supported);
    SetPermissionAnswerForTest(PermissionKind::kScreenRecording, row.screen);
    answers->installed = row.installed;
    answers->supported = row.supported;
    DpxInfo pod;
    pod.hardCode = row.hardCode;
    pod.needAudioDriver = row.needDriver;
    // The pod record is set before the page is shown, because showing it is what makes the page
    // choose its panel again.
    window->SetDpxInfo(pod);
    ShowPage(window);
    // The call wants an out argument, but only the returned page number is checked.
    int current = -1;
    EXPECT_EQ(window->GetCurrentPage(current), 2);
    EXPECT_EQ(page->GetStackedLayout()->currentIndex(), row.index);
    EXPECT_EQ(page->GetProjectionType(), row.index);
    // The button follows the permission alone, not the chosen panel. With hardCode set and the
    // permission denied, the share panel is in front and the button behind it stays enabled.
    EXPECT_EQ(screenBtn->isEnabled(), !row.screen);
    EXPECT_EQ(screenBtn->text(), Shown(row.screen ? "talk.Opened" : "talk.Go open"));
    EXPECT_EQ(driverBtn->isEnabled(), !row.installed);
    EXPECT_EQ(driverBtn->text(), Shown(row.installed ? "talk.Installed" : "main_pannel.Install"));
    // isHidden tells whether the item itself was hidden. isVisible would be false for every item
    // whenever the share panel covers this one, so it could not tell the cases apart.
    EXPECT_EQ(driverItem->isHidden(), !row.needDriver);
    // Polled only while the panel waits for screen recording.
    EXPECT_EQ(page->GetPollTimer()->isActive(), row.index == 1 && !row.screen);
  }

  // Screen recording granted while the panel waits: the poll brings the
  // share panel back.
  SetPermissionAnswerForTest(PermissionKind::kScreenRecording, false);
  // A fresh record drops the last row's hardCode, and the installed driver settles the sound side,
  // so the missing screen permission alone holds the panel at 1.
  window->SetDpxInfo(DpxInfo{});
  answers->installed = true;
  ShowPage(window);
  ASSERT_EQ(page->GetStackedLayout()->currentIndex(), 1);
  EXPECT_EQ(page->GetPollTimer()->interval(), 2000);
  SetPermissionAnswerForTest(PermissionKind::kScreenRecording, true);
  // The poll's slot is called directly, which spares the test the timer's two seconds. The panel
  // must change and the timer must stop within this one call.
  page->SlotUpdataSystemPrivilege();
  EXPECT_EQ(page->GetStackedLayout()->currentIndex(), 0);
  EXPECT_FALSE(page->GetPollTimer()->isActive());
}

// Checks that the BYOD tab can be used while permissions are missing, and that going back to
// projection reads the answers again instead of restoring the old panel.
TEST_F(ProjectionWidgetTest, ByodTabCoversThePermissionPanelAndProjectionLooksAgain) {
  SetProfile("general.enable_sdk", false);
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  ProjectionWidget* page = window->GetProjectionWidget();
  SetPermissionAnswerForTest(PermissionKind::kScreenRecording, false);
  ShowPage(window);
  ASSERT_EQ(page->GetStackedLayout()->currentIndex(), 1);
  auto* byodTab = FindWidget<IconTextButton>(page, "ContentBtn", 1);
  auto* projectionTab = FindWidget<IconTextButton>(page, "ContentBtn", 0);
  ASSERT_TRUE(byodTab && projectionTab);
  QSignalSpy tabs(page->GetMenuBar(), &ProjectionMenuBarWidget::SignalMenuBarChange);
  QTest::mouseClick(byodTab, Qt::LeftButton);
  EXPECT_EQ(page->GetStackedLayout()->currentIndex(), 2);
  EXPECT_TRUE(page->GetMenuBar()->IsByodSelected());
  // The poll serves the permission panel only, so it has to stop once the BYOD panel is in front.
  // Otherwise a later grant could act on a page the user has left.
  EXPECT_FALSE(page->GetPollTimer()->isActive());
  // The selected tab's own action changes nothing.
  page->GetMenuBar()->SlotMenuBarChange(QStringLiteral("Byod"));
  // The lower-case spelling must emit nothing either, so the click above stays the only change
  // counted.
  page->GetMenuBar()->SlotMenuBarChange(QStringLiteral("byod"));
  EXPECT_EQ(tabs.count(), 1);
  // Both answers change while the BYOD panel is in front. The driver is needed too: with the
  // screen permission alone, the click below would lead back to panel 1.
  SetPermissionAnswerForTest(PermissionKind::kScreenRecording, true);
  answers->installed = true;
  QTest::mouseClick(projectionTab, Qt::LeftButton);
  EXPECT_EQ(tabs.count(), 2);
  EXPECT_EQ(page->GetStackedLayout()->currentIndex(), 0);
  EXPECT_FALSE(page->GetMenuBar()->IsByodSelected());
}

TEST_F(ProjectionWidgetTest, FailedDriverInstallationHidesTheProgressAndTellsOnce) {
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  ProjectionWidget* page = window->GetProjectionWidget();
  // With screen recording granted, the missing but supported driver is the one reason for panel 1.
  SetPermissionAnswerForTest(PermissionKind::kScreenRecording, true);
  ShowPage(window);
  ASSERT_EQ(page->GetStackedLayout()->currentIndex(), 1);
  auto* driverBtn = FindWidget<QPushButton>(page, "PermissionWidget/PermissionItemBtn", 1);
  ASSERT_NE(driverBtn, nullptr);

  // The installer's own call fails: no install event will come.
  answers->installFails = true;
  // The first round's dialog is left open on purpose. The second failure must reuse it, and the
  // second click shows that a failed attempt leaves the button usable.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    // Set before the click, so the installing state and the progress widget can be checked while
    // the call is still waiting. Without the hold the failure could come before they are read.
    answers->holdInstall = true;
    QTest::mouseClick(driverBtn, Qt::LeftButton);
    EXPECT_TRUE(page->IsInstallingAudioDriver());
    EXPECT_NE(window->GetProgressWidget(), nullptr);
    answers->holdInstall = false;
    // An assertion, so that a new round never starts while the last installation is still running.
    ASSERT_TRUE(WaitUntilUi([&] { return !page->IsInstallingAudioDriver(); }));
    EXPECT_TRUE(WaitUntilUi([&] { return window->GetProgressWidget() == nullptr; }));
    EXPECT_EQ(OpenDialogsOf(DialogSoundDriverFailed), 1);
    EXPECT_EQ(page->GetStackedLayout()->currentIndex(), 1);
  }
  // The registry is asked as well, since OpenDialogsOf counts visible dialogs only and would miss
  // a hidden second one.
  EXPECT_EQ(ProjectionDialogMgr::Instance()->OpenDialogs().count(DialogSoundDriverFailed), 1);

  // A failure event of a started installation does the same, still one dialog.
  answers->installFails = false;
  // The installer's call now returns normally, so the page goes on installing until a state event
  // ends it.
  QTest::mouseClick(driverBtn, Qt::LeftButton);
  ASSERT_TRUE(WaitUntilUi([&] { return byod->Calls().back().name == "StartInstallAudioDriver"; }));
  // Installing with true reports progress and must leave the installing state alone. The same
  // state with false, sent below, is the failure.
  page->SlotOnByodDriverInstallState(marl::byod::Installing, true);
  EXPECT_TRUE(page->IsInstallingAudioDriver());
  // Through the BYOD adapter, as the library reports it.
  ByodObserver::GetInstance()->onAudioDriverInstallState(marl::byod::Installing, false);
  ASSERT_TRUE(WaitUntilUi([&] { return !page->IsInstallingAudioDriver(); }));
  EXPECT_TRUE(WaitUntilUi([&] { return window->GetProgressWidget() == nullptr; }));
  EXPECT_EQ(OpenDialogsOf(DialogSoundDriverFailed), 1);

  // A finished installation brings the share panel.
  QTest::mouseClick(driverBtn, Qt::LeftButton);
  // The module's answer changes before the event, so the page finds the driver installed when it
  // chooses its panel. The slot runs on this thread, which is why the checks below need no wait.
  answers->installed = true;
  page->SlotOnByodDriverInstallState(marl::byod::InstallFinished, true);
  EXPECT_FALSE(page->IsInstallingAudioDriver());
  EXPECT_EQ(window->GetProgressWidget(), nullptr);
  EXPECT_EQ(page->GetStackedLayout()->currentIndex(), 0);
}

// The connect record decides whether a lost connection is news. If it is already marked
// disconnected, the page stays and no dialog comes; if it is still connected, the page warns,
// signals the disconnect once and returns to page 0.
TEST_F(ProjectionWidgetTest, LostConnectionWarnsOnlyWithoutTheUsersDisconnect) {
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  ProjectionWidget* page = window->GetProjectionWidget();
  auto observer = CastObserver::GetInstance();
  struct Row {
    bool connected;  // false: the user disconnected before the state came
    marl::cast::ConnectionState state;
    int dialogs;
    int disconnects;
  };
  for (const Row& row : {Row{false, marl::cast::ConStateNotConnected, 0, 0},
                         Row{false, marl::cast::ConStateNotConnected2, 0, 0},
                         Row{true, marl::cast::ConStateNotConnected, 1, 1},
                         Row{true, marl::cast::ConStateNotConnected2, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << "connected " << row.connected << " state " << row.state);
    ShowPage(window);
    ConnectRecord record;
    record.connected = row.connected;
    record.address = QStringLiteral("127.0.0.1");
    window->SetConnectInfo(record);
    // The spies are made anew for each row, so their counts start at zero.
    QSignalSpy disconnects(page, &ProjectionWidget::SignalDisconnect);
    QSignalSpy tips(page, &ProjectionWidget::SignalReconnectTipShare);
    // Twice: the dialog stays one.
    emit observer->SignalConnectionStateChanged(row.state);
    emit observer->SignalConnectionStateChanged(row.state);
    // Tips come in every row, even where no dialog or disconnect is expected, so two of them show
    // that both states have reached the page. Only the tip repeats; the dialog and the disconnect
    // must not.
    ASSERT_TRUE(WaitUntilUi([&] { return tips.count() == 2; }));
    EXPECT_FALSE(tips.at(0).at(0).toBool());
    EXPECT_EQ(disconnects.count(), row.disconnects);
    EXPECT_EQ(OpenDialogsOf(DialogAbnormalDevice), row.dialogs);
    EXPECT_EQ(ProjectionDialogMgr::Instance()->OpenDialogs().count(DialogAbnormalDevice), row.dialogs);
    int current = -1;
    EXPECT_EQ(window->GetCurrentPage(current), row.disconnects ? 0 : 2);
    // The dialog must be gone before the next row, or its count would carry over.
    ProjectionDialogMgr::Instance()->CloseDialog(DialogAbnormalDevice);
    // The kind leaves the registry as the dialog is destroyed.
    ASSERT_TRUE(WaitUntilUi([&] {
      return OpenDialogsOf(DialogAbnormalDevice) == 0 && !ProjectionDialogMgr::Instance()->IsDialogShown(DialogAbnormalDevice);
    }));
  }

  // Reconnecting and back: the tip and the share panel's flag follow.
  ShowPage(window);
  QSignalSpy tips(page, &ProjectionWidget::SignalReconnectTipShare);
  emit observer->SignalConnectionStateChanged(marl::cast::ConStateReconnecting);
  ASSERT_TRUE(WaitUntilUi([&] { return tips.count() == 1; }));
  EXPECT_TRUE(tips.at(0).at(0).toBool());
  EXPECT_TRUE(page->GetContentShareWidget()->IsReconnecting());
  emit observer->SignalConnectionStateChanged(marl::cast::ConStateConnecting);
  emit observer->SignalConnectionStateChanged(marl::cast::ConStateConnected);
  ASSERT_TRUE(WaitUntilUi([&] { return tips.count() == 2; }));
  EXPECT_FALSE(tips.at(1).at(0).toBool());
  EXPECT_FALSE(page->GetContentShareWidget()->IsReconnecting());

  // After the quit request the page ignores the connection.
  emit window->SignalTryQuitApp();
  // Created after the quit request, so earlier tips are not counted.
  QSignalSpy late(page, &ProjectionWidget::SignalReconnectTipShare);
  emit observer->SignalConnectionStateChanged(marl::cast::ConStateReconnecting);
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] {
        // Queued signals are delivered only while events are processed. Without this call the
        // check would pass simply because nothing had run.
        QCoreApplication::processEvents();
        return late.count() > 0;
      },
      std::chrono::milliseconds(200)));
}

TEST_F(ProjectionWidgetTest, DeviceNameIsElidedWithTheFullNameAsEscapedTip) {
  ProjectionMenuBarWidget bar;
  bar.show();
  QLabel* label = bar.GetDeviceTextLabel();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  // The name is too wide for the label and contains markup, so one string tests both the eliding
  // and the escaping.
  const QString longName = QStringLiteral("<b>Room</b> on the third floor beside the long corridor, east wing");
  struct Row {
    QString name;
    bool elided;
  };
  // The order matters: short to long must create the tip, long to short must remove it, and the
  // same long name twice must replace or keep it without adding a second. An empty name counts as
  // one that fits.
  for (const Row& row : {Row{QStringLiteral("Room 1"), false}, Row{longName, true}, Row{QStringLiteral("R2"), false},
                         Row{longName, true}, Row{longName, true}, Row{QString(), false}}) {
    SCOPED_TRACE(row.name.toStdString());
    bar.UpdateDeviceName(row.name);
    if (!row.elided) {
      EXPECT_EQ(label->text(), row.name);
      EXPECT_EQ(bar.GetDeviceToolTip(), nullptr);
      continue;
    }
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    // The limit is in pixels and is measured with the label's own font, so the number of
    // characters kept may differ between fonts.
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), 164);
    ASSERT_NE(bar.GetDeviceToolTip(), nullptr);
    // The label is plain text, but the tip gets the name with its angle brackets turned into
    // entities, so the markup is shown as typed.
    EXPECT_EQ(bar.GetDeviceToolTip()->GetTipText(), row.name.toHtmlEscaped());
    // One wrapper at a time.
    int wrappers = 0;
    // A wrapper may be a child of the label or of the bar, so both are searched. No events run
    // between the update and this count, so an old wrapper merely waiting for deferred deletion
    // would be counted too.
    for (QObject* object : label->children()) wrappers += qobject_cast<ToolTipButtonWrapper*>(object) != nullptr;
    for (QObject* object : bar.children()) wrappers += qobject_cast<ToolTipButtonWrapper*>(object) != nullptr;
    EXPECT_EQ(wrappers, 1);
  }
}

TEST_F(ProjectionWidgetTest, SdkModeAndPodHomeShapeTheMenuBar) {
  struct Row {
    bool sdk, pairing;
    int tabs;
    bool more, disconnectBtn;
  };
  // SDK mode takes away the BYOD tab and the More widget; device pairing swaps the disconnect
  // button for a label. The two settings do not affect each other, so all four pairs are tried.
  for (const Row& row : {Row{false, false, 2, true, true}, Row{true, false, 1, false, true},
                         Row{false, true, 2, true, false}, Row{true, true, 1, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "sdk " << row.sdk << " pairing " << row.pairing);
    SetProfile("general.enable_sdk", row.sdk);
    SetProfile("cast.device_pairing.enable", row.pairing);
    // Built after the profile is set and destroyed at the end of the row, because the page takes
    // these settings when it is constructed.
    ProjectionWidget page;
    ProjectionMenuBarWidget* bar = page.GetMenuBar();
    EXPECT_EQ(beamora::testing::FindObjects(bar, QStringLiteral("ContentBtn")).size(), row.tabs);
    EXPECT_EQ(FindWidget<MoreWidget>(bar, "MoreWidget") != nullptr, row.more);
    EXPECT_EQ(FindWidget<QPushButton>(bar, "DisconnectBtn") != nullptr, row.disconnectBtn);
    EXPECT_EQ(FindWidget<QWidget>(bar, "DisconnectWidget/DisconnectLbl") != nullptr, !row.disconnectBtn);
    // Without SDK mode the third entry is the BYOD panel at index 2. In SDK mode that index does
    // not exist.
    EXPECT_EQ(page.GetStackedLayout()->count(), row.sdk ? 2 : 3);
    // Without a BYOD tab the BYOD action emits nothing.
    QSignalSpy tabs(bar, &ProjectionMenuBarWidget::SignalMenuBarChange);
    bar->SlotMenuBarChange(QStringLiteral("Byod"));
    EXPECT_EQ(tabs.count(), row.sdk ? 0 : 1);
    // The choice is taken even without the tab.
    EXPECT_TRUE(bar->IsByodSelected());
    // Must be harmless in SDK mode as well, where there is no tab to click.
    bar->ClickByodTab();
    EXPECT_TRUE(bar->IsByodSelected());
  }
}

TEST_F(ProjectionWidgetTest, DisconnectAsksOnceAndConfirmReturnsHome) {
  AppFrameWindow* window = OpenWithByodTab();
  ASSERT_NE(window, nullptr);
  ProjectionWidget* page = window->GetProjectionWidget();
  ShowPage(window);
  ASSERT_EQ(page->GetStackedLayout()->currentIndex(), 0);
  page->GetMenuBar()->UpdateDeviceName(QStringLiteral("Meeting room 4"));
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(window, {{"ProjectionMenuBarWidget/DisconnectBtn", "talk.disconnect"},
                                                            {"ContentText", "talk.Projection"}}));
  SaveScreenshot(window, "SharePanel");

  auto* disconnect = FindWidget<QPushButton>(page, "DisconnectBtn");
  ASSERT_NE(disconnect, nullptr);
  QSignalSpy disconnects(page, &ProjectionWidget::SignalDisconnect);
  QTest::mouseClick(disconnect, Qt::LeftButton);
  // The second click arrives while the first question is still pending and must not open another
  // dialog.
  QTest::mouseClick(disconnect, Qt::LeftButton);
  ASSERT_TRUE(WaitUntilUi([&] { return OpenDialogsOf(DialogDisconnectDevice) == 1; }));
  EXPECT_EQ(ProjectionDialogMgr::Instance()->OpenDialogs().count(DialogDisconnectDevice), 1);
  ProjectionMessageDialog* dialog = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* d = qobject_cast<ProjectionMessageDialog*>(widget);
    if (d && d->Type() == DialogDisconnectDevice && d->isVisible()) dialog = d;
  }
  ASSERT_NE(dialog, nullptr);
  SaveScreenshot(dialog, "DisconnectConfirm");
  // Emits the dialog's own signal in place of a button click. The page answers within the emit, so
  // the count and the page number are read without waiting.
  emit dialog->Confirm();
  EXPECT_EQ(disconnects.count(), 1);
  int current = -1;
  EXPECT_EQ(window->GetCurrentPage(current), 0);
}

TEST_F(ProjectionWidgetTest, PermissionPanelShowsItsTexts) {
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  // Has to precede ShowPage, and the last text below depends on it: a granted permission would
  // turn the button's text into the one for Opened.
  SetPermissionAnswerForTest(PermissionKind::kScreenRecording, false);
  ShowPage(window);
  ASSERT_EQ(window->GetProjectionWidget()->GetStackedLayout()->currentIndex(), 1);
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      window, {{"PermissionText", "talk.Due to system privacy requirements"},
               {"PermissionItemTextTopLbl", "talk.Record screen"},
               {"PermissionItemTextBottomLbl", "talk.After activation, the computer screen can be shared"},
               {"PermissionItemBtn", "talk.Go open"}}));
  SaveScreenshot(window, "PermissionPanel");
}

TEST_F(ProjectionWidgetTest, PodHomeShowsTheConnectedMark) {
  // Set before the window exists, because the menu bar chooses between button and label while it
  // is built.
  SetProfile("cast.device_pairing.enable", true);
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  SetPermissionAnswerForTest(PermissionKind::kScreenRecording, true);
  answers->installed = true;
  ShowPage(window);
  int current = -1;
  ASSERT_EQ(window->GetCurrentPage(current), 2);
  EXPECT_EQ(FindWidget<QPushButton>(window, "DisconnectBtn"), nullptr);
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      window, {{"DisconnectWidget/DisconnectLbl", "talk.Connected"}, {"ContentText", "talk.Projection"}}));
  SaveScreenshot(window, "PodConnected");
}

TEST_F(ProjectionWidgetTest, HardwareByodBringsItsTabAndTheRebootNoticeIsOne) {
  AppFrameWindow* window = OpenWithByodTab();
  ASSERT_NE(window, nullptr);
  ProjectionWidget* page = window->GetProjectionWidget();
  struct Row {
    marl::byod::ByodState status;
    int byodType;
    bool byodTab;
  };
  // The tab is selected only for type 3 together with the state On or Off. Type 1 fails even with
  // On, and Busy or None fail even with type 3.
  for (const Row& row : {Row{marl::byod::ByodStateOn, 3, true}, Row{marl::byod::ByodStateOff, 3, true},
                         Row{marl::byod::ByodStateOn, 1, false}, Row{marl::byod::ByodStateBusy, 3, false},
                         Row{marl::byod::ByodStateNone, 3, false}}) {
    SCOPED_TRACE(::testing::Message() << "status " << row.status << " type " << row.byodType);
    // Showing the page afresh goes back to the projection tab. Without it, the choice made by a
    // row that selects BYOD would still stand in the next one.
    ShowPage(window);
    ASSERT_EQ(page->GetStackedLayout()->currentIndex(), 0);
    // Set before the slot runs, since the event carries only the state and the type comes from the
    // module.
    answers->byodType = row.byodType;
    page->SlotByodStateEx(row.status, marl::byod::ByodErrorState{});
    EXPECT_EQ(page->GetMenuBar()->IsByodSelected(), row.byodTab);
    EXPECT_EQ(page->GetStackedLayout()->currentIndex(), row.byodTab ? 2 : 0);
  }

  page->SlotShowRebootDialog();
  page->SlotShowRebootDialog();
  ASSERT_TRUE(WaitUntilUi([&] { return OpenDialogsOf(DialogDriverReboot) == 1; }));
  EXPECT_EQ(ProjectionDialogMgr::Instance()->OpenDialogs().count(DialogDriverReboot), 1);
}

// Sends events through the adapter rather than the page's slots, so the connection between the two
// and the change of thread are tested as well.
TEST_F(ProjectionWidgetTest, TheByodAdaptersEventsReachThePageUntilTheQuitRequest) {
  AppFrameWindow* window = OpenWithByodTab();
  ASSERT_NE(window, nullptr);
  ProjectionWidget* page = window->GetProjectionWidget();
  answers->byodType = 3;
  ShowPage(window);
  ASSERT_EQ(page->GetStackedLayout()->currentIndex(), 0);
  ByodObserver* adapter = ByodObserver::GetInstance().get();
  // As the library calls it, from a thread of its own.
  std::thread([adapter] {
    adapter->onByodStateEx(marl::byod::ByodStateOn, marl::byod::ByodErrorNone);
    // Sent second on purpose: once its dialog is seen, the state event before it has been handled
    // too. The join alone proves only that the adapter was called.
    adapter->onDriverNeedReboot();
  }).join();
  ASSERT_TRUE(WaitUntilUi([&] { return OpenDialogsOf(DialogDriverReboot) == 1; }));
  EXPECT_TRUE(page->GetMenuBar()->IsByodSelected());
  EXPECT_EQ(page->GetStackedLayout()->currentIndex(), 2);

  // After the quit request the page ignores them.
  ShowPage(window);
  // The projection tab must be selected again here, or the check below could not tell an ignored
  // event from the earlier choice.
  ASSERT_EQ(page->GetStackedLayout()->currentIndex(), 0);
  emit window->SignalTryQuitApp();
  adapter->onByodStateEx(marl::byod::ByodStateOn, marl::byod::ByodErrorNone);
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] {
        // Gives a queued event the chance to arrive, so that a tab that stays unselected really
        // means the page ignored it.
        QCoreApplication::processEvents();
        return page->GetMenuBar()->IsByodSelected();
      },
      std::chrono::milliseconds(200)));
}

}  // namespace
