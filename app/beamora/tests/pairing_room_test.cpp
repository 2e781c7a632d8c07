// The pairing page against the room simulator with the real cast-transfer,
// cast and cast-connect modules on 127.0.0.1: a code typed into the entry
// reaches the room, and the connected room makes the page report success
// once and ask the main window for page 2.

// The framework headers name members "signals": before any Qt header.
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/fake_dpx_device.h"
#include "marl/cast_transfer/cast_transfer_sync_api.h"
#include "marl/cast_connect/cast_connect_sync_api.h"
#include "marl/ultrasound/ultrasound_sync_api.h"
#include "pairing/cast_connect_observer.h"
#include "projection/cast_observer.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "room_app_test.h"
#include "beamora/testing/room_mdns_responder.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"
#include "beamora/testing/ui_toast.h"
#include "beamora/testing/udp_ports.h"
#include "uibusiness/tips/tips_mgr.h"
#include "main_window/app_frame_window.h"
#include "main_window/user_agreement_dialog.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_translate_mgr.h"
#include "marl/base/module/module_manager.h"
#include "marlui/zx_list_widget.h"
#include "pairing/device_discovery_widget.h"
#include "pairing/device_item.h"
#include "pairing/pair_code_line_edit.h"
#include "pairing/pairing_tip_pop.h"
#include "pairing/pairing_window.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_widget.h"
#include "uibusiness/env/public_env.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::FindWidget;
using beamora::testing::SaveScreenshot;
using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;

// The room simulator, its share code and the profile settings (room, code, framework) come from
// the base class. Tests either drive the entry as a user would or call the page's slots directly,
// then check the outcome from the room's side, the page's state and the captured logs.
class PairingRoomTest : public beamora::testing::RoomAppTest {
 protected:
  // The main window on its pairing page.
  CPairingWindow* ShowPairingPage() {
    // The window has to be created before it is initialised and fetched. The result is null if it
    // does not become visible, so callers assert on it before use.
    createAppFrameWindow();
    initAppFrameWindow(true);
    AppFrameWindow* window = AppFrameWindow::Instance();
    if (!window || !WaitUntilUi([&] { return window->isVisible(); })) return nullptr;
    return window->GetPairingWindow();
  }
  // The text of the i-th toast request.
  static QString ToastText(const beamora::testing::ToastSpy& toasts, int i) {
    // Turning the shown text back into its key lets the tests compare toasts without depending on
    // the language. The index counts from 0, so the count taken before an action is the index of
    // the first toast after it.
    return zxTranslateMgr::KeyOfSource(toasts.Request(i).value<ShowTipInfo>().strText);
  }
};

// Follows one code through the whole chain: entry, authentication report at the room, success
// signal, page 2. The UI log is captured before the window exists, so that the final search for
// the code also covers the lines written during start-up.
TEST_F(PairingRoomTest, TypedCodeReachesTheRoomAndOpensPageTwoOnce) {
  UiLogCapture uiLog;
  createAppFrameWindow();
  initAppFrameWindow(true);
  AppFrameWindow* window = AppFrameWindow::Instance();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntilUi([&] { return window->isVisible(); }));
  int page = -1;
  EXPECT_EQ(window->GetCurrentPage(page), 0);
  CPairingWindow* pairing = window->GetPairingWindow();
  ASSERT_NE(pairing, nullptr);
  auto* edit = FindWidget<PairCodeLineEdit>(pairing, "PairCodeEdit");
  ASSERT_NE(edit, nullptr);
  SaveScreenshot(window, "Prompt");
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      window, {{"TipLable", "common.Connect the computer and terminal to the same network"},
               {"PairCodeEdit", "talk.Please enter the pairing code"},
               {"ConnectBtn", "talk.connection"}}));

  // The spy is attached before anything is typed, so that a success sent early, or twice, is
  // counted.
  QSignalSpy success(pairing, &CPairingWindow::SignalConnectionSuccess);
  QTest::mouseClick(edit, Qt::LeftButton);
  ASSERT_TRUE(WaitUntilUi([&] { return edit->hasFocus(); }));
  // Lower case with a blank: the entry normalises it.
  QString typed = QString::fromStdString(code).toLower();
  // A code AB12CD would be typed as "ab 12cd". The comparison with code below therefore holds only
  // for a room code in upper case that fits into the eight characters the entry keeps.
  typed.insert(2, QLatin1Char(' '));
  QTest::keyClicks(edit, typed);
  EXPECT_EQ(edit->text().toStdString(), code);
  SaveScreenshot(window, "Typed");
  // Taken before Enter is pressed, so the span measured below covers the whole attempt, including
  // the minimum time the loading state is shown.
  const auto sentAt = std::chrono::steady_clock::now();
  QTest::keyClick(edit, Qt::Key_Return);

  auto report = room->WaitForMessage(beamora::testing::kAuthReportPath, 10s);
  ASSERT_TRUE(report);
  const auto body = nlohmann::json::parse(report->message.body);
  EXPECT_EQ(body["authType"], "sharekey");
  EXPECT_EQ(body["authValue"], code);

  ASSERT_TRUE(WaitUntilUi([&] { return success.count() > 0; }, 15s)) << "no connection success";
  EXPECT_GE(std::chrono::steady_clock::now() - sentAt, 500ms) << "not before the loading time";
  // The wait asks for exactly one line; a page change logged twice before the check would let it
  // run out and fail.
  ASSERT_TRUE(WaitUntilUi([&] { return uiLog.Count("AppFrameWindow", {"ChangeMainWidgetShow :2"}) == 1; }));
  EXPECT_EQ(window->GetCurrentPage(page), 2);
  ASSERT_NE(window->GetProjectionWidget(), nullptr);
  EXPECT_TRUE(WaitUntilUi([&] { return window->GetProjectionWidget()->isVisible(); }));
  SaveScreenshot(window, "Connected");
  // Nothing further arrives: one success.
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] {
        // Queued signals are delivered only while events are processed. Without this call a second
        // success could sit in the queue and the check would pass for the wrong reason.
        QCoreApplication::processEvents();
        return success.count() > 1;
      },
      700ms));
  EXPECT_EQ(success.count(), 1);
  // The page logs the attempt with the code masked, and the loop after it makes sure that no other
  // captured UI line spells the code out.
  EXPECT_EQ(uiLog.Count("CPairingWindow", {"ip 127.0.0.1 strPairCode ***"}), 1);
  for (const auto& line : uiLog.Lines()) EXPECT_EQ(line.text.find(code), std::string::npos) << line.text;
}

