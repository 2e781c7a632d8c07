#pragma once
// One tile of the share source list: a preview picture (displays and
// windows, made off the UI thread by a queue of one) or a kind icon, a
// loading indicator until the first picture, and the entry's name. UI
// thread only.

#include <QFrame>
#include <QPointer>
#include <QWindow>

#include "marlui/zx_hover_widget.h"
#include "platform/linux/share_preview_task.h"
#include "platform/linux/share_source_info.h"
#include "projection/single_quene_task.h"

class Progress;
class RemoteDsktopIconWidget;
class zxLabel;

class ContentShareListItem : public zxHoverWidget {
  Q_OBJECT

 public:
  using PreviewTask = CSingleQueneTask<SharePreviewTaskResult, SharePreviewTaskParam>;

  // The preview function and its run limit are those of
  // GetShareSourceFunctions() at construction.
  explicit ContentShareListItem(QWidget* parent = nullptr);
  ~ContentShareListItem() override;

  // Stores the entry, then UpdateItem.
  void SetShareSourceInfo(const ShareSourceInfo& info);
  ShareSourceInfo GetShareSourceInfo() const { return m_stInfo; }
  void SetSelectIndex(int index) { m_stInfo.index = index; }
  // "select", "hover" or "normal": the "type" of "ExcFrame".
  void SetItemState(const QString& state);
  // Name, kind icon and tool tip from the entry; displays and windows also
  // ask for a new preview picture.
  void UpdateItem();

  PreviewTask* GetPreviewTask() { return &m_previewTask; }

 signals:
  void SignalHoverChange(ContentShareListItem* pItemWidget, bool isInHover);

 public slots:
  void SlotOnPreviewTaskFinish();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void OnHoverChange(bool hover) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void InitUI();
  void RequestDisplayPreview();

  ShareSourceInfo m_stInfo;
  // The window being shown again, watched for its exposure.
  QPointer<QWindow> m_exposureWatch;
  bool m_awaitExposure = false;
  PreviewTask m_previewTask;
  QFrame* m_pExcFrame = nullptr;
  zxLabel* m_pExeIcon = nullptr;
  Progress* m_pLoading = nullptr;
  RemoteDsktopIconWidget* m_pRemoteIcon = nullptr;
  zxLabel* m_pExeName = nullptr;
  QFrame* m_pCornerIconFrame = nullptr;
  zxLabel* m_pCornerIcon = nullptr;
};
