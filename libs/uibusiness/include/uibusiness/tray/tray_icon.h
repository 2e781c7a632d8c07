#pragma once
// The application's tray presence: the state icons, and the tray item with
// its menu of conversations with unread messages. On Linux the item is a
// QSystemTrayIcon (present when isSystemTrayAvailable()) with a context
// menu; the item title and the Dock badge do not exist here (logged once
// each; the title is kept as the item's dynamic property "iconText"). UI
// thread only.

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include "marlui/cjugder_update.h"
#include "marlui/ui_task_action.h"
#include "marlui/zx_event_bus.h"
#include "marlui/zx_timer.h"
#include "uibusiness/uibusiness_export.h"

#include <QMenu>

class UIBUSINESS_EXPORT CTrayIconManager : public QObject {
  Q_OBJECT

 public:
  static CTrayIconManager* getInstance();
  // Loads online, flash and transparent from the theme (nothing and a log
  // line when no tray is available).
  void InitData();

  QIcon getOnline() const { return m_online; }
  QIcon getBusy() const { return m_busy; }
  QIcon getCall() const { return m_call; }
  QIcon getLeave() const { return m_leave; }
  QIcon getOffline() const { return m_offline; }
  QIcon getFlash() const { return m_flash; }
  QIcon getTransparent() const { return m_transparent; }
  void setIconOnline(const QPixmap& pixmap);
  void setIconBusy(const QPixmap& pixmap) { m_busy = QIcon(pixmap); }
  void setIconCall(const QPixmap& pixmap) { m_call = QIcon(pixmap); }
  void setIconLeave(const QPixmap& pixmap) { m_leave = QIcon(pixmap); }
  void setIconOffline(const QPixmap& pixmap) { m_offline = QIcon(pixmap); }
  void setIconFlash(const QPixmap& pixmap) { m_flash = QIcon(pixmap); }
  void setIconTransparent(const QPixmap& pixmap) { m_transparent = QIcon(pixmap); }

 private:
  CTrayIconManager();

  QIcon m_online, m_busy, m_call, m_leave, m_offline, m_flash, m_transparent;
};

// One conversation with unread messages.
struct UIBUSINESS_EXPORT MsgNoticeInfo {
  int nUnreadCount = 0;
  QString strTitle;      // shown as text ("&" shown as such)
  QString strSessionId;
  QString strToolTip;    // shown as text
};

class UIBUSINESS_EXPORT zxSysTrayIcon : public QObject, public qTaskCallBack {
  Q_OBJECT

 public:
  static zxSysTrayIcon* getInstance();
  zxSysTrayIcon();
  zxSysTrayIcon(QObject* parent, const QIcon& icon);
  ~zxSysTrayIcon() override;

  void OnTaskFinish(qTaskAction*) override {}

  // Once: static icon, app-state and notice-topic wiring, menu judge and timers.
  void InitTrayIcon(const QIcon& icon);
  void OnMsgNoticeUpdate(const ZXEventBus::Event& event);
  void delayRefreshTrayMenu();
  void refreshTrayMenu();
  void resetTrayMenu();
  void setNoticeInfo(const QList<MsgNoticeInfo>& notices);
  void showTrayIcon();
  // Stops flashing and retrying; the item stays.
  void hideTrayIcon();
  void addIconData() { m_bShown = true; }
  void deleteIconData() { m_bShown = false; }
  void initNSystray();
  void setMACIcon();
  void setIconText(const QString& text);
  void setStaticIcon(const QIcon& icon);
  void setFlashIcon(const QIcon& icon);
  void setTransparentIcon(const QIcon& icon);
  void showStaticIcon();
  void showFlashIcon();
  void showNoneIcon();
  void startRetrySetTrayIconData();
  void stopRetrySetTrayIconData();
  void onLeftButtonUp() { emit signalLeftButtonUp(); }
  void onRightButtonUp();
  void onLeftButtonDBClick() { emit signalLeftButtonDBClick(); }
  void onMouseHover() { emit signalMouseHover(); }
  void onMouseLeave() { emit signalMouseLeave(); }
  void ResetInSettingTrayIcon() { m_bInSetting = false; }
  // Sets the item's icon (the flash cycle shows).
  void changeTrayIcon(const QIcon& icon);
  void sysAddTrayIcon() {}
  void sysModifyTrayIcon() {}
  void sysDeleteTrayIcon() {}
  void sysSynDeleteTrayIcon() {}
  void modifyIconData() {}
  // Kept for the next item; the current item takes it too.
  void setToolTip(const QString& tip);

  // For tests: the item, its menu, the state.
  QSystemTrayIcon* Item() const { return m_pItem; }
  QMenu* Menu() const { return m_pMenu; }
  bool IsShown() const { return m_bShown; }
  bool IsFlashShown() const { return m_bShowFlashIcon; }
  int RetryCount() const { return m_nRetryCount; }
  zxTimer& FlashTimer() { return m_flashTimer; }
  zxTimer& RetryTimer() { return m_retryTimer; }

 signals:
  void signalMouseHover();
  void signalMouseLeave();
  void signalLeftButtonDBClick();
  void signalLeftButtonUp();
  void signalRightButtonUp(QPoint posMouse);
  void signalDockOp(QString operation);
  void signalOpenApplication();
  void signalCloseApplication();
  void signalOpenImSession(QString strSessionId);

 public slots:
  void startFlashTimer();
  void stopFlashTimer();
  void slotIconFlash();
  void slotRetrySetTrayIconData();
  void slotSysTrayActive(QSystemTrayIcon::ActivationReason reason);
  void slotShowMsgHint(QString strHint);

 private:
  static void TearDownAtExit();

  bool m_bShown = false;
  bool m_bInSetting = false;
  int m_nRetryCount = 0;
  bool m_bShowFlashIcon = false;
  QPointer<QSystemTrayIcon> m_pItem;
  CJugderUpdate m_menuJudger;
  QPointer<QMenu> m_pMenu;
  QIcon m_staticIcon;
  QIcon m_flashIcon;
  QIcon m_transparentIcon;
  zxTimer m_flashTimer;
  zxTimer m_retryTimer;
  QList<MsgNoticeInfo> m_listNotice;
  bool m_bStatusBar = false;
  QString m_toolTip;
};

// A task that does nothing (nothing makes one).
class UIBUSINESS_EXPORT CSetTrayIconAction : public QObject, public qTaskAction {
  Q_OBJECT

 public:
  QString GetTaskName() const override { return QStringLiteral("CSetTrayIconAction"); }

 protected:
  void doTask() override {}
};
