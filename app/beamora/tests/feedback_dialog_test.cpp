// The feedback manager, its observer adapters and the feedback window over
// the real client APIs and recording feedback and log-export modules.

#include <gtest/gtest.h>

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/fake_devman.h"
#include "beamora/testing/package_key.h"
#include "marl/base/security/package_verifier.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/threading/fiber.h"

namespace {
// The module's event signals (their member name is a Qt keyword below).
marl::feedback::FeedbackSignals& EventsOf(beamora::testing::FakeFeedback& fake) { return fake.signals; }
// Returning a reference lets a test fire an event directly, as in
// EventsOf(fake).onCommitFinish(42, 900200, ""), once Qt's macros are back and the member's own
// name can no longer be written.
marl::devman::DevmanSignals& EventsOf(beamora::testing::FakeDevman& fake) { return fake.signals; }
marl::upgrade::UpgradeSignals& EventsOf(beamora::testing::FakeUpgrade& fake) { return fake.signals; }
}  // namespace
#pragma pop_macro("slots")
#pragma pop_macro("signals")

#include <filesystem>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <QtEndian>
#include <optional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/test_desktop.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/xdo_driver.h"
#include "dialog_test_support.h"
#include "beamora/testing/ui_log.h"
#include "beamora/testing/desktop_handler.h"
#include "beamora/testing/ui_toast.h"
#include "marl/devman/devman_records.h"
#include "marlui/cjugder_update.h"
#include "marlui/load_image_queue.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_drag_widget.h"
#include "marlui/zx_widgets.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_message_dialog.h"
#include "services/feedback_dialog.h"
#include "services/feedback_mgr.h"
#include "services/feedback_text_edit.h"
#include "services/live_runners.h"
#include "services/live_service.h"
#include "services/talk_hang_up_feedback_mgr.h"
#include "services/update_dialog.h"
#include "services/upgrade_service.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/file_choose/file_choose_list.h"
#include "uibusiness/screenshot/screenshot_data_model.h"
#include "uibusiness/screenshot/zx_screen_widget.h"
#include "uibusiness/screenshot/zx_screenshot.h"
#include "uibusiness/screenshot/zx_screenshot_amplifier.h"
#include "uibusiness/screenshot/zx_screenshot_draw_tool.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

using beamora::testing::FakeFeedback;
using beamora::testing::FakeLogExport;
using beamora::testing::FindWidget;
using beamora::testing::SaveScreenshot;
using beamora::testing::ToastSpy;
using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;
using marl::client_api::test::RegisteredModule;

// Both modules stay filed for the whole program: the manager registers its
// observers once per process.
struct Modules {
  // Each fake is held twice: here, so that tests can script it and read its recorded calls, and by
  // the module manager, where the code under test finds it.
  std::shared_ptr<FakeFeedback> feedback = std::make_shared<FakeFeedback>();
  std::shared_ptr<FakeLogExport> logExport = std::make_shared<FakeLogExport>();
  std::shared_ptr<beamora::testing::FakeDevman> devman = std::make_shared<beamora::testing::FakeDevman>();
  std::shared_ptr<beamora::testing::FakeUpgrade> upgrade = std::make_shared<beamora::testing::FakeUpgrade>();
  // The members are initialised before this body runs, so the fakes exist when they are filed. The
  // key is the type of the interface, not of the fake, because the code under test asks for the
  // interface.
  Modules() {
    marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::upgrade::Upgrade)), upgrade);
    marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::devman::Devman)), devman);
    marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::feedback::Feedback)), feedback);
    marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::log_export::LogExport)),
                                                          logExport);
  }
};

// The static is built on the first call, so a test must come through here before it touches a
// manager or service that looks a module up. Scripts and recorded calls are shared by all tests in
// the program, which is why tests compare against a count taken beforehand instead of expecting an
// absolute number.
Modules& TheModules() {
  static Modules modules;
  return modules;
}

// A live service that is never started here. It lets a test put a device record straight into the
// inherited m_otherInfo, without the registration and runner steps that fill it in the real flow,
// and makes accepting the agreement a no-op.
class TestLiveService : public LiveService {
 public:
  void SetAgreementAccepted() override {}
  void SetOtherInfo(const marl::devman::OtherInfo& info) { m_otherInfo = info; }
};

// Picks the "Commit2" calls out of everything the fake recorded and returns their arguments in
// call order, so back() is the latest report. The any_cast needs the exact tuple type the fake
// stored; a different signature throws std::bad_any_cast and does not yield an empty result.
std::vector<marl::feedback::Info2> Commits() {
  std::vector<marl::feedback::Info2> out;
  for (const auto& call : TheModules().feedback->Calls()) {
    if (call.name == "Commit2") out.push_back(std::get<0>(std::any_cast<std::tuple<marl::feedback::Info2>>(call.arguments)));
  }
  return out;
}

// Turns the text shown in a tip back into its translation key, so a test can compare the stable
// key and not the wording.
QString KeyOf(const ShowTipInfo& tip) { return zxTranslateMgr::KeyOfSource(tip.strText); }

// Gives a null string when the file cannot be opened. QString compares null and empty as equal, so
// this tells a missing file from an expected content only if that content is not empty.
QString ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Receives the desktop's open requests instead of the file manager.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  // Holds the last address received. A default QUrl means nothing was opened, so a test that
  // reuses the recorder resets it between cases.
  QUrl opened;
 public slots:
  // QDesktopServices::setUrlHandler finds this by the name "open" through the meta-object, so it
  // has to stay a slot taking a QUrl. Renaming it compiles but stops the delivery.
  void open(const QUrl& url) { opened = url; }
};

// Shared ground for the manager tests and, by inheritance, the window tests. Each test starts with
// an unscripted feedback fake and ends with no feedback window left, so neither a scripted answer
// nor an open dialog reaches the next test.
class FeedbackTest : public ::testing::Test {
 protected:
  // The modules are filed first because the manager registers its observers with them when it is
  // set up. Clearing the script drops an Answer or Throw that an earlier test left; the recorded
  // calls stay.
  void SetUp() override {
    TheModules();
    TheModules().feedback->SetScript({});
    ScreenShotDataModel::CreateInstance_ScreenShotDataModel();
    TipsMgr::instance();
    mgr = FeedbackMgr::Instance();
  }
  // The pointer is taken before the close, because destruction may come later, from the event
  // loop. If no window is open the pointer is null from the start and the wait ends at once.
  void TearDown() override {
    // Gone for good: its destruction removes the screenshots it saved.
    QPointer<FeedbackDialog> open(FeedbackDialog::Instance());
    FeedbackDialog::CloseFeedbackDialog();
    EXPECT_TRUE(WaitUntilUi([&] { return open.isNull(); }));
  }
  // Taken as a baseline before an action and compared after it, because earlier tests' commits are
  // still in the recording.
  size_t CommitCount() const { return Commits().size(); }

  FeedbackMgr* mgr = nullptr;
  TestLiveService live;
};

// Pins the device information text exactly, first from the formatter alone and then from the file
// that a commit leaves behind. The same info object is extended from step to step, so the order of
// the blocks matters.
TEST_F(FeedbackTest, DeviceInfoFileLayout) {
  marl::devman::OtherInfo info;
  {
    SCOPED_TRACE("no extensions: the eight fixed items, WifiMAC last without a comma");
    info.device.cpu = "x86";
    info.device.hostname = "host";
    info.device.ip = "10.0.0.2";
    info.device.wifiMAC = "aa:bb";
    // The comparison covers the whole text: unset items still get a line with an empty value, the
    // order is fixed, and the last item has no comma before the closing brace.
    EXPECT_EQ(FeedbackMgr::DeviceInfoText(info),
              "{\n  \"Cpu\": \"x86\",\n  \"HostName\": \"host\",\n  \"IP\": \"10.0.0.2\",\n  \"IPV6\": \"\",\n"
              "  \"Memory\": \"\",\n  \"Model\": \"\",\n  \"Resolution\": \"\",\n  \"WifiMAC\": \"aa:bb\"\n}");
  }
  {
    SCOPED_TRACE("extensions first, a quote written unchanged");
    // Two shapes in one record: "Disk" has two entries and so yields one name line followed by two
    // key and value pairs, while "Empty" has none and yields just its name line.
    info.device.extensions = {{"Disk", {{"size", "1\"TB"}, {"kind", "ssd"}}}, {"Empty", {}}};
    const std::string text = FeedbackMgr::DeviceInfoText(info);
    // rfind with start position 0 can match at index 0 alone, so this is a "starts with" test. The
    // expected prefix runs as far as the Cpu line, which proves that the fixed items follow the
    // extensions.
    EXPECT_EQ(text.rfind("{\n  \"ExtensionName\": \"Disk\",\n  \"DeviceInfoKey\": \"size\",\n"
                         "  \"DeviceInfoValue\": \"1\"TB\",\n  \"DeviceInfoKey\": \"kind\",\n"
                         "  \"DeviceInfoValue\": \"ssd\",\n  \"ExtensionName\": \"Empty\",\n  \"Cpu\": \"x86\",",
                         0),
              0u)
        << text;
  }
  {
    SCOPED_TRACE("written fresh before the commit, from the live service's record");
    live.SetOtherInfo(info);
    // A file left by an earlier run could hold the same text, so it is removed first; what is read
    // below was then written by this commit.
    QFile::remove(FeedbackMgr::DeviceInfoPath());
    TheModules().feedback->Answer(11);
    int id = -1;
    ASSERT_TRUE(mgr->Commit(marl::feedback::Info2{}, id));
    EXPECT_EQ(id, 11);
    EXPECT_EQ(ReadAll(FeedbackMgr::DeviceInfoPath()).toStdString(), FeedbackMgr::DeviceInfoText(info));
  }
}

