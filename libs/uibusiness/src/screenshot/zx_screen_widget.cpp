/*
 * Keeps the chosen rectangle of a frozen screen picture: it paints that part undimmed, is resized
 * or moved by the mouse, holds the drawn elements and delivers the result to the clipboard or an
 * image file. The overlay drives the first drag through onMouseChange, with m_anchor as the corner
 * that stays put. Later a hover picks the edge and its anchor in getRegion, and the drag that
 * follows uses both. Changes of geometry go out as postionChange and sizeChange, which the
 * overlay's label, border and tool bar follow. In draw mode presses add to m_elements, and
 * m_currentIndex marks the last visible one for undo and redo.
 */
#include "uibusiness/screenshot/zx_screen_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <cmath>

#include "marlui/log.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"
#include "uibusiness/common/file_dialogs.h"
#include "uibusiness/screenshot/zx_screenshot.h"
#include "uibusiness/screenshot/zx_screenshot_amplifier.h"
#include "uibusiness/screenshot/zx_screenshot_draw_tool.h"
#include "uibusiness/screenshot/zx_screenshot_save_mgr.h"

// True from showEvent until the region is hidden, closed or destroyed. The overlay reads it to
// stop looking for the window under the cursor once a region is on show.
bool zxScreenWidget::s_bInit_ = false;

namespace {

constexpr const char* kTag = "zxScreenShot";
// Both ends of a band count, so it is seven pixels deep: with the left edge at 100, x from 100 to
// 106 hits it.
constexpr int kBand = 6;

QString Address(const void* p) { return QString::asprintf("%p", p); }

}  // namespace

zxScreenWidget::zxScreenWidget(QSharedPointer<QPixmap> grab, QPoint start, QWidget* parent)
    : zxWidget(parent), m_anchor(start), m_grab(std::move(grab)) {
  setObjectName(QStringLiteral("zxScreenWidget"));
  connect(this, &zxScreenWidget::doubleClick, this, &zxScreenWidget::onSaveScreen);
  // Moves must arrive with no button down too: the hover picks the edge, its anchor and the cursor
  // shape before a press.
  setMouseTracking(true);
  // Text boxes show the picture through them; a dashed frame while edited.
  setStyleSheet(QStringLiteral("zxTextEdit { background: transparent; border: 1px dashed #007BFF; }"
                               "zxTextEdit[edit=\"false\"] { border: none; }"));
  // One hidden pixel at the press point. The first onMouseChange shows it, so a press alone puts
  // nothing on screen.
  setGeometry(QRect(start, QSize(1, 1)));
  hide();
  MARLUI_LOG_INFO(kTag, "[{}][{}]", "zxScreenWidget", Address(this));
}

zxScreenWidget::~zxScreenWidget() {
  s_bInit_ = false;
  MARLUI_LOG_INFO(kTag, "[{}][{}]", "~zxScreenWidget", Address(this));
}

