// The share source list kept in step with a changing source list: tiles by
// difference, title row, selection, hover states and the UI-SDK operations.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QEvent>
#include <QListWidget>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <memory>
#include <vector>

#include "beamora/testing/test_window.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_style.h"
#include "marlui/zx_timer.h"
#include "marlui/zx_translate_mgr.h"
#include "projection/content_share_list_item.h"
#include "projection/content_share_select_box.h"
#include "projection/share_source_functions.h"
#include "share_preview_guard.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::FindWidget;
using beamora::testing::WaitUntilUi;

ShareSourceInfo Source(long long handle, int type, const QString& name = {}) { return {handle, name, type}; }

// What a row shows: "d<handle>" a display tile, "w<handle>:<name>" a window
// tile, "title" a title row.
QStringList Rows(const ContentShareSelectBox& box) {
  QStringList rows;
  QListWidget* view = box.GetListView();
  for (int row = 0; row < view->count(); ++row) {
    QWidget* widget = view->itemWidget(view->item(row));
    if (auto* tile = qobject_cast<ContentShareListItem*>(widget)) {
      const ShareSourceInfo e = tile->GetShareSourceInfo();
      rows << (e.type == 1 ? QStringLiteral("d%1").arg(e.handle)
                           : QStringLiteral("w%1:%2").arg(e.handle).arg(e.name));
    } else if (widget && widget->objectName() == QLatin1String("TitleName")) {
      rows << QStringLiteral("title");
    } else {
      rows << QStringLiteral("?");
    }
  }
  return rows;
}

ContentShareListItem* Tile(const ContentShareSelectBox& box, int row) {
  QListWidget* view = box.GetListView();
  return qobject_cast<ContentShareListItem*>(view->itemWidget(view->item(row)));
}

QString State(const ContentShareSelectBox& box, int row) {
  auto* frame = Tile(box, row)->findChild<QFrame*>("ExcFrame");
  return frame->property("type").toString();
}

// A source list the test edits: displays, then the title row and windows
// (the title only with windows present, as the platform's builder gives
// it, or always when `titleAlways`).
class ShareSelectBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShareSourceFunctions functions;
    functions.sourceList = [this](std::vector<ShareSourceInfo>& list, bool screens, bool, bool windows, bool,
                                  int& count) {
      if (screens) {
        for (long long d : m_displays) list.push_back(Source(d, 1));
        count = static_cast<int>(list.size());
      }
      if (windows) {
        list.push_back(Source(0, 8, zxTranslateMgr::GetInstance()->GetTranslateSource("talk.Application window")));
        for (const auto& w : m_windows) list.push_back(w);
      }
      return true;
    };
    functions.screenCount = [this] { return static_cast<int>(m_displays.size()); };
    functions.screenIndex = [this](long long h) {
      for (size_t i = 0; i < m_displays.size(); ++i) {
        if (m_displays[i] == h) return static_cast<int>(i);
      }
      return -1;
    };
    functions.preview = [previews = m_previews](const SharePreviewTaskParam&) {
      ++*previews;
      SharePreviewTaskResult result;
      result.second = QImage(32, 18, QImage::Format_RGB32);
      result.second.fill(Qt::darkCyan);
      return result;
    };
    m_guard = std::make_unique<SharePreviewGuard>(functions);
  }
  void TearDown() override { EXPECT_TRUE(m_guard->Finish()); }

  void Click(ContentShareSelectBox& box, int row) {
    QListWidget* view = box.GetListView();
    const QRect rect = view->visualItemRect(view->item(row));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
  }

  std::unique_ptr<SharePreviewGuard> m_guard;
  std::shared_ptr<std::atomic<int>> m_previews = std::make_shared<std::atomic<int>>(0);
  std::vector<long long> m_displays{11};
  std::vector<ShareSourceInfo> m_windows{Source(101, 2, "a"), Source(102, 2, "b")};
};

