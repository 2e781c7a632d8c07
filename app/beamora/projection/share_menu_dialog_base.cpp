// The framework headers name parameters "signals": before any Qt header.
#include "marl/cast/cast_api.h"
#include "marl/cast/cast_sync_api.h"
#include "marl/video/video_sync_api.h"
#include "projection/video_observer.h"
// clang-format off
#include "projection/share_menu_dialog_base.h"
// clang-format on

#include <QApplication>
#include <QCursor>
#include <QDesktopWidget>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <cmath>

#include "main_window/app_frame.h"
#include "main_window/dialog_high_dpi.h"
#include "marlui/log.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_buttons.h"
#include "marlui/zx_hover_widget.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "platform/linux/desktop_helpers.h"
#include "projection/driver_audio_mgr.h"
#include "projection/share_indicator_dialog.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

constexpr char kTag[] = "ShareMenuDialogBase";
constexpr char kExpand[] = "expand";
constexpr char kType[] = "type";
constexpr int kFoldDelayMs = 3000;
constexpr int kFoldStepMs = 20;
constexpr int kMaskDelayMs = 50;
constexpr int kUnfoldDelayMs = 1000;
constexpr int kWatchIntervalMs = 500;
constexpr int kScreenChangeDelayMs = 500;
constexpr int kSnapDistance = 9;

// A dynamic property the style sheets key on, re-polished.
void SetStyleProperty(QWidget* widget, const char* name, const QString& value) {
  // Qt does not re-evaluate style sheet selectors when a dynamic property changes; without the
  // unpolish and polish pair the widget would keep its old look.
  widget->setProperty(name, value);
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

QString Translated(const char* key) {
  return zxTranslateMgr::GetInstance()->GetTranslateSource(QString::fromUtf8(key));
}

// Reads the cast afresh on each call; without a main window the caller gets a default-constructed
// ProjectionInfo.
ProjectionInfo CurrentCast() {
  AppFrame* window = AppFrame::Get();
  return window ? window->GetCastInfo() : ProjectionInfo{};
}

}  // namespace

ShareMenuDialogBase::ShareMenuDialogBase(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("ShareMenuDialogBase"));
  JoinDialogHighDpi(this, this,
                    getListenTypeWithId(QStringLiteral("ShareMenuDialog"), QStringLiteral("ShareMenuDialogBase")),
                    getCommonTypeCombine(QStringLiteral("ShareMenuDialog")));
  // An X tool window is not kept above other applications by itself.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_AlwaysShowToolTips);
  setAttribute(Qt::WA_NativeWindow);
  setAttribute(Qt::WA_MacAlwaysShowToolWindow);
  InitUI();

  // Queued, so the slot runs from the menu's own event loop and not inside the code that emits the
  // event.
  connect(VideoObserver::GetInstance().get(), &VideoObserver::SignalOnVideoEvent, this,
          &ShareMenuDialogBase::SlotOnVideoEvent, Qt::QueuedConnection);
  connect(&m_hideTimer, &QTimer::timeout, this, &ShareMenuDialogBase::slotHideMenu);
  connect(&m_showTimer, &QTimer::timeout, this, &ShareMenuDialogBase::ShowDirectly);
  connect(&m_maskTimer, &QTimer::timeout, this, &ShareMenuDialogBase::slotShadowFlash);
  connect(&m_watchTimer, &QTimer::timeout, this, &ShareMenuDialogBase::SlotFlash);
  // Each restart while the timer is pending pushes it back, so a burst of display changes leads to
  // one repositioning, 500 ms after the last of them.
  m_screenTimer.setSingleShot(true);
  connect(&m_screenTimer, &QTimer::timeout, this, &ShareMenuDialogBase::onPrimaryScreenChanged);
  m_pHoverHelper = new CWidgetHoverHelper(this, this);
  connect(m_pHoverHelper, &CWidgetHoverHelper::SignalHoverChange, this, &ShareMenuDialogBase::SlotOnHoverStateChange);
  WindowLayerMgr::Instance()->ControlWindow(this, 3);
  ConnectScreens();
  connect(qApp, &QGuiApplication::primaryScreenChanged, this, &ShareMenuDialogBase::scheduleScreenChange);
}