// Takes p in the parent's coordinates, like geometry(). Besides naming the hit it sets the cursor
// and moves m_anchor to a point the drag must leave fixed, so it must not run while a button is
// down.
zxScreenWidget::HitRegion zxScreenWidget::getRegion(const QPoint& p) {
  if (!s_bInit_) return Inside;
  const QRect g = geometry();
  const int l = g.left(), t = g.top(), r = g.right(), b = g.bottom();
  const int x = p.x(), y = p.y();
  const bool nearL = l <= x && x <= l + kBand;
  const bool nearR = r - kBand <= x && x <= r;
  const bool nearT = t <= y && y <= t + kBand;
  const bool nearB = b - kBand <= y && y <= b;
  HitRegion hit = Inside;
  // Corners come first, since a corner point lies in two bands and an edge test would claim it.
  // For 200 x 100 at (100, 100), the point (296, 103) is in the right band 293 to 299 and the top
  // band 100 to 106: TopRight, anchored at (100, 199).
  if (nearL && nearT) hit = TopLeft;
  else if (nearR && nearB) hit = BottomRight;
  else if (nearL && nearB) hit = BottomLeft;
  else if (nearR && nearT) hit = TopRight;
  else if (nearL) hit = Left;
  else if (nearR) hit = Right;
  else if (nearT) hit = Top;
  else if (nearB) hit = Bottom;
  switch (hit) {
    case TopLeft: setCursor(Qt::SizeFDiagCursor); m_anchor = QPoint(r, b); break;
    case BottomRight: setCursor(Qt::SizeFDiagCursor); m_anchor = QPoint(l, t); break;
    case BottomLeft: setCursor(Qt::SizeBDiagCursor); m_anchor = QPoint(r, t); break;
    case TopRight: setCursor(Qt::SizeBDiagCursor); m_anchor = QPoint(l, b); break;
    case Left: setCursor(Qt::SizeHorCursor); m_anchor = QPoint(r, t); break;
    case Right: setCursor(Qt::SizeHorCursor); m_anchor = QPoint(l, t); break;
    case Top: setCursor(Qt::SizeVerCursor); m_anchor = QPoint(r, b); break;
    case Bottom: setCursor(Qt::SizeVerCursor); m_anchor = QPoint(l, t); break;
    case Inside: setCursor(Qt::SizeAllCursor); m_anchor = QPoint(l, t); break;
  }
  return hit;
}

// Spans the rectangle between the anchor and (x, y), in parent coordinates, on whichever side the
// cursor lies: anchor (100, 100) and cursor (40, 160) give 60 x 60 at (40, 100). A side of 0
// becomes 1, and a negative coordinate leaves the last geometry in place.
void zxScreenWidget::onMouseChange(int x, int y) {
  show();
  if (x < 0 || y < 0) return;
  const int w = std::abs(x - m_anchor.x());
  const int h = std::abs(y - m_anchor.y());
  m_geometry = QRect(std::min(x, m_anchor.x()), std::min(y, m_anchor.y()), w == 0 ? 1 : w, h == 0 ? 1 : h);
  setGeometry(m_geometry);
  if (parentWidget()) parentWidget()->update();
}

zxScreenShotDrawElement* zxScreenWidget::getTopOperatorWidget() const {
  return m_elements.isEmpty() ? nullptr : m_elements.last();
}

bool zxScreenWidget::CheckTopElementType(zxScreenShotDrawElement::DrawElementType type) const {
  return !m_elements.isEmpty() && m_elements.last() && m_elements.last()->getElementType() == type;
}

zxScreenShotDrawElement* zxScreenWidget::getTextDrawElementByPos(const QPoint& point) const {
  for (zxScreenShotDrawElement* element : m_elements) {
    if (element && element->getElementType() == zxScreenShotDrawElement::ElemText &&
        element->getTextGeometry().contains(point)) {
      return element;
    }
  }
  return nullptr;
}

void zxScreenWidget::bringElementToFront(zxScreenShotDrawElement* element) {
  if (!element) return;
  element->raise();
  // The end of the list counts as the top element, which the text size and colour slots act on, so
  // the list has to follow the stacking order. An element that is not in the list is not added.
  if (m_elements.removeOne(element)) m_elements.append(element);
}