// Follows a commit through its two ways of ending: refused inside the call, where Commit returns
// false, and reported later by the module's finish event. Both ways end in NotifyCommitFinished
// and in one tip, which the two spies count side by side.
TEST_F(FeedbackTest, CommitResultsAndTips) {
  ToastSpy toasts(TipsMgr::instance());
  ASSERT_TRUE(toasts.IsValid());
  QSignalSpy finished(mgr, &FeedbackMgr::NotifyCommitFinished);
  UiLogCapture log;
  {
    SCOPED_TRACE("refused at once: generic tip, the caller's old id, empty message");
    TheModules().feedback->Throw(902001, "server down");
    int id = -1;
    EXPECT_FALSE(mgr->Commit(marl::feedback::Info2{}, id));
    // The refused call leaves the caller's variable alone, and the same -1 is what the signal
    // carries as its id. The signal is already counted when Commit returns, so no wait is needed
    // before looking at it.
    EXPECT_EQ(id, -1);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), -1);
    EXPECT_EQ(finished.at(0).at(1).toInt(), 902001);
    EXPECT_EQ(finished.at(0).at(2).toString(), QString());
    ASSERT_TRUE(toasts.WaitForRequests(1));
    EXPECT_EQ(toasts.Request(0).value<ShowTipInfo>().nResultCode, 0x20008);
    EXPECT_TRUE(log.Contains("Commit:commit failed[902001]."));
  }
  // One finish event: the business code sent in, and the result code and tip type expected out.
  struct Row {
    int bizCode;
    int tipCode;
    const char* tipKey;
    int tipType;
  };
  // 900200 is the success case and gives 0x20009 with the waiting type. 902057 carries no result
  // code, since its tip has a text of its own, checked by its beginning below. 902003 stands for
  // other failures and falls back to the 0x20008 also seen for the refused commit.
  const std::vector<Row> rows{
      {900200, 0x20009, "", TOP_TIP_WAITING},
      {902057, 0,
       "", TOP_TIP_WARNING},
      {902003, 0x20008, "", TOP_TIP_WARNING},
  };
  // Starts at 1 because the refused commit has already used entry 0 in both spies. For the first
  // row the loop therefore waits for a count of 2 and reads toast request 1, and so on.
  int seen = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bizCode);
    // The message is the UTF-8 bytes of "mé"; the check against fromUtf8 below fails if the
    // adapter converts it byte by byte as Latin-1.
    EventsOf(*TheModules().feedback).onCommitFinish(42, row.bizCode, "m\xc3\xa9");
    ASSERT_TRUE(WaitUntilUi([&] { return finished.count() == seen + 1; }));
    EXPECT_EQ(finished.last().at(0).toInt(), 42);
    EXPECT_EQ(finished.last().at(1).toInt(), row.bizCode);
    EXPECT_EQ(finished.last().at(2).toString(), QString::fromUtf8("m\xc3\xa9"));
    ASSERT_TRUE(toasts.WaitForRequests(seen + 1));
    const auto tip = toasts.Request(seen).value<ShowTipInfo>();
    EXPECT_EQ(tip.nResultCode, row.tipCode);
    EXPECT_EQ(static_cast<int>(tip.eTopTipType), row.tipType);
    if (row.bizCode == 902057) EXPECT_TRUE(tip.strText.startsWith(QStringLiteral("Submission failed, the uploaded screenshot")));
    ++seen;
  }
  // These two stages are merely logged. They are fired in this order and the wait is for the later
  // one, so by then the line of the first is expected to be there too.
  EventsOf(*TheModules().feedback).onChecking(42);
  EventsOf(*TheModules().feedback).onCommitting(42);
  EXPECT_TRUE(WaitUntilUi([&] { return log.Contains("FeedbackMgr committing:commitID[42]."); }));
  EXPECT_TRUE(log.Contains("FeedbackMgr checking:commitID[42]."));
}

// The module answers in bytes and the manager hands out whole megabytes. 5 * 1048576 + 3 is
// 5242883 bytes, which divided by 1048576 and cut down gives 5. An answer of 0 and a refused call
// both give the default of 20.
TEST_F(FeedbackTest, PictureLimit) {
  struct Row {
    std::function<void()> script;
    int megabytes;
  };
  const std::vector<Row> rows{
      {[] { TheModules().feedback->Answer(5 * 1048576 + 3); }, 5},
      {[] { TheModules().feedback->Answer(0); }, 20},
      {[] { TheModules().feedback->Throw(902001, "no"); }, 20},
  };
  for (const Row& row : rows) {
    row.script();
    EXPECT_EQ(mgr->GetFeedbackPictureMaxSize(), row.megabytes);
  }
}

