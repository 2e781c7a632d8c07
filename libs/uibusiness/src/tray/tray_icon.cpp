/*
 * Runs a system tray icon through QSystemTrayIcon: it builds the item when shown, rebuilds its
 * context menu from a stored list of notices, and blinks by swapping icons on a timer. Notice
 * updates and delayRefreshTrayMenu start a judger whose signal leads to refreshTrayMenu, and
 * clicks on the item or its menu leave as signals. InitTrayIcon makes the timer and judger
 * connections, so it has to come before flashing or menu updates. The item is missing until
 * showTrayIcon finds a tray, so the setters keep their values in members and touch the item when
 * there is one.
 */
#include "uibusiness/tray/tray_icon.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QImage>
#include <QMenu>
#include <QSet>

#include "marlui/log.h"
#include "marlui/mac_app_state.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_translate_mgr.h"

namespace {

QString Translated(const char* key) {
  zxTranslateMgr* mgr = zxTranslateMgr::GetInstance();
  return mgr->GetTranslateResult(mgr->GetTranslateSource(QLatin1String(key)));
}

// A named image, loaded once per process from the theme.
QIcon NamedIcon(const char* name, const char* themeFile, const char* caller, const char* line) {
  // The cache goes by name alone: a second call with the same name but another themeFile returns
  // the first icon. There is no lock, so calls belong on the GUI thread, where QPixmap is used
  // anyway.
  static QHash<QString, QIcon> loaded;
  const QString key = QLatin1String(name);
  auto it = loaded.constFind(key);
  if (it != loaded.constEnd()) return *it;
  MARLUI_LOG_INFO("SysTrayIcon", line, caller);
  const QImage image(ThemeHelper::GetDrawPathWrap(QLatin1String(themeFile)));
  // Keeps the proportions inside 16 by 16, so a 32x16 image becomes 16x8. A file that cannot be
  // read gives an empty icon, which is cached like any other.
  const QIcon icon(QPixmap::fromImage(image.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  loaded.insert(key, icon);
  return icon;
}

// Said once per process for each of the parts Linux trays lack.
void NotAvailableOnce(const char* name) {
  static QSet<QString> said;
  if (said.contains(QLatin1String(name))) return;
  said.insert(QLatin1String(name));
  MARLUI_LOG_INFO("SysTrayIcon", "{}: not available on this platform", name);
}

// 99 gives "99", while 100 and above give "99+".
QString CountText(int count) { return count < 100 ? QString::number(count) : QStringLiteral("99+"); }

}  // namespace

CTrayIconManager* CTrayIconManager::getInstance() {
  // Built on the first call, and the constructor loads pixmaps, so that call needs a running
  // QGuiApplication.
  static CTrayIconManager instance;
  return &instance;
}

CTrayIconManager::CTrayIconManager() { InitData(); }

void CTrayIconManager::InitData() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    MARLUI_LOG_INFO("CTrayIconManager", "[Home Init Tray Icon][Tray Not Available]");
    return;
  }
  setIconOnline(QPixmap(ThemeHelper::GetDrawPathWrap(QStringLiteral("tray_online_for_mac.svg"))));
  setIconFlash(QPixmap(ThemeHelper::GetDrawPathWrap(QStringLiteral("tray_flashing_for_win.ico"))));
  setIconTransparent(QPixmap(ThemeHelper::GetDrawPathWrap(QStringLiteral("tray_transparent_for_win.ico"))));
}

void CTrayIconManager::setIconOnline(const QPixmap& pixmap) {
  // Starting from an empty icon drops the earlier pixmap; addPixmap alone would add to it.
  m_online = QIcon();
  m_online.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
}

zxSysTrayIcon* zxSysTrayIcon::getInstance() {
  // The lambda runs on the first call and not again, so the exit routine is registered once.
  static zxSysTrayIcon* instance = [] {
    auto* tray = new zxSysTrayIcon;
    // The singleton outlives QApplication: its item and menu go while the
    // platform still exists.
    qAddPostRoutine(&zxSysTrayIcon::TearDownAtExit);
    return tray;
  }();
  return instance;
}