void zxScreenWidget::pushOpreratorElement(const QPoint& q) {
  if (!m_tool) return;
  const zxScreenshotDrawTool::DrawToolData data = m_tool->getCurrentDrawToolData();
  const auto type = static_cast<zxScreenShotDrawElement::DrawElementType>(data.type);
  auto* element = new zxScreenShotDrawElement(data.size, data.color, type, this);
  element->setObjectName(QStringLiteral("zxScreenShotDrawElement"));
  switch (type) {
    case zxScreenShotDrawElement::ElemRect:
    case zxScreenShotDrawElement::ElemArrows:
    case zxScreenShotDrawElement::ElemPen:
      // These kinds cover the whole region and collect points: the press gives the first, the drag
      // adds the rest.
      element->setGeometry(rect());
      element->addLinePoint(q);
      break;
    case zxScreenShotDrawElement::ElemMosaic:
      element->setBackgroundPixmap(m_grab);
      element->setGeometry(rect());
      element->resetMosaicBeginTag();
      element->addLinePoint(q);
      break;
    case zxScreenShotDrawElement::ElemText:
      element->setGeometry(rect());
      element->setLineEditPos(q);
      // The text box must take the keyboard: the overlay leaves the top level while it edits.
      if (zxScreenShot::IsActive() && zxScreenShot::Instance()) zxScreenShot::Instance()->activateWindow();
      break;
    default: element->setGeometry(QRect(q, QSize(0, 0))); break;
  }
  // A new element after an undo cuts off what could be redone. With three elements and index 0,
  // the last two go (the undo has already hidden them), the new one lands at 1 and the index
  // follows.
  if (m_currentIndex < m_elements.size() - 1) {
    while (m_elements.size() > m_currentIndex + 1) m_elements.removeLast();
    m_elements.append(element);
    m_currentIndex = m_elements.size() - 1;
  } else {
    m_elements.append(element);
    ++m_currentIndex;
  }
  refreshDrawDElement();
}

void zxScreenWidget::adjustTopOpreratorElementPos(const QPoint& p) {
  zxScreenShotDrawElement* top = getTopOperatorWidget();
  if (!top) return;
  switch (top->getElementType()) {
    case zxScreenShotDrawElement::ElemPen:
    case zxScreenShotDrawElement::ElemArrows:
    case zxScreenShotDrawElement::ElemMosaic:
    case zxScreenShotDrawElement::ElemRect: top->addLinePoint(p); break;
    case zxScreenShotDrawElement::ElemText: break;
    default:
      // The other kinds are plain boxes between the press point and the cursor, whichever way the
      // drag goes.
      top->setGeometry(std::min(p.x(), m_pressPoint.x()), std::min(p.y(), m_pressPoint.y()),
                       std::abs(p.x() - m_pressPoint.x()), std::abs(p.y() - m_pressPoint.y()));
      break;
  }
}

void zxScreenWidget::refreshDrawDElement() {
  for (int i = 0; i < m_elements.size(); ++i) {
    if (m_elements[i]) m_elements[i]->setVisible(i <= m_currentIndex);
  }
}

void zxScreenWidget::onUndoOperator() {
  if (m_currentIndex >= 0) {
    --m_currentIndex;
    refreshDrawDElement();
    return;
  }
  // With nothing left to undo, the region itself goes. The overlay's slot deletes this object
  // during the emit, so no member may be touched after it.
  emit exitDrawStatus(QCursor::pos());
}

void zxScreenWidget::onRedoOperator() {
  if (m_currentIndex < m_elements.size() - 1) {
    ++m_currentIndex;
    refreshDrawDElement();
  }
}

void zxScreenWidget::slotDrawToolTextSizeChange(int size) {
  if (!CheckTopElementType(zxScreenShotDrawElement::ElemText)) return;
  zxScreenShotDrawElement* top = getTopOperatorWidget();
  // The size applies only while m_bPopupFocusOut is set on the text element; editing is then
  // switched back on.
  if (!top->m_bPopupFocusOut) return;
  top->SetTextSize(size);
  top->setLineEditStatus(true);
}

void zxScreenWidget::slotDrawToolTextColorChange(const QColor& color) {
  if (!CheckTopElementType(zxScreenShotDrawElement::ElemText)) return;
  zxScreenShotDrawElement* top = getTopOperatorWidget();
  if (top->isEditStatus()) top->SetTextColor(color);
}

void zxScreenWidget::beforeSaveScreenShotImage() {
  if (m_tool) m_tool->hide();
  emit hideScreenShotRect();
}

// Renders this widget and its children, not the screen: the grabbed picture with the drawn
// elements comes out, while the overlay's border and label, which are siblings, stay out.
QPixmap zxScreenWidget::GrabRegion() { return grab(rect()); }