TEST_F(ShareSelectBoxTest, FollowsTheSourcesByDifference) {
  ContentShareSelectBox box;
  box.resize(600, 400);
  EXPECT_TRUE(Rows(box).isEmpty());  // empty until the first refresh
  box.Update();
  ASSERT_EQ(Rows(box), QStringList({"d11", "title", "w101:a", "w102:b"}));
  QPointer<ContentShareListItem> display = Tile(box, 0);
  QPointer<ContentShareListItem> b = Tile(box, 3);

  // New entries are appended in list order; a renamed window is a new
  // entry, its old tile goes.
  m_windows[0].name = "a2";
  m_windows.push_back(Source(103, 2, "c"));
  box.Update();
  EXPECT_EQ(Rows(box), QStringList({"d11", "title", "w102:b", "w101:a2", "w103:c"}));
  EXPECT_EQ(Tile(box, 0), display.data());  // unchanged entries keep their tiles
  EXPECT_EQ(Tile(box, 2), b.data());
  for (int row : {0, 2, 3, 4}) EXPECT_EQ(Tile(box, row)->GetShareSourceInfo().index, row == 0 ? 0 : row - 1);

  // A display plugged in takes its place among the displays.
  m_displays = {10, 11, 12};
  box.Update();
  EXPECT_EQ(Rows(box), QStringList({"d10", "d11", "d12", "title", "w102:b", "w101:a2", "w103:c"}));

  // A closed window's tile goes at once.
  m_windows.erase(m_windows.begin() + 1);
  box.Update();
  EXPECT_TRUE(b.isNull());
  EXPECT_EQ(Rows(box), QStringList({"d10", "d11", "d12", "title", "w101:a2", "w103:c"}));

  // The last window gone takes the title row with it; it comes back before
  // the next window.
  m_windows.clear();
  box.Update();
  EXPECT_EQ(Rows(box), QStringList({"d10", "d11", "d12"}));
  m_windows.push_back(Source(104, 2, "d"));
  box.Update();
  EXPECT_EQ(Rows(box), QStringList({"d10", "d11", "d12", "title", "w104:d"}));
  auto* title = box.GetListView()->item(3);
  EXPECT_EQ(title->flags(), Qt::ItemIsUserCheckable);
  EXPECT_EQ(box.GetSourceList().size(), 5u);

  // An empty builder result leaves no row.
  m_displays.clear();
  m_windows.clear();
  box.Update();
  EXPECT_TRUE(Rows(box).isEmpty());
  EXPECT_EQ(box.GetFirstShareSourceHandle(), 0);
}

TEST_F(ShareSelectBoxTest, StyledListShowsItsTilesAndTitle) {
  ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
  modHighDpi_RegFunc("ShareSelectBoxTest", {"framebase", "combinewidgets", "projection"});
  m_windows = {Source(101, 2, "Quarterly report"), Source(102, 2, "<b>x</b>")};
  ContentShareSelectBox box;
  box.resize(600, 400);
  zxSetStyleSheet(&box, "ShareSelectBoxTest", false);
  box.Update();
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  ASSERT_TRUE(WaitUntilUi([&] { return *m_previews >= 3; }));
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      &box, {{"TitleName", "talk.Application window"}, {"ContentShareListItem/ExeName", "talk.Copy Screen"}}));
  ASSERT_EQ(Rows(box).size(), 4);
  auto* markup = FindWidget<QLabel>(Tile(box, 3), "ExeName");
  ASSERT_NE(markup, nullptr);
  EXPECT_EQ(markup->text(), "<b>x</b>");
  EXPECT_FALSE(beamora::testing::SaveScreenshot(&box).isEmpty());
}

TEST_F(ShareSelectBoxTest, RefreshesOnItsOwnOnceASecond) {
  ContentShareSelectBox box;
  box.resize(600, 400);
  box.show();
  ASSERT_TRUE(WaitUntilUi([&] { return Rows(box).size() == 4; }, 3000ms));
  m_windows.pop_back();
  EXPECT_TRUE(WaitUntilUi([&] { return Rows(box) == QStringList({"d11", "title", "w101:a"}); }, 2000ms));
  EXPECT_EQ(box.GetRefreshTimer()->interval(), 1000);
}

