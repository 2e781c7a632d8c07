/*
 * Follows toast tips from a request to the list on screen. ShowToastTip, called on the UI thread
 * or a worker, hands its request to the TipsMgr on the UI thread, which shows it in a centred list
 * or in a warning list near the top edge. Requests are queued, so the tests run the event loop,
 * mostly through WaitUntilUi, before they read a list. The fixture gives the manager a main window
 * to place tips over, and the lifecycle test instead releases and remakes the manager while
 * workers send.
 */
#include <gtest/gtest.h>

#include <QScreen>
#include <QSignalSpy>
#include <QWindow>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "marl/base/profile/profile.h"
#include "marlui/base_window.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_event_bus.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"
#include "uibusiness/tips/result_code_tips.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

using beamora::testing::WaitUntilUi;

// Whether a manager was made in this process before (then requests are never lost).
bool g_managerMade = false;

// Expected texts are looked up at run time, so the comparisons do not depend on the language in
// use.
QString Display(const QString& source) { return zxTranslateMgr::GetInstance()->GetTranslateResult(source); }

// A null list gives no texts, so a wait can poll this before the first tip has created the list.
// Hidden items are skipped.
QStringList Texts(ToastTipListWidget* list) {
  QStringList texts;
  if (!list) return texts;
  for (ToastTipItemWidget* item : list->Items()) {
    if (!item->isHidden()) texts << item->findChild<zxLabel*>("m_pTipText")->text();
  }
  return texts;
}

// One manager per test, a main window of 800 x 600 at (100, 80).
class TipsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ThemeHelper::SetBaseDir(UIBUSINESS_TEST_THEME_DIR);
    modHighDpi_RegFunc("ToastTipWidget", {"combinewidgets", "framebase", "toast_tip_widget"});
    main = std::make_unique<BaseWindow>(nullptr, "MainWindow", 0, 0);
    main->setGeometry(100, 80, 800, 600);
    main->show();
    mgr = TipsMgr::instance();
    // Tells TipsLifecycleTest to skip its lost-request check when this fixture ran earlier in the
    // same process.
    g_managerMade = true;
    mgr->Init();
    mgr->RegisterGetWindowFunc(TipsMgr::MAIN_WINDOW, [this] { return main.get(); });
  }
  // The manager goes first, while main still exists, because the registered getter captures the
  // fixture and returns main.get(). Deferred deletions are flushed by hand, since processEvents()
  // does not deliver them, and the next test should start without leftovers.
  void TearDown() override {
    TipsMgr::releaseInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The list can be null until a tip has been shown, so waits test the pointer before using it.
  ToastTipListWidget* Centred() { return mgr->Helper().List(); }
  ToastTipListWidget* Warning() { return mgr->Helper().TopTip().List(); }

  beamora::testing::TempProfile profile;
  std::unique_ptr<BaseWindow> main;
  TipsMgr* mgr = nullptr;
};

TEST_F(TipsTest, WarningFromAWorkerSitsBelowTheTopEdge) {
  std::thread worker([] { ShowToastTip(139265, TOP_TIP_WARNING); });
  worker.join();
  ASSERT_TRUE(WaitUntilUi([&] { return Warning() && Warning()->isVisible() && !Texts(Warning()).isEmpty(); }));
  ToastTipListWidget* list = Warning();
  EXPECT_EQ(list->objectName(), "WarningToastTip");
  // Qt widgets must live on the GUI thread, so the list may not be built inside the worker's call.
  EXPECT_EQ(list->thread(), qApp->thread());
  EXPECT_EQ(Texts(list), QStringList{Display(ConvertToTip(139265))});
  EXPECT_EQ(list->y(), 80 + 30);  // 5 % of 600 below the top
  // The tolerance covers rounding in QRect::center(): a list 200 wide centred on 500 spans 400 to
  // 599, and its centre reads 499.
  EXPECT_NEAR(list->geometry().center().x(), 100 + 400, 1);
  EXPECT_FALSE(list->Items().at(0)->findChild<QWidget*>("m_pIcon")->isHidden());
  beamora::testing::SaveScreenshot(list);
}

TEST_F(TipsTest, TextResolution) {
  struct Case {
    const char* name;
    int code;
    QString text;
    QString tip, extra;  // what the toast shows (display texts)
  };
  const QString percent = ConvertToTip(135198);  // has "%1"
  const QString plain = ConvertToTip(131073);
  // A code's own text wins over the caller's unless it holds "%1", which the caller's text then
  // fills, here with "Ann". Code 0 leaves the caller's text as it is, and 900200 without text
  // falls back to the unknown error text followed by the number.
  const std::vector<Case> cases = {
      {"plain code replaces the text", 131073, "caller", Display(plain), Display(plain)},
      {"placeholder keeps the caller's text", 135198, "Ann", Display(percent).replace("%1", "Ann"), "Ann"},
      // Both texts are the code's: the label fills "%1" with the second as given.
      {"placeholder without text", 135198, "", QString(Display(percent)).replace("%1", percent), percent},
      {"code 0: the caller's text", 0, "just text", "just text", ""},
      {"no text at all", 900200, "", Display(zxTranslateMgr::GetInstance()->GetTranslateSource("common.Unknown Error")) + "900200", ""},
  };
  for (const Case& c : cases) {
    // A failing ASSERT leaves the whole test, so the trace has to name the row that stopped it.
    SCOPED_TRACE(c.name);
    _ShowTipInfo info;
    info.nResultCode = c.code;
    info.strText = c.text;
    info.nTipKind = 2;  // stays
    ShowToastTip(info);
    ASSERT_TRUE(WaitUntilUi([&] { return Texts(Centred()).contains(c.tip); })) << Texts(Centred()).join("|").toStdString();
    // The same info with bShow off takes the tip down. Waiting for that keeps rows apart: two of
    // them share code 135198, and a code still on show might not be listed again.
    info.bShow = false;
    ShowToastTip(info);
    ASSERT_TRUE(WaitUntilUi([&] { return !Texts(Centred()).contains(c.tip); }));
  }
}