void zxScreenWidget::onSaveScreen() {
  MARLUI_LOG_INFO(kTag, "[{}]", "onSaveScreen");
  beforeSaveScreenShotImage();
  const QPixmap picture = GrabRegion();
  if (picture.isNull()) MARLUI_LOG_WARN(kTag, "[{}][l_pixScreen is null]", "onSaveScreen");
  MARLUI_LOG_INFO(kTag, "[{}][l_pixScreen width:{}, height:{}]", "onSaveScreen", picture.width(), picture.height());
  QClipboard* board = QApplication::clipboard();
  if (!board) {
    MARLUI_LOG_WARN(kTag, "[{}][board is null]", "onSaveScreen");
  } else {
    board->clear(QClipboard::Clipboard);
    board->setPixmap(picture, QClipboard::Clipboard);
  }
  // Listeners get the picture before the windows close. This is the one path that quits with true;
  // saving to a file and cancelling both report false.
  emit SignalScreenShotSuccess(picture.toImage());
  quitScreenshot(true);
}

// Suggests a path without a suffix: the last folder used, or the current directory when none is
// remembered, then the translated name and a timestamp down to the second.
QString zxScreenWidget::getFileName() {
  QString folder = zxScreenShotSaveMgr::getInstance()->GetLastFilePath();
  folder = QDir(folder.isEmpty() ? QDir::currentPath() : folder).absolutePath();
  auto* translate = zxTranslateMgr::GetInstance();
  const QString name = translate->GetTranslateResult(translate->GetTranslateSource(QStringLiteral("common.Screenshot")));
  return folder + QLatin1Char('/') + name + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
}

void zxScreenWidget::onSaveScreenOther() {
  QWidget* overlay = zxScreenShot::IsActive() ? zxScreenShot::Instance() : nullptr;
  // The overlay gives up its raised level while the dialog is open and gets it back right after,
  // on cancel as well.
  if (overlay) SetWindowLevelForMac(overlay, 0);
  auto* translate = zxTranslateMgr::GetInstance();
  const QString file = uibusiness::common::GetSaveFileName(
      this, translate->GetTranslateResult(translate->GetTranslateSource(QStringLiteral("common.Save Image"))),
      getFileName(), QStringLiteral("image(*.png *.bmp *.jpg)"));
  if (overlay) SetWidgetTopLevel(overlay);
  if (file.isEmpty()) return;
  beforeSaveScreenShotImage();
  const QPixmap picture = GrabRegion();
  if (!zxScreenShotSaveMgr::WritePixmap(picture, file)) {
    // Nothing else changes: the region and its tool bar stay for another try.
    if (m_tool) m_tool->show();
    return;
  }
  zxScreenShotSaveMgr::getInstance()->SaveLastFilePath(QFileInfo(file).absolutePath());
  quitScreenshot(false);
}

// The overlay's closeEvent deletes it with deleteLater, so this child still exists when the signal
// is sent after both windows have closed.
void zxScreenWidget::quitScreenshot(bool success) {
  close();
  if (parentWidget()) parentWidget()->close();
  emit SignalQuitScreenShot(success);
}

void zxScreenWidget::onCancelClick() {
  MARLUI_LOG_INFO(kTag, "[{}]", "onCancelClick");
  quitScreenshot(false);
}

void zxScreenWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    // An accepted event does not travel on to the overlay, where a right button release would drop
    // the region.
    event->accept();
    return;
  }
  m_pressed = true;
  // Taken once so that a move keeps the grip: at (100, 100), pressed at global (150, 130), the
  // offset is (50, 30), and a cursor at (160, 135) puts the region at (110, 105).
  m_dragOffset = event->globalPos() - pos();
  if (!m_draw) return;
  const QPoint q = event->pos();
  if (zxScreenShotDrawElement* text = getTextDrawElementByPos(q)) {
    text->setLineEditStatus(true);
    bringElementToFront(text);
    if (m_tool) m_tool->SetTextEditStatus(text->m_nSize, text->m_color);
    return;
  }
  zxScreenShotDrawElement* top = getTopOperatorWidget();
  // A press outside the text being edited just ends the edit; the next press starts a new element.
  if (top && top->isEditStatus()) {
    top->setLineEditStatus(false);
    return;
  }
  m_pressPoint = q;
  pushOpreratorElement(q);
}