// Calls the export observer directly, twice into the same target folder: once with no dump folder
// present and once with files at three depths. Counts in the log at the end therefore cover both
// calls.
TEST_F(FeedbackTest, LogExportMovesDumpsAndWritesTheSystemLog) {
  const QString dump = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/trace/dump");
  // The dump folder sits in the application's real data location and outlives a run, so it is
  // cleared to make the "no dump folder" case true.
  QDir(dump).removeRecursively();
  QTemporaryDir exportDir;
  UiLogCapture log;
  {
    SCOPED_TRACE("no dump folder");
    LogExportObserverImpl::GetInstance()->onLogExport(exportDir.path().toStdString());
    EXPECT_EQ(log.Count("initial dmp dir error"), 1);
  }
  ASSERT_TRUE(QDir().mkpath(dump + QStringLiteral("/pending/deep")));
  // Each file's content is its own relative path. Reading it back below then shows both that the
  // file arrived and that it arrived under the right subfolder, for example
  // dump/pending/deep/c.dmp.
  for (const QString& name : {QStringLiteral("a.dmp"), QStringLiteral("pending/b.dmp"), QStringLiteral("pending/deep/c.dmp")}) {
    QFile file(dump + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(name.toUtf8());
  }
  LogExportObserverImpl::GetInstance()->onLogExport(exportDir.path().toStdString());
  for (const QString& name : {QStringLiteral("a.dmp"), QStringLiteral("pending/b.dmp"), QStringLiteral("pending/deep/c.dmp")}) {
    EXPECT_EQ(ReadAll(exportDir.filePath(QStringLiteral("dump/") + name)), name);
    // The source has to be gone as well: the dumps are moved, not copied, so a second export does
    // not deliver them again.
    EXPECT_FALSE(QFile::exists(dump + QLatin1Char('/') + name)) << name.toStdString();
  }
  // Whether the machine offers a system log to this user is not under the test's control, so the
  // expected return value is taken from the outcome. Either way the line appears twice, once for
  // each of the two exports, including the one without a dump folder.
  const bool journal = QFile::exists(exportDir.filePath(QStringLiteral("system.log")));
  EXPECT_EQ(log.Count(journal ? "UI LogExport system file ret=1" : "UI LogExport system file ret=0"), 2) << journal;
  if (journal) EXPECT_GT(QFileInfo(exportDir.filePath(QStringLiteral("system.log"))).size(), 0);
}

// A window's removal takes the pictures saved until then, never one saved
// for the next window while the removal waits for its turn.
TEST_F(FeedbackTest, ScreenshotRemovalTakesOnlyThePicturesSavedBefore) {
  auto* model = ScreenShotDataModel::getInstance();
  QSignalSpy saved(model, &ScreenShotDataModel::sendImagePath);
  QImage picture(16, 12, QImage::Format_RGB32);
  picture.fill(Qt::red);
  // The picture is saved asynchronously and its path comes with the signal, so the test waits for
  // the signal before it reads the name.
  model->ReceiveScreenShotImage(picture);
  ASSERT_TRUE(WaitUntilUi([&] { return saved.count() == 1; }));
  const QString first = saved.at(0).at(0).toString();
  // The removal is requested and the next picture handed over without returning to the event loop
  // in between. That is the critical order: a removal that looked up its list only when it ran
  // could take the new picture as well.
  model->deleteScreenShotImage();
  model->ReceiveScreenShotImage(picture);
  ASSERT_TRUE(WaitUntilUi([&] { return saved.count() == 2; }));
  const QString second = saved.at(1).at(0).toString();
  // The same name again means the removal had run before the second save.
  if (second != first) ASSERT_TRUE(WaitUntilUi([&] { return !QFile::exists(first); }));
  EXPECT_TRUE(QFile::exists(second));
  // Comparing the whole list shows that the model has also forgotten the first path, not just
  // deleted its file; otherwise a later removal would go over it again.
  EXPECT_EQ(model->SavedPaths(), QStringList{second});
  model->deleteScreenShotImage();
  EXPECT_TRUE(WaitUntilUi([&] { return !QFile::exists(second); }));
}

// Supplies the call state handler with an empty body, so that the hang-up logic of the base class
// can be driven by hand through OnTalkHangUp.
class HangUpModule : public TalkHangUpFeedbackMgrBase {
 public:
  void OnCallStateChanged(int) override {}
};

// Walks the remembered call id through its life. Hanging up call 3 does nothing until
// SetNeedFeedbackCallId(3) names it; hanging up 4 is ignored and keeps 3; hanging up 3 opens the
// dialog and puts the id back to -1, so a repeated event for 3 is ignored again. That makes the
// "m_nCallId is invaild" line appear twice in all.
TEST_F(FeedbackTest, HangUpOffersTheDialogOnceForItsCall) {
  HangUpModule module;
  module.Init();
  QSignalSpy judged(module.Judger(), &CJugderUpdate::SignalJudgeAction);
  UiLogCapture log;
  module.OnTalkHangUp(-1);
  EXPECT_TRUE(log.Contains("TalkHangUpFeedbackMgrBase ignore feedback,nCallId is invaild."));
  module.OnTalkHangUp(3);
  EXPECT_TRUE(log.Contains("TalkHangUpFeedbackMgrBase ignore feedback,m_nCallId is invaild."));
  module.SetNeedFeedbackCallId(3);
  module.OnTalkHangUp(4);
  EXPECT_TRUE(log.Contains("TalkHangUpFeedbackMgrBase ignore feedback:m_nCallId[3],nCallId[4]."));
  // An event for another call must not use up the id, or the feedback for the awaited call would
  // be lost.
  EXPECT_EQ(module.CallId(), 3);
  module.OnTalkHangUp(3);
  EXPECT_TRUE(log.Contains("TalkHangUpFeedbackMgrBase show feedback dialog:callId[3]."));
  EXPECT_EQ(module.CallId(), -1);
  ASSERT_TRUE(WaitUntilUi([&] { return FeedbackDialog::Instance() != nullptr; }));
  module.OnTalkHangUp(3);
  EXPECT_EQ(log.Count("TalkHangUpFeedbackMgrBase ignore feedback,m_nCallId is invaild."), 2);
}

// ---- the window ----

class FeedbackDialogTest : public FeedbackTest {
 protected:
  // Opens the window and applies the test style, with styledLabel naming the widget the styling is
  // checked on. The export-only form passes another label. The result is null if no window came
  // up, so callers assert on it before use.
  FeedbackDialog* Open(const QString& styledLabel = QStringLiteral("DescriptTitle")) {
    FeedbackDialog::ShowFeedbackDialog();
    FeedbackDialog* dialog = FeedbackDialog::Instance();
    if (dialog) EXPECT_TRUE(beamora::testing::StyleDialog(dialog, styledLabel));
    return dialog;
  }
  // Replaces the whole description, so each row starts from its own text and not from what the
  // previous one left.
  void Describe(FeedbackDialog* d, const QString& text) {
    FindWidget<QTextEdit>(d, QStringLiteral("FeedbackTextEdit"))->setPlainText(text);
  }
  // Clicks the main action button. The same button submits the report in feedback mode and starts
  // the export in log mode, so the effect depends on the mode the window is in.
  void Press(FeedbackDialog* d) { QTest::mouseClick(FindWidget<QPushButton>(d, QStringLiteral("Dark")), Qt::LeftButton); }
};

// Runs one window through blank text, six refused reports and a successful one. The order is
// needed: a refused commit keeps the window open, while the success at the end closes it.
TEST_F(FeedbackDialogTest, SubmitBuildsTheReport) {
  FeedbackDialog* d = Open();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->IsFeedbackMode());
  auto* type = FindWidget<QComboBox>(d, QStringLiteral("TypeComboBox"));
  ASSERT_NE(type, nullptr);
  ASSERT_EQ(type->count(), 5);
  // The last of the five types is preselected, so the rows below have to set the index explicitly
  // each time.
  EXPECT_EQ(type->currentIndex(), 4);
  SaveScreenshot(d, QStringLiteral("feedback_dialog"));
  ToastSpy toasts(TipsMgr::instance());
  {
    SCOPED_TRACE("blanks only: the required tip, nothing committed");
    // Blanks and line breaks are trimmed away before the check, so this counts as empty. The
    // commit count shows that the module was not called at all, not just that a tip appeared.
    const size_t before = CommitCount();
    Describe(d, QStringLiteral("   \n "));
    Press(d);
    ASSERT_TRUE(toasts.WaitForRequests(1));
    EXPECT_EQ(toasts.Request(0).value<ShowTipInfo>().nResultCode, 0x20007);
    EXPECT_EQ(CommitCount(), before);
  }
  TheModules().feedback->Throw(902001, "refused");  // the dialog stays for the next row
  // The chosen entry and the internal switch going in, the report type and dump flag expected out.
  struct Row {
    int index;
    bool inner;
    int type;
    bool withDump;
  };
  // The type normally equals the index. The last row repeats index 2 with the internal box checked
  // and the type becomes 5, while the dump flag stays on; in these rows it depends on the index
  // alone.
  const std::vector<Row> rows{{0, false, 0, false}, {1, false, 1, false}, {2, false, 2, true},
                              {3, false, 3, false}, {4, false, 4, false}, {2, true, 5, true}};
  auto* inner = FindWidget<QCheckBox>(d, QStringLiteral("CheckBox"));
  auto* upload = FindWidget<QCheckBox>(d, QStringLiteral("UploadLogCheckBox"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    type->setCurrentIndex(row.index);
    inner->setChecked(row.inner);
    // The log box is off for index 1 and on for the others, so withLog is seen both ways and
    // cannot be a constant.
    upload->setChecked(row.index != 1);
    // The outer blanks have to go while the inner one stays, and the accented letter has to arrive
    // as UTF-8: "it froze é" is expected from this.
    Describe(d, QStringLiteral("  it froze \u00e9  "));
    FindWidget<QLineEdit>(d, QStringLiteral("ContactEdit"))->setText(QStringLiteral(" me@x "));
    const size_t before = CommitCount();
    QMetaObject::invokeMethod(d, "Submit");
    ASSERT_EQ(CommitCount(), before + 1);
    const auto info = Commits().back();
    EXPECT_EQ(info.type, row.type);
    EXPECT_EQ(info.withDump, row.withDump);
    EXPECT_EQ(info.desc, "it froze \xc3\xa9");
    EXPECT_EQ(info.contact, "me@x");
    EXPECT_EQ(info.withLog, row.index != 1);
    EXPECT_EQ(info.feedbackMode, 1);
    EXPECT_TRUE(info.activeFeedback && info.doCompress && info.keepFile);
    EXPECT_TRUE(info.pictures.empty());
    // A refused commit leaves no id behind, so a finish event that arrives later cannot be taken
    // for this window's report.
    EXPECT_EQ(d->CommitId(), -1);
    EXPECT_TRUE(WaitUntilUi([&] { return d->Progress() == nullptr; })) << "failure removes the progress";
  }
  {
    SCOPED_TRACE("success: the dialog closes when its own commit finishes");
    TheModules().feedback->Answer(77);
    QTemporaryDir dir;
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const QString png = dir.filePath(QStringLiteral("p.png"));
    ASSERT_TRUE(picture.save(png));
    // The picture has to exist on disk before it is added; its path is then expected unchanged in
    // the report.
    d->ChooserModel()->AddFiles({png});
    QMetaObject::invokeMethod(d, "Submit");
    EXPECT_EQ(d->CommitId(), 77);
    EXPECT_EQ(Commits().back().pictures, std::vector<std::string>{png.toStdString()});
    ASSERT_NE(d->Progress(), nullptr);
    SaveScreenshot(d, QStringLiteral("feedback_dialog_submitting"));
    QPointer<FeedbackDialog> watch(d);
    UiLogCapture log;
    // Success for report 76 while the window waits for 77. The log line is awaited first, because
    // the event is handled later: checking straight away that the window is still open would pass
    // even if the event was about to close it.
    EventsOf(*TheModules().feedback).onCommitFinish(76, 900200, "");
    ASSERT_TRUE(WaitUntilUi([&] { return log.Contains("OnCommitFinish:commit[76] finished."); }));
    EXPECT_FALSE(watch.isNull()) << "another report's success leaves it open";
    EventsOf(*TheModules().feedback).onCommitFinish(77, 900200, "");
    EXPECT_TRUE(WaitUntilUi([&] { return watch.isNull(); }));
  }
}

// The feedback window in each offered language: every translated text of it
// reads in that language's table, whole and drawn.
TEST_F(FeedbackDialogTest, EachOfferedLanguageReadsInTheWindow) {
  beamora::testing::ShippedLanguages languages;
  ASSERT_TRUE(languages.Ready());
  // Each language is set before the window is opened, and the previous window is gone before the
  // next pass, since Open goes by the single instance and could otherwise give back a window built
  // in the old language. The loop ends on "en", the language whose wording the other tests compare
  // with.
  for (const char* code : {"zh_CN", "fr", "fr_CA", "en"}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(zxTranslateMgr::GetInstance()->SetCurLangCfg(code));
    QPointer<FeedbackDialog> d = Open();
    ASSERT_TRUE(d);
    EXPECT_TRUE(beamora::testing::ReadsInTable(d, beamora::testing::ShippedLanguages::Table(code)));
    SaveScreenshot(d, QString::fromLatin1(code));
    FeedbackDialog::CloseFeedbackDialog();
    ASSERT_TRUE(WaitUntilUi([&] { return d.isNull(); }));
  }
}

// The releases are counted, and the timer puts the count back to zero. Four, a reset and one more
// leave the count at 1; four further releases bring it to 5 and reveal the box. Revealing it also
// checks it and stores the setting.
TEST_F(FeedbackDialogTest, FiveReleasesRevealTheInternalSwitch) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.innerfeedback"), false);
  FeedbackDialog* d = Open();
  ASSERT_NE(d, nullptr);
  auto* inner = FindWidget<QCheckBox>(d, QStringLiteral("CheckBox"));
  auto* area = FindWidget<QWidget>(d, QStringLiteral("ClickArea"));
  ASSERT_TRUE(inner && area);
  EXPECT_FALSE(inner->isVisible());
  for (int i = 0; i < 4; ++i) QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(2, 2));
  QMetaObject::invokeMethod(d, "ResetMouseClickedCount");  // the 1 s timer's timeout
  QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_FALSE(inner->isVisible()) << "four and a pause do not count";
  for (int i = 0; i < 4; ++i) QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(inner->isVisible());
  EXPECT_TRUE(inner->isChecked());
  // The fallback is the opposite of the expected value, here and in the check at the end, so a
  // setting that was never stored cannot pass as the right one.
  EXPECT_TRUE(PublicEnv::Instance()->GetProfile(QStringLiteral("general.innerfeedback"), false));
  // The box is checked at this point, so one click clears it, and clearing it hides the box and
  // stores the setting as off.
  QTest::mouseClick(inner, Qt::LeftButton);
  EXPECT_FALSE(inner->isVisible());
  EXPECT_FALSE(PublicEnv::Instance()->GetProfile(QStringLiteral("general.innerfeedback"), true));
}

