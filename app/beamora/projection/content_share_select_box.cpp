// The framework headers name parameters "signals": before any Qt header.
#include "marl/virtual_display/virtual_display_api.h"

#include "projection/content_share_select_box.h"

#include <QListWidget>
#include <QPointer>
#include <QShowEvent>
#include <algorithm>

#include "main_window/app_frame.h"
#include "marlui/log.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_timer.h"
#include "marlui/zx_widgets.h"
#include "projection/content_share_list_item.h"
#include "projection/screen_mark_window.h"
#include "projection/share_source_functions.h"

namespace {

constexpr char kLogTag[] = "ContentShareSelectBox";
// Interval at which the whole source list is queried again and compared with the tiles.
constexpr int kRefreshMs = 1000;
// Entries of this type are headings: they get a label instead of a tile, and so take no part in
// numbering or selection.
constexpr int kTitleType = 8;

// Same entry: handle, name and kind all equal.
int IndexOfSource(const std::vector<ShareSourceInfo>& list, const ShareSourceInfo& info) {
  // Index and isDefault are not compared, so renumbering does not make an entry look new. A
  // changed name does: the entry then counts as one gone and one added.
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].handle == info.handle && list[i].name == info.name && list[i].type == info.type) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool IsHardCode() {
  auto* window = AppFrame::Get();
  // Without a main window the answer is false, so callers need no check of their own.
  return window && window->IsDpxHardCodeType();
}

ProjectionInfo CastInfo() {
  auto* window = AppFrame::Get();
  return window ? window->GetCastInfo() : ProjectionInfo{};
}

}  // namespace

ContentShareSelectBox::ContentShareSelectBox(QWidget* parent) : QFrame(parent) {
  m_bSupportVirtualDisplay = marl::virtual_display::IsSupportVirtualDisplay().value;
  // Remembered so that UpdateHardCodeState can tell a real change from a repeated call.
  m_bDpxHardCode = IsHardCode();

  setObjectName(QStringLiteral("ContentShareSelectBox"));
  auto* layout = new zxVBoxLayout(this);
  m_pListView = new QListWidget(this);
  m_pListView->setObjectName(QStringLiteral("ListShareSelectView"));
  m_pListView->setFlow(QListView::LeftToRight);
  m_pListView->setWrapping(true);
  m_pListView->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(m_pListView);

  // One click triggers both slots: UpdateSelectItem marks the chosen tile, and UpdataItemShow has
  // each tile refresh its name and, for displays and windows, its preview.
  connect(m_pListView, &QListWidget::itemClicked, this, &ContentShareSelectBox::UpdateSelectItem);
  connect(m_pListView, &QListWidget::clicked, this, &ContentShareSelectBox::UpdataItemShow);
  m_pRefreshTimer = new zxTimer(this);
  connect(m_pRefreshTimer, &QTimer::timeout, this, &ContentShareSelectBox::Update);
  // The list is still empty here; the first tick fills it unless RefreshWindowList is called
  // earlier.
  m_pRefreshTimer->start(kRefreshMs);
}

// The mark window is created without a parent, so nothing else deletes it with this box. If it was
// never shown the pointer is null and the delete does nothing.
ContentShareSelectBox::~ContentShareSelectBox() { delete m_pScreenMark.data(); }

// Asks for the sources anew on each call and does not touch m_vecShareSource, so it also serves
// checks that must not disturb the tiles.
std::vector<ShareSourceInfo> ContentShareSelectBox::BuildList() {
  std::vector<ShareSourceInfo> list;
  const auto& functions = GetShareSourceFunctions();
  if (functions.sourceList) functions.sourceList(list, true, false, true, IsHardCode(), m_nScreenCount);
  RemoveTrailingTitle(list);
  return list;
}

void ContentShareSelectBox::RemoveTrailingTitle(std::vector<ShareSourceInfo>& list) {
  // A title row with no window after it is no entry.
  if (!list.empty() && list.back().type == kTitleType) list.pop_back();
}