void zxSysTrayIcon::TearDownAtExit() {
  zxSysTrayIcon* tray = getInstance();
  tray->m_flashTimer.stop();
  tray->m_retryTimer.stop();
  // The item goes before the menu it refers to, as QSystemTrayIcon does not own its context menu.
  // Both may be null if no tray was ever shown, and deleting null does nothing.
  delete tray->m_pItem.data();
  delete tray->m_pMenu.data();
}

zxSysTrayIcon::zxSysTrayIcon() : m_menuJudger(this), m_flashTimer(this), m_retryTimer(this) {}

// The icon argument is ignored; InitTrayIcon supplies the static icon.
zxSysTrayIcon::zxSysTrayIcon(QObject* parent, const QIcon&)
    : QObject(parent), m_menuJudger(this), m_flashTimer(this), m_retryTimer(this) {}

zxSysTrayIcon::~zxSysTrayIcon() {
  if (m_flashTimer.isActive()) m_flashTimer.stop();
  if (m_retryTimer.isActive()) m_retryTimer.stop();
}

// Call this once. connect adds another link each time, so after a second call a flash tick would
// run slotIconFlash twice, and the flash icon would be replaced by the transparent one at once.
void zxSysTrayIcon::InitTrayIcon(const QIcon& icon) {
  m_staticIcon = icon;
  m_flashIcon = QIcon();
  connect(MACAppState::getInstance(), &MACAppState::signalAppInterfaceChanged, this, [this] { setMACIcon(); });
  ZXEventBus::EventBus::getInstance()->subscribeEvt(
      QStringLiteral("MSG_MAC_MSG_NOTICE_UPDATE"), this,
      [this](const ZXEventBus::Event& event) { OnMsgNoticeUpdate(event); }, false);
  m_menuJudger.setFirstActionIfIdle(false);
  m_menuJudger.setJudgerTime(1000);
  connect(&m_menuJudger, &CJugderUpdate::SignalJudgeAction, this, &zxSysTrayIcon::refreshTrayMenu);
  connect(&m_flashTimer, &QTimer::timeout, this, &zxSysTrayIcon::slotIconFlash);
  // One phase lasts 500 ms, so a full blink of flash icon and transparent icon takes a second.
  m_flashTimer.setInterval(500);
  connect(&m_retryTimer, &QTimer::timeout, this, &zxSysTrayIcon::slotRetrySetTrayIconData);
  m_retryTimer.setInterval(2000);
  m_retryTimer.setSingleShot(true);
}

// The event's content is not read. The menu is built from the list last given to setNoticeInfo, so
// that list should be in place before the judger signals.
void zxSysTrayIcon::OnMsgNoticeUpdate(const ZXEventBus::Event&) { m_menuJudger.startJudge(); }

void zxSysTrayIcon::delayRefreshTrayMenu() { m_menuJudger.startJudge(); }

