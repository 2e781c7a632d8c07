/*
 * Lets a press on a widget drag the whole window it belongs to. DragPress first offers the move to
 * the window system; if that declines, it records the grab point and DragMove positions the window
 * until the release.
 */
#include "marlui/zx_drag_widget.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

bool zxDragActionInterface::DragPress(QWidget* widget, QMouseEvent* event) {
  if (!m_drag || event->button() != Qt::LeftButton) return false;
  QWidget* window = widget->window();
  // Under a window manager the system moves the window; without one we do.
  if (QWindow* handle = window->windowHandle(); handle && handle->startSystemMove()) return true;
  m_pressed = true;
  // Keeps the grabbed point under the cursor: a press at (500,300) on a window at (450,280) stores
  // (50,20), and a cursor at (600,400) then puts the window at (550,380).
  m_pressOffset = event->globalPos() - window->pos();
  return true;
}

bool zxDragActionInterface::DragMove(QWidget* widget, QMouseEvent* event) {
  if (!m_pressed || !(event->buttons() & Qt::LeftButton)) return false;
  widget->window()->move(event->globalPos() - m_pressOffset);
  return true;
}

zxDragWidget::zxDragWidget(QWidget* parent, int id, const QString& name, bool drag) : zxWidget(parent), m_id(id) {
  setObjectName(name);
  setEnabelWindowsDrag(drag);
}

void zxDragWidget::mousePressEvent(QMouseEvent* event) {
  if (!DragPress(this, event)) zxWidget::mousePressEvent(event);
}

void zxDragWidget::mouseMoveEvent(QMouseEvent* event) {
  DragMove(this, event);
  zxWidget::mouseMoveEvent(event);
}

void zxDragWidget::mouseReleaseEvent(QMouseEvent* event) {
  DragRelease();
  zxWidget::mouseReleaseEvent(event);
}