ContentShareListItem* ContentShareSelectBox::TileAt(int row) const {
  QListWidgetItem* item = m_pListView->item(row);
  // Null for a row out of range, including the -1 of FirstSelectedRow, and for a title row, whose
  // widget is a label and fails the cast. Callers rely on this instead of checking the row first.
  return item ? qobject_cast<ContentShareListItem*>(m_pListView->itemWidget(item)) : nullptr;
}

namespace {

// The lowest selected row; -1 when nothing is selected.
int FirstSelectedRow(QListWidget* view) {
  int first = -1;
  for (QListWidgetItem* item : view->selectedItems()) {
    const int row = view->row(item);
    // The order of selectedItems is not relied on: rows 5 and 2 give 2.
    if (first < 0 || row < first) first = row;
  }
  return first;
}

}  // namespace

void ContentShareSelectBox::Update() { RefreshWindowList(); }

void ContentShareSelectBox::RefreshWindowList() {
  const std::vector<ShareSourceInfo> old = m_vecShareSource;
  const std::vector<ShareSourceInfo> fresh = BuildList();
  // Must be set before ResetWindowList, because AddItem looks up a new tile's position in
  // m_vecShareSource. The old list is copied first, as the comparison needs both.
  m_vecShareSource = fresh;
  ResetWindowList(fresh, old);
  UpdateItemIndexes();
  UpdateItemSizes();
}

// Works by difference, so an entry found in both lists keeps its tile, picture and selection. For
// example, old {A, B} and new {A, C} adds C, removes B and leaves A alone.
void ContentShareSelectBox::ResetWindowList(const std::vector<ShareSourceInfo>& newList,
                                            const std::vector<ShareSourceInfo>& oldList) {
  MARLUI_LOG_INFO(kLogTag, "{}: newWinList size is:{} oldWinList size is:{}", "ResetWindowList", newList.size(),
                  oldList.size());
  // Additions first: a renamed entry gets its new tile at the end before
  // its old one goes.
  for (const auto& entry : newList) {
    if (IndexOfSource(oldList, entry) < 0) AddItem(entry);
  }
  for (const auto& entry : oldList) {
    if (IndexOfSource(newList, entry) < 0) RemoveItem(entry);
  }
  const int rows = m_pListView->count();
  // RemoveItem passes over title rows, so a heading whose last window has gone is dropped here.
  // takeItem hands the item to the caller, which has to delete it.
  if (rows > 0 && !TileAt(rows - 1)) delete m_pListView->takeItem(rows - 1);
}

void ContentShareSelectBox::AddItem(const ShareSourceInfo& info) {
  auto* item = new QListWidgetItem;
  if (info.type == kTitleType) {
    // Neither selectable nor enabled.
    item->setFlags(Qt::ItemIsUserCheckable);
    m_pListView->addItem(item);
    auto* title = new zxLabel(m_pListView, QString(), -1, QStringLiteral("zxLabel"));
    title->setObjectName(QStringLiteral("TitleName"));
    title->setText(info.name);
    title->setFocusPolicy(Qt::NoFocus);
    // The item has to be in the list before a widget can be set for it; the same order holds for
    // tiles below.
    m_pListView->setItemWidget(item, title);
    return;
  }
  auto* tile = new ContentShareListItem(m_pListView);
  tile->setObjectName(QStringLiteral("ContentShareListItem"));
  tile->SetShareSourceInfo(info);
  if (info.type == 1 || info.type == 6) {
    const int position = IndexOfSource(m_vecShareSource, info);
    // Types 1 and 6 go to their place in the source list instead of the end. The clamp keeps the
    // row valid: position 4 with only 2 rows becomes 2, and -1 for an entry not found becomes 0.
    m_pListView->insertItem(std::clamp(position, 0, m_pListView->count()), item);
  } else {
    m_pListView->addItem(item);
  }
  m_pListView->setItemWidget(item, tile);
  connect(tile, qOverload<ContentShareListItem*, bool>(&ContentShareListItem::SignalHoverChange), this,
          &ContentShareSelectBox::SlotOnItemHoverChange);
}