// Calls PairByCode directly, because the entry would already have removed blanks before a code got
// this far. The page must refuse such codes itself, with a toast and without starting the connect
// timer.
TEST_F(PairingRoomTest, CodesThatAreNotLettersAndDigitsOrDoNotDecodeSendNothing) {
  CPairingWindow* pairing = ShowPairingPage();
  ASSERT_NE(pairing, nullptr);
  beamora::testing::ToastSpy toasts(TipsMgr::instance());
  ASSERT_TRUE(toasts.IsValid());
  // The first three hold a hyphen, a blank and a letter outside A to Z. The last is a plain digit,
  // so it passes the character check and fails in decoding instead. fromUtf8 below is needed for
  // the Ä.
  for (const char* bad : {"AB-12", "AB 12", "Ä1B2", "1"}) {
    SCOPED_TRACE(bad);
    const int before = toasts.Count();
    pairing->PairByCode(QString::fromUtf8(bad));
    ASSERT_TRUE(toasts.WaitForRequests(before + 1));
    EXPECT_EQ(ToastText(toasts, before), "main_pannel.Pairing code error");
    EXPECT_FALSE(pairing->IsConnecting());
    EXPECT_FALSE(pairing->IsConnectTimerActive());
  }
  // Counted once after the loop, so it covers all four codes: not one attempt got as far as the
  // room.
  EXPECT_EQ(room->CountMessages(beamora::testing::kAuthReportPath), 0);
}

// Runs three refusals on the same page and room, so each pass must leave both ready for the next:
// timer stopped, record emptied, connection closed. A leftover from one refusal would show up as a
// wrong toast or state in the following one.
TEST_F(PairingRoomTest, AuthFailuresToastByCodeResetTheRecordAndClose) {
  CPairingWindow* pairing = ShowPairingPage();
  ASSERT_NE(pairing, nullptr);
  beamora::testing::ToastSpy toasts(TipsMgr::instance());
  UiLogCapture uiLog;
  const auto authErrors = [&] { return uiLog.Count("CastConnectLogic", {"OnAuthError"}); };
  struct Row {
    int roomCode;
    const char* toast;
  };
  for (const Row& row : {Row{-2, "main_pannel.Pairing code error"},
                         Row{-7, "talk.Connection failed. Please refresh and try again."},
                         Row{-3, "talk.Connection failed request connection rejected"}}) {
    SCOPED_TRACE(row.roomCode);
    // The answer has to be queued before the attempt starts, since the room replies as soon as the
    // report arrives.
    room->QueueAuthCodes({row.roomCode});
    // Read only after the previous pass has gone quiet; a late toast from it would otherwise be
    // taken for this pass's answer.
    const int before = toasts.Count();
    pairing->PairByCode(QString::fromStdString(code));
    ASSERT_TRUE(room->WaitForMessage(beamora::testing::kAuthReportPath, 10s));
    ASSERT_TRUE(toasts.WaitForRequests(before + 1, 10s));
    EXPECT_EQ(ToastText(toasts, before), row.toast);
    EXPECT_FALSE(pairing->IsConnectTimerActive());
    EXPECT_FALSE(pairing->IsConnecting());
    EXPECT_TRUE(pairing->GetConnectRecord().address.isEmpty());
    EXPECT_TRUE(pairing->GetConnectRecord().shareCode.isEmpty());
    EXPECT_TRUE(WaitUntilUi([&] { return room->Clients().empty(); }, 10s)) << "the room sees the close";
    // The library may report the failure more than once; its late reports
    // (each one disconnecting again) are handled before the next attempt.
    EXPECT_TRUE(beamora::testing::FallsSilent(
        [&] {
          // Lets late failure reports reach the UI and its log while the count is being watched
          // for changes.
          QCoreApplication::processEvents();
          return static_cast<long long>(authErrors());
        },
        300ms));
  }
}