ShareMenuDialogBase::~ShareMenuDialogBase() {
  // The indicator is created without a parent, so destroying the menu would not take it along.
  CloseShareIndicator();
  MARLUI_LOG_INFO(kTag, "Destory ShareMenuDialogBase: {}", static_cast<const void*>(this));
}

void ShareMenuDialogBase::InitUI() {
  auto* layout = new zxVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setAlignment(Qt::AlignTop);

  m_pBtnFrame = new QFrame(this);
  m_pBtnFrame->setObjectName(QStringLiteral("BtnFrame"));
  // The button frame and the share info frame below both report to eventFilter, which does the
  // dragging and unfolding for the whole menu.
  m_pBtnFrame->installEventFilter(this);
  auto* btnLayout = new zxHBoxLayout(m_pBtnFrame);
  btnLayout->setContentsMargins(0, 0, 0, 0);
  btnLayout->setSpacing(0);
  btnLayout->setAlignment(Qt::AlignVCenter);
  AddHSpecing(btnLayout, QStringLiteral("pH4Space"));
  m_pChangeBtn = new IconTextButton(m_pBtnFrame, QStringLiteral("ContentBtn"), QStringLiteral("ChangShareBtnIcon"),
                                    QStringLiteral("ContentText"), Translated("talk.Switch sharing"),
                                    QStringLiteral("ChangShare"));
  btnLayout->addWidget(m_pChangeBtn);
  AddHSpecing(btnLayout, QStringLiteral("pH2Space"));
  m_pStopBtn = new IconTextButton(m_pBtnFrame, QStringLiteral("ContentBtn"), QStringLiteral("ContentStopShareIcon"),
                                  QStringLiteral("ContentText"), Translated("talk.Stop sharing"),
                                  QStringLiteral("StopShare"));
  btnLayout->addWidget(m_pStopBtn);
  AddHSpecing(btnLayout, QStringLiteral("pH4Space"));
  btnLayout->addStretch();
  // Switching is only passed on as a signal, while stopping goes through SlotStopShare so that the
  // source watch ends first.
  connect(m_pChangeBtn, &QPushButton::clicked, this, &ShareMenuDialogBase::sigChangeSharing);
  connect(m_pStopBtn, &QPushButton::clicked, this, &ShareMenuDialogBase::SlotStopShare);
  layout->addWidget(m_pBtnFrame, 0, Qt::AlignHCenter);

  m_pInfoFrame = new QFrame(this);
  m_pInfoFrame->setObjectName(QStringLiteral("InfoFrame"));
  auto* infoLayout = new zxVBoxLayout(m_pInfoFrame);
  infoLayout->setContentsMargins(0, 0, 0, 0);
  m_pShareInfoFrame = new QFrame(m_pInfoFrame);
  m_pShareInfoFrame->setObjectName(QStringLiteral("shareInfoFrame"));
  m_pShareInfoFrame->installEventFilter(this);
  infoLayout->addWidget(m_pShareInfoFrame);
  auto* stateLayout = new zxHBoxLayout(m_pShareInfoFrame);
  stateLayout->setContentsMargins(0, 0, 0, 0);
  stateLayout->setSpacing(0);
  AddHSpecing(stateLayout, QStringLiteral("pH12Space"));
  m_pShareStateText = new zxLabel(m_pShareInfoFrame);
  m_pShareStateText->setObjectName(QStringLiteral("ShareStateText"));
  m_pShareStateText->setAlignment(Qt::AlignCenter);
  stateLayout->addWidget(m_pShareStateText, 0, Qt::AlignCenter);
  AddHSpecing(stateLayout, QStringLiteral("pH12Space"));
  layout->addWidget(m_pInfoFrame, 0, Qt::AlignHCenter);
  SetShareState(true);
}

void ShareMenuDialogBase::ConnectScreens() {
  // The connections are kept so that onPrimaryScreenChanged can drop them and connect the current
  // set of screens without doubling any.
  for (QScreen* screen : QGuiApplication::screens()) {
    m_screenConnections.append(
        connect(screen, &QScreen::geometryChanged, this, &ShareMenuDialogBase::onScreenGeometryChanged));
  }
}

// The fold state lives in this property: empty is open, "1" and "2" are the two steps on the way,
// "3" is folded with the button frame hidden. The style sheets and the fold logic read the same
// value.
QString ShareMenuDialogBase::Expand() const { return property(kExpand).toString(); }

