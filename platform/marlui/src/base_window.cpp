/*
 * Frameless windows that paint their own shadow and corners. BaseWindow insets its content frame
 * by the shadow width through the outer layout's margins, and paintEvent draws the shadow into
 * that border. CommonWindow adds closing by Escape; the sharp and round windows fix the shadow and
 * corner sizes, the round one with an optional title bar. AdjustLocate centres a window, at its
 * first show or from a zero-delay timer. RoundShadowWidget paints the same frame as a plain
 * widget.
 */
#include "marlui/base_window.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <QGuiApplication>
#include <QScreen>

#include "beamora/os/x11_desktop.h"
#include "marlui/base_title_bar.h"
#include "marlui/mac_app_state.h"
#include "marlui/log.h"
#include "marlui/zx_high_dpi.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"

namespace {

// Places a window nobody moved at its first show, before it is mapped:
// without a window manager it would stay at the screen's corner.
class FirstShowPlacer : public QObject {
 public:
  explicit FirstShowPlacer(BaseWindow* window) : QObject(window), m_window(window) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != m_window || event->type() != QEvent::Show) return false;
    // WA_Moved means a position was set explicitly, and that one is kept.
    if (!m_window->testAttribute(Qt::WA_Moved)) m_window->AdjustLocate();
    m_window->removeEventFilter(this);
    // The filter works once. It is still running here, so it is deleted later, from the event
    // loop.
    deleteLater();
    return false;
  }

 private:
  BaseWindow* m_window;
};

// The screen holding the main window, else the primary one.
QScreen* MainWindowScreen() {
  zxHighDpiObjectForMainWnd* main = zxHighDpiObjectForMainWnd::getInstance();
  if (QWidget* window = zxHighDpiManager::getInstance()->GetWidget(main->getListenType())) {
    if (QScreen* screen = window->screen()) return screen;
  }
  return QGuiApplication::primaryScreen();
}

}  // namespace

BaseWindow::BaseWindow(QWidget* parent, const QString& name, int shadowWidth, int cornerRadius)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_shadowWidth(shadowWidth),
      m_cornerRadius(cornerRadius) {
  setObjectName(name);
  // Decided once per window: the attribute has to be set before the native window is created, and
  // paintEvent must paint to match it.
  m_translucent = TranslucentWindowsShown();
  if (m_translucent) setAttribute(Qt::WA_TranslucentBackground);
  auto* outer = new zxVBoxLayout(this);
  outer->setContentsMargins(shadowWidth, shadowWidth, shadowWidth, shadowWidth);
  m_content = new zxWidget(this);
  m_content->setObjectName(QStringLiteral("ContentFrame"));
  m_content->setProperty("WindowShape", cornerRadius > 0 ? QStringLiteral("round") : QStringLiteral("sharp"));
  outer->addWidget(m_content);
  m_contentLayout = new zxVBoxLayout(m_content);
  m_locateTimer.setSingleShot(true);
  m_locateTimer.setInterval(0);
  connect(&m_locateTimer, &QTimer::timeout, this, &BaseWindow::AdjustLocate);
  installEventFilter(new FirstShowPlacer(this));
  connect(MACAppState::getInstance(), &MACAppState::signalAppDidAction, this, [this](int type) { OnAppDidAction(type); });
  MARLUI_LOG_INFO("BaseWindow", "New Window: {}", name);
}

void BaseWindow::SetDefaultSizing(const QSize& content) {
  // Sizes are given for the content; the shadow comes on top on both sides. With a shadow of 12,
  // content of 400 x 300 makes a window of 424 x 324.
  resize(content.width() + 2 * m_shadowWidth, content.height() + 2 * m_shadowWidth);
}

// Runs AdjustLocate when control returns to the event loop; several calls before that give one
// move.
void BaseWindow::StartAdjustLocateTimer() { m_locateTimer.start(); }

// Mode 1 centres on the parent's window, or without a parent on the main window's screen; mode 2
// uses the primary screen, mode 3 m_placeRect. Any other mode leaves the window where it is, as
// does an invalid area, such as when no screen is found.
void BaseWindow::AdjustLocate() {
  QRect area;
  switch (m_placeMode) {
    case 1:
      if (QWidget* p = parentWidget()) {
        area = p->window()->frameGeometry();
      } else if (QScreen* screen = MainWindowScreen()) {
        area = screen->availableGeometry();
      }
      break;
    case 2:
      if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
      break;
    case 3:
      area = m_placeRect;
      break;
    default:
      return;
  }
  if (!area.isValid()) return;
  QRect placed(QPoint(0, 0), size());
  // For an area of 1920 x 1080 at (0, 0) and a window of 424 x 324 the top left becomes (748,
  // 378). Nothing clamps the result, so a window larger than the area extends past its edges.
  placed.moveCenter(area.center());
  move(placed.topLeft());
}

void BaseWindow::SlotOnInitMacTitle() { LogNotAvailableOnce("SlotOnInitMacTitle"); }
void BaseWindow::InitMacDelegate(bool) { LogNotAvailableOnce("InitMacDelegate"); }

BaseWindow::~BaseWindow() { MARLUI_LOG_INFO("BaseWindow", "Delete Window: {}", objectName()); }

bool BaseWindow::close() {
  // Comes first, so it runs even when the close is then refused.
  WindowClose();
  return QWidget::close();
}