void ContentShareSelectBox::RemoveItem(const ShareSourceInfo& info) {
  int row = -1;
  ContentShareListItem* tile = nullptr;
  for (int i = 0; i < m_pListView->count() && row < 0; ++i) {
    ContentShareListItem* candidate = TileAt(i);
    if (!candidate) continue;
    const ShareSourceInfo entry = candidate->GetShareSourceInfo();
    // The name is left out on purpose of the match: an appended tile for a renamed window has the
    // same handle and type, and the search from the top meets the old tile first.
    if (entry.handle == info.handle && entry.type == info.type) {
      row = i;
      tile = candidate;
    }
  }
  if (row < 0) return;
  int selectedType = -1;
  int selectedIndex = -1;
  // Read before the row is taken out, since removing it changes the view's selection.
  if (ContentShareListItem* selected = TileAt(FirstSelectedRow(m_pListView))) {
    selectedType = selected->GetShareSourceInfo().type;
    selectedIndex = selected->GetShareSourceInfo().index;
  }
  // A copy, because the tile no longer exists when the comparison below needs its values.
  const ShareSourceInfo removed = tile->GetShareSourceInfo();
  // The view lets go of the row's widget (a deferred deletion); end it now.
  QPointer<ContentShareListItem> widget = tile;
  delete m_pListView->takeItem(row);
  // The guarded pointer becomes null if the tile is already gone, so it cannot be deleted twice.
  delete widget.data();
  if (removed.type == selectedType && removed.index == selectedIndex) {
    m_nSelectedIndex = 0;
    // The selected tile was the one removed, so a new default is chosen.
    SelectDefaultItem();
  }
}

void ContentShareSelectBox::UpdateItemIndexes() {
  int index = 0;
  for (int row = 0; row < m_pListView->count(); ++row) {
    // Counts tiles, not rows: display, title, window get 0, none, 1. An index must therefore not
    // be used as a row number.
    if (ContentShareListItem* tile = TileAt(row)) tile->SetSelectIndex(index++);
  }
}

void ContentShareSelectBox::UpdateItemSizes() {
  const int width = m_pListView->width();
  for (int row = 0; row < m_pListView->count(); ++row) {
    QListWidgetItem* item = m_pListView->item(row);
    if (TileAt(row)) {
      item->setSizeHint(QSize(176, 136));
    } else if (width >= 0) {
      // As wide as the view, a title takes a line of its own in the wrapping flow, while tiles of
      // 176 share one: a width of 880 holds at most five.
      item->setSizeHint(QSize(width, 44));
    }
  }
}

// Tries three choices in order: the display layout in hard code mode, the source being shared,
// then the first row. Each is used only if the one before matched no tile.
void ContentShareSelectBox::SelectDefaultItem() {
  const ProjectionInfo info = CastInfo();
  bool selected = false;
  // Sets the view's selection and the tile's look together for every tile, so the former choice is
  // cleared in the same pass. If several tiles match, the last one gives m_nSelectedIndex.
  auto mark = [&](auto matches) {
    for (int row = 0; row < m_pListView->count(); ++row) {
      ContentShareListItem* tile = TileAt(row);
      if (!tile) continue;
      const ShareSourceInfo entry = tile->GetShareSourceInfo();
      const bool match = matches(entry);
      m_pListView->item(row)->setSelected(match);
      tile->SetItemState(match ? QStringLiteral("select") : QStringLiteral("normal"));
      if (match) {
        m_nSelectedIndex = entry.index;
        selected = true;
      }
    }
  };
  if (IsHardCode()) {
    const int mode = marl::virtual_display::GetDisplayLayoutMode().value;
    mark([mode](const ShareSourceInfo& e) {
      // Clone mode picks the type 7 tile, any other mode the type 6 tile.
      return (e.type == 6 && mode != marl::virtual_display::Clone) ||
             (e.type == 7 && mode == marl::virtual_display::Clone);
    });
    if (selected) return;
  }
  if (info.sharing) {
    mark([&info](const ShareSourceInfo& e) { return e.type == info.kind && e.handle == info.handle; });
  }
  if (!selected && !m_vecShareSource.empty()) {
    for (int row = 0; row < m_pListView->count(); ++row) {
      m_pListView->item(row)->setSelected(row == 0);
      ContentShareListItem* tile = TileAt(row);
      if (!tile) continue;
      tile->SetItemState(row == 0 ? QStringLiteral("select") : QStringLiteral("normal"));
      if (row == 0) m_nSelectedIndex = tile->GetShareSourceInfo().index;
    }
  }
}

