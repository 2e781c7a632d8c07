// Share source tiles, their preview queue of one and the display overlay,
// with preview functions that block until the test lets them finish.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSignalSpy>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "beamora/testing/ui.h"
#include "marlui/zx_progress.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "projection/content_share_list_item.h"
#include "projection/remote_dsktop_icon_widget.h"
#include "projection/share_source_functions.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::FindWidget;
using beamora::testing::StaysFalse;
using beamora::testing::WaitUntilUi;
using Task = CSingleQueneTask<SharePreviewTaskResult, SharePreviewTaskParam>;

// Preview runs that wait until the test releases them, one release per run,
// in any order. Thread-safe.
class Latch {
 public:
  // The handles of the runs started so far, in start order.
  std::vector<long long> Started() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can go on reading it after the lock is released while runs on
    // the pool add more.
    return m_started;
  }
  int Returned() const {
    std::lock_guard lock(m_mutex);
    return m_returned;
  }
  void Release(long long handle) {
    std::lock_guard lock(m_mutex);
    // The release is stored and not just signalled, so it also counts for a run that has not
    // started yet.
    m_released.push_back(handle);
    // All waiting runs share one condition variable. Waking a single one could pick a run with
    // another handle, which would go back to sleep and leave the right one blocked.
    m_changed.notify_all();
  }
  // Releases every run, now and later.
  void Open() {
    std::lock_guard lock(m_mutex);
    // Stays set for the latch's lifetime. Runs that arrive later pass straight through and use up
    // no stored release.
    m_open = true;
    m_changed.notify_all();
  }

  // The preview: a picture of `image` (or one filled with the handle's
  // number as its colour) once released.
  SharePreviewTaskResult Run(const SharePreviewTaskParam& param) {
    std::unique_lock lock(m_mutex);
    // Noted before the wait, so Started() reports a run while it is still blocked. The tests rely
    // on this to know that a run is on the pool.
    m_started.push_back(param.handle);
    // The condition is tested before the first sleep, so an earlier release lets the run pass at
    // once. While it sleeps the mutex is free for Release() and Open().
    m_changed.wait(lock, [&] {
      if (m_open) return true;
      for (auto it = m_released.begin(); it != m_released.end(); ++it) {
        if (*it == param.handle) {
          // One entry is used up per run, so a second run with the same handle needs its own
          // release. Returning right away matters, since erase() invalidates the iterator.
          m_released.erase(it);
          return true;
        }
      }
      return false;
    });
    // Counted under the lock but before the picture is made. A count of 1 means the run has been
    // let go, not that its result has arrived on the UI thread.
    ++m_returned;
    SharePreviewTaskResult result;
    if (!image.isNull()) {
      result.second = image;
    } else {
      result.second = QImage(8, 8, QImage::Format_RGB32);
      // The handle becomes the colour, handle 4 giving rgb(0, 0, 4), so one pixel of a result
      // tells which run made it.
      result.second.fill(QColor::fromRgb(static_cast<QRgb>(param.handle)));
    }
    return result;
  }

  // Read by runs under the lock but written directly by tests, so it has to be set before the
  // first run starts.
  QImage image;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<long long> m_started;
  std::vector<long long> m_released;
  int m_returned = 0;
  bool m_open = false;
};

// Replaces the platform's share source functions with the latch's preview
// and the given display count for the test's lifetime.
class ShareListItemTest : public ::testing::Test {
 protected:
  void Install(std::chrono::milliseconds runLimit, int screens = 1) {
    ShareSourceFunctions functions;
    // Each copy of the preview holds the latch, so its end shows that every
    // run on the pool has ended and been handed back.
    functions.preview = [keep = m_latch](const SharePreviewTaskParam& param) { return keep->Run(param); };
    functions.screenCount = [screens] { return screens; };
    // Display handles in these tests start at 100: handle 100 is index 0, handle 101 is index 1.
    functions.screenIndex = [](long long handle) { return static_cast<int>(handle) - 100; };
    functions.previewRunLimit = runLimit;
    SetShareSourceFunctions(functions);
  }
  // Long enough that a run held by the latch does not reach its limit during a normal test. The
  // limit itself is tested with a task of its own.
  void SetUp() override { Install(5000ms); }
  void TearDown() override {
    // The order matters. Opening lets blocked runs end; then the fixture's own reference and the
    // one inside the installed functions are dropped. What is left belongs to runs, so the weak
    // pointer expires when the last of them is gone. Without Open() a blocked run would hold the
    // latch forever.
    m_latch->Open();
    std::weak_ptr<Latch> gone = m_latch;
    m_latch.reset();
    ResetShareSourceFunctions();
    // Every run ended and its completion was delivered (or dropped) on the
    // UI thread before the next test.
    EXPECT_TRUE(WaitUntilUi([&] { return gone.expired(); }));
  }