void zxSysTrayIcon::refreshTrayMenu() {
  if (!m_bStatusBar) return;
  int total = 0;
  // Sums the whole list, including notices past the 20 that get a menu entry.
  for (const MsgNoticeInfo& notice : std::as_const(m_listNotice)) total += notice.nUnreadCount;
  if (m_listNotice.isEmpty()) {
    resetTrayMenu();
    return;
  }
  // The old menu owns its actions, so deleting it also removes them and their connections.
  delete m_pMenu.data();
  m_pMenu = new QMenu;
  m_pMenu->setObjectName(QStringLiteral("Main Menu"));
  if (m_pItem) m_pItem->setContextMenu(m_pMenu);
  setIconText(CountText(total));
  const QIcon message = NamedIcon("MESSAGE_ICON_NAME", "ic_fill_message_272727.svg", "refreshTrayMenu", "[{}]Init Icon");
  for (int i = 0; i < m_listNotice.size() && i < 20; ++i) {
    const MsgNoticeInfo& notice = m_listNotice.at(i);
    QString title = notice.strTitle;
    title.replace(QLatin1Char('&'), QStringLiteral("&&"));  // no mnemonic from outside text
    QAction* action = m_pMenu->addAction(message, CountText(notice.nUnreadCount) + QStringLiteral("  ") + title);
    // The tip is escaped and then wrapped in qt tags, so Qt treats it as rich text and can wrap
    // long lines, while markup inside the notice shows as plain characters.
    action->setToolTip(QStringLiteral("<qt>") + notice.strToolTip.toHtmlEscaped() + QStringLiteral("</qt>"));
    action->setData(notice.strSessionId);
    // The id is copied for the lambda because notice refers into m_listNotice, which setNoticeInfo
    // can replace while this menu still exists.
    const QString id = notice.strSessionId;
    connect(action, &QAction::triggered, this, [this, id] { emit signalOpenImSession(id); });
  }
  m_pMenu->addSeparator();
  // Tied to the limit of 20 in the loop above: with 25 notices, 20 get entries and this line
  // reports 5 more. Change the numbers together.
  if (m_listNotice.size() >= 21) {
    QAction* more = m_pMenu->addAction(
        zxTranslateMgr::GetInstance()
            ->GetTranslateResult(zxTranslateMgr::GetInstance()->GetTranslateSource(
                QStringLiteral("uibusiness.More %1 unread session")))
            .arg(m_listNotice.size() - 20));
    connect(more, &QAction::triggered, this, &zxSysTrayIcon::signalOpenApplication);
    m_pMenu->addSeparator();
  }
  QAction* open = m_pMenu->addAction(Translated("common.Open APP"));
  connect(open, &QAction::triggered, this, &zxSysTrayIcon::signalOpenApplication);
  QAction* close = m_pMenu->addAction(Translated("uibusiness.Close APP"));
  connect(close, &QAction::triggered, this, &zxSysTrayIcon::signalCloseApplication);
}

// Detaches the menu without deleting it; the next rebuild or the exit routine does that.
void zxSysTrayIcon::resetTrayMenu() {
  if (m_pItem) m_pItem->setContextMenu(nullptr);
  setIconText(QString());
}

void zxSysTrayIcon::setNoticeInfo(const QList<MsgNoticeInfo>& notices) {
  m_listNotice.clear();
  m_listNotice = notices;
}

void zxSysTrayIcon::showTrayIcon() {
  if (m_bShown) return;
  m_bShown = true;
  initNSystray();
}

void zxSysTrayIcon::hideTrayIcon() {
  stopFlashTimer();
  if (m_retryTimer.isActive()) m_retryTimer.stop();
  m_bShown = false;
}

void zxSysTrayIcon::initNSystray() {
  // refreshTrayMenu reads this flag and does nothing while it is false.
  m_bStatusBar = QSystemTrayIcon::isSystemTrayAvailable();
  if (!m_bStatusBar) return;
  // A new item replaces the earlier one.
  delete m_pItem.data();
  m_pItem = new QSystemTrayIcon;
  m_pItem->setObjectName(QStringLiteral("SysTrayIcon"));
  m_pItem->setToolTip(m_toolTip.isEmpty() ? Translated("common.Corvane Meeting") : m_toolTip);
  connect(m_pItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
      // A single click is passed on as a double click, so either one emits
      // signalLeftButtonDBClick.
      slotSysTrayActive(QSystemTrayIcon::DoubleClick);
    }
  });
  if (m_pMenu) m_pItem->setContextMenu(m_pMenu);
  // The icon is set before show(), since Qt warns when a tray item without an icon is made
  // visible.
  setMACIcon();
  m_pItem->show();
}

void zxSysTrayIcon::setMACIcon() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  const QIcon icon = NamedIcon("TRAY_APP_ICON", "tray_online_for_mac.svg", "setMACIcon", "[{}]Init App Icon");
  if (m_pItem) m_pItem->setIcon(icon);
}

void zxSysTrayIcon::setIconText(const QString& text) {
  if (!m_pItem) return;
  NotAvailableOnce("setIconText");
  // QSystemTrayIcon has no text beside its icon, so the text is kept as a dynamic property and not
  // drawn.
  m_pItem->setProperty("iconText", text);
}

void zxSysTrayIcon::slotShowMsgHint(QString strHint) {
  NotAvailableOnce("setBadgeLabelText");
  setIconText(strHint);
}

