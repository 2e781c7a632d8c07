/*
 * Tracks the rectangle of a captured display or window and draws bracket lines along its edges.
 * Each timer tick goes through SlotUpdateRect to SlotUpdateRectMAC, which looks up the target,
 * moves the widget and emits SignalRectChange when the rectangle differs from m_rcCurrent. A new
 * size reaches UpdateShape through resizeEvent, and that cuts the window mask from the same
 * FrameLines and FramePen that paintEvent draws with, so shape and picture agree. The target has
 * to be set before StartTracking for the first tick to find it.
 */
#include "projection/share_indicator_dialog.h"

#include <QBitmap>
#include <QPaintEvent>
#include <QPen>
#include <QPainter>
#include <QTimer>
#include <algorithm>

#include "main_window/dialog_high_dpi.h"
#include "marlui/log.h"
#include "marlui/zx_style.h"
#include "platform/linux/desktop_helpers.h"

namespace {

constexpr char kTag[] = "ShareIndicatorDialog";
constexpr int kUpdateIntervalMs = 500;
constexpr int kMaxSide = 5100;
constexpr int kWindowMargin = 4;

}  // namespace

ShareIndicatorDialog::ShareIndicatorDialog(QWidget* parent) : QFrame(parent) {
  setWindowTitle(QStringLiteral("cpt_frame"));
  setObjectName(QStringLiteral("ShareIndicatorDialog"));
  JoinDialogHighDpi(this, this,
                    getListenTypeWithId(QStringLiteral("ShareIndicatorDialog"),
                                        QString::number(reinterpret_cast<quintptr>(this))),
                    getCommonTypeCombine(QStringLiteral("ShareIndicatorDialog")));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_MacAlwaysShowToolWindow);
  setAttribute(Qt::WA_TranslucentBackground);
  // close() deletes the object, so a holder needs a guarded pointer or must drop its own.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  m_pUpdateTimer = new QTimer(this);
  m_pUpdateTimer->setInterval(kUpdateIntervalMs);
  connect(m_pUpdateTimer, &QTimer::timeout, this, &ShareIndicatorDialog::SlotUpdateRect);
  UpdateShape();
  MARLUI_LOG_INFO(kTag, "{} {}", "ShareIndicatorDialog", static_cast<const void*>(this));
}

ShareIndicatorDialog::~ShareIndicatorDialog() {
  MARLUI_LOG_INFO(kTag, "{} {}", "~ShareIndicatorDialog", static_cast<const void*>(this));
}

void ShareIndicatorDialog::SetShareTarget(long long target) {
  m_target = target;
  if (IsWindowValid(target)) ActivateWindowOwner(target);
}

// The window is shown before any rectangle is known; paintEvent draws nothing until the first
// tick, 500 ms later, sets m_bPainted.
void ShareIndicatorDialog::StartTracking() {
  show();
  m_pUpdateTimer->start(kUpdateIntervalMs);
}

void ShareIndicatorDialog::StopTracking() { StopAndHide(); }

void ShareIndicatorDialog::SetClickThrough() {
  // The input setting belongs to the native window, which does not exist before the first show
  // unless it is created here.
  if (!windowHandle()) create();
  SetWindowIgnoresMouseEvents(this, true);
}

// The leading :: is needed: without it the name would resolve to this one-argument member instead
// of the helper.
void ShareIndicatorDialog::SetWindowLevel(bool above) { ::SetWindowLevel(this, above ? 100 : 0); }

void ShareIndicatorDialog::SetRedFrameWidth(int width) {
  m_nRedFrameWidth = width;
  UpdateShape();
}

void ShareIndicatorDialog::SetFrameSingleLineLength(int length) {
  m_nFrameSingleLineLength = length;
  UpdateShape();
}

// The mask does not depend on the colour, so a repaint is enough here, unlike for the width and
// length setters.
void ShareIndicatorDialog::SetFrameColor(const QColor& color) {
  m_frameColor = color;
  update();
}

// Above 5100 only for a larger desktop: a display of 8K pixels, or a window
// filling it, is a real share and would otherwise lose its frame.
int ShareIndicatorDialog::MaxTrackedSide(const QRect& desktop) {
  // For a 7680x4320 desktop this gives max(5100, 7688, 4328) = 7688; for 1920x1080 it stays 5100.
  return std::max({kMaxSide, desktop.width() + 8, desktop.height() + 8});
}