  Latch& latch() { return *m_latch; }

  std::shared_ptr<Latch> m_latch = std::make_shared<Latch>();
};

// Takes the type before the name, unlike the struct, so that the name can be left out. The tests
// use type 1 for a display and type 2 for a window.
ShareSourceInfo Entry(long long handle, int type, const QString& name = {}) { return {handle, name, type}; }

SharePreviewTaskParam Param(long long handle) { return SharePreviewTaskParam(Entry(handle, 2)); }

zxLabel* LabelOfType(QWidget* root, const char* type) {
  for (auto* label : root->findChildren<zxLabel*>()) {
    // The labels are told apart by their "type" property and not by object name. The first match
    // wins, and null means that there is none.
    if (label->property("type").toString() == QLatin1String(type)) return label;
  }
  return nullptr;
}

TEST(RemoteDsktopIconWidgetTest, ShowsTheTagAndTheNumberSetLast) {
  RemoteDsktopIconWidget widget;
  widget.resize(160, 90);
  widget.show();
  auto* tag = LabelOfType(&widget, "m_pLabCurrentTag");
  auto* index = LabelOfType(&widget, "m_pLabIndex");
  ASSERT_NE(tag, nullptr);
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(tag->isVisible());
  // Compared with the translated text and not a fixed string, so the check holds in whatever
  // language is set.
  EXPECT_EQ(tag->text(), zxTranslateMgr::GetInstance()->GetTranslateResult("common.In remoting"));
  EXPECT_TRUE(index->text().isEmpty());

  widget.SetIndex(2);
  EXPECT_EQ(index->text(), "2");
  // A second call replaces the number; it does not add to the 2 already shown.
  widget.SetIndex(10);
  EXPECT_EQ(index->text(), "10");

  // The number sits in the centre, the tag in the upper right corner.
  const QPoint centre = widget.rect().center();
  // Allows 2 px in total, because halving odd and even sizes rounds the two centres differently.
  auto centred = [&] { return (index->mapTo(&widget, index->rect().center()) - centre).manhattanLength() <= 2; };
  ASSERT_TRUE(WaitUntilUi(centred));
  // QRect::topRight() names the last column inside the rectangle, hence width - 1.
  EXPECT_EQ(tag->mapTo(&widget, tag->rect().topRight()), QPoint(widget.width() - 1, 0));

  widget.SetCurrentTagVisible(false);
  QCoreApplication::processEvents();
  EXPECT_FALSE(tag->isVisible());
  EXPECT_TRUE(index->isVisible());
  EXPECT_EQ(index->text(), "10");
  // Hiding the tag could trigger a new layout that shifts the number. Events are processed for 50
  // ms so that a late shift would be seen.
  EXPECT_TRUE(StaysFalse([&] { return !centred(); }, 50ms, [] { QCoreApplication::processEvents(); }));
  widget.SetCurrentTagVisible(true);
  EXPECT_FALSE(beamora::testing::SaveScreenshot(&widget).isEmpty());
}

TEST_F(ShareListItemTest, RequestsDuringARunCollapseIntoOneRunWithTheNewestParameter) {
  Task task;
  task.SetTaskFunction([this](const SharePreviewTaskParam& p) { return latch().Run(p); });
  QSignalSpy finished(&task, &CSingleQueneTaskNotify::SignalTaskFinish);

  task.AddTask(Param(1));
  // The first run must be on the pool and blocked before more requests come in; they then have to
  // queue up behind it.
  ASSERT_TRUE(WaitUntilUi([&] { return latch().Started().size() == 1; }));
  task.AddTask(Param(2));
  task.AddTask(Param(3));
  // There is room for one waiting request, and each new one replaces it: 2 gives way to 3 and 3 to
  // 4. So after run 1 ends, 4 is the next to start.
  task.AddTask(Param(4));
  EXPECT_TRUE(task.IsBusy());
  EXPECT_TRUE(task.IsPending());
  EXPECT_EQ(latch().Started().size(), 1u);

  latch().Release(1);
  ASSERT_TRUE(WaitUntilUi([&] { return latch().Started().size() == 2; }));
  EXPECT_EQ(latch().Started(), (std::vector<long long>{1, 4}));
  EXPECT_EQ(finished.count(), 1);
  // Run 4 is still blocked, so the result on hand must be that of run 1.
  EXPECT_EQ(task.GetResult().second.pixel(0, 0), QColor::fromRgb(1).rgb());
  EXPECT_TRUE(task.GetResult().first.isNull());

  latch().Release(4);
  ASSERT_TRUE(WaitUntilUi([&] { return finished.count() == 2; }));
  EXPECT_EQ(task.GetResult().second.pixel(0, 0), QColor::fromRgb(4).rgb());
  EXPECT_FALSE(task.IsBusy());
  // Guards against a late start of the requests for 2 and 3, which a single look at the list could
  // miss.
  EXPECT_TRUE(StaysFalse([&] { return latch().Started().size() > 2; }, 100ms,
                         [] { QCoreApplication::processEvents(); }));
}