// A second call does nothing until Uninit has cleared m_bInit. It resets the menu to the open
// state and starts the watch, but does not itself call show() on the menu window.
void ShareMenuDialogBase::Init() {
  if (m_bInit) return;
  m_bInit = true;
  SetStyleProperty(this, kExpand, QString());
  m_mask = QBitmap(size());
  if (m_pBtnFrame) {
    MARLUI_LOG_INFO(kTag, "{} show btn frame", "Init");
    m_pBtnFrame->show();
    SetStyleProperty(m_pBtnFrame, kExpand, QString());
  }
  m_hideTimer.stop();
  m_showTimer.stop();
  m_watchTimer.start(kWatchIntervalMs);
}

// Does nothing unless Init ran before, so repeated calls are harmless and Init can be used again
// afterwards.
void ShareMenuDialogBase::Uninit() {
  MARLUI_LOG_INFO(kTag, "{} hasInit {}", "Uninit", m_bInit);
  if (!m_bInit) return;
  m_bInit = false;
  m_hideTimer.stop();
  m_showTimer.stop();
  hide();
  m_watchTimer.stop();
}

// Starts from the primary screen's full geometry and replaces it when the shared source can be
// located, so the menu has a place even with no cast or an unknown handle. The source is the
// cast's handle, for kind 6 the first share source, and for the hard-code type the first listed
// display, which overrides both.
void ShareMenuDialogBase::ResetPos() {
  QRect area;
  if (QScreen* primary = QGuiApplication::primaryScreen()) area = primary->geometry();
  if (AppFrame* window = AppFrame::Get()) {
    const ProjectionInfo cast = window->GetCastInfo();
    std::optional<long long> source = cast.handle;
    if (cast.kind == 6) source = window->GetFirstShareSourceHandle();
    if (window->IsDpxHardCodeType()) {
      std::vector<ShareSourceInfo> displays;
      GetScreenList(displays);
      source = displays.empty() ? std::nullopt : std::optional<long long>(displays.front().handle);
    }
    if (source) {
      const int index = GetScreenIndex(*source);
      if (const QRect screen = GetApplicationScreenAvailableGeometry(index); index >= 0 && !screen.isNull()) {
        MARLUI_LOG_INFO(kTag, "[{}] top type 1", "ResetPos");
        area = screen;
      } else if (IsWindowValid(*source)) {
        // screenAt() returns null when the window's top-left corner lies on no screen, for example
        // when it is pushed past the desktop's edge; the primary screen is then kept.
        if (QScreen* screen = QGuiApplication::screenAt(GetWindowRect(*source).topLeft())) {
          MARLUI_LOG_INFO(kTag, "[{}] top type 2", "ResetPos");
          area = screen->availableGeometry();
        }
      }
    }
  }
  // Centred on the area: left 1920, width 1920 and a menu 300 wide give 1920 + 810 = 2730.
  const int x = area.left() + (area.width() - width()) / 2;
  // Remembered because dragging changes only x and puts the menu back on this line with every
  // move.
  m_nTopLine = area.top();
  move(x, m_nTopLine);
  MARLUI_LOG_INFO(kTag, "[{}] pos({}, {})", "ResetPos", x, m_nTopLine);
}

// Cancels both pending transitions before deciding anything, so folding and unfolding never wait
// at the same time after this call. The countdown begins only if the menu is not yet folded and
// the pointer is outside.
void ShareMenuDialogBase::StartHideCountdown() {
  m_hideTimer.stop();
  m_showTimer.stop();
  if (QApplication::desktop()) {
    const QRect screen = QApplication::desktop()->availableGeometry(this);
    // Pulls the menu back to the top edge when it is close to it or above it: with the area's top
    // at 27, y = 36 snaps to 27 and y = 37 stays.
    if (y() - screen.top() <= kSnapDistance) move(x(), screen.top());
  } else {
    MARLUI_LOG_WARN(kTag, "Qt maybe has some problem, can not get desktop.");
  }
  if (Expand() == QLatin1String("3")) return;
  // Never folds away under the pointer (an enter on a frame comes after
  // the menu's own).
  if (!CanStartHide()) return;
  // An earlier fold may have been interrupted after its first step, so the count starts over.
  m_nHideStep = 0;
  m_hideTimer.start(kFoldDelayMs);
}

