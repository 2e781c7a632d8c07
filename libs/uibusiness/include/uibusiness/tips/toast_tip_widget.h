/*
 * Declares the three layers of a toast: the record, the item widget that shows one record, and the
 * list that holds the items. The list keeps records in two queues, m_listShowData for those on
 * show and m_listCacheData for those waiting, while each item has its own record in m_data. A new
 * list has no items and a count of 0; count, alignments and size come in through InitData,
 * separately from the constructor. Clicks travel the other way, as signals from item and list.
 */
#pragma once
// Toasts: one record per item widget, a fixed pool of items per list, a
// queue of waiting records, a 200 ms countdown and coalesced refreshes
// (1000 ms). Looks come from style sheets (object names, "type",
// "IconType", "BtnType"); texts are shown as plain text. UI thread only.

#include <QList>
#include <QPoint>
#include <QString>
#include <QVariant>
#include <functional>

#include "marlui/cjugder_update.h"
#include "marlui/zx_high_dpi.h"
#include "marlui/zx_timer.h"
#include "marlui/zx_widgets.h"
#include "uibusiness/uibusiness_export.h"

class zxHBoxLayout;
class zxVBoxLayout;

enum TOAST_TIP_SIZE_TYPE : int {
  TOAST_TIP_SIZE_TYPE_SMALL = 0,
  TOAST_TIP_SIZE_TYPE_MEDIUM = 1,
  TOAST_TIP_SIZE_TYPE_LARGE = 2,
};

// One toast. Equality (de-duplication, the empty test) compares the fields
// marked "=" only.
struct UIBUSINESS_EXPORT _ToastTipData {
  QString strId;            // =
  QString strSpare1;        // =
  QString strSpare2;        // =
  bool bSpare1 = false;
  bool bAutoClose = false;  // =
  // The time left takes part in equality, so two toasts with the same texts but 2800 and 3000 ms
  // left are different records.
  int nShowTime = 3000;     // = ms left; below 1: run out
  // Not compared: two records that differ only in their code count as equal.
  int nCode = 0;
  int nSpare = 4;           // =
  bool bShowIcon = false;
  QString strIconType;
  bool bSpare2 = false;     // =
  bool bSpare3 = false;     // =
  bool bShowText = false;   // =
  QString strTopText;       // =
  bool bShowBottomMark = false;  // =
  QString strBottomMarkText;     // =
  QString strBottomText;         // =
  bool bShowTipText = false;     // =
  QString strTipText;            // =
  QString strTipTextExtra;
  bool bShowTip1Text = false;    // =
  QString strTip1Text;           // =
  bool bShowTextBtn = false;     // =
  QString strBtnType;
  QString strBtnText;            // =
  bool bCloseOnOpen = true;
  bool bShowCloseBtn = true;     // =
  QVariant dataExtra;
  // Two std::function objects cannot be compared with each other, so this cannot join the
  // equality. Calling an empty one throws, so it needs a test first.
  std::function<void()> funcOpenText;

  // A new field has to be weighed here too: left out, records that differ only in it pass as
  // duplicates.
  bool operator==(const _ToastTipData& other) const;
  bool operator!=(const _ToastTipData& other) const { return !(*this == other); }
  // Judged on the marked fields, so a record with nothing but nCode, dataExtra or funcOpenText set
  // still counts as empty.
  bool IsEmpty() const;
};

class UIBUSINESS_EXPORT ToastTipItemWidget : public zxWidget {
  Q_OBJECT

 public:
  ToastTipItemWidget(QWidget* parent, TOAST_TIP_SIZE_TYPE size, Qt::Alignment align, bool reserve, const int& id,
                     const QString& name);
  ~ToastTipItemWidget() override;

  void InitUI(Qt::Alignment align, TOAST_TIP_SIZE_TYPE size);
  // Shows `data`; false (nothing changed) for an empty record or a missing child.
  bool UpdateData(const _ToastTipData& data);
  void ClearData();
  // Hands out a copy; changing it does not change what the item shows, which takes UpdateData.
  _ToastTipData GetData() const { return m_data; }
  QString GetTipID() const { return m_data.strId; }
  bool IsAutoClose() const { return m_data.bAutoClose; }
  void TimeDiminishing(int elapsed);
  // Below 1 rather than equal to 0, because a countdown in steps can jump past zero: 100 ms left
  // minus a 200 ms step gives -100. It looks at the time alone, so a record that must not close by
  // itself can report true as well; combine it with IsAutoClose.
  bool IsRunOutOfTime() const { return m_data.nShowTime < 1; }
  bool IsWaiteForShow() const { return m_bWaiteForShow; }
  void SetWaiteForShow(bool wait) { m_bWaiteForShow = wait; }