// The window has no parent to inherit a sheet from: it takes the sheets of
// its style kind itself, as the program shows it.
TEST_F(FeedbackDialogTest, TheParentlessWindowStylesItself) {
  // The window is shown directly and not through Open, because Open applies a style from outside
  // and would hide whether the window found its own.
  ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
  FeedbackDialog::ShowFeedbackDialog();
  FeedbackDialog* d = FeedbackDialog::Instance();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->parentWidget(), nullptr);
  EXPECT_TRUE(d->styleSheet().contains(QStringLiteral("#FeedbackDialog #SwitchTitleBtn"))) << d->styleSheet().size();
}

TEST_F(FeedbackDialogTest, FullChooserRefusesScreenshotsAndPastes) {
  FeedbackDialog* d = Open();
  ASSERT_NE(d, nullptr);
  QTemporaryDir dir;
  QStringList files;
  // Six pictures for a chooser that holds five. They go in with a single call, so the limit has to
  // be applied within the batch as well, keeping the first five rather than refusing all.
  for (int i = 0; i < 6; ++i) {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(40 * i, 80, 120));
    files << dir.filePath(QStringLiteral("p%1.png").arg(i));
    ASSERT_TRUE(picture.save(files.last()));
  }
  // Created before the files are added, since the pictures load in the background and an early
  // signal would otherwise be missed.
  QSignalSpy loaded(LoadImageQueueTask::GetInstance(), &LoadImageQueueTask::NotifyLoadImageDataDone);
  d->ChooserModel()->AddFiles(files);
  EXPECT_EQ(d->ChooserModel()->GetFileList().size(), 5) << "5 at most";
  ToastSpy toasts(TipsMgr::instance());
  UiLogCapture log;
  const int saved = ScreenShotDataModel::getInstance()->SavedPaths().size();
  // Three ways to add a sixth picture: both screenshot buttons and a paste. Each has to answer
  // with the same tip, whereas the log line is counted just twice.
  QTest::mouseClick(FindWidget<QPushButton>(d, QStringLiteral("ScreenShotInfoBtn")), Qt::LeftButton);
  QTest::mouseClick(FindWidget<QPushButton>(d, QStringLiteral("ScreenShotBtn")), Qt::LeftButton);
  emit FindWidget<FeedbackTextEdit>(d, QStringLiteral("FeedbackTextEdit"))->SignalPasteImage(QImage(8, 8, QImage::Format_RGB32));
  ASSERT_TRUE(toasts.WaitForRequests(3));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(KeyOf(toasts.Request(i).value<ShowTipInfo>()), QStringLiteral("modules.Paste image max count"));
  EXPECT_EQ(log.Count("The maximum number of uploaded pictures has been reached."), 2);
  // A refused request must stop before it does anything: no capture overlay is started and no
  // pasted picture is written to disk.
  EXPECT_FALSE(zxScreenShot::IsActive());
  EXPECT_EQ(ScreenShotDataModel::getInstance()->SavedPaths().size(), saved);
  EXPECT_TRUE(WaitUntilUi([&] { return loaded.count() >= 5; })) << "the tiles' pictures";
  SaveScreenshot(d, QStringLiteral("feedback_dialog_five_tiles"));
}

TEST_F(FeedbackDialogTest, PastedImageBecomesATile) {
  FeedbackDialog* d = Open();
  ASSERT_NE(d, nullptr);
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkGreen);
  // Emitting the editor's signal stands in for a paste, so the test does not depend on the
  // clipboard.
  emit FindWidget<FeedbackTextEdit>(d, QStringLiteral("FeedbackTextEdit"))->SignalPasteImage(picture);
  ASSERT_TRUE(WaitUntilUi([&] { return d->ChooserModel()->GetFileList().size() == 1; }));
  const QString path = d->ChooserModel()->GetFileList().first();
  // The pasted image has no file of its own, so one is saved for it. Loading it back shows a
  // readable picture of the full 64 by 48, not a scaled tile.
  EXPECT_EQ(QImage(path).size(), picture.size());
  QPointer<FeedbackDialog> watch(d);
  // Closing destroys the window, and the saved picture is removed as a result of that. The file is
  // therefore awaited separately, after the pointer has become null.
  d->close();
  ASSERT_TRUE(WaitUntilUi([&] { return watch.isNull(); }));
  EXPECT_TRUE(WaitUntilUi([&] { return !QFile::exists(path); })) << "removed with the window";
}

TEST_F(FeedbackDialogTest, RefusedScreenshotShowsWhy) {
  FeedbackDialog* d = Open();
  ASSERT_NE(d, nullptr);
  ToastSpy toasts(TipsMgr::instance());
  // The permission is static and shared by all tests. It is given back right after the call and
  // before the first ASSERT, because a failing ASSERT leaves the function and would keep
  // screenshots refused for the tests that follow.
  zxScreenShot::SetAllowScreenShot(false);
  QMetaObject::invokeMethod(d, "BeginScreenshot");
  zxScreenShot::SetAllowScreenShot(true);
  ASSERT_TRUE(toasts.WaitForRequests(1));
  EXPECT_EQ(KeyOf(toasts.Request(0).value<ShowTipInfo>()),
            QStringLiteral("modules.Screenshots are not available on this display server"));
  EXPECT_FALSE(zxScreenShot::IsActive());
}