// One tick does one step. The first comes 3000 ms after the countdown began and sets "1", the next
// sets "2" 20 ms later, and the third hides the buttons and sets "3" at about 3040 ms. The mask
// follows 50 ms after that.
void ShareMenuDialogBase::slotHideMenu() {
  MARLUI_LOG_INFO(kTag, "{} hideStep:{}", "slotHideMenu", m_nHideStep);
  if (!m_pBtnFrame) return;
  // Shortens the running timer for the remaining steps; StartHideCountdown passes the long delay
  // again on its next start.
  m_hideTimer.setInterval(kFoldStepMs);
  switch (m_nHideStep) {
    case 0:
    case 1: {
      const QString step = QString::number(m_nHideStep + 1);
      m_pBtnFrame->show();
      SetStyleProperty(m_pBtnFrame, kExpand, step);
      SetStyleProperty(this, kExpand, step);
      ++m_nHideStep;
      break;
    }
    default:
      // Only the share state line remains visible. The step is reset here so that the next fold
      // begins from 0.
      m_pBtnFrame->hide();
      SetStyleProperty(this, kExpand, QStringLiteral("3"));
      m_hideTimer.stop();
      m_nHideStep = 0;
      StartMaskFlash();
      break;
  }
}

// The delay lets the layout place the frames that slotShadowFlash measures, and further calls
// within it restart the timer, so several changes end in one new shape.
void ShareMenuDialogBase::StartMaskFlash() { m_maskTimer.start(kMaskDelayMs); }