TEST_F(ShareSelectBoxTest, ClickedTileIsTheChoiceAndItsRemovalFallsBackToTheFirstRow) {
  ContentShareSelectBox box;
  box.resize(600, 400);
  box.Update();
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  // Shown with nothing shared: row 0 is selected.
  EXPECT_EQ(State(box, 0), "select");
  EXPECT_EQ(State(box, 2), "normal");

  // A click on the list asks every tile (title rows aside) for a new picture.
  ASSERT_TRUE(WaitUntilUi([&] { return *m_previews >= 3 && !Tile(box, 3)->GetPreviewTask()->IsBusy(); }));
  const int previews = *m_previews;
  Click(box, 3);
  EXPECT_TRUE(WaitUntilUi([&] { return *m_previews >= previews + 3; }));
  EXPECT_EQ(State(box, 3), "select");
  EXPECT_EQ(State(box, 0), "normal");
  EXPECT_EQ(box.GetSelectWindow().handle, 102);
  // Clicking the title row selects nothing.
  Click(box, 1);
  EXPECT_EQ(box.GetSelectWindow().handle, 102);

  // Hover: the selected tile keeps its mark, another one shows it while hovered.
  QEvent enter(QEvent::Enter);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(Tile(box, 3), &enter);
  EXPECT_EQ(State(box, 3), "select");
  QCoreApplication::sendEvent(Tile(box, 3), &leave);
  EXPECT_EQ(State(box, 3), "select");
  QCoreApplication::sendEvent(Tile(box, 2), &enter);
  EXPECT_EQ(State(box, 2), "hover");
  QCoreApplication::sendEvent(Tile(box, 2), &leave);
  EXPECT_EQ(State(box, 2), "normal");

  // The selected window closes: row 0 is selected again.
  m_windows.pop_back();
  box.Update();
  ASSERT_EQ(Rows(box), QStringList({"d11", "title", "w101:a"}));
  EXPECT_EQ(State(box, 0), "select");
  EXPECT_TRUE(box.GetListView()->item(0)->isSelected());
  EXPECT_EQ(box.GetSelectWindow().handle, 11);
  EXPECT_FALSE(beamora::testing::SaveScreenshot(&box).isEmpty());
}

