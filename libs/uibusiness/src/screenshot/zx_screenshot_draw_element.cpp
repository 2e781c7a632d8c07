/*
 * Implements one annotation laid over the screenshot, as a widget whose type picks what it draws.
 * For shapes, addLinePoint collects points and asks for a repaint, and paintEvent calls the
 * drawing method that the constructor stored in m_draw. Text has no such method: a child edit
 * shows it, while eventFilter handles its focus and dragging and onAdjustEditSize fits it to its
 * content. Mosaic builds up in m_mosaicLayer, which lives on between paints, so a paint adds just
 * the newest stretch and then shows the whole layer.
 */
#include "uibusiness/screenshot/zx_screenshot_draw_element.h"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QScrollBar>
#include <QTextDocument>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "marlui/window_layer_mgr.h"
#include "marlui/zx_text_widgets.h"
#include "uibusiness/screenshot/zx_screenshot.h"
#include "uibusiness/screenshot/zx_screenshot_amplifier.h"
#include "uibusiness/screenshot/zx_screenshot_common_helper.h"

namespace {

constexpr int kCell = 6;    // side of one painted mosaic cell
constexpr int kBlock = 12;  // side of one block of uniform colour

// The placeholder is the font size in pixels. The selector matches by class name, so the rule
// applies to a zxTextEdit inside this element.
const QString kTextSheet = QStringLiteral("zxScreenShotDrawElement zxTextEdit { font-size: %1px; padding: 3px; }");

// Qt does not re-evaluate style sheet rules when a dynamic property changes, so the style has to
// be taken off and put on again.
void Repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

}  // namespace