// Rebuilds the window shape from the visible frames: both are filled as rounded rectangles, then
// their partly covered corner pixels are taken out, and whatever is left unset is cut from the
// window.
void ShareMenuDialogBase::slotShadowFlash() {
  // Direct calls from the show and resize handlers also end a delayed pass that is still waiting.
  m_maskTimer.stop();
  if (m_mask.size() != size()) m_mask = QBitmap(size());
  m_mask.clear();
  {
    // The inner scope ends this painter before KeepCoveredPixels opens its own on m_mask; a paint
    // device takes only one active painter at a time.
    QPainter painter(&m_mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    if (m_pBtnFrame && m_pBtnFrame->isVisible()) painter.drawRoundedRect(m_pBtnFrame->geometry(), 8, 8);
    if (m_pInfoFrame) painter.drawRoundedRect(m_pInfoFrame->geometry(), 4, 4);
  }
  if (m_pBtnFrame && m_pBtnFrame->isVisible()) KeepCoveredPixels(m_pBtnFrame->geometry(), 8);
  if (m_pShareInfoFrame) {
    // This frame is a child of m_pInfoFrame, so its own geometry() is relative to that parent and
    // has to be mapped into the menu's coordinates, which the mask uses.
    KeepCoveredPixels(QRect(m_pShareInfoFrame->mapTo(this, QPoint(0, 0)), m_pShareInfoFrame->size()), 4);
  }
  setMask(m_mask);
  // The shape request would stay in the X connection's buffer until some
  // input or repaint flushes it (the frames change and repaint before the
  // shape follows). Asking the server for the pointer waits for a reply,
  // which sends what is buffered first; unlike QGuiApplication::sync() it
  // runs no events, so no slot deletes this menu while it is being shown.
  QCursor::pos();
}

// Checks a square of radius by radius pixels at each corner. With radius 4 and the frame at (0,
// 0), the top-left centre is (4, 4): pixel (1, 1) has its far corner 3 and 3 away, 18 > 16, and is
// removed; pixel (1, 2) gives 9 + 4 = 13 and stays.
void ShareMenuDialogBase::KeepCoveredPixels(const QRect& frame, int radius) {
  // The style paints a frame's rounded corners antialiased, so a pixel on the
  // arc is only partly covered; on a server without compositing it shows
  // blended with black, darker than the fill. Such pixels leave the shape:
  // a corner pixel stays only when its far corner lies within the arc.
  QPainter painter(&m_mask);
  painter.setPen(Qt::color0);
  const double r = radius;
  for (int corner = 0; corner < 4; ++corner) {
    // Bit 0 selects the right side and bit 1 the bottom, so 0 to 3 run top-left, top-right,
    // bottom-left, bottom-right.
    const bool right = corner & 1;
    const bool bottom = corner & 2;
    // The arc's centre, in the edge coordinates of the pixel grid.
    const double cx = right ? frame.right() + 1 - r : frame.left() + r;
    // QRect::bottom() is the last pixel row inside the frame, so 1 is added to reach the actual
    // edge.
    const double cy = bottom ? frame.bottom() + 1 - r : frame.top() + r;
    for (int i = 0; i < radius; ++i) {
      for (int j = 0; j < radius; ++j) {
        const int x = right ? frame.right() - i : frame.left() + i;
        const int y = bottom ? frame.bottom() - j : frame.top() + j;
        // The distance is taken to the pixel's outer edge, which is x itself on the left side and
        // x + 1 on the right.
        const double fx = right ? x + 1 - cx : cx - x;
        const double fy = bottom ? y + 1 - cy : cy - y;
        if (fx <= 0 || fy <= 0) continue;
        if (fx * fx + fy * fy > r * r) painter.drawPoint(x, y);
      }
    }
  }
}

bool ShareMenuDialogBase::CanStartHide() { return !IsInHoverState(); }

bool ShareMenuDialogBase::IsInHoverState() { return m_pHoverHelper && m_pHoverHelper->isInHover(); }

// Runs when the unfold delay is over and also at once on a mouse press. The buttons come back only
// if the pointer is over the info frame at this moment, so a pointer that merely crossed the
// folded menu does not open it.
void ShareMenuDialogBase::ShowDirectly() {
  MARLUI_LOG_INFO(kTag, "{}", "ShowDirectly");
  m_showTimer.stop();
  if (m_pInfoFrame && m_pInfoFrame->rect().contains(m_pInfoFrame->mapFromGlobal(QCursor::pos()))) ResetWidget();
  StartMaskFlash();
}

void ShareMenuDialogBase::ResetWidget() {
  if (Expand().isEmpty()) return;
  // The state is cleared before show(), because the frame's Show event reaches eventFilter
  // immediately and StartHideCountdown gives up while Expand() still reads "3".
  SetStyleProperty(this, kExpand, QString());
  MARLUI_LOG_INFO(kTag, "{} show btn frame", "ResetWidget");
  m_pBtnFrame->show();
  SetStyleProperty(m_pBtnFrame, kExpand, QString());
}

// Reacts to the pointer entering a frame or a button being released. An open menu goes to
// StartHideCountdown, a half-folded one ("1" or "2") is reopened at once, and a folded one waits
// 1000 ms for ShowDirectly.
void ShareMenuDialogBase::ResetWindowState() {
  const QString expand = Expand();
  if (!expand.isEmpty() && expand != QLatin1String("3")) {
    SetStyleProperty(this, kExpand, QString());
    MARLUI_LOG_INFO(kTag, "{} show btn frame", "ResetWindowState");
    m_pBtnFrame->show();
    SetStyleProperty(m_pBtnFrame, kExpand, QString());
  }
  m_hideTimer.stop();
  m_showTimer.stop();
  // Tests the copy taken at the start, so a menu reopened just above also takes the timer path;
  // ShowDirectly then finds it open and only renews the mask.
  if (!expand.isEmpty()) {
    m_showTimer.start(kUnfoldDelayMs);
  } else {
    StartHideCountdown();
  }
}

// Entering the menu cancels a pending fold. The frame's own Enter arrives later and starts the
// unfold delay through ResetWindowState, so stopping m_showTimer here does not lose it.
void ShareMenuDialogBase::SlotOnHoverStateChange() {
  if (IsInHoverState()) {
    m_hideTimer.stop();
    m_showTimer.stop();
  } else {
    StartHideCountdown();
  }
}

// Only a drag move is consumed; the other events continue to the frames after being acted on.
bool ShareMenuDialogBase::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_pBtnFrame && watched != m_pShareInfoFrame) return QFrame::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) {
        m_nLastDragX = static_cast<int>(std::lround(mouse->screenPos().x()));
        m_bDragging = true;
      }
      ShowDirectly();
      break;
    }
    case QEvent::MouseButtonRelease:
      m_bDragging = false;
      ResetWindowState();
      break;
    case QEvent::Enter:
      ResetWindowState();
      break;
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // The button state is checked along with the flag, so a release that never reached the frame
      // does not leave the menu stuck to the pointer.
      if (m_bDragging && (mouse->buttons() & Qt::LeftButton)) {
        const int globalX = static_cast<int>(std::lround(mouse->screenPos().x()));
        MARLUI_LOG_INFO(kTag, "[{}] Xmove({}, {})", "eventFilter", globalX, m_nTopLine);
        // Moves by the difference from the last position: with the menu at x = 800 and the pointer
        // going from 500 to 512, the menu lands at 812 and 512 becomes the new base.
        move(x() + globalX - m_nLastDragX, m_nTopLine);
        m_nLastDragX = globalX;
        return true;
      }
      break;
    }
    case QEvent::Show:
      // Starts the first countdown when a frame appears while the pointer is elsewhere; under the
      // pointer, leaving the menu starts it instead.
      if (!IsInHoverState()) StartHideCountdown();
      break;
    default:
      break;
  }
  return QFrame::eventFilter(watched, event);
}