// Takes the window through log mode: first a refused export, which leaves it open for another try,
// then a successful one, which shows a message. Confirming the message opens the folder and closes
// the window.
TEST_F(FeedbackDialogTest, ExportToAFolder) {
  QTemporaryDir folder;
  // The target folder comes from this setting, so it is set before the window is opened and no
  // folder dialog is needed.
  PublicEnv::Instance()->SetProfile(QStringLiteral("projection.log_export_path"), folder.path());
  FeedbackDialog* d = Open();
  ASSERT_NE(d, nullptr);
  QMetaObject::invokeMethod(d, "SelectShowWidget");
  EXPECT_FALSE(d->IsFeedbackMode());
  auto* action = FindWidget<zxPushButton>(d, QStringLiteral("Dark"));
  EXPECT_EQ(action->text(), QStringLiteral("Export"));
  SaveScreenshot(d, QStringLiteral("feedback_dialog_export"));
  {
    SCOPED_TRACE("failure: the tip, the progress hidden");
    TheModules().logExport->Throw(903001, "disk full");
    ToastSpy toasts(TipsMgr::instance());
    Press(d);
    ASSERT_TRUE(toasts.WaitForRequests(1));
    EXPECT_EQ(KeyOf(toasts.Request(0).value<ShowTipInfo>()), QStringLiteral("modules.Log export failed"));
    // After a failed export the progress widget still exists but is hidden, unlike a refused
    // submit, where Progress() becomes null.
    EXPECT_TRUE(WaitUntilUi([&] { return d->Progress() && !d->Progress()->isVisible(); }));
  }
  const QString archive = folder.filePath(QStringLiteral("logs.7z"));
  TheModules().logExport->Answer(archive.toStdString());
  UrlRecorder opener;
  // From here on file addresses go to the recorder and no file manager starts. It is a local
  // object, so the handler is taken off again at the end of the test.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
  Press(d);
  const auto calls = TheModules().logExport->Calls();
  ASSERT_FALSE(calls.empty());
  // The module is given the folder, while the archive's full path is its answer; the manager keeps
  // that answer as the exported log path.
  EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<std::string>>(calls.back().arguments)), folder.path().toStdString());
  ProjectionMessageDialog* message = nullptr;
  // The message may exist as a child before it is shown, so both conditions are polled. The
  // pointer is looked up anew on each round.
  ASSERT_TRUE(WaitUntilUi([&] {
    message = d->findChild<ProjectionMessageDialog*>();
    return message && message->isVisible();
  }));
  EXPECT_EQ(mgr->GetExportedLogPath(), archive);
  SaveScreenshot(message, QStringLiteral("feedback_export_done"));
  QPointer<FeedbackDialog> watch(d);
  emit message->Confirm();
  // The folder that holds the archive is opened, not the archive itself.
  EXPECT_EQ(opener.opened, QUrl::fromLocalFile(folder.path()));
  EXPECT_TRUE(WaitUntilUi([&] { return watch.isNull(); }));
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

TEST_F(FeedbackDialogTest, FeedbackDisabledOffersOnlyTheExport) {
  // The setting is read while the window is being built, so it is put back as soon as Open
  // returns. The window keeps the form it was built with, and later tests find feedback enabled
  // again.
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.devman.feedback.enable"), false);
  FeedbackDialog* d = Open(QStringLiteral("BorderTitle"));
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.devman.feedback.enable"), true);
  ASSERT_NE(d, nullptr);
  const auto tabs = d->findChildren<zxPushButton*>(QStringLiteral("SwitchTitleBtn"));
  ASSERT_EQ(tabs.size(), 1);
  EXPECT_FALSE(tabs[0]->isEnabled());
  EXPECT_EQ(tabs[0]->text(), QStringLiteral("Feedback"));
  EXPECT_EQ(d->property("type").toString(), QStringLiteral("only"));
  EXPECT_FALSE(d->IsFeedbackMode());
  // With a single disabled tab the button gives no way to switch, so the slot is called directly
  // to show that it refuses by itself.
  QMetaObject::invokeMethod(d, "SelectShowWidget");
  EXPECT_FALSE(d->IsFeedbackMode()) << "no switching";
  SaveScreenshot(d, QStringLiteral("feedback_dialog_export_only"));
}

// Width and height from a PNG's IHDR chunk, read without an image library.
std::optional<QSize> PngSize(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // 24 bytes reach exactly to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk
  // type, 4 of width and 4 of height.
  const QByteArray png = file.read(24);
  // The length is checked first, so the reads at offsets 16 and 20 stay inside the buffer.
  // Anything that is not a PNG starting with IHDR gives no size instead of a wrong one.
  if (png.size() < 24 || !png.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)) || png.mid(12, 4) != "IHDR") return {};
  // PNG stores its numbers with the high byte first, so they are converted and not read in the
  // machine's own order.
  return QSize(qFromBigEndian<quint32>(png.constData() + 16), qFromBigEndian<quint32>(png.constData() + 20));
}

// Report a problem: the window's screenshot button, a dragged region over
// the second test window with a rectangle drawn, OK, the tile, Submit.
TEST_F(FeedbackDialogTest, ScreenshotOfARegionIsCommittedWithTheReport) {
  using namespace beamora::testing;
  if (UiDisplayName().empty()) BEAMORA_FIXTURE_UNAVAILABLE("no Xvfb display");
  if (!XdoDriver::Available()) BEAMORA_FIXTURE_UNAVAILABLE("xdotool is not installed");
  std::string error;
  // Kept in a local for the whole test, because the specs of its second window decide where the
  // region is dragged.
  TestDesktop desktop = StartTestDesktop(UiDisplayName(), &error);
  if (desktop.windows.empty()) BEAMORA_FIXTURE_UNAVAILABLE(error);
  XdoDriver xdo;
  zxScreenShot::SetAllowScreenShot(true);
  FeedbackDialog* d = Open();
  ASSERT_NE(d, nullptr);
  d->move(1200, 40);
  ASSERT_TRUE(WaitUntilUi([&] { return d->windowHandle() && d->windowHandle()->isExposed(); }));
  auto* edit = FindWidget<QTextEdit>(d, QStringLiteral("FeedbackTextEdit"));
  QTest::keyClicks(edit, QStringLiteral("The shared screen froze"));
  FindWidget<QLineEdit>(d, QStringLiteral("ContactEdit"))->setText(QStringLiteral("me@example.org"));

  ASSERT_TRUE(xdo.MouseMove(20, 700));
  // The button's slot starts the tool once a main window exists; here the
  // step after that check runs directly.
  QMetaObject::invokeMethod(d, "BeginScreenshot");
  ASSERT_TRUE(zxScreenShot::IsActive());
  zxScreenShot* overlay = zxScreenShot::Instance();
  ASSERT_TRUE(WaitUntilUi([&] { return overlay->isVisible() && overlay->windowHandle()->isExposed(); }));
  // Moves the real pointer and then waits until the overlay reports the same position. Without the
  // wait the next press or release could be sent before the overlay has followed, and the region
  // would get other corners.
  auto hover = [&](QPoint p) {
    return xdo.MouseMove(p) && WaitUntilUi([&] { return overlay->amplifier()->cursorPosition() == p; });
  };
  const QRect second(desktop.specs[1].x, desktop.specs[1].y, desktop.specs[1].width, desktop.specs[1].height);
  // Starts 20 pixels inside the second window on both axes, so the picture shows that window's
  // content.
  const QRect region(second.x() + 20, second.y() + 20, 240, 160);
  ASSERT_TRUE(hover(region.topLeft()) && xdo.MouseDown());
  ASSERT_TRUE(WaitUntilUi([&] { return overlay->regionWidget() != nullptr; }));
  // The release point is the top left corner plus the full size, (240, 160). QRect::bottomRight
  // would be one pixel less on each axis, and the geometry compared below would not come out at
  // 240 by 160. The stop at the centre makes it a drag with a step in between.
  ASSERT_TRUE(hover(region.center()) && hover(region.topLeft() + QPoint(region.width(), region.height())) && xdo.MouseUp());
  ASSERT_TRUE(WaitUntilUi([&] { return !overlay->isSelecting(); }));
  ASSERT_EQ(overlay->regionWidget()->geometry(), region);
  // Clicks a tool button through the X server: found by object name, aimed at its centre in screen
  // coordinates. It gives false if the button is missing or hidden, so the caller's ASSERT names
  // the step that failed.
  auto tool = [&](const char* name) {
    auto* button = FindWidget<QPushButton>(overlay->drawTool(), QString::fromLatin1(name));
    return button && button->isVisible() && xdo.MouseMove(button->mapToGlobal(button->rect().center())) && xdo.Click();
  };
  ASSERT_TRUE(tool("zxPushButtonRectangle"));
  ASSERT_TRUE(WaitUntilUi([&] { return overlay->drawTool()->currentStyle() == zxScreenshotDrawTool::StyleShape; }));
  const QPoint from = region.topLeft() + QPoint(30, 30);
  ASSERT_TRUE(xdo.MouseMove(from) && xdo.MouseDown());
  // The element comes into being on the press, before the pointer moves. Waiting for it keeps the
  // moves below from arriving at a widget that is not drawing yet.
  ASSERT_TRUE(WaitUntilUi([&] { return overlay->regionWidget()->elements().size() == 1; }));
  ASSERT_TRUE(xdo.MouseMove(from + QPoint(40, 30)) && xdo.MouseMove(from + QPoint(100, 70)) && xdo.MouseUp());
  // Points are kept relative to the region: the start is (30, 30) and the drag adds (100, 70),
  // which makes (130, 100). Once this is the last point, the final move has been handled and the
  // picture can be taken.
  ASSERT_TRUE(WaitUntilUi([&] { return overlay->regionWidget()->elements()[0]->points().last() == QPoint(130, 100); }));
  EXPECT_FALSE(SaveScreenScreenshot(QStringLiteral("overlay_with_rectangle")).isEmpty());
  QSignalSpy loaded(LoadImageQueueTask::GetInstance(), &LoadImageQueueTask::NotifyLoadImageDataDone);
  ASSERT_TRUE(tool("zxPushButtonOk"));

  ASSERT_TRUE(WaitUntilUi([&] { return d->ChooserModel()->GetFileList().size() == 1; }));
  const QString picture = d->ChooserModel()->GetFileList().first();
  // The saved file is measured in device pixels, so the region's 240 by 160 is multiplied by the
  // display's pixel ratio.
  EXPECT_EQ(PngSize(picture), region.size() * qApp->devicePixelRatio());
  const QImage saved(picture);
  const QColor red(245, 34, 45);
  // The rectangle's top edge (2 px pen) at its middle, inside: the window.
  const int x = 30 + 50;
  // A pen two pixels wide lies across the line at y = 30, and which rows it fills depends on
  // rounding, so a hit on 29, 30 or 31 is accepted.
  EXPECT_TRUE(saved.pixelColor(x, 30) == red || saved.pixelColor(x, 29) == red || saved.pixelColor(x, 31) == red);
  // y = 50 lies between the edges at 30 and 100, so a red pixel here would mean the rectangle had
  // been filled.
  EXPECT_NE(saved.pixelColor(x, 50), red);
  EXPECT_TRUE(WaitUntilUi([&] { return loaded.count() >= 1; })) << "the tile's picture";
  EXPECT_FALSE(SaveScreenshot(d, QStringLiteral("before_submit")).isEmpty());

  TheModules().feedback->Answer(501);
  ToastSpy toasts(TipsMgr::instance());
  Press(d);
  ASSERT_TRUE(WaitUntilUi([&] { return d->CommitId() == 501; }));
  const auto info = Commits().back();
  EXPECT_EQ(info.desc, "The shared screen froze");
  EXPECT_EQ(info.contact, "me@example.org");
  EXPECT_TRUE(info.withLog);
  EXPECT_EQ(info.pictures, std::vector<std::string>{picture.toStdString()});
  EXPECT_TRUE(ReadAll(FeedbackMgr::DeviceInfoPath()).startsWith(QStringLiteral("{\n")));
  EXPECT_FALSE(SaveScreenshot(d, QStringLiteral("after_submit")).isEmpty());
  QPointer<FeedbackDialog> watch(d);
  // The id matches the one the window holds, so this event closes it, and the success tip is then
  // the last one requested.
  EventsOf(*TheModules().feedback).onCommitFinish(501, 900200, "");
  ASSERT_TRUE(WaitUntilUi([&] { return watch.isNull(); }));
  ASSERT_TRUE(toasts.WaitForRequests(1));
  EXPECT_EQ(toasts.Request(toasts.Count() - 1).value<ShowTipInfo>().nResultCode, 0x20009);
  EXPECT_TRUE(WaitUntilUi([&] { return !QFile::exists(picture); })) << "the screenshot goes with the window";
}