// Goes three times into the state where the room asks its user, and leaves it by acceptance, by a
// click on Cancel and by a failed connect task. The success count must be 1 after the first part
// and stay there through the other two.
TEST_F(PairingRoomTest, WaitingForConfirmationThenAcceptCancelOrTheRoomGone) {
  CPairingWindow* pairing = ShowPairingPage();
  ASSERT_NE(pairing, nullptr);
  // With automatic answers off, the room says only what the test sends, so the waiting state lasts
  // as long as a part needs it.
  room->SetAnswerReports(false);
  QSignalSpy success(pairing, &CPairingWindow::SignalConnectionSuccess);
  // Starts an attempt and brings it to the visible dialog. The handle returned names the client's
  // connection, on which a later answer has to go out. The result is empty if the report or the
  // dialog does not come within 10 s.
  const auto waitForDialog = [&]() -> std::optional<msglink::Handle> {
    pairing->PairByCode(QString::fromStdString(code));
    auto report = room->WaitForMessage(beamora::testing::kAuthReportPath, 10s);
    if (!report) return std::nullopt;
    // The result is not checked here: if the event is not delivered, the dialog does not appear
    // and the wait below ends in nullopt.
    room->SendEvent(report->handle, "/devctl/certificate/tls-crt/set", "waiting", 0);
    if (!WaitUntilUi([&] { return pairing->GetWaitConfirmDialog() && pairing->GetWaitConfirmDialog()->isVisible(); },
                     10s)) {
      return std::nullopt;
    }
    return report->handle;
  };

  // Accepted on the large screen: the dialog goes, one success.
  auto handle = waitForDialog();
  ASSERT_TRUE(handle);
  EXPECT_FALSE(pairing->IsConnectTimerActive()) << "waiting stops the time-out";
  EXPECT_TRUE(pairing->IsWaitConfirm());
  SaveScreenshot(pairing->GetWaitConfirmDialog(), "WaitDialog");
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      pairing->GetWaitConfirmDialog(), {{"TitleText", "talk.Screen confirmation in progress"},
                                        {"MainText", "talk.After allowing connections on the large screen"},
                                        {"Cancel", "talk.Cancel connection"}}));
  EXPECT_EQ(pairing->GetWaitConfirmDialog()->windowModality(), Qt::WindowModal);
  // A QPointer turns null when its object is destroyed, which tells a deleted dialog from one that
  // is merely hidden. It has to be taken now, while the page still has the dialog.
  QPointer<WaitConfirmDialog> first = pairing->GetWaitConfirmDialog();
  ASSERT_TRUE(room->SendEvent(*handle, beamora::testing::kEventNotifyPath, "auth", 0));
  ASSERT_TRUE(WaitUntilUi([&] { return success.count() == 1; }, 10s));
  EXPECT_TRUE(WaitUntilUi([&] { return first.isNull(); })) << "closed and deleted";
  EXPECT_FALSE(pairing->IsWaitConfirm());

  // Cancelled: one Cancel per click, the attempt is disconnected.
  AppFrameWindow::Instance()->ChangeMainWidgetShow(1);
  // The success of the first part has led away from the pairing page. Coming back to page 0 and
  // dropping the target gives the second attempt an unconnected start.
  AppFrameWindow::Instance()->ChangeMainWidgetShow(0);
  marl::cast_connect::DisconnectTarget();
  // Begun after the explicit disconnect above, so that the DisconnectTarget line awaited further
  // down can only come from a later one, the Cancel click's.
  beamora::testing::LogCapture log;
  handle = waitForDialog();
  ASSERT_TRUE(handle);
  auto* dialog = pairing->GetWaitConfirmDialog();
  QSignalSpy cancels(dialog, &WaitConfirmDialog::Cancel);
  auto* cancel = FindWidget<QPushButton>(dialog, "Cancel");
  ASSERT_NE(cancel, nullptr);
  QPointer<WaitConfirmDialog> second = dialog;
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_EQ(cancels.count(), 1);
  // The deletion may need the event loop, so it is waited for, whereas the Cancel signal is
  // counted right after the click.
  EXPECT_TRUE(WaitUntilUi([&] { return second.isNull(); }));
  EXPECT_TRUE(log.WaitFor("[marl.cast_connect.SessionManager] DisconnectTarget"));
  EXPECT_EQ(success.count(), 1);

  // The connect task fails while the user is asked (the time-out is stopped
  // then): the wait ends in the time-out dialog.
  handle = waitForDialog();
  ASSERT_TRUE(handle);
  QPointer<WaitConfirmDialog> third = pairing->GetWaitConfirmDialog();
  // The notification comes from a thread other than the UI's. join() blocks the UI thread
  // meanwhile, so the observer must not wait for that thread; what it triggers there is handled in
  // the wait that follows.
  std::thread failed([] { CastConnectObserver::GetInstance()->onNotifyConnectTaskFinish(false); });
  failed.join();
  ASSERT_TRUE(WaitUntilUi([&] { return ProjectionDialogMgr::Instance()->IsDialogShown(DialogConnectTimeout); }, 15s));
  EXPECT_TRUE(WaitUntilUi([&] { return third.isNull(); }));
  EXPECT_FALSE(pairing->IsWaitConfirm());
  ASSERT_NE(pairing->GetTimeOutDialog(), nullptr);
  SaveScreenshot(pairing->GetTimeOutDialog(), "TimeOutDialog");
  EXPECT_EQ(success.count(), 1);
}