TEST_F(ShareListItemTest, ARunPastItsLimitFreesTheQueueAndEveryResultIsTakenInArrivalOrder) {
  struct Case {
    const char* name;
    long long firstToFinish;
    long long secondToFinish;
  };
  for (const Case& c : {Case{"late run finishes first", 1, 2}, Case{"new run finishes first", 2, 1}}) {
    SCOPED_TRACE(c.name);
    // A latch of its own for each case, so the counts start from zero. The task function holds it
    // by value, which keeps it alive for a run that has passed its limit.
    auto latch = std::make_shared<Latch>();
    Task task(200ms);
    task.SetTaskFunction([latch](const SharePreviewTaskParam& p) { return latch->Run(p); });
    std::vector<QRgb> shown;
    // Stores the picture's colour at the moment of each signal, since GetResult() gives just the
    // latest result and the order would otherwise be lost.
    QObject::connect(&task, &CSingleQueneTaskNotify::SignalTaskFinish, &task,
                     [&] { shown.push_back(task.GetResult().second.pixel(0, 0)); });

    task.AddTask(Param(1));
    ASSERT_TRUE(WaitUntilUi([&] { return latch->Started().size() == 1; }));
    // Nothing has been released, so the queue can only become free through the 200 ms limit. The
    // run itself goes on waiting in the pool.
    ASSERT_TRUE(WaitUntilUi([&] { return !task.IsBusy(); }));
    // The next request starts at once, beside the run still on the pool.
    task.AddTask(Param(2));
    EXPECT_TRUE(task.IsBusy());
    // Both runs are now blocked side by side, which lets the test choose which one finishes first.
    ASSERT_TRUE(WaitUntilUi([&] { return latch->Started().size() == 2; }));

    latch->Release(c.firstToFinish);
    ASSERT_TRUE(WaitUntilUi([&] { return shown.size() == 1; }));
    // Any completion stops the timer and frees the queue.
    EXPECT_FALSE(task.IsBusy());
    latch->Release(c.secondToFinish);
    ASSERT_TRUE(WaitUntilUi([&] { return shown.size() == 2; }));
    // Results are shown as they arrive, without regard to age. In the second case the order is 2
    // then 1, so the overdue older picture ends up as the current one.
    EXPECT_EQ(shown, (std::vector<QRgb>{QColor::fromRgb(c.firstToFinish).rgb(),
                                        QColor::fromRgb(c.secondToFinish).rgb()}));
    EXPECT_EQ(latch->Started().size(), 2u);
  }
}

TEST_F(ShareListItemTest, ARunOutlivingItsTileDeliversNowhere) {
  QPointer<ContentShareListItem> tile = new ContentShareListItem;
  tile->SetShareSourceInfo(Entry(7, 2, "window"));
  ASSERT_TRUE(WaitUntilUi([&] { return latch().Started().size() == 1; }));
  // The run is blocked inside the preview at this point, so its completion is bound to arrive
  // after the tile is gone.
  delete tile;

  latch().Release(7);
  ASSERT_TRUE(WaitUntilUi([&] { return latch().Returned() == 1; }));
  // TearDown waits until the run's copy of the preview is gone, which is after
  // its completion was handed to the UI thread (and dropped there).
}