void zxScreenWidget::mouseMoveEvent(QMouseEvent* event) {
  // Parent coordinates, because the widget's own origin shifts while its left or top edge is
  // dragged.
  const QPoint p = mapToParent(event->pos());
  if (m_draw) {
    if (m_pressed) adjustTopOpreratorElementPos(event->pos());
    return;
  }
  if (!m_pressed) {
    m_hit = getRegion(p);
    m_geometry = geometry();
    return;
  }
  const QRect g = geometry();
  switch (m_hit) {
    case Top: onMouseChange(g.left(), p.y()); break;
    // right() is left + width - 1, so the added 1 keeps the width: left 100 and width 200 give
    // 300, less the anchor's 100.
    case Bottom: onMouseChange(g.right() + 1, p.y()); break;
    case Left:
    case Right: onMouseChange(p.x(), g.bottom() + 1); break;
    case TopLeft:
    case BottomLeft:
    case BottomRight:
    case TopRight: onMouseChange(p.x(), p.y()); break;
    case Inside:
      move(event->globalPos() - m_dragOffset);
      m_dragOffset = event->globalPos() - pos();
      m_geometry = geometry();
      break;
  }
}

void zxScreenWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  m_pressed = false;
  if (m_hit != Inside) setCursor(m_draw ? Qt::CrossCursor : Qt::SizeAllCursor);
}

void zxScreenWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  MARLUI_LOG_INFO(kTag, "[{}]", "mouseDoubleClickEvent");
  emit doubleClick();
  event->accept();
}

void zxScreenWidget::enterEvent(QEvent* event) {
  setCursor(m_draw ? Qt::CrossCursor : Qt::SizeAllCursor);
  zxWidget::enterEvent(event);
}

void zxScreenWidget::leaveEvent(QEvent* event) {
  setCursor(Qt::ArrowCursor);
  zxWidget::leaveEvent(event);
}

void zxScreenWidget::moveEvent(QMoveEvent*) { emit postionChange(x(), y()); }

void zxScreenWidget::resizeEvent(QResizeEvent*) {
  m_geometry = QRect(x(), y(), width(), height());
  emit sizeChange(m_geometry);
}

void zxScreenWidget::showEvent(QShowEvent*) { s_bInit_ = true; }

void zxScreenWidget::hideEvent(QHideEvent*) {
  // A null m_geometry makes paintEvent fall back to geometry().
  m_geometry = QRect();
  m_dragOffset = QPoint(0, 0);
  m_anchor = QPoint(0, 0);
  s_bInit_ = false;
}

void zxScreenWidget::closeEvent(QCloseEvent*) { s_bInit_ = false; }

void zxScreenWidget::paintEvent(QPaintEvent*) {
  if (!m_grab || m_grab->isNull()) {
    MARLUI_LOG_ERROR(kTag, "[{}][OriginPainting is null]", "paintEvent");
    return;
  }
  // The source is in the picture's own pixels and the target in widget units. At ratio 2, a region
  // of 200 x 100 at (100, 50) reads 400 x 200 at (200, 100) and fills 200 x 100.
  const QRect source = uibusiness::screenshot::ScaleIntoGrab(m_geometry.isNull() ? geometry() : m_geometry, *m_grab);
  if (source.isNull()) return;
  QPainter painter(this);
  const qreal ratio = m_grab->devicePixelRatio();
  painter.drawPixmap(QRectF(0, 0, source.width() / ratio, source.height() / ratio), *m_grab, source);
}