// The time-out is run by hand to save the 15 s. A connected state that comes after it must neither
// report success nor open a page, and the dialog's retry must then work with the code kept in the
// record.
TEST_F(PairingRoomTest, LateConnectedStateAfterTheTimeOutOpensNothingAndRetryRepeatsTheCode) {
  CPairingWindow* pairing = ShowPairingPage();
  ASSERT_NE(pairing, nullptr);
  room->SetAnswerReports(false);
  QSignalSpy success(pairing, &CPairingWindow::SignalConnectionSuccess);
  UiLogCapture uiLog;
  beamora::testing::LogCapture log;
  pairing->PairByCode(QString::fromStdString(code));
  auto first = room->WaitForMessage(beamora::testing::kAuthReportPath, 10s);
  ASSERT_TRUE(first);
  // The room keeps the attempt waiting (a disconnect while the report is
  // still unanswered is left to the library's own tests).
  ASSERT_TRUE(room->SendEvent(first->handle, "/devctl/certificate/tls-crt/set", "waiting", 0));
  ASSERT_TRUE(WaitUntilUi([&] { return pairing->IsWaitConfirm(); }, 10s));
  // What the 15 s expiry runs.
  pairing->SlotPairCodeTimeOutError();
  pairing->SlotPairCodeTimeOutError();  // a second one while the dialog is open shows nothing new
  ASSERT_TRUE(ProjectionDialogMgr::Instance()->IsDialogShown(DialogConnectTimeout));
  ProjectionMessageDialog* dialog = pairing->GetTimeOutDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->Type(), DialogConnectTimeout);
  EXPECT_EQ(dialog->ShowMode(), 1);
  int dialogs = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) dialogs += qobject_cast<ProjectionMessageDialog*>(top) && top->isVisible();
  // All visible top-level windows are counted, because GetTimeOutDialog() hands back a single
  // pointer and could not reveal a second dialog.
  EXPECT_EQ(dialogs, 1);
  // A connected state queued before the disconnect took effect.
  std::thread late([] { CastObserver::GetInstance()->onConnectionStateChanged(marl::cast::ConStateConnected); });
  late.join();
  // Seeing the state in the log proves that the UI has handled it. Without this wait, the absence
  // of a success below could just mean that the event was still on its way.
  ASSERT_TRUE(WaitUntilUi([&] { return uiLog.Count("ProjectionShareLogic", {"OnConnectionStateChanged state : 2"}) >= 1; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] {
        QCoreApplication::processEvents();
        return success.count() > 0;
      },
      700ms));
  EXPECT_EQ(uiLog.Count("CPairingWindow", {"Connected Id"}), 0);

  // Retry sends the stored code again, with the retry's connect mode.
  EXPECT_EQ(log.Count("[marl.cast_connect.SessionManager] DisconnectTarget"), 1) << "one dialog, one disconnect";
  // Has to come before the retry, whose report would otherwise stay unanswered like the first one.
  room->SetAnswerReports(true);
  emit dialog->Confirm();
  EXPECT_TRUE(pairing->IsConnecting());
  // Nobody types the code again: the retry takes it from the connect record, so the time-out must
  // leave it there, unlike the refusals, which empty the record.
  EXPECT_EQ(pairing->GetConnectRecord().shareCode.toStdString(), code);
  EXPECT_TRUE(log.WaitFor("enableUsbKeyAuth:false authType:0", 10s)) << "the retry's connect mode";
  // The count starts from 0, since the late state added nothing, so this one success belongs to
  // the retry.
  ASSERT_TRUE(WaitUntilUi([&] { return success.count() == 1; }, 10s));
}

