#pragma once
// The grid of share sources of the share panel: display and window tiles
// with a title row, rebuilt from the platform's list once a second by
// difference (unchanged entries keep their tiles), the user's choice, the
// default selection and the UI-SDK's selection operations. UI thread only.

#include <QFrame>
#include <QPointer>
#include <vector>

#include "platform/linux/share_source_info.h"

class ContentShareListItem;
class QListWidget;
class ScreenMarkWindow;
class QListWidgetItem;
class zxTimer;

class ContentShareSelectBox : public QFrame {
  Q_OBJECT

 public:
  explicit ContentShareSelectBox(QWidget* parent = nullptr);
  ~ContentShareSelectBox() override;

  // The source to share: the selected tile's entry; without a selection the
  // last clicked entry while a fresh list still holds it, else the fresh
  // list's first entry (isDefault true, index 0), else an empty entry.
  ShareSourceInfo GetSelectWindow();
  // false stops the refresh; true (while stopped) rebuilds the list from
  // empty, scrolled to the top, and refreshes once a second again.
  void SetRefreshActive(bool active);
  // Empties the list when the pod hard-code flag changed; the next refresh
  // builds it for the new mode.
  void UpdateHardCodeState();
  // Whether a fresh list holds `handle` (0 never does); always true in pod
  // hard-code mode.
  bool IsHandleAlive(long long handle);
  // The handle of the tile in the first row; 0 without one.
  long long GetFirstShareSourceHandle() const;

  // UI-SDK operations.
  std::vector<ShareSourceInfo> GetSourceList() const { return m_vecShareSource; }
  // Selects the first tile with `handle`; the tiles' states and the last
  // clicked entry stay as they are.
  bool SelectSource(long long handle);
  // The same for the first extended-screen tile.
  bool SelectVirtualDisplay();

  QListWidget* GetListView() const { return m_pListView; }
  zxTimer* GetRefreshTimer() const { return m_pRefreshTimer; }

 public slots:
  void Update();
  void UpdataItemShow();
  void SlotOnItemHoverChange(ContentShareListItem* pItemWidget, bool isInHover);
  void UpdateSelectItem();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::vector<ShareSourceInfo> BuildList();
  static void RemoveTrailingTitle(std::vector<ShareSourceInfo>& list);
  void RefreshWindowList();
  void ResetWindowList(const std::vector<ShareSourceInfo>& newList, const std::vector<ShareSourceInfo>& oldList);
  void AddItem(const ShareSourceInfo& info);
  void RemoveItem(const ShareSourceInfo& info);
  void UpdateItemIndexes();
  void UpdateItemSizes();
  void SelectDefaultItem();
  void ShowScreenMark(long long handle);
  void HideScreenMark();
  ContentShareListItem* TileAt(int row) const;
  bool SelectFirstTile(bool (*matches)(const ShareSourceInfo&, long long), long long handle);

  QListWidget* m_pListView = nullptr;
  zxTimer* m_pRefreshTimer = nullptr;
  // Created on the first display hover, then reused.
  QPointer<ScreenMarkWindow> m_pScreenMark;
  std::vector<ShareSourceInfo> m_vecShareSource;
  ShareSourceInfo m_stSelectSource;
  int m_nSelectedIndex = -1;
  int m_nScreenCount = 0;
  bool m_bSupportVirtualDisplay = false;
  bool m_bDpxHardCode = false;
};
