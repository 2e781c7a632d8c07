#include "uibusiness/tips/tips_mgr.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QEvent>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "marlui/base_window.h"
#include "marlui/log.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_event_bus.h"
#include "marlui/zx_translate_mgr.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/tips/result_code_tips.h"

namespace {

// Set once the first manager exists; read on any thread.
std::atomic<bool> s_bTipsMgrCreated{false};

bool Embedded() { return PublicEnv::Instance()->GetProfile(QStringLiteral("general.enable_sdk_imbed"), false); }

bool IsShown(const QWidget* w) { return w && !w->isMinimized() && w->isVisible() && !w->isHidden(); }

QString TipKey(const _ShowTipInfo& info) {
  return info.nResultCode != 0 ? QString::number(info.nResultCode) : info.strText;
}

// The record both lists start from.
_ToastTipData BaseRecord(const _ShowTipInfo& info) {
  _ToastTipData data;
  data.bShowTipText = true;
  const QString text = ConvertToTip(info.nResultCode);
  if (!text.isEmpty()) {
    data.strTipText = text;
    data.strTipTextExtra = info.strText;
  } else {
    data.strTipText = info.strText;
  }
  data.bShowTextBtn = info.bHasBtn;
  data.strBtnText = info.strBtnCaption;
  data.funcOpenText = info.funcBtnClicked;
  data.strId = TipKey(info);
  data.nCode = info.nResultCode;
  if (info.nTipKind == 0) {
    data.bAutoClose = true;
    data.bShowCloseBtn = false;
  }
  return data;
}

void AnnounceClick(int ncode) {
  if (ncode == 0) return;
  ZXEventBus::Event event(QStringLiteral("MSG_TIP_HAS_REMOVE_TIP_BY_CLIENT_CLICKED"));
  event.setParameter(QVariant(ncode));
  event.dispatch();
}

// (w / 2, h / 2) of `rect`, relative to it in embedded mode, else on screen.
QPoint Centre(const QRect& rect, bool embedded, double yFactor) {
  const int x = rect.width() / 2;
  const int y = yFactor == 0.5 ? rect.height() / 2 : static_cast<int>(rect.height() * yFactor);
  return embedded ? QPoint(x, y) : QPoint(rect.left() + x, rect.top() + y);
}

void SetListVisible(ToastTipListWidget* list, QWidget* target, bool hasTalkWindow) {
  if (!list || !target) return;
  list->setVisible(IsShown(target) ? true : hasTalkWindow);
}

void SendTip(const ShowTipInfo& info) {
  if (!s_bTipsMgrCreated.load() || !qApp) return;
  if (QThread::currentThread() == qApp->thread()) {
    TipsMgr::instance()->EmitShowTipSignal(info);
    return;
  }
  {
    // Held while emitting, so that releaseInstance cannot schedule the
    // deletion of the manager meanwhile (the emit would use a freed manager).
    std::lock_guard lock(TipsMgr::CurrentLock());
    if (TipsMgr* mgr = TipsMgr::current()) {
      mgr->EmitShowTipSignal(info);
      return;
    }
  }
  // No manager: the UI thread makes one and sends the request there. Made on
  // the calling thread it would belong to a thread without an event loop, and
  // no queued request would ever reach it.
  QMetaObject::invokeMethod(
      qApp, [info] { TipsMgr::instance()->EmitShowTipSignal(info); }, Qt::QueuedConnection);
}

}  // namespace

void ShowToastTip(const _ShowTipInfo& info) { SendTip(info); }

void ShowToastTip(const QString& text) {
  _ShowTipInfo info;
  info.strText = text;
  SendTip(info);
}

void ShowToastTip(int code, TopTipType type) {
  _ShowTipInfo info;
  info.nResultCode = code;
  info.eTopTipType = type;
  SendTip(info);
}

void ShowToastTipIfFailed(int code, TopTipType type) {
  if (!isSuccessCode(code)) ShowToastTip(code, type);
}

WindowTopTip::~WindowTopTip() {
  if (m_pToastTipList) m_pToastTipList->deleteLater();
}

void WindowTopTip::setTipTarget(QWidget* target, const QRect& rect) {
  m_pTargetWindow = target;
  m_rcTarget = rect;
}