TEST_F(TipsTest, SameCodeOnceSuccessNeverAndRemovalRouting) {
  beamora::testing::UiLogCapture log;
  QObject context;
  std::vector<std::pair<QString, int>> topics;
  for (const char* topic : {"MSG_TIP_HAS_REMOVE_TIP", "MSG_TIP_HAS_REMOVE_TIP_BY_CLIENT_CLICKED"}) {
    ZXEventBus::EventBus::getInstance()->subscribeEvt(topic, &context, [&](const ZXEventBus::Event& e) {
      topics.emplace_back(e.topic(), e.getParameter().toInt());
    });
  }
  // 900200 counts as a success here, so this call leaves no trace in the log count below.
  ShowToastTipIfFailed(900200, TOP_TIP_NORMAL);
  _ShowTipInfo talk;
  talk.nResultCode = 131081;
  talk.nTipKind = 1;
  ShowToastTip(talk);
  // The repeat reaches the manager but adds no entry: three requests are logged, yet two texts are
  // listed.
  ShowToastTip(talk);
  _ShowTipInfo notice;
  notice.nResultCode = 131092;
  notice.nTipKind = 2;
  notice.eTopTipType = TOP_TIP_NOTICE;
  ShowToastTip(notice);
  ASSERT_TRUE(WaitUntilUi([&] { return Texts(Centred()).size() == 2; }));
  // Keeps the event loop running for 1200 ms, so that a duplicate arriving late would still be
  // caught.
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return Texts(Centred()).size() > 2; }, std::chrono::milliseconds(1200),
                                           [] { QCoreApplication::processEvents(); }));
  EXPECT_EQ(log.Count("TipsMgr", {"OnShowTip: 1"}), 3);  // the success code never reached it

  notice.bShow = false;  // a notice is removed from the window list: it stays
  ShowToastTip(notice);
  talk.bShow = false;
  // Sent after the notice's removal request, so the list shrinking to one entry shows which of the
  // two removals took effect.
  ShowToastTip(talk);
  ASSERT_TRUE(WaitUntilUi([&] { return Texts(Centred()).size() == 1; }));
  EXPECT_EQ(Texts(Centred()), QStringList{Display(ConvertToTip(131092))});
  ASSERT_EQ(topics.size(), 1u);
  EXPECT_EQ(topics[0], std::make_pair(QString("MSG_TIP_HAS_REMOVE_TIP"), 131081));
  // Closing by click announces the code; code 0 announces nothing.
  ShowToastTip(QString("zero code"));
  // Item 0 is the notice that stayed, hence code 131092 in the event. click() calls its handlers
  // directly, so the topic can be checked without a wait.
  Centred()->Items().at(0)->findChild<QPushButton*>("m_pCloseBtn")->click();
  ASSERT_EQ(topics.size(), 2u);
  EXPECT_EQ(topics[1], std::make_pair(QString("MSG_TIP_HAS_REMOVE_TIP_BY_CLIENT_CLICKED"), 131092));
}

TEST_F(TipsTest, TalkWindowMinimisedStaysVisibleMainMinimisedHides) {
  ShowToastTip(QString("over main"));
  ASSERT_TRUE(WaitUntilUi([&] { return Centred() && Centred()->isVisible(); }));
  const QPoint centre = Centred()->geometry().center();
  EXPECT_NEAR(centre.x(), 100 + 400, 1);
  main->showMinimized();
  ASSERT_TRUE(WaitUntilUi([&] { return !Centred()->isVisible(); }, std::chrono::milliseconds(4000)));
  main->showNormal();

  QWidget talk;
  talk.setGeometry(300, 200, 400, 300);
  talk.show();
  mgr->RegisterGetWindowFunc(TipsMgr::TALK_WINDOW, [&] { return &talk; });
  ShowToastTip(QString("over talk"));
  // The expected centre is the talk window's own: 300 + 400 / 2 = 500.
  ASSERT_TRUE(WaitUntilUi([&] { return Centred()->isVisible() && qAbs(Centred()->geometry().center().x() - 500) <= 1; }));
  talk.showMinimized();
  // Unlike the main window, a minimised talk window does not hide the tip: it moves to the middle
  // of the screen's available area.
  ASSERT_TRUE(WaitUntilUi([&] {
    const QRect screen = talk.windowHandle()->screen()->availableGeometry();
    return Centred()->isVisible() && qAbs(Centred()->geometry().center().x() - screen.center().x()) <= 1;
  }, std::chrono::milliseconds(4000)));
  // The getter refers to the local talk window, while the manager lives on until TearDown, so it
  // must be unregistered before talk goes out of scope.
  mgr->UnregisterGetWindowFunc(TipsMgr::TALK_WINDOW);
}