void ShareMenuDialogBase::onScreenGeometryChanged(const QRect& /*geometry*/) {
  MARLUI_LOG_INFO(kTag, "{}", "onScreenGeometryChanged");
  m_screenTimer.start(kScreenChangeDelayMs);
}

void ShareMenuDialogBase::scheduleScreenChange(QScreen* /*newPrimaryScreen*/) {
  m_screenTimer.start(kScreenChangeDelayMs);
}

void ShareMenuDialogBase::onPrimaryScreenChanged() {
  MARLUI_LOG_INFO(kTag, "{}", "onPrimaryScreenChanged");
  // Screens may have been replaced, so the old connections go before ConnectScreens walks the
  // present list; ResetPos then follows the new layout.
  for (const auto& connection : m_screenConnections) disconnect(connection);
  m_screenConnections.clear();
  ConnectScreens();
  ResetPos();
}

// Runs every 500 ms while the menu is initialised and ends the share once its source is gone.
// Kinds 1 and 6 are looked up as displays and kind 2 as a window; another kind counts as not
// present.
void ShareMenuDialogBase::SlotFlash() {
  AppFrame* window = AppFrame::Get();
  // The hard-code type is not watched, so its share does not end through this check.
  if (!window || window->IsDpxHardCodeType()) return;
  const ProjectionInfo cast = window->GetCastInfo();
  bool present = false;
  if (cast.kind == 1 || cast.kind == 6) {
    present = GetScreenIndex(cast.handle) >= 0;
  } else if (cast.kind == 2) {
    present = IsWindowValid(cast.handle);
  }
  if (present) return;
  MARLUI_LOG_INFO(kTag, "window invalid type [{}] handleId [{}]", cast.kind, cast.handle);
  // The share ends once: no second stop while the owner takes the menu down.
  m_watchTimer.stop();
  CloseShareIndicator();
  _ShowTipInfo tip;
  tip.nTipKind = 0;
  tip.eTopTipType = TOP_TIP_NOTICE;
  tip.strText = Translated("talk.Sharing ended due to the sharing window being closed");
  ShowToastTip(tip);
  DoStopShare();
}

void ShareMenuDialogBase::SlotStopShare() {
  // Stopped first, so that a source vanishing meanwhile cannot trigger SlotFlash's notice and a
  // second stop.
  m_watchTimer.stop();
  DoStopShare();
}

void ShareMenuDialogBase::DoStopShare() {
  // Read once, before anything is stopped, so the capture and the cast are ended for the same
  // talk.
  const int talkId = CurrentCast().talkId;
  // The stop waits on the share's threads and the room: queued in order on
  // the logic executor, since the synchronous calls on the UI thread froze the
  // window (no paint, no input) until the module answered, up to 5 s a call.
  // The capture goes first: the cast's stop releases its session.
  if (AppFrame* window = AppFrame::Get()) window->StopShareCapture(talkId, true);
  marl::cast::CastApi::StopCast(talkId, {});
  DriverAudioMgr::Instance()->SetShareAudioRequest(false);
  // Also emitted when SlotFlash ended the share, so receivers cannot take it as proof of a button
  // press.
  emit sigStopBtnClick();
}

void ShareMenuDialogBase::SetShareState(bool running) {
  const QString type = running ? QStringLiteral("Normal") : QStringLiteral("Iconic");
  m_pShareStateText->setText(Translated(running ? "talk.sharing" : "talk.Sharing has been paused"));
  // Label and frame both carry the property, since each is styled by its own value: "Normal" while
  // running, "Iconic" while paused.
  SetStyleProperty(m_pShareStateText, kType, type);
  SetStyleProperty(m_pShareInfoFrame, kType, type);
}