void ContentShareSelectBox::UpdateSelectItem() {
  ShareSourceInfo selected;
  if (ContentShareListItem* tile = TileAt(FirstSelectedRow(m_pListView))) {
    selected = tile->GetShareSourceInfo();
  } else {
    MARLUI_LOG_INFO(kLogTag, "{}: pItemWidget is NULL", "UpdateSelectItem");
  }
  for (int row = 0; row < m_pListView->count(); ++row) {
    ContentShareListItem* tile = TileAt(row);
    if (!tile) continue;
    const ShareSourceInfo entry = tile->GetShareSourceInfo();
    if (entry.handle == selected.handle && entry.type == selected.type) {
      m_nSelectedIndex = entry.index;
      tile->SetItemState(QStringLiteral("select"));
      // Kept as a copy, so GetSelectWindow can fall back on it when no row is selected any more.
      m_stSelectSource = entry;
    } else {
      tile->SetItemState(QStringLiteral("normal"));
    }
  }
}

void ContentShareSelectBox::UpdataItemShow() {
  for (int row = 0; row < m_pListView->count(); ++row) {
    if (ContentShareListItem* tile = TileAt(row)) tile->UpdateItem();
  }
}

void ContentShareSelectBox::SlotOnItemHoverChange(ContentShareListItem* pItemWidget, bool isInHover) {
  if (!pItemWidget) return;
  const ShareSourceInfo entry = pItemWidget->GetShareSourceInfo();
  // The selected tile keeps its "select" look while the pointer passes over it.
  if (entry.index != m_nSelectedIndex) {
    pItemWidget->SetItemState(isInHover ? QStringLiteral("hover") : QStringLiteral("normal"));
  }
  // Marking a screen helps only when there are several; any other hover change, leaving a tile
  // included, hides the mark.
  if (isInHover && entry.type == 1 && m_nScreenCount > 1) {
    ShowScreenMark(entry.handle);
  } else {
    HideScreenMark();
  }
}

void ContentShareSelectBox::ShowScreenMark(long long handle) {
  if (handle == 0) return;
  // Created on first use and then reused. The screen is set before show, so the mark does not
  // appear for the previous one.
  if (!m_pScreenMark) m_pScreenMark = new ScreenMarkWindow();
  m_pScreenMark->SetScreenId(handle);
  m_pScreenMark->show();
  m_pScreenMark->raise();
}

void ContentShareSelectBox::HideScreenMark() {
  if (m_pScreenMark) m_pScreenMark->hide();
}

// Prefers the selected row. With none selected it returns the last clicked source if that is still
// listed, then the first real source, and an empty entry when there is nothing to share.
ShareSourceInfo ContentShareSelectBox::GetSelectWindow() {
  const int row = FirstSelectedRow(m_pListView);
  if (row >= 0) {
    if (ContentShareListItem* tile = TileAt(row)) return tile->GetShareSourceInfo();
    MARLUI_LOG_INFO(kLogTag, "{}: pItemWidget is NULL", "GetSelectWindow");
    return {};
  }
  MARLUI_LOG_INFO(kLogTag, "{}: select window size[{}]", "GetSelectWindow", 0);
  const std::vector<ShareSourceInfo> fresh = BuildList();
  // The name counts here too, so a window renamed since the click is no longer found and the first
  // source is used.
  if (IndexOfSource(fresh, m_stSelectSource) >= 0) return m_stSelectSource;
  // The first source; a title row is none.
  for (const auto& entry : fresh) {
    if (entry.type == kTitleType) continue;
    ShareSourceInfo first = entry;
    // Changes a copy only; flag and index show that no tile was picked.
    first.isDefault = true;
    first.index = 0;
    return first;
  }
  return {};
}