TEST_F(ShareListItemTest, WindowPictureIsCutAroundItsCentreAndDisplayPictureScaledIntoTheLabel) {
  // A 4:3 picture of four quadrants, larger than the label.
  QImage pattern(400, 300, QImage::Format_RGB32);
  const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
  {
    QPainter painter(&pattern);
    painter.fillRect(0, 0, 200, 150, colours[0]);
    painter.fillRect(200, 0, 200, 150, colours[1]);
    painter.fillRect(0, 150, 200, 150, colours[2]);
    painter.fillRect(200, 150, 200, 150, colours[3]);
  }
  // The picture is set before any tile exists and before the latch opens, so both tiles get it
  // from their first run on.
  latch().image = pattern;
  latch().Open();

  for (int type : {2, 1}) {
    SCOPED_TRACE(type);
    ContentShareListItem tile;
    tile.resize(176, 136);
    tile.SetShareSourceInfo(Entry(type == 1 ? 100 : 9, type, "pattern"));
    tile.show();
    auto* icon = FindWidget<QLabel>(&tile, "ExeIcon");
    auto* loading = FindWidget<Progress>(&tile, "LoadingLab");
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(loading, nullptr);
    // The run is on the pool and its result comes back through events, so the picture appears some
    // time after the tile is shown.
    ASSERT_TRUE(WaitUntilUi([&] { return !icon->pixmap(Qt::ReturnByValue).isNull(); }));
    // Asks whether the indicator would be visible if the tile were, so the answer depends on the
    // indicator's own state.
    EXPECT_FALSE(loading->isVisibleTo(&tile));
    const QImage shown = icon->pixmap(Qt::ReturnByValue).toImage();
    if (type == 2) {
      // The window picture is cut to the label's size beforehand. The display picture keeps its
      // 400 x 300 and leaves the scaling to the label.
      EXPECT_EQ(shown.size(), icon->size());
      EXPECT_FALSE(icon->hasScaledContents());
    } else {
      EXPECT_EQ(shown.size(), pattern.size());
      EXPECT_TRUE(icon->hasScaledContents());
    }
    const int w = shown.width();
    const int h = shown.height();
    // In the same order as the colours. For the full 400 x 300 these are (100, 75), (300, 75),
    // (100, 225) and (300, 225). A cut around the centre keeps the quadrant borders in the middle,
    // so the points hold for both types; an off-centre cut would move a border and change a
    // colour.
    const QPoint centres[4] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    for (int q = 0; q < 4; ++q) {
      EXPECT_EQ(QColor(shown.pixel(centres[q])), colours[q]) << "quadrant " << q;
    }
    // What the label shows on screen holds the quadrants too.
    const QImage onScreen = icon->grab().toImage();
    const QSize s = onScreen.size();
    EXPECT_EQ(QColor(onScreen.pixel(s.width() / 4, s.height() / 4)), colours[0]);
    EXPECT_EQ(QColor(onScreen.pixel(3 * s.width() / 4, 3 * s.height() / 4)), colours[3]);
    EXPECT_FALSE(beamora::testing::SaveScreenshot(&tile, type == 2 ? "window" : "display").isEmpty());
  }
}

TEST_F(ShareListItemTest, ChoiceTilesNeverStartARunAndHideTheIndicatorAtOnce) {
  struct Case {
    int type;
    const char* icon;
  };
  for (const Case& c : {Case{4, "WhiteBoard"}, Case{6, "ExpandScreen"}, Case{7, "CopyScreen"}}) {
    SCOPED_TRACE(c.type);
    ContentShareListItem tile;
    tile.resize(176, 136);
    tile.SetShareSourceInfo(Entry(0, c.type, "choice"));
    // Checked after the source is set and again after an explicit update, the two moments at which
    // a preview could be requested.
    EXPECT_FALSE(tile.GetPreviewTask()->IsBusy());
    tile.show();
    tile.UpdateItem();
    EXPECT_FALSE(tile.GetPreviewTask()->IsBusy());
    auto* icon = FindWidget<QLabel>(&tile, "ExeIcon");
    auto* loading = FindWidget<Progress>(&tile, "LoadingLab");
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(icon->property("type").toString(), c.icon);
    EXPECT_FALSE(loading->isVisibleTo(&tile));
    EXPECT_FALSE(loading->IsRunning());
  }
  // The queues were idle when asked; this also shows that no run had started and ended between the
  // checks.
  EXPECT_TRUE(latch().Started().empty());

  // Display and window tiles show the indicator until their first picture.
  for (int type : {1, 2}) {
    SCOPED_TRACE(type);
    ContentShareListItem tile;
    tile.SetShareSourceInfo(Entry(100 + type, type, "source"));
    tile.show();
    auto* loading = FindWidget<Progress>(&tile, "LoadingLab");
    ASSERT_NE(loading, nullptr);
    // The latch holds the run back, so the indicator cannot vanish before these checks. Releasing
    // the tile's handle delivers the picture and must hide it.
    EXPECT_TRUE(loading->isVisibleTo(&tile));
    EXPECT_TRUE(loading->IsRunning());
    latch().Release(100 + type);
    EXPECT_TRUE(WaitUntilUi([&] { return !loading->isVisibleTo(&tile); }));
  }
}