TEST_F(ShareSelectBoxTest, WithoutASelectionTheLastClickedEntryWinsWhileItExists) {
  ContentShareSelectBox box;
  box.resize(600, 400);
  box.Update();
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  Click(box, 2);
  box.GetListView()->clearSelection();

  struct Case {
    const char* name;
    std::vector<long long> displays;
    std::vector<ShareSourceInfo> windows;
    long long handle;
    bool isDefault;
    int index;
    int type;
  };
  const std::vector<Case> cases{
      {"clicked entry still listed", {11}, {Source(101, 2, "a")}, 101, false, 1, 2},
      {"clicked entry renamed", {11}, {Source(101, 2, "renamed")}, 11, true, 0, 1},
      // The title row is never the source to share.
      {"clicked entry gone, no display", {}, {Source(105, 2, "e")}, 105, true, 0, 2},
      {"nothing listed", {}, {}, 0, false, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_displays = c.displays;
    m_windows = c.windows;
    const ShareSourceInfo chosen = box.GetSelectWindow();
    EXPECT_EQ(chosen.handle, c.handle);
    EXPECT_EQ(chosen.type, c.type);
    EXPECT_EQ(chosen.isDefault, c.isDefault);
    EXPECT_EQ(chosen.index, c.index);
  }
}

TEST_F(ShareSelectBoxTest, SdkSelectionAndHandleQueries) {
  m_windows.push_back(Source(103, 2, "c"));
  ContentShareSelectBox box;
  box.resize(600, 400);
  box.Update();
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  EXPECT_EQ(box.GetFirstShareSourceHandle(), 11);

  EXPECT_TRUE(box.SelectSource(103));
  EXPECT_EQ(box.GetListView()->selectedItems().size(), 1);
  EXPECT_EQ(box.GetSelectWindow().handle, 103);
  // The tiles' marks and the clicked entry stay as they were.
  EXPECT_EQ(State(box, 0), "select");
  EXPECT_EQ(State(box, 4), "normal");
  EXPECT_FALSE(box.SelectSource(999));
  EXPECT_TRUE(box.GetListView()->selectedItems().isEmpty());
  EXPECT_FALSE(box.SelectVirtualDisplay());

  EXPECT_TRUE(box.IsHandleAlive(102));
  EXPECT_FALSE(box.IsHandleAlive(999));
  EXPECT_FALSE(box.IsHandleAlive(0));  // the title row's handle never counts
  // It asks the platform, not the grid.
  m_windows.erase(m_windows.begin() + 1);
  EXPECT_FALSE(box.IsHandleAlive(102));
  EXPECT_EQ(Rows(box).size(), 5);
}

TEST_F(ShareSelectBoxTest, PausedListShowsItsLastStateAndComesBackRebuiltFromTheTop) {
  for (int i = 0; i < 30; ++i) m_windows.push_back(Source(200 + i, 2, QStringLiteral("w%1").arg(i)));
  ContentShareSelectBox box;
  box.resize(600, 300);
  box.Update();
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  QPointer<ContentShareListItem> first = Tile(box, 0);
  box.GetListView()->verticalScrollBar()->setValue(box.GetListView()->verticalScrollBar()->maximum());
  ASSERT_GT(box.GetListView()->verticalScrollBar()->value(), 0);

  box.SetRefreshActive(false);
  EXPECT_FALSE(box.GetRefreshTimer()->isActive());
  m_windows.resize(1);
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return Rows(box).size() < 10; }, 1300ms,
                                           [] { QCoreApplication::processEvents(); }));

  box.SetRefreshActive(true);
  EXPECT_TRUE(box.GetRefreshTimer()->isActive());
  EXPECT_TRUE(first.isNull());  // rebuilt from empty
  EXPECT_EQ(Rows(box), QStringList({"d11", "title", "w101:a"}));
  EXPECT_EQ(box.GetListView()->verticalScrollBar()->value(), 0);
}

}  // namespace

namespace {

using beamora::testing::CreateTestWindowInChild;
using beamora::testing::TestWindow;
using beamora::testing::UiDisplayName;
using beamora::testing::WindowOptions;

WindowOptions Window(const std::string& name, int x, int y, int width = 320, int height = 240) {
  return {name, x, y, width, height};
}

// The rows of the tiles of other processes' windows ("w<id>:<name>"), and
// "title" and the displays as they come.
QStringList WindowRows(const ContentShareSelectBox& box, const std::vector<TestWindow*>& windows) {
  QStringList rows;
  for (const QString& row : Rows(box)) {
    bool ours = !row.startsWith('w');
    for (TestWindow* w : windows) ours = ours || row.startsWith(QStringLiteral("w%1:").arg(w->id()));
    if (ours) rows << row;
  }
  return rows;
}

// The list against the desktop's own windows: child-process windows on the
// test's Xvfb, the platform's source list and previews.
class ShareSelectBoxX11Test : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(m_guard.Finish()); }

  SharePreviewGuard m_guard{(ResetShareSourceFunctions(), GetShareSourceFunctions())};
};