// A pause removes the indicator and a resume builds a new one for the handle the cast has at that
// time. Other events return before the mask is scheduled; for these two it is needed because the
// changed text can alter the info frame's width.
void ShareMenuDialogBase::SlotOnVideoEvent(int32_t /*talkId*/, marl::video::VideoType /*type*/,
                                           marl::video::MediaDirection /*direction*/, marl::video::VideoEvent event) {
  if (event == marl::video::VideoEvent::CaptureResume) {
    MARLUI_LOG_INFO(kTag, "{} SlotOnVideoEvent: VideoEvent::CaptureResume", "ShareMenuDialogBase");
    SetShareState(true);
    SetShareIndicator(CurrentCast().handle);
  } else if (event == marl::video::VideoEvent::CapturePause) {
    MARLUI_LOG_INFO(kTag, "{} SlotOnVideoEvent: VideoEvent::CapturePause", "ShareMenuDialogBase");
    SetShareState(false);
    CloseShareIndicator();
  } else {
    return;
  }
  StartMaskFlash();
}

void ShareMenuDialogBase::SetShareIndicator(std::optional<long long> target) {
  if (!target) {
    CloseShareIndicator();
    return;
  }
  const int kind = CurrentCast().kind;
  // An existing indicator keeps its old target. Framing another source takes a CloseShareIndicator
  // first.
  if (m_pShareIndicator) {
    m_pShareIndicator->SetWindowLevel(kind == 1);
    return;
  }
  // Created without a parent as a window of its own; the QPointer member turns null if the dialog
  // is deleted elsewhere.
  m_pShareIndicator = new ShareIndicatorDialog();
  // Click-through and level are set before StartTracking shows the window, so it does not take
  // mouse input even briefly.
  m_pShareIndicator->SetClickThrough();
  m_pShareIndicator->setAttribute(Qt::WA_DeleteOnClose);
  m_pShareIndicator->SetWindowLevel(kind == 1);
  m_pShareIndicator->SetShareTarget(*target);
  m_pShareIndicator->StartTracking();
  // For shares other than a single window (kind 2), the capture is given this menu's own window
  // number.
  if (kind != 2) SetShareIncludeWindows({static_cast<long long>(GetWindowNumber(this))});
}

ShareIndicatorDialog* ShareMenuDialogBase::GetShareIndicator() const { return m_pShareIndicator.data(); }

// Tracking stops before close(), which deletes the dialog because of WA_DeleteOnClose. The pointer
// is cleared at once, so that a following SetShareIndicator builds a new dialog instead of
// updating one about to go.
void ShareMenuDialogBase::CloseShareIndicator() {
  if (!m_pShareIndicator) return;
  m_pShareIndicator->StopTracking();
  m_pShareIndicator->close();
  m_pShareIndicator = nullptr;
}

void ShareMenuDialogBase::SetShareIncludeWindows(const std::vector<long long>& windows) {
  MARLUI_LOG_INFO(kTag, "{}: size[{}]", "SetShareIncludeWindows", windows.size());
  const int talkId = CurrentCast().talkId;
  const AppFrame* window = AppFrame::Get();
  // The list is passed on only when the main window's capture belongs to the cast's own talk; a
  // negative id means there is none to match.
  if (talkId < 0 || !window || window->GetShareCaptureTalkId() != talkId) {
    // No session takes the list yet: the capture's start hands it over.
    MARLUI_LOG_INFO(kTag, "SetShareIncludeWindows: talk {} has no capture yet", talkId);
    return;
  }
  marl::video::SetIncludeWindows(talkId, windows);
}

void ShareMenuDialogBase::hideEvent(QHideEvent* event) {
  MARLUI_LOG_INFO(kTag, "[{}]", "hideEvent");
  QFrame::hideEvent(event);
}

void ShareMenuDialogBase::showEvent(QShowEvent* event) {
  // Without a compositor the translucent parts would show black: the shape
  // of the frames is the window's before the server first shows it.
  slotShadowFlash();
  QFrame::showEvent(event);
}

void ShareMenuDialogBase::resizeEvent(QResizeEvent* event) {
  // The new size makes slotShadowFlash allocate a fresh bitmap, since m_mask has to match the
  // window's size.
  QFrame::resizeEvent(event);
  // The layout has placed the frames: the shape follows at once.
  slotShadowFlash();
}