// A translation map for the language "fr" holding just what the test names.
class MapTranslator : public ITranslator {
 public:
  explicit MapTranslator(QMap<QString, QString> map) : m_map(std::move(map)) {}
  void SetConfiger(zxTranslateCfg*) override {}
  // Replaces the caller's map as a whole and ignores the language name, so no texts from real
  // language files can get into the result.
  void LoadLanguage(const QString&, QMap<QString, QString>& map) override { map = m_map; }

 private:
  QMap<QString, QString> m_map;
};

TEST_F(ShareListItemTest, DisplayTileNamesItsPositionOnlyAmongSeveralDisplays) {
  latch().Open();
  MapTranslator translator({{"talk.Copy Screen", "Screen%1"}});
  auto* mgr = zxTranslateMgr::GetInstance();
  // The manager is one object shared by the whole process, so the translator and language in use
  // are kept to be put back at the end.
  ITranslator* before = mgr->GetTranslator();
  const QString language = mgr->GetCurLangCfg();
  // Set before the language, so that choosing "fr" loads the text from this translator.
  mgr->SetTranslator(&translator);
  ASSERT_TRUE(mgr->SetCurLangCfg("fr"));

  struct Case {
    int screens;
    long long handle;
    const char* name;
  };
  // With one display the placeholder vanishes and the name is plain "Screen", even though handle
  // 101 has index 1. With several, the index plus one is filled in: 101 gives 2 and 100 gives 1.
  for (const Case& c : {Case{1, 101, "Screen"}, Case{2, 101, "Screen2"}, Case{3, 100, "Screen1"}}) {
    SCOPED_TRACE(c.name);
    // Installed before the tile is made, because the display count is needed as soon as the tile
    // gets its source.
    Install(5000ms, c.screens);
    latch().Open();
    ContentShareListItem tile;
    tile.SetShareSourceInfo(Entry(c.handle, 1));
    auto* name = FindWidget<QLabel>(&tile, "ExeName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), c.name);
    EXPECT_EQ(tile.toolTip(), c.name);
  }
  // The translator is a local object to which the manager holds a pointer, so it is replaced
  // before leaving the function. An empty saved language falls back to "en".
  mgr->SetTranslator(before);
  mgr->SetCurLangCfg(language.isEmpty() ? QStringLiteral("en") : language);
}

TEST_F(ShareListItemTest, WindowTitlesAreShownAsTextNeverAsMarkup) {
  latch().Open();
  ContentShareListItem tile;
  tile.SetShareSourceInfo(Entry(5, 2, "<b>x</b> & <i>y</i>"));
  auto* name = FindWidget<QLabel>(&tile, "ExeName");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->textFormat(), Qt::PlainText);
  EXPECT_EQ(name->text(), "<b>x</b> & <i>y</i>");
  // The label is set to plain text and can take the title as it is. A Qt tooltip detects markup by
  // itself, so its text has to be escaped to show the same characters.
  EXPECT_EQ(tile.toolTip(), "&lt;b&gt;x&lt;/b&gt; &amp; &lt;i&gt;y&lt;/i&gt;");
}

TEST_F(ShareListItemTest, StateAndHoverReachTheFrameAndTheList) {
  latch().Open();
  ContentShareListItem tile;
  tile.SetShareSourceInfo(Entry(5, 2, "w"));
  auto* frame = FindWidget<QFrame>(&tile, "ExcFrame");
  ASSERT_NE(frame, nullptr);
  for (const char* state : {"select", "hover", "normal"}) {
    tile.SetItemState(state);
    // The state is passed on as the frame's "type" property, here read back for each state in
    // turn.
    EXPECT_EQ(frame->property("type").toString(), state);
  }
  // The spy stores signal arguments as QVariant, which needs the pointer type to be registered
  // before the spy is made.
  qRegisterMetaType<ContentShareListItem*>();
  QSignalSpy hover(&tile, qOverload<ContentShareListItem*, bool>(&ContentShareListItem::SignalHoverChange));
  QEvent enter(QEvent::Enter);
  QCoreApplication::sendEvent(&tile, &enter);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&tile, &leave);
  // sendEvent() delivers directly, so both signals are there without a wait: first enter with
  // true, then leave with false.
  ASSERT_EQ(hover.count(), 2);
  EXPECT_EQ(hover.at(0).at(0).value<ContentShareListItem*>(), &tile);
  EXPECT_TRUE(hover.at(0).at(1).toBool());
  EXPECT_FALSE(hover.at(1).at(1).toBool());
}

}  // namespace