void WindowTopTip::ShowTopTip(const _ShowTipInfo& info) {
  _ToastTipData data = BaseRecord(info);
  data.bShowIcon = true;
  data.bCloseOnOpen = info.bCloseOnBtnClick;
  if (info.eTopTipType == TOP_TIP_WAITING) {
    data.strIconType = QStringLiteral("Waitting");
    data.strBtnType = QStringLiteral("Dark");
  }
  data.bShowCloseBtn = info.nTipKind != 0;
  if (!m_pToastTipList) {
    QWidget* parent = Embedded() ? m_pTargetWindow.data() : nullptr;
    m_pToastTipList = new ToastTipListWidget(parent, -1, QStringLiteral("ToastTipListWidget"));
    m_pToastTipList->setObjectName(QStringLiteral("WarningToastTip"));
    connect(m_pToastTipList, &QObject::destroyed, this, &WindowTopTip::ToastTipListWidgetDestroy);
    connect(m_pToastTipList, &ToastTipListWidget::SignalCloseItemByClicked, this, &WindowTopTip::SignalCloseItemByClick);
    m_pToastTipList->InitData(3, Qt::AlignCenter, Qt::AlignHCenter, TOAST_TIP_SIZE_TYPE_MEDIUM, true, true);
    m_pToastTipList->SetEnableAdjustY(false);
    m_pToastTipList->SetNeedJugderWhenRemove(false);
  }
  m_pToastTipList->UpdateTipData(data);
  ResetTopTipPos();
}

void WindowTopTip::RemoveTopTip(const _ShowTipInfo& info) {
  if (m_pToastTipList) m_pToastTipList->RemoveTipData(TipKey(info));
}

void WindowTopTip::ResetTopTipPos() {
  if (!m_pTargetWindow || !m_pToastTipList) return;
  m_pToastTipList->SetShowPos(Centre(m_rcTarget, Embedded(), 0.05));
  SetTipVisible();
}

void WindowTopTip::SetTipVisible() { SetListVisible(m_pToastTipList, m_pTargetWindow, m_bHasTalkWindow); }

void WindowTopTip::ToastTipListWidgetDestroy() { m_pToastTipList = nullptr; }

void WindowTopTip::SignalCloseItemByClick(int ncode) { AnnounceClick(ncode); }

void TipHelper::setTipTarget(QWidget* target, const QRect& rect) {
  m_pTargetWindow = target;
  m_rcTarget = rect;
  m_windowTopTip.setTipTarget(target, rect);
}

void TipHelper::SetHasTalkWindow(bool has) {
  m_bHasTalkWindow = has;
  m_windowTopTip.SetHasTalkWindow(has);
}

bool TipHelper::NeedMakeNotificationWhenRemove(const _ShowTipInfo& info) const {
  return info.nResultCode != 0 && info.nTipKind == 1;
}

void TipHelper::AddTopTip(const _ShowTipInfo& info) {
  if (!m_pTargetWindow) {
    MARLUI_LOG_INFO("TipHelper", "m_pTargetWindow is nullptr");
    return;
  }
  if (info.eTopTipType == TOP_TIP_WARNING || info.eTopTipType == TOP_TIP_WAITING) {
    m_windowTopTip.ShowTopTip(info);
    return;
  }
  const _ToastTipData data = BaseRecord(info);
  if (!m_pToastTipList) {
    QWidget* parent = Embedded() ? m_pTargetWindow.data() : nullptr;
    m_pToastTipList = new ToastTipListWidget(parent, -1, QStringLiteral("ToastTipListWidget"));
    m_pToastTipList->setObjectName(QStringLiteral("ToastTipListWidget"));
    SetWindowLevelForMac(m_pToastTipList, 100);
    connect(m_pToastTipList, &QObject::destroyed, this, &TipHelper::TopTipDestoryed);
    connect(m_pToastTipList, &ToastTipListWidget::SignalCloseItemByClicked, this, &TipHelper::SignalCloseItemByClick);
    m_pToastTipList->InitData(3, Qt::AlignCenter, Qt::AlignHCenter, TOAST_TIP_SIZE_TYPE_LARGE, true, false);
  }
  m_pToastTipList->UpdateTipData(data);
  ResetTopTipPos(false);
}

void TipHelper::RemoveTopTip(const _ShowTipInfo& info) {
  if (m_pToastTipList && info.eTopTipType == TOP_TIP_NORMAL) {
    m_pToastTipList->RemoveTipData(TipKey(info));
  } else {
    m_windowTopTip.RemoveTopTip(info);
  }
  if (NeedMakeNotificationWhenRemove(info)) {
    MARLUI_LOG_INFO("TipHelper", "talk tip remove:{}", info.nResultCode);
    ZXEventBus::Event event(QStringLiteral("MSG_TIP_HAS_REMOVE_TIP"));
    event.setParameter(QVariant(info.nResultCode));
    event.dispatch();
  }
}

void TipHelper::ResetTopTipPos(bool resetWindowTipPosTogether) {
  if (m_pToastTipList && m_pTargetWindow) {
    const bool embedded = Embedded();
    if (embedded && m_pToastTipList->parentWidget() != m_pTargetWindow) {
      m_pToastTipList->setParent(m_pTargetWindow);
    }
    m_pToastTipList->SetShowPos(Centre(m_rcTarget, embedded, 0.5));
    SetTipVisible();
  }
  if (resetWindowTipPosTogether) m_windowTopTip.ResetTopTipPos();
}