// Checks that the page drops its observer connections on the quit signal and makes them again when
// shown. The log lines are counted because one event handled through two connections would write
// two of them.
TEST_F(PairingRoomTest, AfterTheQuitSignalAndANewPageShowEachEventArrivesOnce) {
  CPairingWindow* pairing = ShowPairingPage();
  ASSERT_NE(pairing, nullptr);
  UiLogCapture uiLog;
  const auto connectedLines = [&] { return uiLog.Count("CPairingWindow", {"cast_connect Connected with Confirm"}); };
  pairing->SlotTryQuitApp();
  CastConnectObserver::GetInstance()->onConnected();
  // Gives a queued event the chance to arrive; the count of 0 would prove little without it.
  QCoreApplication::processEvents();
  EXPECT_EQ(connectedLines(), 0) << "no connection after the quit signal";
  pairing->OnPageShow();
  // The second show must not connect again. If it did, the single onConnected() below would be
  // logged twice.
  pairing->OnPageShow();
  CastConnectObserver::GetInstance()->onConnected();
  ASSERT_TRUE(WaitUntilUi([&] { return connectedLines() == 1; }));
  // The wait above stops at the first line, so events are processed once more before the count is
  // repeated, to let a duplicate show itself.
  QCoreApplication::processEvents();
  EXPECT_EQ(connectedLines(), 1);
}

// Closing the dialog from outside does not end the attempt. The page must forget the deleted
// dialog, since both the acceptance and the cancel that follow would otherwise reach for it.
TEST_F(PairingRoomTest, AWaitDialogClosedByTheWindowManagerLeavesTheSuccessAndCancelPathsClean) {
  CPairingWindow* pairing = ShowPairingPage();
  ASSERT_NE(pairing, nullptr);
  QSignalSpy success(pairing, &CPairingWindow::SignalConnectionSuccess);
  room->SetAnswerReports(false);
  pairing->PairByCode(QString::fromStdString(code));
  auto report = room->WaitForMessage(beamora::testing::kAuthReportPath, 10s);
  ASSERT_TRUE(report);
  ASSERT_TRUE(room->SendEvent(report->handle, "/devctl/certificate/tls-crt/set", "waiting", 0));
  ASSERT_TRUE(WaitUntilUi([&] { return pairing->GetWaitConfirmDialog() != nullptr; }, 10s));
  QPointer<WaitConfirmDialog> dialog = pairing->GetWaitConfirmDialog();
  dialog->close();
  ASSERT_TRUE(WaitUntilUi([&] { return dialog.isNull(); })) << "deleted on close";
  // A QPointer clears itself, but that says nothing about the page's own pointer, which is checked
  // separately here.
  EXPECT_EQ(pairing->GetWaitConfirmDialog(), nullptr);
  ASSERT_TRUE(room->SendEvent(report->handle, beamora::testing::kEventNotifyPath, "auth", 0));
  ASSERT_TRUE(WaitUntilUi([&] { return success.count() == 1; }, 10s));
  pairing->SlotCannel();  // disconnects; no dialog left to close
  EXPECT_EQ(pairing->GetWaitConfirmDialog(), nullptr);
}

// Real time: the room answers nothing for the 15 s connect time-out.
TEST_F(PairingRoomTest, SlowWithheldAnswerTimesOutOnceAndAConnectedStateAfterwardsOpensNothing) {
  CPairingWindow* pairing = ShowPairingPage();
  ASSERT_NE(pairing, nullptr);
  QSignalSpy success(pairing, &CPairingWindow::SignalConnectionSuccess);
  room->SetAnswerReports(false);
  pairing->PairByCode(QString::fromStdString(code));
  ASSERT_TRUE(room->WaitForMessage(beamora::testing::kAuthReportPath, 10s));
  // Read once the report is at the room, a little after the page started its timer. The bound
  // below is therefore 14 s and not 15: a report that took 0.3 s leaves about 14.7 s to measure.
  const auto sentAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntilUi([&] { return ProjectionDialogMgr::Instance()->IsDialogShown(DialogConnectTimeout); }, 20s));
  EXPECT_GE(std::chrono::steady_clock::now() - sentAt, 14s);
  ASSERT_NE(pairing->GetTimeOutDialog(), nullptr);
  auto* browser = FindWidget<QTextBrowser>(pairing->GetTimeOutDialog(), "MainWidget/MainTextBrowser");
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->toPlainText(), zxTranslateMgr::GetInstance()->GetTranslateResult(
                                        QStringLiteral("main_pannel.Device connection timeout, disconnected from host")));
  EXPECT_FALSE(pairing->IsConnecting());
  EXPECT_FALSE(pairing->IsConnectTimerActive());
  std::thread late([] { CastObserver::GetInstance()->onConnectionStateChanged(marl::cast::ConStateConnected); });
  late.join();
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] {
        // Delivers whatever the late state has queued, so that a success caused by it would be
        // seen.
        QCoreApplication::processEvents();
        return success.count() > 0;
      },
      700ms));
  int dialogs = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    dialogs += qobject_cast<ProjectionMessageDialog*>(top) && top->isVisible();
  }
  EXPECT_EQ(dialogs, 1);
}