void ShareIndicatorDialog::SlotUpdateRect() {
  m_bPainted = true;
  show();
  SlotUpdateRectMAC();
}

void ShareIndicatorDialog::SlotOnShareScreenInfoChange(int32_t /*talkId*/, marl::video::VideoScreenInfo info) {
  if (info.rectChanged) SlotUpdateRect();
}

void ShareIndicatorDialog::SlotUpdateRectMAC() {
  const long long target = m_target.value_or(0);
  QRect rect;
  bool displayMode = false;
  const int index = m_target ? GetScreenIndex(target) : -1;
  // The target is tried as a display first and as a window only when no display geometry comes
  // back.
  if (const QRect screen = GetApplicationScreenGeometry(index); !screen.isNull()) {
    rect = screen;
    displayMode = true;
  } else {
    if (m_target && IsWindowValid(target)) {
      // Restacking is requested only when the order has drifted, not on every tick.
      if (!IsWindowDirectlyAbove(this, target)) OrderWindowBelow(this, target);
      rect = GetWindowRect(target);
    }
    // A window that went between the two questions counts as gone too.
    if (rect.isNull()) {
      MARLUI_LOG_INFO(kTag, "{}: share window invalid![window:{}]", "SlotUpdateRectMAC", target);
      StopAndHide();
      return;
    }
  }
  const int limit = MaxTrackedSide(GetDesktopRect());
  if (rect.width() > limit || rect.height() > limit) {
    MARLUI_LOG_WARN(kTag, "{}: newRect over max size![window:{}][width:{}][height:{}]", "SlotUpdateRectMAC", target,
                    rect.width(), rect.height());
    StopAndHide();
    return;
  }
  if (rect == m_rcCurrent) return;
  m_rcCurrent = rect;
  // A display is framed on its own edge, a window 4 pixels outside: 800x600 at (100, 100) gives a
  // frame of 808x608 at (96, 96). m_rcCurrent keeps the ungrown rectangle.
  setGeometry(displayMode ? rect : rect.adjusted(-kWindowMargin, -kWindowMargin, kWindowMargin, kWindowMargin));
  emit SignalRectChange();
}

void ShareIndicatorDialog::StopAndHide() {
  m_pUpdateTimer->stop();
  hide();
}

QVector<QLine> ShareIndicatorDialog::FrameLines() const {
  const int w = width() - 1;
  const int h = height() - 1;
  const int l = m_nFrameSingleLineLength;
  QVector<QLine> lines;
  // With length 120 and width 1920, w is 1919 and the top edge gets 0..120 and 1799..1919. At
  // width 200 the two pieces would meet (240 >= 200), so one line covers 0..199.
  if (2 * l < w + 1) {
    lines << QLine(0, 0, l, 0) << QLine(w - l, 0, w, 0) << QLine(0, h, l, h) << QLine(w - l, h, w, h);
  } else {
    lines << QLine(0, 0, w, 0) << QLine(0, h, w, h);
  }
  if (2 * l < h + 1) {
    lines << QLine(0, 0, 0, l) << QLine(w, 0, w, l) << QLine(0, h - l, 0, h) << QLine(w, h - l, w, h);
  } else {
    lines << QLine(0, 0, 0, h) << QLine(w, 0, w, h);
  }
  return lines;
}

// Without a compositor the translucent rest would show black over the
// shared picture: the window's shape is exactly what the pen covers.
void ShareIndicatorDialog::UpdateShape() {
  if (width() > 0 && height() > 0) {
    QBitmap shape(size());
    // A new QBitmap has undefined contents, so it is cleared before the lines are set.
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setPen(FramePen(Qt::color1));
    painter.drawLines(FrameLines());
    painter.end();
    setMask(shape);
  }
  update();
}

QPen ShareIndicatorDialog::FramePen(const QColor& color) const {
  QPen pen(color);
  // The pen is centred on lines that run along the widget's border, so about half of its width
  // falls outside and is clipped.
  pen.setWidth(m_nRedFrameWidth);
  return pen;
}

void ShareIndicatorDialog::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  UpdateShape();
}

void ShareIndicatorDialog::paintEvent(QPaintEvent* /*event*/) {
  if (!m_bPainted) return;
  QPainter painter(this);
  painter.setPen(FramePen(m_frameColor));
  painter.drawLines(FrameLines());
}