void TipHelper::SetTipVisible() { SetListVisible(m_pToastTipList, m_pTargetWindow, m_bHasTalkWindow); }

void TipHelper::TopTipDestoryed() { m_pToastTipList = nullptr; }

void TipHelper::SignalCloseItemByClick(int ncode) { AnnounceClick(ncode); }

std::atomic<TipsMgr*> TipsMgr::self{nullptr};

std::mutex& TipsMgr::CurrentLock() {
  static std::mutex mutex;
  return mutex;
}

TipsMgr* TipsMgr::instance() {
  if (TipsMgr* mgr = self.load()) return mgr;
  auto* mgr = new TipsMgr;
  std::lock_guard lock(CurrentLock());
  self.store(mgr);
  return mgr;
}

void TipsMgr::releaseInstance() {
  TipsMgr* mgr = nullptr;
  {
    std::lock_guard lock(CurrentLock());
    mgr = self.exchange(nullptr);
  }
  if (mgr) mgr->deleteLater();
}

TipsMgr::TipsMgr() : m_judgeUpdate(new CJugderUpdate(this)) {
  MARLUI_LOG_DEBUG("TipsMgr", "Create TipsMgr.");
  qRegisterMetaType<ShowTipInfo>("ShowTipInfo");
  connect(this, &TipsMgr::SignalShowTip, this, &TipsMgr::ShowTip, Qt::QueuedConnection);
  s_bTipsMgrCreated.store(true);
}

TipsMgr::~TipsMgr() { MARLUI_LOG_DEBUG("TipsMgr", "Release TipsMgr."); }

void TipsMgr::Init() {
  m_judgeUpdate->setFirstActionIfIdle(false);
  connect(m_judgeUpdate, &CJugderUpdate::SignalJudgeAction, this, &TipsMgr::UpdateTip);
}

void TipsMgr::ShowTip(ShowTipInfo info) {
  if (Embedded() && !(m_funcIsInMeeting && m_funcIsInMeeting())) return;
  MARLUI_LOG_INFO("TipsMgr", "TipsMgr OnShowTip: {}", info.bShow);
  const QString text = ConvertToTip(info.nResultCode);
  if (!text.isEmpty()) {
    if (!(text.contains(QLatin1Char('%')) && !info.strText.isEmpty())) info.strText = text;
  } else if (info.strText.isEmpty()) {
    MARLUI_LOG_INFO("TipsMgr", "TipsMgr OnShowTip: Unknown Error[{}]", info.nResultCode);
    zxTranslateMgr* translate = zxTranslateMgr::GetInstance();
    info.strText = translate->GetTranslateResult(translate->GetTranslateSource(QStringLiteral("common.Unknown Error"))) +
                   QString::number(info.nResultCode);
  }
  if (info.bShow) {
    SetTipParent();
    m_tipHelper.AddTopTip(info);
  } else {
    m_tipHelper.RemoveTopTip(info);
  }
}

void TipsMgr::UpdateTip() {
  SetTipParent();
  m_tipHelper.ResetTopTipPos(true);
}

QWidget* TipsMgr::GetWindow(GetWindowType type) const {
  const auto it = m_mapGetWindowFunc.constFind(type);
  return it != m_mapGetWindowFunc.constEnd() && *it ? (*it)() : nullptr;
}

void TipsMgr::SetTipParent() {
  QWidget* talk = GetWindow(TALK_WINDOW);
  QWidget* main = GetWindow(MAIN_WINDOW);
  const bool embedded = Embedded();
  if (talk) {
    if (IsShown(talk)) {
      m_tipHelper.setTipTarget(talk->window(), talk->geometry());
    } else if (!embedded && talk->windowHandle()) {
      QScreen* screen = talk->windowHandle()->screen();
      m_tipHelper.setTipTarget(QApplication::desktop()->window(),
                               screen ? screen->availableGeometry() : QRect());
    }
    if (embedded) m_tipHelper.setTipTarget(talk->window(), talk->geometry());
    m_tipHelper.SetHasTalkWindow(true);
    m_pWatchedWindow = talk;
  } else if (main) {
    m_tipHelper.setTipTarget(main->window(), main->geometry());
    m_tipHelper.SetHasTalkWindow(false);
    m_pWatchedWindow = main;
  }
  if (m_pWatchedWindow) m_pWatchedWindow->installEventFilter(this);
}

bool TipsMgr::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_pWatchedWindow.data()) {
    switch (event->type()) {
      case QEvent::Destroy:
        m_pWatchedWindow = nullptr;
        m_judgeUpdate->startJudge();
        break;
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        m_judgeUpdate->startJudge();
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}