// ---- the live service's runners ----

TEST(LiveRunners, RegistrationRecord) {
  TheModules();
  EXPECT_EQ(UpgradeChannelName(0), QStringLiteral("insiders"));
  EXPECT_EQ(UpgradeChannelName(1), QStringLiteral("faster"));
  EXPECT_EQ(UpgradeChannelName(2), QStringLiteral("stable"));
  // A number outside the known range falls back to the stable channel.
  EXPECT_EQ(UpgradeChannelName(9), QStringLiteral("stable"));
  struct Row {
    const char* location;
    const char* model;
  };
  // The location is added in brackets unless it is empty or exactly "cn". The comparison respects
  // case, so "CN" counts as another location and gives "Beamora Helper(CN)".
  for (const Row& row : {Row{"", "Beamora Helper"}, Row{"cn", "Beamora Helper"}, Row{"CN", "Beamora Helper(CN)"},
                         Row{"international", "Beamora Helper(international)"}}) {
    const auto info = LiveConnectRunner::MakeRegisterInfo(QStringLiteral("a,,b"), QString::fromLatin1(row.location),
                                                          QStringLiteral("stable"));
    EXPECT_EQ(info.clientModel, row.model) << row.location;
  }
  const auto info = LiveConnectRunner::MakeRegisterInfo(QStringLiteral("a,,b"), QStringLiteral("cn"), QStringLiteral("faster"));
  EXPECT_EQ(info.clientType, "software");
  EXPECT_EQ(info.clientCategory, "VC");
  EXPECT_EQ(info.clientPlatform, "linux");
  EXPECT_EQ(info.clientArch, QSysInfo::currentCpuArchitecture().toStdString());
  EXPECT_EQ(info.labels, "a,,b") << "sent unchanged";
  EXPECT_EQ(info.updateChannel, "faster");
  EXPECT_EQ(info.customId, "default");
  EXPECT_FALSE(info.clientName.empty());
  EXPECT_NE(info.clientOs.find(QSysInfo::kernelVersion().toStdString()), std::string::npos);

  // The runner: management switched by the setting, then the record filed.
  auto& devman = *TheModules().devman;
  // The fake may already hold calls from other tests, so the runner's two calls are read at before
  // and before + 1.
  const size_t before = devman.Calls().size();
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.devman_enable"), false);
  UiLogCapture log;
  // The refusal is scripted to reach the runner's error path: it has to log the failure and let no
  // exception out of DoWork. The calls are recorded even though they are refused.
  devman.Throw(902001, "refused");
  LiveConnectRunner(QStringLiteral("t1"), QStringLiteral("cn"), QStringLiteral("stable")).DoWork();
  // The setting and the script are shared with the following tests, so both are put back before
  // the first ASSERT can leave the function.
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.devman_enable"), true);
  devman.SetScript({});
  const auto calls = devman.Calls();
  ASSERT_EQ(calls.size(), before + 2);
  EXPECT_EQ(calls[before].name, "SetDevmanEnable");
  EXPECT_FALSE(std::get<0>(std::any_cast<std::tuple<bool>>(calls[before].arguments)));
  EXPECT_EQ(calls[before + 1].name, "SetRegisterInfos");
  EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<marl::devman::RegisterInfo>>(calls[before + 1].arguments)).labels, "t1");
  EXPECT_TRUE(log.Contains("SetDevmanEnable: 0"));
  EXPECT_TRUE(log.Contains("something wrong with register devman"));
}

TEST(LiveRunners, OtherInformationRecord) {
  // The empty entry in the middle has to survive: the remarks are passed on one for one, not
  // filtered.
  const auto info = InitOtherInfoRunner::MakeOtherInfo({QStringLiteral("a"), QString(), QStringLiteral("b")});
  EXPECT_EQ(info.clientRemarks, (std::vector<std::string>{"a", "", "b"}));
  ASSERT_EQ(info.device.extensions.size(), 1u);
  EXPECT_EQ(info.device.extensions[0].name, "ComputerInfo");
  std::vector<std::string> keys;
  for (const auto& item : info.device.extensions[0].infos) keys.push_back(item.key);
  // The order is compared along with the names, since the entries are written out in the order of
  // this list.
  EXPECT_EQ(keys, (std::vector<std::string>{"vendorId", "deviceId", "driverVersion", "osVersion"}));
  EXPECT_EQ(info.user.size(), 1u);
  EXPECT_EQ(info.device.memory, "0KB");
  EXPECT_EQ(info.device.cpu, "");
  EXPECT_FALSE(info.device.model.empty());
  const QSize screen = QGuiApplication::primaryScreen()->size();
  EXPECT_EQ(info.device.resolution, QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()).toStdString());

  // Handed back through a queued signal.
  InitOtherInfoRunner runner({QStringLiteral("x")});
  QSignalSpy done(&runner, &InitOtherInfoRunner::InitOtherInfoDone);
  runner.DoWork();
  ASSERT_EQ(done.count(), 1);
  EXPECT_EQ(done.at(0).at(0).value<marl::devman::OtherInfo>().clientRemarks, std::vector<std::string>{"x"});
}

// Overrides nothing, so unlike TestLiveService it keeps the real handling of the agreement, which
// the last part of the test below relies on.
class StartedLiveService : public LiveService {};

// Names of the calls recorded from the given index on, so a test sees just what happened after its
// baseline. With nothing new the list is empty.
std::vector<std::string> CallNames(const beamora::testing::FakeDevman& fake, size_t from) {
  std::vector<std::string> names;
  const auto calls = fake.Calls();
  for (size_t i = from; i < calls.size(); ++i) names.push_back(calls[i].name);
  return names;
}