 signals:
  void SignalCloseItem();
  void SignalCheckItem(const QString& strId, QVariant dataExtra);

 public slots:
  void SlotOpenText();
  void SlotCloseItem();

 private:
  bool m_bWaiteForShow = false;
  _ToastTipData m_data;
  zxLabel* m_pIcon = nullptr;
  zxWidget* m_pCustomWidget = nullptr;
  zxLabel* m_pTopText = nullptr;
  zxLabel* m_pBottomMarkText = nullptr;
  zxLabel* m_pBottomText = nullptr;
  zxLabel* m_pTipText = nullptr;
  zxLabel* m_pTip1Text = nullptr;
  zxPushButton* m_pTextBtn = nullptr;
  zxPushButton* m_pCloseBtn = nullptr;
  bool m_bReserve = false;
};

// zxWidget has to stay the first base: Qt's meta-object compiler expects the QObject side first
// under multiple inheritance.
class UIBUSINESS_EXPORT ToastTipListWidget : public zxWidget, public zxHighDpiInterface {
  Q_OBJECT

 public:
  ToastTipListWidget(QWidget* parent, const int& id, const QString& name);
  ~ToastTipListWidget() override;

  void InitUI();
  void InitData(int count, Qt::Alignment listAlign, Qt::Alignment itemAlign, TOAST_TIP_SIZE_TYPE size, bool autoMove,
                bool reserve);
  void AddTipData(const _ToastTipData& data);
  bool DeduplicateTipData(const _ToastTipData& data);
  void BeyondThresholdRemovePrivious();
  void SetCacheAttributeData(bool enable, int threshold, int removeCount);
  void UpdateTipData(const _ToastTipData& data);
  void RemoveTipData(const QString& id);
  void ClearAllData();
  void SetShowPos(const QPoint& pos);
  void UpdateShow();
  void UpdatePosShow();
  void SetEnableAdjustY(bool enable);
  void SetNeedJugderWhenRemove(bool need) { m_bNeedJugderWhenRemove = need; }
  void OnWidgetDataRefresh();
  void OnDpiChangeTimer();

  virtual void OnHighDpiMajorChange(QWidget* widget);
  virtual void OnHighDpiMinorChange(QWidget* widget);
  void OnHighDpiChangeAction() override;
  virtual void DoJudgerAction();

  // For tests and the tips manager: what the list holds now.
  const QList<_ToastTipData>& ShowData() const { return m_listShowData; }
  // This and its neighbours return references to the live lists, so a loop over one must not add
  // or remove tips on the way; take a copy for that.
  const QList<_ToastTipData>& CacheData() const { return m_listCacheData; }
  const QList<ToastTipItemWidget*>& Items() const { return m_listItems; }

 signals:
  void SignalCheckItem(const QString& strId, QVariant dataExtra);
  void SignalCloseItemByClicked(const int& ncode);
  void SignalUpdateShow();

 public slots:
  void SlotTimer();
  void SlotCloseItem();

 protected:
  void showEvent(QShowEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

 private:
  bool Embedded() const;

  // Held by value, like m_judger, which is why their headers are included while the layouts are
  // only forward declared. Both are destroyed together with the list.
  zxTimer m_timer;
  bool m_bAutoMove = false;
  int m_nItemCount = 0;
  QPoint m_ptShowPos;
  Qt::Alignment m_nAlignment = Qt::AlignRight;
  zxVBoxLayout* m_pLayout = nullptr;
  QList<ToastTipItemWidget*> m_listItems;
  QList<_ToastTipData> m_listShowData;
  QList<_ToastTipData> m_listCacheData;
  CJugderUpdate m_judger;
  bool m_bCacheLimit = false;
  int m_nCacheThreshold = 30;
  // With the defaults, taking 18 from a queue of 30 leaves 12, so one trim makes room for a batch
  // of new records.
  int m_nCacheRemoveCount = 18;
  bool m_bEnableAdjustY = true;
  bool m_bNeedJugderWhenRemove = true;
  bool m_bTopLevelDpi = false;
};