zxScreenShotDrawElement::zxScreenShotDrawElement(int size, QColor color, DrawElementType type, QWidget* parent)
    : zxWidget(parent), m_color(color), m_nSize(size), m_type(type) {
  const QSize area = parent ? parent->size() : QSize(1, 1);
  // At least 1 by 1, because a painter cannot be opened on a null image. The pixels are undefined
  // until the fill further down, which only the mosaic type gets.
  m_mosaicLayer = QImage(area.expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
  switch (type) {
    case ElemRect: m_draw = &zxScreenShotDrawElement::drawRect; break;
    case ElemEllipse: m_draw = &zxScreenShotDrawElement::drawEllipse; break;
    case ElemPen: m_draw = &zxScreenShotDrawElement::drawPen; break;
    case ElemText: m_draw = nullptr; break;
    case ElemMosaic: m_draw = &zxScreenShotDrawElement::drawMosaic; break;
    case ElemArrows:
    // Types not listed above are drawn as arrows; paintEvent likewise asks two points of types
    // beyond ElemMosaic.
    default: m_draw = &zxScreenShotDrawElement::drawArrows; break;
  }
  if (type == ElemText) {
    setMouseTracking(true);
    m_textEdit = new zxTextEdit(this, QString(), -1, QStringLiteral("zxTextEdit"));
    m_textEdit->setObjectName(QStringLiteral("zxTextEdit"));
    m_textEdit->setMouseTracking(true);
    m_textEdit->setAcceptRichText(false);
    m_textEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textEdit->verticalScrollBar()->hide();
    m_textEdit->horizontalScrollBar()->hide();
    m_textEdit->setStyleSheet(kTextSheet.arg(m_nSize));
    UpdateCurTextColor();
    m_textEdit->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_textEdit->setWordWrapMode(QTextOption::WrapAnywhere);
    m_textEdit->setFocus(Qt::OtherFocusReason);
    m_textEdit->setContextMenuPolicy(Qt::NoContextMenu);
    // The filter sits on both objects: the edit reports the loss of focus, and this element
    // reports the mouse events that start and carry on a drag.
    m_textEdit->installEventFilter(this);
    installEventFilter(this);
    connect(m_textEdit->document(), &QTextDocument::contentsChanged, this, &zxScreenShotDrawElement::onAdjustEditSize);
  }
  if (type == ElemMosaic) m_mosaicLayer.fill(0);
  // Shapes never take the mouse themselves, so events go on to the widget they lie on.
  if (type != ElemText) setAttribute(Qt::WA_TransparentForMouseEvents);
  QWidget* top = this;
  while (top->parentWidget()) top = top->parentWidget();
  // Kept for the mosaic, which maps its cells into this window's coordinates to find their pixels
  // in the grab.
  m_topWindow = top;
}

void zxScreenShotDrawElement::addLinePoint(const QPoint& point) {
  m_points.append(point);
  update();
}

// Editing is judged by keyboard focus alone, not by the "edit" property that setLineEditStatus
// sets.
bool zxScreenShotDrawElement::isEditStatus() const {
  return m_type == ElemText && m_textEdit && m_textEdit->hasFocus();
}

QRect zxScreenShotDrawElement::getTextGeometry() const { return m_textEdit ? m_textEdit->geometry() : QRect(); }

// Turns the pen size into the mosaic brush's side. GetMosaicDrawPoint reaches a quarter of it to
// each side of the point: 4, 9 and 13 pixels for 18, 36 and 54.
int zxScreenShotDrawElement::GetMosaicSide() const {
  if (m_nSize == 4) return 36;
  if (m_nSize == 6) return 54;
  return 18;
}

// Places the edit at the point, pulled back so that its starting box of 200 by 30 fits: in a width
// of 1000, x 900 becomes 800. In a smaller element it starts at 0 and shrinks to the space there
// is.
void zxScreenShotDrawElement::setLineEditPos(const QPoint& point) {
  if (!m_textEdit) return;
  const int w = width();
  const int h = height();
  int x = w - point.x() < 200 ? w - 200 : point.x();
  int y = h - point.y() < 30 ? h - 30 : point.y();
  m_textEdit->move(std::max(x, 0), std::max(y, 0));
  m_textEdit->setFixedWidth(std::min(w, 200));
  m_textEdit->setFixedHeight(std::min(h, 30));
}

void zxScreenShotDrawElement::setLineEditStatus(bool editing) {
  if (!m_textEdit) return;
  if (editing) {
    m_textEdit->setFocusPolicy(Qt::ClickFocus);
    // Must come before setFocus, since a disabled widget cannot take the focus.
    m_textEdit->setEnabled(true);
    m_textEdit->setProperty("edit", QStringLiteral("true"));
    Repolish(m_textEdit);
    m_textEdit->setFocus(Qt::OtherFocusReason);
    m_textEdit->moveCursor(QTextCursor::End);
  } else {
    m_textEdit->setFocusPolicy(Qt::NoFocus);
    m_textEdit->setEnabled(false);
    m_textEdit->setProperty("edit", QStringLiteral("false"));
    Repolish(m_textEdit);
  }
  // A finished text lets the mouse through the whole element; while editing, the element needs the
  // events for dragging.
  setAttribute(Qt::WA_TransparentForMouseEvents, !editing);
  // Comes after the repolish, so that the colour set here is the last change to the palette.
  UpdateCurTextColor();
}

void zxScreenShotDrawElement::SetTextSize(int size) {
  if (size == m_nSize) return;
  m_nSize = size;
  // The font has to change first, because onAdjustEditSize measures the lines with the edit's
  // current font.
  UpdateCurTextFont();
  onAdjustEditSize();
}

void zxScreenShotDrawElement::SetTextColor(const QColor& color) {
  if (color == m_color) return;
  m_color = color;
  UpdateCurTextColor();
}

void zxScreenShotDrawElement::UpdateCurTextFont() {
  if (!m_textEdit) return;
  m_textEdit->setStyleSheet(kTextSheet.arg(m_nSize));
  Repolish(m_textEdit);
}

void zxScreenShotDrawElement::UpdateCurTextColor() {
  if (!m_textEdit) return;
  QPalette palette = m_textEdit->palette();
  const QBrush brush(m_color, Qt::SolidPattern);
  // The disabled group counts too: a finished text is a disabled edit and would otherwise lose the
  // chosen colour.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) palette.setBrush(group, QPalette::Text, brush);
  palette.setBrush(QPalette::Inactive, QPalette::HighlightedText, brush);
  // A selection left in the text becomes invisible once the window is inactive.
  palette.setBrush(QPalette::Inactive, QPalette::Highlight, QBrush(QColor(0, 0, 0, 0)));
  m_textEdit->setPalette(palette);
}

// Fits the edit to its text: as wide as the longest line plus margins, up to the parent's right
// edge, and as high as the wrapped text. It runs on each change of the document and after a new
// font size.
void zxScreenShotDrawElement::onAdjustEditSize() {
  if (!m_textEdit || !m_textEdit->document()) return;
  QTextDocument* document = m_textEdit->document();
  const QRect parentRect = parentWidget() ? parentWidget()->geometry() : geometry();
  const QRect box = m_textEdit->geometry();
  const QFontMetrics metrics(m_textEdit->font());
  int widest = 0;
  for (const QString& line : m_textEdit->toPlainText().split(QLatin1Char('\n'))) {
    widest = std::max(widest, metrics.horizontalAdvance(line));
  }
  const int margins = static_cast<int>(2 * document->documentMargin());
  // The parent's left edge cancels out, leaving the room right of the edit less 4 pixels: for a
  // parent 1000 wide and the edit at 800 this is 999 - 800 - 4 = 195.
  const int limit = parentRect.right() - (parentRect.left() + box.x()) - 4;
  const int w = std::min(widest + margins, limit);
  const int left = m_textEdit->contentsMargins().left();
  m_textEdit->setFixedWidth(w + 2 * left);
  // The height read next depends on where lines wrap, so the text width must be set before it.
  document->setTextWidth(w + left);
  const int h = static_cast<int>(document->size().height() + margins);
  if (h != m_textEdit->height()) m_textEdit->setFixedHeight(h);
}

// True on a frame of the given width just inside the widget's edge. With a margin of 6 and a left
// edge at 100, columns 100 to 105 count and 106 does not. The point must be in the coordinates of
// the widget's parent.
bool zxScreenShotDrawElement::isNearToBorder(const QPoint& point, const QWidget* widget, int margin) {
  if (!widget || margin < 0) return false;
  const QRect rect = widget->geometry();
  return rect.contains(point) && !rect.adjusted(margin, margin, -margin, -margin).contains(point);
}

// Shifts the edit by the mouse's travel since m_lastMouse and keeps it 5 pixels from the edges: a
// box 200 wide in a width of 1000 stops at 795. The lower limit is applied last, so it wins when
// the box is too large for both.
QPoint zxScreenShotDrawElement::getPosAfterMove(const QPoint& point) const {
  const QRect box = getTextGeometry();
  int x = std::min(box.x() + point.x() - m_lastMouse.x(), width() - box.width() - 5);
  int y = std::min(box.y() + point.y() - m_lastMouse.y(), height() - box.height() - 5);
  if (x < 6) x = 5;
  if (y < 6) y = 5;
  return {x, y};
}

bool zxScreenShotDrawElement::eventFilter(QObject* watched, QEvent* event) {
  const bool active = m_type == ElemText && m_textEdit && m_textEdit->hasFocus();
  switch (event->type()) {
    case QEvent::FocusOut:
      if (watched == m_textEdit) {
        // Losing the focus is what ends editing; the text stays visible as a disabled edit.
        setLineEditStatus(false);
        if (zxScreenShot::IsActive() && zxScreenShot::Instance()) SetWidgetTopLevel(zxScreenShot::Instance());
        m_bPopupFocusOut = static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason;
      }
      break;
    case QEvent::MouseButtonRelease:
    case QEvent::Leave:
      if ((watched == m_textEdit || watched == this) && active) {
        m_moving = false;
        setCursor(Qt::CrossCursor);
      }
      break;
    case QEvent::MouseButtonPress:
      if (watched == this && active) {
        const QPoint p = static_cast<QMouseEvent*>(event)->localPos().toPoint();
        // Only the 6 pixel frame starts a drag, which leaves the inside for placing the text
        // cursor. Positions come from this element's own events, so they share the coordinates of
        // the edit's geometry.
        if (isNearToBorder(p, m_textEdit, 6)) {
          m_moving = true;
          m_lastMouse = p;
        }
      }
      break;
    case QEvent::MouseMove:
      if (watched == this && active) {
        const QPoint p = static_cast<QMouseEvent*>(event)->localPos().toPoint();
        const QRect box = getTextGeometry();
        if (isNearToBorder(p, m_textEdit, 6)) {
          setCursor(Qt::SizeAllCursor);
        } else if (box.contains(p)) {
          setCursor(Qt::IBeamCursor);
        } else {
          setCursor(Qt::CrossCursor);
        }
        if (m_moving) {
          m_textEdit->move(getPosAfterMove(p));
          // Moved on at each step, so getPosAfterMove sees only the travel since the last event
          // and not since the press.
          m_lastMouse = p;
          // Overrides the choice above, as the pointer may have left the frame while the drag goes
          // on.
          setCursor(Qt::SizeAllCursor);
        }
      }
      break;
    default: break;
  }
  // The filter only watches; returning false lets the event reach its target as usual.
  return false;
}

void zxScreenShotDrawElement::paintEvent(QPaintEvent*) {
  if (!m_draw) return;
  QPainter painter(this);
  QPoint start(0, 0);
  QPoint end(width(), height());
  // These types are spanned by their first and last points and draw nothing until there are two.
  // The others get the widget's full area; of them, the ellipse uses it, while pen and mosaic read
  // m_points themselves.
  if (m_type == ElemRect || m_type == ElemArrows || m_type > ElemMosaic) {
    if (m_points.size() < 2) return;
    start = m_points.first();
    end = m_points.last();
  }
  QPen pen;
  pen.setColor(m_color);
  pen.setWidth(m_nSize);
  painter.setPen(pen);
  (this->*m_draw)(start, end, painter);
}

void zxScreenShotDrawElement::drawRect(const QPoint& start, const QPoint& end, QPainter& painter) {
  painter.setBrush(Qt::NoBrush);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // The smaller corner and absolute sizes allow a drag in any direction: (50,40) to (10,20) gives
  // a 40 by 20 rectangle at (10,20).
  painter.drawRect(std::min(start.x(), end.x()), std::min(start.y(), end.y()), std::abs(end.x() - start.x()),
                   std::abs(end.y() - start.y()));
}

void zxScreenShotDrawElement::drawEllipse(const QPoint& start, const QPoint& end, QPainter& painter) {
  painter.setBrush(Qt::NoBrush);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // Half the pen's width is left free on each side so that the stroke stays within the area: at
  // size 4 and width 100 the ellipse starts at 2 and is 96 wide.
  const int h = m_nSize / 2;
  painter.drawEllipse(start.x() + h, start.y() + h, end.x() - m_nSize, end.y() - m_nSize);
}

// Returns a triangle with its tip at the end point and its base 15 pixels back, 7.5 to either
// side, cut to whole pixels towards zero. Pointing right at (100,50), the base corners are (85,57)
// and (85,43). When both points coincide, atan2 gives 0 and the head points right.
QPolygon zxScreenShotDrawElement::ArrowHead(const QPoint& start, const QPoint& end) {
  const double theta = std::atan2(end.y() - start.y(), end.x() - start.x());
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const auto t = [](double v) { return static_cast<int>(std::trunc(v)); };
  const QPoint p1(end.x() + t(-15 * c - 7.5 * s), end.y() + t(7.5 * c - 15 * s));
  const QPoint p2(end.x() + t(-15 * c + 7.5 * s), end.y() - t(7.5 * c + 15 * s));
  return QPolygon({end, p1, p2});
}

// Returns a thin wedge that starts as a point and widens up to the head. Its base corners are
// those of ArrowHead moved 5 pixels inwards: for an end at (100,50) reached from the left, they
// are (85,52) and (85,48).
QPolygon zxScreenShotDrawElement::ArrowShaft(const QPoint& start, const QPoint& end) {
  const double theta = std::atan2(end.y() - start.y(), end.x() - start.x());
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const auto t = [](double v) { return static_cast<int>(std::trunc(v)); };
  const QPoint p1(end.x() + t(-15 * c - 7.5 * s), end.y() + t(7.5 * c - 15 * s));
  const QPoint q1(p1.x() + t(5 * s), p1.y() - t(5 * c));
  const QPoint q2(end.x() + t(-15 * c + 7.5 * s - t(5 * s)), end.y() + t(5 * c) - t(7.5 * c + 15 * s));
  return QPolygon({start, q1, q2});
}

void zxScreenShotDrawElement::drawArrows(const QPoint& start, const QPoint& end, QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(QBrush(m_color, Qt::SolidPattern));
  painter.drawPolygon(ArrowHead(start, end), Qt::OddEvenFill);
  painter.drawPolygon(ArrowShaft(start, end), Qt::OddEvenFill);
}

void zxScreenShotDrawElement::drawPen(const QPoint&, const QPoint&, QPainter& painter) {
  if (m_points.isEmpty()) return;
  painter.setRenderHint(QPainter::Antialiasing, false);
  // The painter keeps its default of no brush, so the open path is stroked and not filled.
  QPainterPath path(m_points.first());
  for (const QPoint& point : m_points) path.lineTo(point);
  painter.drawPath(path);
}

// Samples the diagonal of the box around both points, from top left to bottom right, in steps of
// one cell. An axis that ends first stays at its maximum: (0,0) and (12,3) give (0,0), (6,3) and
// (12,3). Equal points give one sample.
QList<QPoint> zxScreenShotDrawElement::GetPointListInside(const QPoint& a, const QPoint& b) const {
  const int minX = std::min(a.x(), b.x());
  const int minY = std::min(a.y(), b.y());
  const int maxX = std::max(a.x(), b.x());
  const int maxY = std::max(a.y(), b.y());
  QList<QPoint> result;
  int x = minX;
  int y = minY;
  do {
    result.append(QPoint(std::min(x, maxX), std::min(y, maxY)));
    x += kCell;
    y += kCell;
  } while (!(x > maxX && y > maxY));
  return result;
}

// Returns the cells the brush covers and also records them in m_paintedCells, which IsMosaicDrawed
// searches. Side 36 at x 100 gives columns at 91, 97, 103 and 109. A point outside the element is
// pulled to its edge.
QList<QPoint> zxScreenShotDrawElement::GetMosaicDrawPoint(const QPoint& point, int side) {
  const int r = side >> 2;
  const int w = width();
  const int h = height();
  int xs = std::max(point.x() - r, 0);
  if (xs >= w) xs = w - 1;
  int ys = std::max(point.y() - r, 0);
  if (ys >= h) ys = h - 1;
  int xe = point.x() + r;
  if (xe >= w) xe = w - 1;
  xe = std::max(xe, 0);
  int ye = point.y() + r;
  if (ye >= h) ye = h - 1;
  ye = std::max(ye, 0);
  QList<QPoint> cells;
  for (int y = ys; y <= ye; y += kCell) {
    for (int x = xs; x <= xe; x += kCell) {
      cells.append(QPoint(x, y));
      m_paintedCells.append(QRect(x, y, kCell, kCell));
    }
  }
  return cells;
}

// Averages the grab's pixels over the block that starts at origin, so cells sharing a block get
// the same colour. The cell is in this element's coordinates and limits the block at the element's
// edge: at width 100, a cell at x 98 lies in the block from 96, of which 4 columns are used.
QColor zxScreenShotDrawElement::GetImageColorByPoint(const QPoint& cell, const QPoint& origin,
                                                     const QImage& image) const {
  if (!m_background) return QColor(0, 0, 0);
  const int bw = std::clamp(width() - (cell.x() / kBlock * kBlock), 0, kBlock);
  const int bh = std::clamp(height() - (cell.y() / kBlock * kBlock), 0, kBlock);
  // Also keeps the division by n below from dividing by zero.
  if (bw == 0 || bh == 0) return QColor(0, 0, 0);
  double r = 0, g = 0, b = 0;
  for (int y = origin.y(); y < origin.y() + bh; ++y) {
    for (int x = origin.x(); x < origin.x() + bw; ++x) {
      if (!image.valid(x, y)) continue;
      const QRgb pixel = image.pixel(x, y);
      r += qRed(pixel);
      g += qGreen(pixel);
      b += qBlue(pixel);
    }
  }
  const double n = bw * bh;
  return QColor(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
}

void zxScreenShotDrawElement::DrawMosaicByPointAndSide(const QPoint& point, int side) {
  QPainter painter(&m_mosaicLayer);
  const QList<QPoint> cells = GetMosaicDrawPoint(point, side);
  const QImage& image = zxScreenShotCommonHelper::GrabImage(m_background);
  for (const QPoint& cell : cells) {
    const QPoint mapped = m_topWindow && m_topWindow != this ? mapTo(m_topWindow, cell) : cell;
    // Integer division rounds down to the block's start, so cells mapped to 96 and 102 both read
    // the block at 96.
    const QPoint origin(mapped.x() / kBlock * kBlock, mapped.y() / kBlock * kBlock);
    painter.fillRect(QRect(cell, QSize(kCell, kCell)), GetImageColorByPoint(cell, origin, image));
  }
}

bool zxScreenShotDrawElement::IsMosaicDrawed(const QPoint& point) const {
  return std::any_of(m_paintedCells.begin(), m_paintedCells.end(),
                     [&](const QRect& cell) { return cell.contains(point); });
}

void zxScreenShotDrawElement::drawMosaic(const QPoint&, const QPoint&, QPainter& painter) {
  if (m_points.isEmpty()) return;
  const int side = GetMosaicSide();
  // A new stroke begins with its newest point alone, so it is not joined to the end of the stroke
  // before.
  if (m_mosaicBegin) {
    DrawMosaicByPointAndSide(m_points.last(), side);
    m_mosaicBegin = false;
  } else if (m_points.size() == 1) {
    DrawMosaicByPointAndSide(m_points.first(), side);
  } else {
    for (const QPoint& point : GetPointListInside(m_points[m_points.size() - 2], m_points.last())) {
      // Samples already under a painted cell are skipped, which spares repaints without new points
      // from averaging the same blocks again.
      if (!IsMosaicDrawed(point)) DrawMosaicByPointAndSide(point, side);
    }
  }
  painter.drawImage(0, 0, m_mosaicLayer);
}