TEST_F(ShareSelectBoxX11Test, FollowsTheDesktopsWindows) {
  ContentShareSelectBox box;
  box.resize(800, 500);
  box.show();
  box.Update();
  // With no window of another process there is no title row.
  ASSERT_FALSE(Rows(box).isEmpty());
  EXPECT_FALSE(Rows(box).contains("title"));
  const QString display = Rows(box).front();
  EXPECT_TRUE(display.startsWith('d'));

  auto first = CreateTestWindowInChild(UiDisplayName(), Window("first window", 20, 20));
  auto second = CreateTestWindowInChild(UiDisplayName(), Window("second window", 360, 20));
  ASSERT_TRUE(first && second);
  const QString firstRow = QStringLiteral("w%1:first window").arg(first->id());
  const QString secondRow = QStringLiteral("w%1:second window").arg(second->id());
  box.Update();
  // Front to back: the second window was mapped last.
  EXPECT_EQ(WindowRows(box, {first.get(), second.get()}), QStringList({display, "title", secondRow, firstRow}));

  // A new title: the tile moves to the end.
  ASSERT_TRUE(second->SetName("second, renamed"));
  box.Update();
  const QString renamedRow = QStringLiteral("w%1:second, renamed").arg(second->id());
  EXPECT_EQ(WindowRows(box, {first.get(), second.get()}), QStringList({display, "title", firstRow, renamedRow}));

  // The selected window closes: its tile goes within about a second (the
  // refresh), row 0 is selected again.
  box.GetListView()->item(3)->setSelected(true);
  box.UpdateSelectItem();
  ASSERT_EQ(box.GetSelectWindow().handle, static_cast<long long>(second->id()));
  ASSERT_TRUE(second->Destroy());
  EXPECT_TRUE(WaitUntilUi([&] { return !Rows(box).contains(renamedRow); }, 2500ms));
  EXPECT_TRUE(box.GetListView()->item(0)->isSelected());
  EXPECT_EQ(State(box, 0), "select");
  EXPECT_FALSE(beamora::testing::SaveScreenshot(&box).isEmpty());

  // The last window closes: the title row goes with it and comes back
  // before the next window.
  ASSERT_TRUE(first->Destroy());
  EXPECT_TRUE(WaitUntilUi([&] { return Rows(box) == QStringList({display}); }, 2500ms));
  auto third = CreateTestWindowInChild(UiDisplayName(), Window("third window", 40, 40));
  ASSERT_TRUE(third);
  EXPECT_TRUE(WaitUntilUi(
      [&] { return Rows(box) == QStringList({display, "title", QStringLiteral("w%1:third window").arg(third->id())}); },
      2500ms));
}

TEST_F(ShareSelectBoxX11Test, WindowTileShowsTheWindowsPicture) {
  auto pattern = CreateTestWindowInChild(UiDisplayName(), Window("pattern window", 30, 30, 400, 300));
  ASSERT_TRUE(pattern);
  ContentShareSelectBox box;
  box.resize(800, 500);
  box.show();
  box.Update();
  ContentShareListItem* tile = nullptr;
  for (int row = 0; row < box.GetListView()->count(); ++row) {
    auto* candidate = Tile(box, row);
    if (candidate && candidate->GetShareSourceInfo().handle == static_cast<long long>(pattern->id())) tile = candidate;
  }
  ASSERT_NE(tile, nullptr);
  auto* icon = tile->findChild<QLabel*>("ExeIcon");
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(WaitUntilUi([&] { return !icon->pixmap(Qt::ReturnByValue).isNull(); }));
  const QImage shown = icon->pixmap(Qt::ReturnByValue).toImage();
  ASSERT_EQ(shown.size(), icon->size());
  const int w = shown.width();
  const int h = shown.height();
  const QPoint centres[4] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
  const QRgb colours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
  for (int q = 0; q < 4; ++q) {
    const QColor got(shown.pixel(centres[q]));
    const QColor want(colours[q]);
    EXPECT_NEAR(got.red(), want.red(), 8) << "quadrant " << q;
    EXPECT_NEAR(got.green(), want.green(), 8) << "quadrant " << q;
    EXPECT_NEAR(got.blue(), want.blue(), 8) << "quadrant " << q;
  }
  EXPECT_FALSE(beamora::testing::SaveScreenshot(&box).isEmpty());
}

}  // namespace
