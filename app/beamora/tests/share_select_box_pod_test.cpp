// The share source list of a pod in hard-code mode: the mirrored and the
// extended screen as the only choices, chosen by the display layout mode
// the virtual-display module reports.

// The framework headers name parameters "signals": before any Qt header.
#include "beamora/testing/module_fakes/cast_fakes.h"
#include "marl/base/module/module_manager.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <memory>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "main_window/app_frame_window.h"
#include "projection/content_share_list_item.h"
#include "projection/content_share_select_box.h"
#include "projection/share_source_functions.h"
#include "share_preview_guard.h"

namespace {

using marl::client_api::test::RegisteredModule;
using marl::virtual_display::DisplayLayoutMode;
using marl::virtual_display::test::FakeVirtualDisplay;

// Boxes under test take the layout mode from the fake module and the hard-code flag from the
// window, so a test sets both before it builds or refreshes a box.
class ShareSelectBoxPodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_framework.Start());
    marl::base::module::ModuleManager::GetInstance()->Clear();
    // The script runs at the time of the call and reads m_mode through this, so assigning the
    // field changes the next answer without a new script. A call with another name gets an empty
    // std::any.
    m_fake->SetScript([this](const FakeVirtualDisplay::Call& call) -> std::any {
      if (call.name == "GetDisplayLayoutMode") return m_mode;
      if (call.name == "IsSupportVirtualDisplay") return true;
      return {};
    });
    m_registered = std::make_unique<RegisteredModule<marl::virtual_display::VirtualDisplay>>(m_fake);
    m_window = std::make_unique<AppFrameWindow>();
    SetHardCode(true);
  }
  void TearDown() override {
    // The window goes first, while the fake module is still registered, and the guard finishes
    // before the registration is dropped.
    m_window.reset();
    EXPECT_TRUE(m_guard.Finish());
    m_registered.reset();
  }
  // Replaces the window's whole DpxInfo, so its other fields go back to their defaults. An
  // existing box follows through UpdateHardCodeState.
  void SetHardCode(bool hardCode) {
    DpxInfo info;
    info.hardCode = hardCode;
    m_window->SetDpxInfo(info);
  }
  // The kind of each row's tile.
  static std::vector<int> Kinds(const ContentShareSelectBox& box) {
    std::vector<int> kinds;
    QListWidget* view = box.GetListView();
    for (int row = 0; row < view->count(); ++row) {
      auto* tile = qobject_cast<ContentShareListItem*>(view->itemWidget(view->item(row)));
      kinds.push_back(tile ? tile->GetShareSourceInfo().type : 0);
    }
    return kinds;
  }
  static int SelectedKind(const ContentShareSelectBox& box) {
    const auto items = box.GetListView()->selectedItems();
    // -1 covers no selection, several selected rows and a selected row without a tile.
    if (items.size() != 1) return -1;
    auto* tile = qobject_cast<ContentShareListItem*>(box.GetListView()->itemWidget(items.front()));
    return tile ? tile->GetShareSourceInfo().type : -1;
  }

  // The inner parentheses make this a comma expression: the reset runs first, and the guard is
  // then built from the functions as reset. As the first member it is also the last one destroyed.
  SharePreviewGuard m_guard{(ResetShareSourceFunctions(), GetShareSourceFunctions())};
  beamora::testing::UiFramework m_framework;
  std::shared_ptr<FakeVirtualDisplay> m_fake = std::make_shared<FakeVirtualDisplay>();
  std::unique_ptr<RegisteredModule<marl::virtual_display::VirtualDisplay>> m_registered;
  std::unique_ptr<AppFrameWindow> m_window;
  DisplayLayoutMode m_mode = marl::virtual_display::Extend;
};

