#pragma once
// Tips over the application's windows: any thread asks with ShowToastTip;
// the request reaches the process-wide TipsMgr on the UI thread (queued),
// which resolves its text, chooses the target window (talk window, else main
// window) and feeds the centred tip list or the warning list near the
// target's top edge. Everything but ShowToastTip runs on the UI thread.

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <mutex>

#include "marlui/cjugder_update.h"
#include "uibusiness/tips/toast_tip_widget.h"
#include "uibusiness/uibusiness_export.h"

enum TopTipType : int {
  TOP_TIP_NORMAL = 0,
  TOP_TIP_WARNING = 1,
  TOP_TIP_NOTICE = 2,
  TOP_TIP_RESERVED = 3,
  TOP_TIP_WAITING = 4,
};

// One tip request. Set fields by name.
struct UIBUSINESS_EXPORT _ShowTipInfo {
  int nResultCode = 0;     // its text through ConvertToTip; non-zero: also the tip's identity
  bool bShow = true;       // false: remove
  bool bHasBtn = false;
  QString strBtnCaption;
  int nTipKind = 0;        // 0 closes by itself; 1 talk tip (removal announced); other: stays
  TopTipType eTopTipType = TOP_TIP_NORMAL;
  QString strText;         // the text when the code has none, else the "%" argument
  std::function<void()> funcBtnClicked;
  bool bCloseOnBtnClick = true;  // window tips only
};
typedef _ShowTipInfo ShowTipInfo;
Q_DECLARE_METATYPE(ShowTipInfo)

// Any thread. Dropped until the first manager was made; a worker's request
// while no manager exists makes one on the UI thread.
UIBUSINESS_EXPORT void ShowToastTip(const _ShowTipInfo& info);
UIBUSINESS_EXPORT void ShowToastTip(const QString& text);
UIBUSINESS_EXPORT void ShowToastTip(int code, TopTipType type);
// ShowToastTip unless isSuccessCode(code).
UIBUSINESS_EXPORT void ShowToastTipIfFailed(int code, TopTipType type);


// The list near the top edge of the target (warning and waiting tips).
class UIBUSINESS_EXPORT WindowTopTip : public QObject {
  Q_OBJECT

 public:
  WindowTopTip() = default;
  ~WindowTopTip() override;

  void setTipTarget(QWidget* target, const QRect& rect);
  void SetHasTalkWindow(bool has) { m_bHasTalkWindow = has; }
  void ShowTopTip(const _ShowTipInfo& info);
  void RemoveTopTip(const _ShowTipInfo& info);
  ToastTipListWidget* List() const { return m_pToastTipList; }

 public slots:
  void ResetTopTipPos();
  void SetTipVisible();
  void ToastTipListWidgetDestroy();
  void SignalCloseItemByClick(int ncode);

 private:
  QPointer<QWidget> m_pTargetWindow;
  QRect m_rcTarget;
  bool m_bHasTalkWindow = false;
  ToastTipListWidget* m_pToastTipList = nullptr;
};

// Turns requests into toast records for the centred list or the top list.
class UIBUSINESS_EXPORT TipHelper : public QObject {
  Q_OBJECT

 public:
  TipHelper() = default;

  void setTipTarget(QWidget* target, const QRect& rect);
  void AddTopTip(const _ShowTipInfo& info);
  void RemoveTopTip(const _ShowTipInfo& info);
  void SetHasTalkWindow(bool has);
  bool NeedMakeNotificationWhenRemove(const _ShowTipInfo& info) const;
  ToastTipListWidget* List() const { return m_pToastTipList; }
  WindowTopTip& TopTip() { return m_windowTopTip; }

 public slots:
  void ResetTopTipPos(bool resetWindowTipPosTogether = true);
  void SetTipVisible();
  void TopTipDestoryed();
  void SignalCloseItemByClick(int ncode);

 private:
  QPointer<QWidget> m_pTargetWindow;
  QRect m_rcTarget;
  WindowTopTip m_windowTopTip;
  bool m_bHasTalkWindow = false;
  ToastTipListWidget* m_pToastTipList = nullptr;
};

class UIBUSINESS_EXPORT TipsMgr : public QObject {
  Q_OBJECT

 public:
  enum GetWindowType : int { MAIN_WINDOW = 0, TALK_WINDOW = 1 };
  using GetWindowFunc = std::function<QWidget*()>;

  // UI thread only: makes the manager when there is none.
  static TipsMgr* instance();
  // Schedules the manager's deletion; a later request makes a new one.
  static void releaseInstance();
  // The current manager or null; any thread, under CurrentLock().
  static TipsMgr* current() { return self.load(); }
  static std::mutex& CurrentLock();

  void Init();
  void EmitShowTipSignal(const ShowTipInfo& info) { emit SignalShowTip(info); }
  void ShowTip(ShowTipInfo info);
  void UpdateTip();
  bool IsInMeeting() const { return m_funcIsInMeeting ? m_funcIsInMeeting() : false; }
  bool IsShowTip(const ShowTipInfo& info) const { return info.bShow; }
  void SetTipParent();
  QWidget* GetWindow(GetWindowType type) const;
  void RegisterGetWindowFunc(GetWindowType type, GetWindowFunc func) { m_mapGetWindowFunc[type] = std::move(func); }
  void UnregisterGetWindowFunc(GetWindowType type) { m_mapGetWindowFunc.remove(type); }
  void RegisterIsInMeeting(std::function<bool()> predicate) { m_funcIsInMeeting = std::move(predicate); }
  void UnregisterIsInMeeting() { m_funcIsInMeeting = nullptr; }
  TipHelper& Helper() { return m_tipHelper; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void SignalShowTip(ShowTipInfo tipData);

 private:
  TipsMgr();
  ~TipsMgr() override;

  static std::atomic<TipsMgr*> self;
  TipHelper m_tipHelper;
  QPointer<QWidget> m_pWatchedWindow;
  CJugderUpdate* m_judgeUpdate;
  QMap<GetWindowType, GetWindowFunc> m_mapGetWindowFunc;
  std::function<bool()> m_funcIsInMeeting;
};