// The connection-failed dialog says why the room was not reached: its
// certificate from an authority the computer does not trust, nothing
// listening at its port, or (the time-out's text) a room that is no TLS
// peer at all. Each comes as the connect task fails, well before the 15 s
// time-out.
TEST_F(PairingRoomTest, AFailedConnectionSaysWhetherTheCertificateOrTheConnectionFailed) {
  CPairingWindow* pairing = ShowPairingPage();
  ASSERT_NE(pairing, nullptr);
  struct Case {
    const char* name;
    const char* text;
  };
  // The name selects how the room is set up in the loop and also labels the screenshot; the text
  // is the translation key expected in the dialog.
  const Case cases[] = {
      {"UnknownAuthority", "main_pannel.The room's certificate is not trusted, disconnected from host"},
      {"NothingListens", "marlui.Unable to connect to the server, check the server configuration or try again later"},
      {"NoTls", "main_pannel.Device connection timeout, disconnected from host"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    beamora::testing::RoomSimulatorOptions options;
    const std::string name = row.name;
    // The room's own CA, one the profile's trust anchors do not hold.
    beamora::testing::TestPki roomsOwn("A Room's Own CA");
    // roomsOwn is declared before the simulator and so destroyed after it, which keeps it alive
    // while the simulator uses its certificate and key. The NoTls case leaves the TLS options at
    // their defaults.
    if (name == "UnknownAuthority") {
      options.tls.enabled = true;
      options.tls.certificateFile = roomsOwn.Server().certificate;
      options.tls.privateKeyFile = roomsOwn.Server().privateKey;
    }
    std::unique_ptr<beamora::testing::RoomSimulator> other;
    int port = 0;
    // No simulator is started here, so the pointer stays null and the port just found has no
    // listener. The other two cases take the port their simulator was given.
    if (name == "NothingListens") {
      port = beamora::testing::FreeTcpPort();
      ASSERT_GT(port, 0);
    } else {
      other = std::make_unique<beamora::testing::RoomSimulator>(options);
      other->PlayShare(beamora::testing::ShareReport{});
      std::string error;
      ASSERT_TRUE(other->Start(&error)) << error;
      port = other->Port();
    }
    // Must be set before PairByCode, which then goes to this port and not to the fixture's own
    // room. That room keeps running and is checked below for having authenticated nobody.
    ASSERT_TRUE(framework.SetProfile("ucp.server.port", port));
    beamora::testing::LogCapture log;
    const auto sentAt = std::chrono::steady_clock::now();
    pairing->PairByCode(QString::fromStdString(code));
    ASSERT_TRUE(WaitUntilUi([&] { return ProjectionDialogMgr::Instance()->IsDialogShown(DialogConnectTimeout); }, 20s));
    // All three failures use the same dialog as the time-out, so its appearance alone does not
    // tell them apart. Staying under 10 s rules out the 15 s timer as the cause.
    EXPECT_LT(std::chrono::steady_clock::now() - sentAt, 10s) << "the failure itself, not the time-out";
    ProjectionMessageDialog* dialog = pairing->GetTimeOutDialog();
    ASSERT_NE(dialog, nullptr);
    auto* browser = FindWidget<QTextBrowser>(dialog, "MainWidget/MainTextBrowser");
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->toPlainText(), zxTranslateMgr::GetInstance()->GetTranslateResult(QString::fromUtf8(row.text)));
    EXPECT_TRUE(beamora::testing::ExpectTextsVisible(dialog, {{"TextTitle", "main_pannel.connection failed"},
                                                              {"ConfirmBtn", "talk.Retry"}}));
    EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(QString::fromUtf8(row.name)).isEmpty());
    if (name == "UnknownAuthority") {
      EXPECT_TRUE(log.Contains("peer certificate rejected: unable to get local issuer certificate"));
    }
    EXPECT_TRUE(room->AuthenticatedClients().empty());
    dialog->close();
    // The next pass waits for this same dialog; one still open would satisfy that wait at once and
    // show the previous text.
    ASSERT_TRUE(WaitUntilUi([&] { return !ProjectionDialogMgr::Instance()->IsDialogShown(DialogConnectTimeout); }));
    // Null in the case where nothing listens.
    if (other) other->Stop();
  }
}