// Follows the whole path: Init files the record, the module's state event marks the service as
// registered, and that alone sets off the upload of the other information. Tags, address and
// consent are then changed on the running service.
TEST(LiveServiceRoad, RegistersThenUploadsTheOtherInformation) {
  auto& devman = *TheModules().devman;
  devman.SetScript({});
  // Set before Init, because the tags are read when the registration record is built. The empty
  // entry in the middle shows how each later stage treats it.
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.service_devman_tags"), QStringLiteral("red,,blue"));
  const size_t before = devman.Calls().size();
  UiLogCapture log;
  StartedLiveService live;
  live.Init();
  EXPECT_EQ(LiveService::GetInstance(), &live);
  ASSERT_TRUE(WaitUntilUi([&] { return CallNames(devman, before).size() >= 2; }));
  EXPECT_EQ(CallNames(devman, before), (std::vector<std::string>{"SetDevmanEnable", "SetRegisterInfos"}));
  const auto record =
      std::get<0>(std::any_cast<std::tuple<marl::devman::RegisterInfo>>(devman.Calls().back().arguments));
  EXPECT_EQ(record.labels, "red,,blue");
  EXPECT_EQ(record.updateChannel, "stable");
  EXPECT_TRUE(log.Contains("Begin to connect DEVMAN"));
  // Filing the record is not enough; the service counts as registered only after the module's
  // event says so.
  EXPECT_FALSE(live.IsRegistered());

  {
    SCOPED_TRACE("not registered: nothing uploaded");
    const size_t now = devman.Calls().size();
    EventsOf(devman).onRegisterStateChanged(marl::devman::RegisterStateUnregistered);
    // The event is handled later, so its log line is awaited first. Calling TryUploadOtherInfo
    // earlier could meet the old state and prove nothing.
    ASSERT_TRUE(WaitUntilUi([&] { return log.Contains("OnDevmanRegisterStateChanged:bRegister[0]."); }));
    live.TryUploadOtherInfo();
    EXPECT_TRUE(log.Contains("Try to upload other info failed because of no connected"));
    EXPECT_EQ(devman.Calls().size(), now);
  }
  const size_t now = devman.Calls().size();
  EventsOf(devman).onRegisterStateChanged(marl::devman::RegisterStateRegistered);
  // The wait is for the complete list and not for a number of calls, so a second upload or another
  // registration would be seen as an error.
  ASSERT_TRUE(WaitUntilUi([&] { return CallNames(devman, now) == std::vector<std::string>{"UploadDevmanOtherInfo"}; }));
  EXPECT_TRUE(live.IsRegistered());
  EXPECT_TRUE(log.Contains("Init other info done"));
  const auto uploaded =
      std::get<0>(std::any_cast<std::tuple<marl::devman::OtherInfo>>(devman.Calls().back().arguments));
  // "red,,blue" is split at each comma and keeps the empty part, which gives three remarks.
  EXPECT_EQ(uploaded.clientRemarks, (std::vector<std::string>{"red", "", "blue"}));
  EXPECT_EQ(live.GetOtherInfo().clientRemarks, uploaded.clientRemarks);
  ASSERT_TRUE(WaitUntilUi([&] { return log.Contains("Upload devman other info success"); }));

  {
    SCOPED_TRACE("tags: stored without empty entries, all of them in the record, uploaded again");
    const size_t uploads = devman.Calls().size();
    // The same list goes two ways: the stored setting drops the empty entry and reads "a,b", while
    // the uploaded record keeps all three.
    live.SetTags({QStringLiteral("a"), QString(), QStringLiteral("b")});
    EXPECT_EQ(live.GetTags(), QStringLiteral("a,b"));
    ASSERT_TRUE(WaitUntilUi([&] { return devman.Calls().size() == uploads + 1; }));
    const auto again =
        std::get<0>(std::any_cast<std::tuple<marl::devman::OtherInfo>>(devman.Calls().back().arguments));
    EXPECT_EQ(again.clientRemarks, (std::vector<std::string>{"a", "", "b"}));
  }
  {
    SCOPED_TRACE("the same address again does not reconnect");
    const QUrl url(QStringLiteral("https://devman.test:8443"));
    live.SetServerUrl(url);
    EXPECT_EQ(PublicEnv::Instance()->GetProfile(QStringLiteral("general.devman_address"), ""), url.toString());
    // Counted after the address was set for the first time, so that call may connect. The second
    // call with the same address must leave the count where it is.
    const int connects = log.Count("Begin to connect DEVMAN");
    live.SetServerUrl(url);
    EXPECT_EQ(log.Count("Begin to connect DEVMAN"), connects);
    EXPECT_EQ(live.GetServerUrl(), url);
  }
  {
    SCOPED_TRACE("consent");
    EXPECT_FALSE(live.IsUserAgreementAccepted());
    live.SetAgreementAccepted();
    EXPECT_TRUE(live.IsUserAgreementAccepted());
  }
  live.Uninit();
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.service_devman_tags"), QString());
}

// ---- the upgrade service ----

class StartedUpgradeService : public UpgradeService {};