void zxSysTrayIcon::setStaticIcon(const QIcon& icon) {
  MARLUI_LOG_INFO("systraceicon", "[Sys Tray Icon][Set Static Icon][Static:{}][NowStatic:{}][bShowFlashIcon:{}]",
                  icon.cacheKey(), m_staticIcon.cacheKey(), m_bShowFlashIcon);
  // Cache keys match for copies of one icon, not for equal pictures: the same file loaded twice
  // gives two keys and counts as a change.
  if (icon.cacheKey() == m_staticIcon.cacheKey()) return;
  m_staticIcon = icon;
  // During the flash phase the new icon is just stored, and showStaticIcon brings it up later.
  if (!m_bShowFlashIcon) changeTrayIcon(m_staticIcon);
}

void zxSysTrayIcon::setFlashIcon(const QIcon& icon) {
  if (icon.cacheKey() == m_flashIcon.cacheKey()) return;
  m_flashIcon = icon;
  if (m_bShowFlashIcon) changeTrayIcon(m_flashIcon);
}

void zxSysTrayIcon::setTransparentIcon(const QIcon& icon) {
  if (icon.cacheKey() != m_transparentIcon.cacheKey()) m_transparentIcon = icon;
}

void zxSysTrayIcon::startFlashTimer() {
  // Restarting a running timer would begin its interval again, so frequent calls could keep the
  // tick from coming.
  if (!m_flashTimer.isActive()) m_flashTimer.start();
}

void zxSysTrayIcon::stopFlashTimer() {
  if (m_flashTimer.isActive()) m_flashTimer.stop();
  // Done even if the timer was idle, so blinking cannot end on the transparent icon.
  showStaticIcon();
}

void zxSysTrayIcon::showStaticIcon() {
  changeTrayIcon(m_staticIcon);
  m_bShowFlashIcon = false;
}

void zxSysTrayIcon::showFlashIcon() {
  if (m_bShowFlashIcon) return;
  changeTrayIcon(m_flashIcon);
  m_bShowFlashIcon = true;
}

void zxSysTrayIcon::showNoneIcon() {
  if (!m_bShowFlashIcon) return;
  changeTrayIcon(m_transparentIcon);
  m_bShowFlashIcon = false;
}

void zxSysTrayIcon::slotIconFlash() {
  // The flag says which phase is on display: from false, the first tick shows the flash icon, the
  // second the transparent one, the third the flash icon again.
  if (!m_bShowFlashIcon) {
    showFlashIcon();
  } else {
    showNoneIcon();
  }
}

void zxSysTrayIcon::changeTrayIcon(const QIcon& icon) {
  if (m_pItem) m_pItem->setIcon(icon);
}

void zxSysTrayIcon::setToolTip(const QString& tip) {
  m_toolTip = tip;
  if (m_pItem) m_pItem->setToolTip(tip);
}

void zxSysTrayIcon::startRetrySetTrayIconData() {
  if (m_nRetryCount < 6) {
    ++m_nRetryCount;
    // A call made while the timer is pending still counts, but does not lengthen the wait.
    if (!m_retryTimer.isActive()) m_retryTimer.start();
    return;
  }
  MARLUI_LOG_WARN("systraceicon",
                  "[Sys Tray Icon][Timer][Retry Set Tray Icon Data][Start Timer][Failed][times:{}][maxtimes:{}]",
                  m_nRetryCount, 5);
}

void zxSysTrayIcon::stopRetrySetTrayIconData() {
  if (m_retryTimer.isActive()) m_retryTimer.stop();
}

void zxSysTrayIcon::slotRetrySetTrayIconData() {
  if (!m_bShown) {
    MARLUI_LOG_WARN("systraceicon", "[Sys Tray Icon][Timer][Retry Set Tray Icon Data][Failed][showTrayIcon:false]");
  }
}

void zxSysTrayIcon::slotSysTrayActive(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Context:
      // The position is where the cursor is when the signal is emitted.
      emit signalRightButtonUp(QCursor::pos());
      break;
    case QSystemTrayIcon::DoubleClick:
      emit signalLeftButtonDBClick();
      break;
    case QSystemTrayIcon::Trigger:
      emit signalLeftButtonUp();
      break;
    default:
      break;
  }
}

void zxSysTrayIcon::onRightButtonUp() { emit signalRightButtonUp(QCursor::pos()); }