// Without a window manager nothing else places a window: the agreement and
// the connection-failed dialog open centred on the main window, wherever
// that window stands, not at the screen's corner or centre.
TEST_F(PairingRoomTest, TheAgreementAndConnectionFailedDialogsOpenCentredOnTheMainWindow) {
  CPairingWindow* pairing = ShowPairingPage();
  ASSERT_NE(pairing, nullptr);
  AppFrameWindow* window = AppFrameWindow::Instance();
  ASSERT_NE(window->screen(), nullptr);
  const QRect screen = window->screen()->availableGeometry();
  // The window's own placement first: laid out, centred on its screen.
  ASSERT_TRUE(WaitUntilUi([&] {
    const QPoint off = window->frameGeometry().center() - screen.center();
    // A width above 100 shows that the layout has run. One pixel either way is allowed because the
    // centre of a rectangle is rounded to whole pixels.
    return window->width() > 100 && std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1;
  }));
  // A little off the corner, so that a dialog put at the screen's corner or at its centre cannot
  // pass for one centred on the window.
  const QPoint corner = screen.topLeft() + QPoint(12, 16);
  window->move(corner);
  // A window system may carry out the move later, so the dialogs are opened only once the new
  // position is reported.
  ASSERT_TRUE(WaitUntilUi([&] { return window->frameGeometry().topLeft() == corner; }));
  // The centres of the two frames may differ by up to 3 pixels. A window 1000 wide at x 12 has its
  // centre at 511, so a dialog 400 wide belongs at x 312. An ASSERT in here leaves the lambda
  // only, not the test.
  const auto expectCentred = [&](QWidget* dialog, const QString& tag) {
    ASSERT_NE(dialog, nullptr) << tag.toStdString();
    ASSERT_TRUE(WaitUntilUi([&] { return dialog->isVisible(); })) << tag.toStdString();
    EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(tag).isEmpty());
    const QRect placed = dialog->frameGeometry();
    const QRect main = window->frameGeometry();
    const QPoint offset = placed.center() - main.center();
    EXPECT_LE(std::abs(offset.x()), 3) << tag.toStdString() << " centre x " << placed.center().x() << " vs "
                                       << main.center().x();
    EXPECT_LE(std::abs(offset.y()), 3) << tag.toStdString() << " centre y " << placed.center().y() << " vs "
                                       << main.center().y();
  };

  ShowUserAgreementDialog(window);
  expectCentred(OpenUserAgreementDialog(), "AgreementCentred");
  // Closed before the second dialog opens, so that each is placed and captured alone.
  CloseUserAgreementDialog();

  // Shows the dialog without any attempt to connect, as only its placement matters here.
  pairing->SlotPairCodeTimeOutError();
  expectCentred(pairing->GetTimeOutDialog(), "ConnectionFailedCentred");
}

TEST_F(PairingRoomTest, TheTipPopUpFollowsTheHoverAndTheLanguage) {
  CPairingWindow* pairing = ShowPairingPage();
  ASSERT_NE(pairing, nullptr);
  // Without pod pairing the page holds the room list.
  ASSERT_NE(pairing->GetDeviceDiscoveryWidget(), nullptr);
  EXPECT_EQ(pairing->objectName(), "CPairingWindowMacHighVersion");
  auto* pop = FindWidget<QWidget>(pairing, "TipPopIconText");
  ASSERT_NE(pop, nullptr);
  QWidget* popup = pairing->findChild<CPairingTipPop*>();
  ASSERT_NE(popup, nullptr);
  EXPECT_FALSE(popup->isVisible());
  // The position is relative to the pop-up's parent, so it does not depend on where the main
  // window stands.
  EXPECT_EQ(popup->pos(), QPoint(578, 2));
  ASSERT_TRUE(WaitUntilUi([&] { return pairing->isVisible(); }));
  // Calling the slot stands in for moving the mouse, which makes the result independent of where
  // the pointer really is.
  pairing->SlotHoverChange(true);
  EXPECT_TRUE(popup->isVisible());
  SaveScreenshot(AppFrameWindow::Instance(), "TipPop");
  pairing->SlotHoverChange(false);
  EXPECT_FALSE(popup->isVisible());
  auto* mgr = zxTranslateMgr::GetInstance();
  const QString before = mgr->GetCurLangCfg();
  for (const char* lang : {"zh_CN", "en"}) {
    SCOPED_TRACE(lang);
    ASSERT_TRUE(mgr->SetCurLangCfg(QString::fromLatin1(lang)));
    // The hover comes after the language change, so the type is checked as it is when the pop-up
    // opens: "ch" for zh_CN and "en" for English.
    pairing->SlotHoverChange(true);
    EXPECT_EQ(pop->property("type").toString(), QString::fromLatin1(lang) == "zh_CN" ? "ch" : "en");
    pairing->SlotHoverChange(false);
  }
  // Puts back the language found at the start, or en if none was set, so that later tests do not
  // inherit the loop's last one.
  mgr->SetCurLangCfg(before.isEmpty() ? QStringLiteral("en") : before);
}