TEST_F(TipsTest, EmbeddedListsAreChildrenOfTheTarget) {
  marl::base::profile::ProfileSet("general.enable_sdk_imbed", true);
  ShowToastTip(QString("dropped outside a meeting"));
  QCoreApplication::processEvents();  // the queued request reaches the manager
  // Registered after the first request has been handled. Were that request still queued, it would
  // count as inside a meeting, and the exact match on "inside" below would fail.
  mgr->RegisterIsInMeeting([] { return true; });
  ShowToastTip(QString("inside"));
  ShowToastTip(139265, TOP_TIP_WARNING);
  ASSERT_TRUE(WaitUntilUi([&] { return Centred() && Warning() && !Texts(Warning()).isEmpty(); }));
  // As children, the lists use the target's coordinates: the centre is 800 / 2 = 400, without the
  // window's offset of 100.
  EXPECT_EQ(Centred()->parentWidget(), main.get());
  EXPECT_EQ(Warning()->parentWidget(), main.get());
  EXPECT_EQ(Texts(Centred()), QStringList{"inside"});
  EXPECT_NEAR(Centred()->geometry().center().x(), 400, 1);  // relative to the target
}

// Does not use the fixture, whose SetUp would already make a manager and so rule out the first
// check.
TEST(TipsLifecycleTest, LostBeforeTheManagerAndWorkersDuringRelease) {
  beamora::testing::TempProfile profile;
  // Holds when no earlier test in this process made a manager, for instance when this test runs
  // alone.
  if (!g_managerMade) {
    ShowToastTip(QString("lost"));  // no manager ever made: dropped
    QCoreApplication::processEvents();
    EXPECT_EQ(TipsMgr::current(), nullptr);
  }
  g_managerMade = true;
  TipsMgr::instance()->Init();
  // Workers keep sending while the UI thread releases the manager again and
  // again: every manager is made on the UI thread, none is used after its deletion.
  std::atomic<int> running{4};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      for (int n = 0; n < 50; ++n) ShowToastTip(QString("worker"));
      --running;
    });
  }
  // The UI thread must keep handling events while the workers send, so it polls the counter and
  // joins afterwards. Each round releases the manager, lets queued tips make a new one, then
  // flushes deferred deletions, which processEvents() leaves pending.
  while (running.load() > 0) {
    TipsMgr::releaseInstance();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  for (std::thread& t : workers) t.join();
  // The workers' last tips may all have reached a manager released after
  // them; one more from a worker, once none is left, makes one again.
  TipsMgr::releaseInstance();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::thread([] { ShowToastTip(QString("worker")); }).join();
  // With the old manager gone, a non-null current() proves that the worker's tip made a new one,
  // and the next check that it was made on the UI thread.
  ASSERT_TRUE(WaitUntilUi([] { return TipsMgr::current() != nullptr; }));
  EXPECT_EQ(TipsMgr::current()->thread(), qApp->thread());
  TipsMgr::releaseInstance();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

namespace {

// The two lists as a user sees them, with the theme's toast style sheet.
TEST_F(TipsTest, CentredListPage) {
  _ShowTipInfo info;
  info.nResultCode = 131081;
  info.nTipKind = 2;
  info.bHasBtn = true;
  info.strBtnCaption = "Details";
  ShowToastTip(info);
  ASSERT_TRUE(WaitUntilUi([&] { return Centred() && Centred()->isVisible() && !Texts(Centred()).isEmpty(); }));
  // The style sheet may arrive later than the text, so it is awaited separately. Otherwise the
  // screenshot could show an unstyled list.
  ASSERT_TRUE(WaitUntilUi([&] { return !Centred()->styleSheet().isEmpty(); }));
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(Centred(), {{"ToastTipItemWidget/m_pTipText", "marlui.Submit Successfully"}}));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(Centred()).isEmpty());
}

// The warning counterpart of the page above: it goes through the code and type overload, and the
// text comes from code 131090 alone.
TEST_F(TipsTest, WarningListPage) {
  ShowToastTip(131090, TOP_TIP_WARNING);
  ASSERT_TRUE(WaitUntilUi([&] { return Warning() && Warning()->isVisible() && !Texts(Warning()).isEmpty(); }));
  ASSERT_TRUE(WaitUntilUi([&] { return !Warning()->styleSheet().isEmpty(); }));
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(Warning(), {{"ToastTipItemWidget/m_pTipText", "marlui.Network is disconnected"}}));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(Warning()).isEmpty());
}

}  // namespace