// Two halves on one service. The first checks how notices become prompts, also after a repeated
// Init; the second installs a package under four conditions and checks what was handed to the
// desktop.
TEST(UpgradeServiceTest, KnownVersionNoticesAndTheCheckedInstall) {
  auto& upgrade = *TheModules().upgrade;
  marl::upgrade::PackageInfo known;
  known.clientVersion = "99.0.0";
  known.prompt = true;
  upgrade.Answer(known);
  UiLogCapture log;
  StartedUpgradeService service;
  // Attached before Init, because the version already known is announced during that call.
  QSignalSpy prompts(&service, &UpgradeService::NotifyNewVersion);
  service.Init();
  EXPECT_EQ(UpgradeService::GetInstance(), &service);
  EXPECT_EQ(service.GetState(), 1) << "a prompt known before start is not lost";
  EXPECT_EQ(prompts.count(), 1);
  EXPECT_EQ(service.GetPackageInfo().clientVersion, "99.0.0");

  {
    SCOPED_TRACE("a second Init: one observer delivers; a quiet notice is stored without a prompt");
    // The module now refuses the question asked by Init, so the package stored before has to stay
    // in place.
    upgrade.Throw(902101, "no newer version");
    service.Init();
    EXPECT_TRUE(log.Contains("UpdatePackageInfo failed:bizcode[902101],msg[no newer version]!"));
    EXPECT_EQ(service.GetPackageInfo().clientVersion, "99.0.0");
    marl::upgrade::PackageInfo quiet;
    quiet.clientVersion = "99.0.1";
    EventsOf(upgrade).onNewVersion(quiet);
    ASSERT_TRUE(WaitUntilUi([&] { return service.GetPackageInfo().clientVersion == "99.0.1"; }));
    EXPECT_EQ(prompts.count(), 1);
    quiet.clientVersion = "99.0.2";
    quiet.prompt = true;
    EventsOf(upgrade).onNewVersion(quiet);
    ASSERT_TRUE(WaitUntilUi([&] { return prompts.count() >= 2; }));
    // Two is reached at the first delivery. Emptying the callback executor and then the Qt queue
    // gives a second delivery the chance to arrive, so a doubled observer would show up as a count
    // of 3.
    marl::client_api::test::Drain(marl::base::threading::Fiber::GetCallbackExecutor());
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.count(), 2) << "handled once";
  }

  // Two keys are made but just the first is registered as trusted, so a signature by the other is
  // well formed and still has to be refused.
  beamora::testing::TestPackageKey key, other;
  if (!key.Ready() || !other.Ready()) BEAMORA_FIXTURE_UNAVAILABLE("openssl could not make an Ed25519 key");
  ASSERT_TRUE(marl::base::security::PackageVerifier::AddTrustedKeyForTesting(key.PublicPem()));
  QTemporaryDir dir;
  const QString deb = dir.filePath(QStringLiteral("beamora_99.0.1_amd64.deb"));
  // Truncates, so a shorter content leaves no tail of the longer one behind, and reports success
  // only if all bytes were written.
  auto write = [&](const QByteArray& bytes) {
    QFile file(deb);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
  };
  UrlRecorder opener;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
  // A private desktop that names an application for packages (none of the
  // machine's own).
  QTemporaryDir desktop;
  // Name and former value of each changed variable, in the order of the changes. A null value
  // means the variable was not set, which is different from being set to nothing.
  std::vector<std::pair<QByteArray, QByteArray>> ownEnvironment;
  auto setEnvironment = [&](const std::string& entry) {
    // Splits at the first equals sign, so a value that contains one itself stays whole. The old
    // value is saved before the new one is put in.
    const auto at = entry.find('=');
    const QByteArray name = QByteArray::fromStdString(entry.substr(0, at));
    ownEnvironment.emplace_back(name, qgetenv(name.constData()));
    qputenv(name.constData(), QByteArray::fromStdString(entry.substr(at + 1)));
  };
  const std::filesystem::path desktopRoot = desktop.path().toStdString();
  for (const auto& entry : beamora::testing::HideSystemApplications(desktopRoot / "system")) setEnvironment(entry);
  setEnvironment("XDG_CONFIG_HOME=" + (desktopRoot / "config").string());
  // Starts from no handler in both cases by removing the two files, where the error code keeps a
  // missing file from throwing. With present false that is all and the result is true; otherwise a
  // handler that runs /bin/true is written.
  const auto handler = [&](bool present) {
    std::error_code ec;
    std::filesystem::remove(desktopRoot / "config" / "mimeapps.list", ec);
    std::filesystem::remove(desktopRoot / "data" / "applications" / "beamora-test-installer.desktop", ec);
    return !present || beamora::testing::WriteDesktopHandler(desktopRoot / "config", desktopRoot / "data",
                                                             "application/vnd.debian.binary-package",
                                                             "beamora-test-installer", "/bin/true");
  };
  setEnvironment("XDG_DATA_HOME=" + (desktopRoot / "data").string());
  marl::upgrade::PackageInfo package;
  package.clientVersion = "99.0.1";
  package.downloadedFilePath = deb.toStdString();
  package.fileUrl = "https://downloads.test/beamora.deb";
  // A named situation, the steps that bring it about, and whether the installer may be opened in
  // it.
  struct Row {
    const char* name;
    std::function<bool()> prepare;
    bool opened;
  };
  // The rows build on each other. The second rewrites the file and keeps the signature of the
  // first, so the content no longer matches it. The third restores the content but signs with the
  // untrusted key. The fourth has a good signature and no application to open the package.
  const std::vector<Row> rows{
      {"signed", [&] { return handler(true) && write("package") && key.Sign(deb.toStdString()); }, true},
      {"replaced after the check", [&] { return write("package, changed"); }, false},
      {"signed with another key", [&] { return write("package") && other.Sign(deb.toStdString()); }, false},
      {"no application for packages", [&] { return handler(false) && write("package") && key.Sign(deb.toStdString()); },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.prepare());
    service.SetPackageInfo(package);
    // Cleared for each row, since the address from the first row would otherwise still be there
    // when the later ones expect nothing opened.
    opener.opened = QUrl();
    EXPECT_EQ(service.Install(), row.opened);
    EXPECT_EQ(opener.opened, row.opened ? QUrl::fromLocalFile(deb) : QUrl());
    EXPECT_EQ(log.Count("Install begins."), 1) << "logged only when something was opened";
  }
  EXPECT_TRUE(log.Contains("check signature failed: bad signature"));
  EXPECT_TRUE(log.Contains("no application opens application/vnd.debian.binary-package"));
  // Undone from the last change to the first. If a variable was changed twice, its second entry
  // holds a value set by this test, and only this order ends with the one from before.
  for (auto it = ownEnvironment.rbegin(); it != ownEnvironment.rend(); ++it) {
    if (it->second.isNull()) {
      qunsetenv(it->first.constData());
    } else {
      qputenv(it->first.constData(), it->second);
    }
  }
  {
    SCOPED_TRACE("nothing opened: the windows come back with the tip and its link");
    QWidget window;
    window.show();
    ASSERT_TRUE(WaitUntilUi([&] { return window.isVisible(); }));
    ToastSpy toasts(TipsMgr::instance());
    service.InstallAndExit();
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(toasts.WaitForRequests(1));
    const auto tip = toasts.Request(0).value<ShowTipInfo>();
    EXPECT_EQ(KeyOf(tip), QStringLiteral("modules.Install failed"));
    EXPECT_TRUE(tip.bHasBtn);
  }
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  marl::base::security::PackageVerifier::AddTrustedKeyForTesting("");
  service.Uninit();
  EXPECT_TRUE(log.Contains("UpgradeService check force update: state[1],autoUpgrade[1],forceUpdate[0],beginInstall[1]."));
  // The fake outlives this test, so the refusal scripted above must not answer calls made by the
  // next one.
  upgrade.SetScript({});
}

// Shows the same dialog in its two forms, chosen by the package's forceUpdate flag. They differ in
// object name, in the Cancel button, in being draggable and in what the user can do when the
// installation fails.
TEST(UpdateDialogTest, NormalAndForcedForms) {
  // The version is global to the application and shown in the dialog, so a fixed one is set for
  // the comparison and the former one is put back at the end.
  const QString ownVersion = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion(QStringLiteral("1.4.2"));
  TheModules().upgrade->Throw(902101, "no newer version");
  StartedUpgradeService service;
  marl::upgrade::PackageInfo package;
  package.clientVersion = "99.0.0";
  package.releaseNote = "Faster screen sharing.\nFewer dropped calls.";
  {
    SCOPED_TRACE("normal: both versions, the note, Cancel closes it");
    service.SetPackageInfo(package);
    ShowUpdateDialog(nullptr);
    QPointer<QWidget> shown = CurrentUpdateWidget();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->objectName(), QStringLiteral("UpdateContentDialog"));
    ASSERT_TRUE(beamora::testing::StyleDialog(shown, QStringLiteral("UpgradeVersionLabel")));
    EXPECT_EQ(FindWidget<QLabel>(shown, QStringLiteral("UpgradeVersionLabel"))->text(),
              QStringLiteral("Discover new version:99.0.0"));
    EXPECT_EQ(FindWidget<QLabel>(shown, QStringLiteral("CurrentVersionLabel"))->text(),
              QStringLiteral("Current version number:1.4.2"));
    EXPECT_EQ(FindWidget<QTextEdit>(shown, QStringLiteral("UpdateContent"))->toPlainText(),
              QString::fromStdString(package.releaseNote));
    // Asking again while a dialog is open must keep the existing widget; the pointer comparison
    // would notice a replacement even if it looked the same.
    ShowUpdateDialog(nullptr);
    EXPECT_EQ(CurrentUpdateWidget(), shown.data()) << "one at a time";
    EXPECT_FALSE(SaveScreenshot(shown, QStringLiteral("update_dialog")).isEmpty());
    auto* cancel = FindWidget<QPushButton>(shown, QStringLiteral("Light"));
    ASSERT_TRUE(cancel && cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(WaitUntilUi([&] { return shown.isNull(); }));
  }
  {
    SCOPED_TRACE("forced: no Cancel, not draggable; Update Now without a package keeps the way out");
    package.forceUpdate = true;
    package.releaseNote.clear();
    package.downloadedFilePath = "/nonexistent/beamora_99.0.0_amd64.deb";
    // The package is handed over again after its fields were changed, and before the dialog is
    // shown, which takes its form and texts from the service.
    service.SetPackageInfo(package);
    ShowUpdateDialog(nullptr);
    QPointer<QWidget> shown = CurrentUpdateWidget();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->objectName(), QStringLiteral("UpdateContentWidget"));
    ASSERT_TRUE(beamora::testing::StyleDialog(shown, QStringLiteral("UpgradeVersionLabel")));
    EXPECT_FALSE(FindWidget<QPushButton>(shown, QStringLiteral("Light"))->isVisible());
    EXPECT_FALSE(FindWidget<zxDragWidget>(shown, QStringLiteral("pContent"))->isWindowsDragEnabled());
    // The release note was cleared above, so the dialog puts its stock sentence in place of an
    // empty box.
    EXPECT_EQ(FindWidget<QTextEdit>(shown, QStringLiteral("UpdateContent"))->toPlainText(), QStringLiteral("Fix known issues"));
    EXPECT_FALSE(SaveScreenshot(shown, QStringLiteral("update_forced")).isEmpty());
    ToastSpy toasts(TipsMgr::instance());
    // The main button starts the installation. The package path does not exist, so it fails and
    // the tip appears.
    QTest::mouseClick(FindWidget<QPushButton>(shown, QStringLiteral("Dark")), Qt::LeftButton);
    ASSERT_TRUE(toasts.WaitForRequests(1));
    EXPECT_EQ(KeyOf(toasts.Request(0).value<ShowTipInfo>()), QStringLiteral("modules.Install failed"));
    // A forced update leaves no other window to return to, so a widget that stayed hidden after
    // the failure would leave the user with nothing on screen.
    EXPECT_TRUE(shown && shown->isVisible()) << "the forced widget comes back";
    EXPECT_FALSE(service.IsInstallBegun());
    // There is no Cancel in this form, so the test closes the widget itself and waits until it is
    // destroyed before the service goes out of scope.
    shown->close();
    EXPECT_TRUE(WaitUntilUi([&] { return shown.isNull(); }));
  }
  TheModules().upgrade->SetScript({});
  QCoreApplication::setApplicationVersion(ownVersion);
}

}  // namespace

#include "feedback_dialog_test.moc"