// The counterpart of the typed code: the room is found by a multicast-DNS search, chosen from the
// list and identified by its MAC address. From the report on, the path is the same and must also
// end on page 2.
TEST_F(PairingRoomTest, AnAnnouncedRoomChosenInTheListIsReachedByDiscoveryAndOpensPageTwo) {
  // The room simulator announced on 127.0.0.1 by a multicast-DNS responder
  // the transfer module's queries go to.
  beamora::testing::RoomMdnsResponder responder({{"Room Simulator", "127.0.0.1", "0a1b2c3d4e5f", false}});
  ASSERT_NE(responder.Port(), 0);
  // Set before the page is shown, because the panel may begin its search as soon as it appears.
  ASSERT_TRUE(framework.SetProfile("cast_transfer.mdns.port", static_cast<int>(responder.Port())));
  // No microphone in this program: the search runs without listening.
  marl::ultrasound::SetUltrasoundRecvEnable(false);
  UiLogCapture uiLog;
  CPairingWindow* pairing = ShowPairingPage();
  ASSERT_NE(pairing, nullptr);
  DeviceDiscoveryWidget* panel = pairing->GetDeviceDiscoveryWidget();
  ASSERT_NE(panel, nullptr);
  // Without a network interface the search cannot run, so the test is reported as unavailable and
  // ends here instead of failing.
  if (!panel->IsOnline()) {
    BEAMORA_FIXTURE_UNAVAILABLE("no active network interface for the discovery panel");
    return;
  }
  QSignalSpy finished(panel, &DeviceDiscoveryWidget::SignalDiscoveryFinished);
  QSignalSpy success(pairing, &CPairingWindow::SignalConnectionSuccess);
  // A search already under way is simply awaited. From another page one is started, so that a
  // finish still comes after the spy was attached.
  if (panel->GetCurrentPage() != DeviceDiscoveryWidget::kFindDevicePage) {
    ASSERT_TRUE(panel->StartDiscover());
  }
  ASSERT_TRUE(WaitUntilUi([&] { return finished.count() > 0; }, 20s));
  // The finish signal alone does not say whether a room was found; the page shown afterwards does.
  ASSERT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kShowDevicePage) << "the room was not found";
  zxListWidget* list = panel->GetListWidget();
  ASSERT_EQ(list->count(), 1);
  auto* label = FindWidget<QLabel>(list->itemWidget(list->item(0)), "DeviceItemTextlbl");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Room Simulator");
  ASSERT_TRUE(WaitUntilUi([&] { return label->isVisible(); }));
  SaveScreenshot(AppFrameWindow::Instance(), "Listed");

  // Item views take their mouse events on the viewport, and visualItemRect() is in its
  // coordinates. The label is awaited first, so that the item has been laid out by then.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
  auto report = room->WaitForMessage(beamora::testing::kAuthReportPath, 10s);
  ASSERT_TRUE(report) << "the room saw no authentication";
  const auto body = nlohmann::json::parse(report->message.body);
  EXPECT_EQ(body["authType"], "discovery");
  EXPECT_EQ(body["devmac"], "0a1b2c3d4e5f");
  // No code was typed, so the key is sent empty and the room has to recognise the attempt by its
  // type and MAC address.
  EXPECT_EQ(body["sharekey"], "");
  ASSERT_TRUE(WaitUntilUi([&] { return success.count() > 0; }, 15s)) << "no connection success";
  // The record has to keep how the room was reached as well as its address, which a typed code
  // would not provide.
  EXPECT_EQ(pairing->GetConnectRecord().pairingKind, 1);
  EXPECT_EQ(pairing->GetConnectRecord().mac, "0a1b2c3d4e5f");
  ASSERT_TRUE(WaitUntilUi([&] { return uiLog.Count("AppFrameWindow", {"ChangeMainWidgetShow :2"}) == 1; }));
  int page = -1;
  EXPECT_EQ(AppFrameWindow::Instance()->GetCurrentPage(page), 2);
  EXPECT_EQ(uiLog.Count("DeviceDiscoveryWidget", {"ChooseDevice mDNS ip 127.0.0.1 mac 0a1b2c3d4e5f"}), 1);
  SaveScreenshot(AppFrameWindow::Instance(), "Connected");
}

}  // namespace