void BaseWindow::setWindowTitle(const QString& title) {
  // Only a marked title is remembered. A plain one clears the source, so a later language change
  // does not bring back the old title.
  m_titleSource = zxTranslateMgr::IsTranslateSource(title) ? title : QString();
  QWidget::setWindowTitle(m_titleSource.isEmpty() ? title : zxTranslateMgr::GetInstance()->GetTranslateResult(title));
}

void BaseWindow::customEvent(QEvent* event) {
  if (event->type() == zxTranslateMgr::LangChangeEventType() && !m_titleSource.isEmpty()) {
    QWidget::setWindowTitle(zxTranslateMgr::GetInstance()->GetTranslateResult(m_titleSource));
  }
  QWidget::customEvent(event);
}

void BaseWindow::SetFixedHeight(int height) { setFixedHeight(height + 2 * m_shadowWidth); }

void PaintShadowFrame(QPainter& painter, const QRectF& frame, int shadowWidth, int cornerRadius, const QBrush& fill) {
  painter.setRenderHint(QPainter::Antialiasing);
  // Rings fading outwards, strongest at the frame's edge.
  for (int i = 1; i <= shadowWidth; ++i) {
    QPainterPath ring;
    // The radius grows with the ring, which keeps the rings parallel round the corners.
    ring.addRoundedRect(frame.adjusted(-i, -i, i, i), cornerRadius + i, cornerRadius + i);
    // Integer steps: for a width of 8 the divisor is 33 and alpha falls from 9 at the frame to 1
    // at the outer edge. The added 1 keeps the divisor above zero for a width of 1.
    const int alpha = 40 * (shadowWidth - i + 1) / (shadowWidth * shadowWidth / 2 + 1);
    painter.setPen(QPen(QColor(0, 0, 0, alpha), 1));
    painter.drawPath(ring);
  }
  QPainterPath body;
  body.addRoundedRect(frame, cornerRadius, cornerRadius);
  // Filled last, so the body covers what the rings drew inside the frame.
  painter.fillPath(body, fill);
}

bool TranslucentWindowsShown() {
  // Only an X server shows a window without composing it (offscreen, a
  // Wayland compositor always compose).
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  return beamora::os::X11Desktop::CompositorRunning();
}

void BaseWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!m_translucent) {
    // Without compositing the border cannot be see-through, so the whole window, border included,
    // gets the background colour and has neither shadow nor round corners.
    painter.fillRect(rect(), palette().window());
    return;
  }
  // The same inset as the layout's margins; the outermost ring ends at the widget's edge.
  const QRectF frame = QRectF(rect()).adjusted(m_shadowWidth, m_shadowWidth, -m_shadowWidth, -m_shadowWidth);
  PaintShadowFrame(painter, frame, m_shadowWidth, m_cornerRadius, palette().window());
}

RoundShadowWidget::RoundShadowWidget(QWidget* parent, int shadowWidth, int cornerRadius)
    : QWidget(parent), m_shadowWidth(shadowWidth), m_cornerRadius(cornerRadius) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new zxVBoxLayout(this);
  layout->setContentsMargins(shadowWidth, shadowWidth, shadowWidth, shadowWidth);
}

void RoundShadowWidget::AddContent(QWidget* content) {
  // Without this check, giving the current content again would delete it and then use it. Other
  // old content is deleted, and null just leaves the widget empty.
  if (m_content == content) return;
  delete m_content.data();
  m_content = content;
  if (content) layout()->addWidget(content);
}

void RoundShadowWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF frame = QRectF(rect()).adjusted(m_shadowWidth, m_shadowWidth, -m_shadowWidth, -m_shadowWidth);
  PaintShadowFrame(painter, frame, m_shadowWidth, m_cornerRadius, palette().window());
}

void BaseWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) emit WindowStateChanged(windowState());
}

CommonWindow::CommonWindow(QWidget* parent, const QString& name, int shadowWidth, int cornerRadius, bool closeByEsc)
    : BaseWindow(parent, name, shadowWidth, cornerRadius), m_closeByEsc(closeByEsc) {}

void CommonWindow::keyPressEvent(QKeyEvent* event) {
  // A maximised window ignores Escape unless m_escWhenMaximised is set; the key then goes on to
  // the base class.
  if (event->key() == Qt::Key_Escape && m_closeByEsc && (!isMaximized() || m_escWhenMaximised)) {
    close();
    return;
  }
  BaseWindow::keyPressEvent(event);
}

SharpShadowWindow::SharpShadowWindow(QWidget* parent, const QString& name, bool closeByEsc)
    : CommonWindow(parent, name, 8, 0, closeByEsc) {}

RoundShadowWindow::RoundShadowWindow(QWidget* parent, const QString& name, bool titleRow, bool closeBtn,
                                     bool closeByEsc, bool draggable)
    : CommonWindow(parent, name, 12, 8, closeByEsc) {
  if (titleRow) {
    // Added in the constructor, so the bar stays above content set later. It has no minimise
    // button.
    auto* bar = new BaseTitleBar(ContentFrame(), false, closeBtn);
    bar->setEnabelWindowsDrag(draggable);
    ContentLayout()->addWidget(bar);
  }
}

void RoundShadowWindow::SetContentWidget(QWidget* widget) {
  if (m_contentWidget == widget) return;
  delete m_contentWidget.data();
  m_contentWidget = widget;
  // The stretch lets the content take the height the title bar leaves.
  if (widget) ContentLayout()->addWidget(widget, 1);
}
