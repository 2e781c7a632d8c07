/*
 * Tests the action wrappers, which tie a named action to a piece of work, with or without a
 * confirmation dialog, on the calling thread or another one. Most tests build a wrapper, fire it
 * by name through modRegionConfig_TriggerAction, then check the dialog, the captured log and the
 * calls recorded by the fixture. The fixture also provides the main window that the layer manager
 * hands out. The last test needs no wrapper: it checks the data record's comparison, copying and
 * reset, and how it is unpacked from a QVariant.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QThread>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "marlui/base_window.h"
#include "marlui/theme_helper.h"
#include "marlui/window_layer_mgr.h"
#include "uibusiness/action_wrapper/action_wrapper.h"
#include "uibusiness/high_dpi/high_dpi_reg.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;

// Collects what the work received. The three vectors grow together under the mutex, so one index
// describes one call in each of them. The lock is needed because asynchronous work records from
// another thread; tests read the vectors directly once Count has reached the number they expect.
struct Calls {
  std::mutex mutex;
  std::vector<QVariant> data;
  std::vector<std::pair<int, int>> ids;
  std::vector<QThread*> threads;
  int Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(data.size());
  }
  void Record(QVariant value, int first = 0, int second = 0) {
    std::lock_guard<std::mutex> lock(mutex);
    data.push_back(value);
    ids.emplace_back(first, second);
    threads.push_back(QThread::currentThread());
  }
};

// Packs the ids, data and parent into the single QVariant that a trigger carries, in the form the
// twin-id wrapper unpacks.
QVariant Record(int first, int second, QVariant data, QWidget* parent) {
  ACTION_WRAPPER_ACTION_DATA record;
  record.nFirstId = first;
  record.nSecondId = second;
  record.varData = data;
  record.pParent = parent;
  return QVariant::fromValue(record);
}

QAbstractButton* ConfirmButton(TextDialog* dialog) { return FindWidget<QAbstractButton>(dialog, "ConfirmBtn"); }

class ActionWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ThemeHelper::SetBaseDir(UIBUSINESS_TEST_THEME_DIR);
    modDPI_RegAllFunc();
    // The getter reads main at the time of the call, so it returns null until ShowMain has run.
    WindowLayerMgr::Instance()->RegisterGetWindowFunc(0, [this] { return main.get(); });
  }
  void TearDown() override {
    // The manager outlives the fixture, and the getter from SetUp captured this, so it is replaced
    // before the fixture goes.
    WindowLayerMgr::Instance()->RegisterGetWindowFunc(0, [] { return nullptr; });
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    // Deferred deletes normally wait for an event loop, and none is running here, so they are
    // delivered by hand to keep closed windows out of the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void ShowMain() {
    main = std::make_unique<BaseWindow>(nullptr, "MainWindow", 0, 0);
    main->setGeometry(50, 50, 640, 480);
    main->show();
  }
  std::unique_ptr<BaseWindow> main;
  Calls calls;
  UiLogCapture log;
};

TEST_F(ActionWrapperTest, WithoutConfirmationTheWorkRunsAtOnceOnTheTriggerData) {
  CActionWrapperActionBase wrapper("wrapper.direct", [this](QVariant v) { calls.Record(v); }, false,
                                   REGION_ACTION_CLEAR_SOURCE_TIME(0), false, "t", "c");
  ASSERT_TRUE(modRegionConfig_TriggerAction("wrapper.direct", QVariant(7)));
  // Checked with no wait in between: the work has to be finished when the trigger returns.
  ASSERT_EQ(calls.Count(), 1);
  EXPECT_EQ(calls.data[0], QVariant(7));
  EXPECT_EQ(calls.threads[0], QThread::currentThread());
  EXPECT_EQ(wrapper.ConfirmDialog(), nullptr);
  EXPECT_EQ(log.CountExact(marlui::log::kDebug, "CActionWrapperActionBase", "CActionWrapperActionBase DoRealAction, async 0"),
            1);

  CActionWrapperActionBase empty("wrapper.empty", {}, false, REGION_ACTION_CLEAR_SOURCE_TIME(0), false, "", "");
  // An empty function must end in a log line, not in a call to it.
  empty.DoJudgerAction();
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "CActionWrapperActionBase", "[DoRealAction] m_funcActionWrapperDoAction is nullptr."),
            1);
}

TEST_F(ActionWrapperTest, TwoTriggersShowOneDialogAndConfirmingRunsTheWorkOnce) {
  CActionWrapperActionBase wrapper("wrapper.confirm", [this](QVariant v) { calls.Record(v); }, false,
                                   REGION_ACTION_CLEAR_SOURCE_TIME(0), true, "Leave the room", "Leave %1 now?");
  modRegionConfig_TriggerAction("wrapper.confirm", QVariant("x"));
  TextDialog* dialog = wrapper.ConfirmDialog();
  ASSERT_NE(dialog, nullptr);
  modRegionConfig_TriggerAction("wrapper.confirm", QVariant("x"));
  EXPECT_EQ(wrapper.ConfirmDialog(), dialog);
  // Shown ones only: a wrapper leaves its confirmed dialogs to themselves, so
  // earlier tests' closed ones are still top-level widgets.
  int dialogs = 0;
  // The cast gives null for other widgets, so a visible TextDialog adds 1 and anything else adds
  // 0.
  for (QWidget* w : QApplication::topLevelWidgets()) dialogs += qobject_cast<TextDialog*>(w) && w->isVisible();
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(calls.Count(), 0);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->objectName(), "wrapper.confirm");
  EXPECT_EQ(log.Count("CActionWrapperActionBase ShowConfirmDialog, title Leave the room, content Leave %1 now?, arg "),
            1);
  ASSERT_NE(ConfirmButton(dialog), nullptr);
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog).isEmpty());
  ConfirmButton(dialog)->click();
  // Synchronous work runs inside click(), so the count is checked without waiting; the dialog may
  // take longer to go, hence the wait below.
  EXPECT_EQ(calls.Count(), 1);
  EXPECT_TRUE(WaitUntilUi([&] { return wrapper.ConfirmDialog() == nullptr || !dialog->isVisible(); }));
}

TEST_F(ActionWrapperTest, ModalityFollowsTheLayerManagerAndTheRecordsParent) {
  struct Case {
    bool mainShown;
    bool withParent;
    Qt::WindowModality modality;
  };
  // The main window is shown in both cases, so just the record's parent differs: with it the
  // dialog blocks that window, without it the whole application.
  const Case cases[] = {
      {true, true, Qt::WindowModal},
      {true, false, Qt::ApplicationModal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.withParent);
    if (c.mainShown) ShowMain();
    CActionWrapperActionTwinID wrapper(
        "wrapper.modal", [this](int a, int b, QVariant v) { calls.Record(v, a, b); }, false,
        REGION_ACTION_CLEAR_SOURCE_TIME(0), true, "title", "content %1 %2");
    // A precondition of the table: the expected modalities apply while the manager asks for modal
    // dialogs.
    ASSERT_TRUE(WindowLayerMgr::Instance()->NeedModal());
    modRegionConfig_TriggerAction("wrapper.modal",
                                  Record(1, 2, QStringList{"first", "second"}, c.withParent ? main.get() : nullptr));
    TextDialog* dialog = wrapper.ConfirmDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), c.modality);
    EXPECT_EQ(dialog->parentWidget(), c.withParent ? main.get() : nullptr);
    // Only the first argument in the log line, all of them in the text.
    EXPECT_EQ(log.Count("content content %1 %2, arg first"), 1);
    // The list fills %1 and %2 in order, so finding "second" shows that the arguments after the
    // first also reach the text.
    EXPECT_NE(FindWidget<QLabel>(dialog, "TextLabel")->text().indexOf("second"), -1);
    wrapper.ClearSource();
    EXPECT_EQ(wrapper.ConfirmDialog(), nullptr);
    EXPECT_TRUE(WaitUntilUi([&] { return !dialog || !dialog->isVisible(); }));
    // The log count above expects exactly 1, so the first round's lines must be gone before the
    // second.
    log.Clear();
    main.reset();
  }
}

TEST_F(ActionWrapperTest, AsynchronousWorkRunsOffTheUiThreadOnCopies) {
  auto wrapper = std::make_unique<CActionWrapperActionBase>(
      "wrapper.async", [this](QVariant v) { calls.Record(v); }, true, REGION_ACTION_CLEAR_SOURCE_TIME(0), false, "",
      "");
  modRegionConfig_TriggerAction("wrapper.async", QVariant(QStringLiteral("payload")));
  // Changes the wrapper's source right after the trigger. The work must still see "payload", which
  // holds if the task took its own copy when it was started.
  wrapper->setSource(QVariant(QStringLiteral("changed later")));
  ASSERT_TRUE(WaitUntilUi([&] { return calls.Count() == 1; }));
  EXPECT_EQ(calls.data[0], QVariant(QStringLiteral("payload")));
  EXPECT_NE(calls.threads[0], QThread::currentThread());

  CActionWrapperActionTwinID twin(
      "wrapper.async.twin", [this](int a, int b, QVariant v) { calls.Record(v, a, b); }, true,
      REGION_ACTION_CLEAR_SOURCE_TIME(0), false, "", "");
  modRegionConfig_TriggerAction("wrapper.async.twin", Record(4, 5, QVariant(99), nullptr));
  ASSERT_TRUE(WaitUntilUi([&] { return calls.Count() == 2; }));
  // Index 1, because the first wrapper's call is already recorded at index 0.
  EXPECT_EQ(calls.ids[1], std::make_pair(4, 5));
  EXPECT_EQ(calls.data[1], QVariant(99));
  EXPECT_NE(calls.threads[1], QThread::currentThread());
}

TEST_F(ActionWrapperTest, WrapperDestroyedWhileItsTaskRunsIsNotCalledBack) {
  std::promise<void> release;
  // A shared future can be copied, which the work needs: std::function requires a copyable
  // callable, and a plain future is not.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started{false}, finished{false};
  auto wrapper = std::make_unique<CActionWrapperActionBase>(
      "wrapper.gone",
      [&, released](QVariant) {
        started = true;
        released.wait();
        finished = true;
      },
      true, REGION_ACTION_CLEAR_SOURCE_TIME(0), false, "", "");
  wrapper->DoRealAction();
  // Waits until the task is inside its function; otherwise the wrapper could be destroyed before
  // the task had begun, and the test would cover a different case.
  ASSERT_TRUE(WaitUntilUi([&] { return started.load(); }));
  // The task is still blocked here and is released on the next line, so a destructor that waited
  // for it would hang the test.
  wrapper.reset();
  release.set_value();
  // The lambda holds started and finished by reference, so the test must not return before the
  // task has written them.
  ASSERT_TRUE(WaitUntilUi([&] { return finished.load(); }));
  // The completion reaches the UI thread with nobody to call.
  EXPECT_TRUE(beamora::testing::WaitUntilUi([] { return false; }, std::chrono::milliseconds(100)) == false);
}

TEST_F(ActionWrapperTest, TwinIdWithoutARecordLogsAndDoesNoWork) {
  CActionWrapperActionTwinID wrapper(
      "wrapper.bad", [this](int a, int b, QVariant v) { calls.Record(v, a, b); }, false,
      REGION_ACTION_CLEAR_SOURCE_TIME(0), true, "plain title", "plain text");
  // A plain 5 is not a record. The dialog still opens with its fixed text, and the error is logged
  // once for it; confirming tries the work, logs the error a second time and calls nothing.
  modRegionConfig_TriggerAction("wrapper.bad", QVariant(5));
  ASSERT_NE(wrapper.ConfirmDialog(), nullptr);
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "CActionWrapperActionTwinID", "action twin id arg error"), 1);
  EXPECT_EQ(FindWidget<QLabel>(wrapper.ConfirmDialog(), "TextLabel")->text(), "plain text");
  ConfirmButton(wrapper.ConfirmDialog())->click();
  EXPECT_EQ(calls.Count(), 0);
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "CActionWrapperActionTwinID", "action twin id arg error"), 2);

  // A record whose data is no string list: no arguments, the data unchanged.
  CActionWrapperActionTwinID direct(
      "wrapper.ints", [this](int a, int b, QVariant v) { calls.Record(v, a, b); }, false,
      REGION_ACTION_CLEAR_SOURCE_TIME(0), false, "", "");
  modRegionConfig_TriggerAction("wrapper.ints", Record(8, 9, QVariant(3.5), nullptr));
  ASSERT_EQ(calls.Count(), 1);
  EXPECT_EQ(calls.ids[0], std::make_pair(8, 9));
  EXPECT_EQ(calls.data[0], QVariant(3.5));
}

TEST(ActionWrapperData, EqualityAssignmentAndJudging) {
  QWidget parentA, parentB;
  ACTION_WRAPPER_ACTION_DATA a, b;
  EXPECT_EQ(a.nFirstId, -1);
  EXPECT_EQ(a.nSecondId, -1);
  EXPECT_FALSE(a.varData.isValid());
  EXPECT_EQ(a.pParent, nullptr);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == a);
  struct Case {
    void (*change)(ACTION_WRAPPER_ACTION_DATA&, QWidget*);
  };
  // Each entry changes one field of a default record, so a field left out of the comparison, the
  // assignment or the reset makes its own round fail.
  const Case cases[] = {
      {[](ACTION_WRAPPER_ACTION_DATA& d, QWidget*) { d.nFirstId = 1; }},
      {[](ACTION_WRAPPER_ACTION_DATA& d, QWidget*) { d.nSecondId = 1; }},
      {[](ACTION_WRAPPER_ACTION_DATA& d, QWidget*) { d.varData = 1; }},
      {[](ACTION_WRAPPER_ACTION_DATA& d, QWidget* p) { d.pParent = p; }},
  };
  for (const Case& c : cases) {
    ACTION_WRAPPER_ACTION_DATA changed;
    c.change(changed, &parentA);
    EXPECT_FALSE(changed == b);
    ACTION_WRAPPER_ACTION_DATA copy;
    copy = changed;
    EXPECT_TRUE(copy == changed);
    // Self-assignment must leave the value as it was.
    copy = copy;
    EXPECT_TRUE(copy == changed);
    copy.reset();
    // b is never changed, so it stands for the default values that reset has to restore.
    EXPECT_TRUE(copy == b);
  }
  ACTION_WRAPPER_ACTION_DATA p1, p2;
  p1.pParent = &parentA;
  p2.pParent = &parentB;
  // Both parents are set but differ, which shows that the pointers themselves are compared and not
  // just whether one is present.
  EXPECT_FALSE(p1 == p2);

  int first = 0, second = 0;
  QVariant data("kept");
  QWidget* parent = &parentB;
  // A value that is not a record is refused, and the data and parent passed in must stay as they
  // were.
  EXPECT_FALSE(JudgeCommonActionData(QVariant(3), first, second, data, parent));
  EXPECT_EQ(data, QVariant("kept"));
  EXPECT_EQ(parent, &parentB);
  // Looking the type up by its name must give the same id as the typed lookup, or code that uses
  // the string would miss it.
  EXPECT_EQ(QMetaType::type("ACTION_WRAPPER_ACTION_DATA"), qMetaTypeId<ACTION_WRAPPER_ACTION_DATA>());
  EXPECT_TRUE(JudgeCommonActionData(Record(3, 4, QStringList{"a"}, &parentA), first, second, data, parent));
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 4);
  EXPECT_EQ(data, QVariant(QStringList{"a"}));
  EXPECT_EQ(parent, &parentA);
}

}  // namespace