TEST_F(ShareSelectBoxPodTest, TheLayoutModeChoosesMirroredOrExtended) {
  struct Row {
    const char* what;
    DisplayLayoutMode mode;
    int selected;
  };
  for (const Row& row : {Row{"clone", marl::virtual_display::Clone, 7}, Row{"extend", marl::virtual_display::Extend, 6},
                         Row{"single display", marl::virtual_display::Single, 6}}) {
    SCOPED_TRACE(row.what);
    m_mode = row.mode;
    ContentShareSelectBox box;
    box.resize(600, 300);
    box.Update();
    // The mode changes the selection, not the rows: 7 stands before 6 each time. Passing here also
    // proves that both rows carry tiles, which the loop below relies on when it dereferences them.
    ASSERT_EQ(Kinds(box), (std::vector<int>{7, 6}));
    for (int r = 0; r < 2; ++r) {
      auto* tile = qobject_cast<ContentShareListItem*>(box.GetListView()->itemWidget(box.GetListView()->item(r)));
      EXPECT_EQ(tile->GetShareSourceInfo().handle, 0);
    }
    box.show();
    EXPECT_EQ(SelectedKind(box), row.selected);
    EXPECT_EQ(box.GetSelectWindow().type, row.selected);
    // Any handle is alive in this mode; handle 0 selects the first choice.
    EXPECT_TRUE(box.IsHandleAlive(12345));
    // In the extend and single rows the selection goes 6, 7, 6, so both calls have to move it; in
    // the clone row it goes 7, 7, 6.
    EXPECT_TRUE(box.SelectSource(0));
    EXPECT_EQ(SelectedKind(box), 7);
    EXPECT_TRUE(box.SelectVirtualDisplay());
    EXPECT_EQ(SelectedKind(box), 6);
    if (row.mode == marl::virtual_display::Clone) {
      EXPECT_FALSE(beamora::testing::SaveScreenshot(&box).isEmpty());
    }
  }
}

TEST_F(ShareSelectBoxPodTest, AChangeOfModeEmptiesTheListUntilTheNextRefresh) {
  ContentShareSelectBox box;
  box.resize(600, 300);
  box.Update();
  ASSERT_EQ(Kinds(box), (std::vector<int>{7, 6}));
  box.UpdateHardCodeState();  // unchanged: nothing happens
  EXPECT_EQ(Kinds(box).size(), 2u);

  // The change reaches the box in two steps: UpdateHardCodeState drops the old rows, and the next
  // Update fills in the platform's sources.
  SetHardCode(false);
  box.UpdateHardCodeState();
  EXPECT_TRUE(Kinds(box).empty());
  EXPECT_TRUE(box.GetSourceList().empty());
  box.Update();
  const std::vector<int> kinds = Kinds(box);
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), 1);  // the displays come first
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 6) + std::count(kinds.begin(), kinds.end(), 7), 0);
}

TEST_F(ShareSelectBoxPodTest, WhileSharingTheSharedSourceIsShownSelected) {
  SetHardCode(false);
  auto source = [](long long handle, int type) {
    ShareSourceInfo info;
    info.handle = handle;
    info.type = type;
    info.name = QStringLiteral("s%1").arg(handle);
    return info;
  };
  ShareSourceFunctions functions;
  functions.sourceList = [&](std::vector<ShareSourceInfo>& list, bool, bool, bool, bool, int& count) {
    // Rows 0 and 1 are displays, row 2 is the title row with handle 0, rows 3 and 4 are windows,
    // and count is the number of displays. Handle 12 is therefore row 1 and handle 102 row 4.
    list = {source(11, 1), source(12, 1), source(0, 8), source(101, 2), source(102, 2)};
    count = 2;
    return true;
  };
  m_guard.Install(functions);

  struct Row {
    const char* what;
    bool sharing;
    long long handle;
    int kind;
    int selectedRow;
  };
  // A shared handle that isn't listed (999) and a listed one while nothing is shared (102) both
  // fall back to row 0, so the handle counts only together with the sharing flag.
  for (const Row& row : {Row{"window shared", true, 102, 2, 4}, Row{"second display shared", true, 12, 1, 1},
                         Row{"shared source gone", true, 999, 2, 0}, Row{"not sharing", false, 102, 2, 0}}) {
    SCOPED_TRACE(row.what);
    ProjectionInfo info;
    info.sharing = row.sharing;
    info.handle = row.handle;
    info.kind = row.kind;
    m_window->SetCastInfo(info);
    ContentShareSelectBox box;
    box.resize(600, 400);
    box.Update();
    box.show();
    const auto selected = box.GetListView()->selectedItems();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(box.GetListView()->row(selected.front()), row.selectedRow);
    auto* tile = qobject_cast<ContentShareListItem*>(box.GetListView()->itemWidget(selected.front()));
    ASSERT_NE(tile, nullptr);
    // The tile's mark is a property separate from the list's selection, so the two are checked
    // apart.
    EXPECT_EQ(tile->findChild<QFrame*>("ExcFrame")->property("type").toString(), "select");
  }
}

}  // namespace