void ContentShareSelectBox::SetRefreshActive(bool active) {
  if (!active) {
    m_pRefreshTimer->stop();
    return;
  }
  // Already running: returning here keeps a repeated call from rebuilding the list and losing the
  // selection.
  if (m_pRefreshTimer->isActive()) return;
  const std::vector<ShareSourceInfo> old = m_vecShareSource;
  // Emptied before the tiles are removed: when the selected one goes, RemoveItem calls
  // SelectDefaultItem, which would otherwise move the selection to the first row again and again.
  m_vecShareSource.clear();
  ResetWindowList({}, old);
  // Takes away the title rows that ResetWindowList left.
  m_pListView->clear();
  // No tile has index -1, so each one reacts to hovering until a selection is made.
  m_nSelectedIndex = -1;
  m_pListView->scrollToTop();
  m_pRefreshTimer->start(kRefreshMs);
  // Fills the list at once instead of after the first interval.
  RefreshWindowList();
}

void ContentShareSelectBox::UpdateHardCodeState() {
  const bool hardCode = IsHardCode();
  if (hardCode == m_bDpxHardCode) return;
  m_bDpxHardCode = hardCode;
  const std::vector<ShareSourceInfo> old = m_vecShareSource;
  // With the stored list empty, the next refresh treats each source as new and builds tiles for
  // the changed mode.
  m_vecShareSource.clear();
  ResetWindowList({}, old);
  UpdateItemIndexes();
  UpdateItemSizes();
}

bool ContentShareSelectBox::IsHandleAlive(long long handle) {
  // Tested before the zero check, so in hard code mode even handle 0 counts as alive.
  if (IsHardCode()) return true;
  if (handle == 0) return false;
  // The stored list may be up to one interval old, or older while the timer is stopped, so the
  // sources are queried afresh.
  const std::vector<ShareSourceInfo> fresh = BuildList();
  return std::any_of(fresh.begin(), fresh.end(), [handle](const ShareSourceInfo& e) { return e.handle == handle; });
}

long long ContentShareSelectBox::GetFirstShareSourceHandle() const {
  ContentShareListItem* tile = TileAt(0);
  // Gives 0 for an empty list and also when row 0 is a title.
  return tile ? tile->GetShareSourceInfo().handle : 0;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture and get the handle as an
// argument. The old selection is cleared first: without a match nothing stays selected. Only the
// view's selection changes here; tile looks and m_nSelectedIndex are set by UpdateSelectItem or
// SelectDefaultItem.
bool ContentShareSelectBox::SelectFirstTile(bool (*matches)(const ShareSourceInfo&, long long), long long handle) {
  for (QListWidgetItem* item : m_pListView->selectedItems()) item->setSelected(false);
  for (int row = 0; row < m_pListView->count(); ++row) {
    ContentShareListItem* tile = TileAt(row);
    if (tile && matches(tile->GetShareSourceInfo(), handle)) {
      m_pListView->item(row)->setSelected(true);
      return true;
    }
  }
  return false;
}

bool ContentShareSelectBox::SelectSource(long long handle) {
  return SelectFirstTile([](const ShareSourceInfo& e, long long h) { return e.handle == h; }, handle);
}

bool ContentShareSelectBox::SelectVirtualDisplay() {
  return SelectFirstTile([](const ShareSourceInfo& e, long long) { return e.type == 6; }, 0);
}

void ContentShareSelectBox::showEvent(QShowEvent* event) {
  UpdateItemSizes();
  // Runs on each show, so an earlier pick gives way to the layout, the current share or the first
  // row.
  SelectDefaultItem();
  QFrame::showEvent(event);
}
