/*
 * Turns enter and leave events into a hover state that is reported only when it changes.
 * zxHoverWidget does this for its subclasses, through a virtual-style hook and a signal;
 * CWidgetHoverHelper does it from outside with an event filter and also sets a "hover" property
 * for style sheets.
 */
#include "marlui/zx_hover_widget.h"

#include <QEvent>

#include "marlui/zx_style.h"

zxHoverWidget::zxHoverWidget(QWidget* parent, int /*id*/, const QString& type) : zxWidget(parent, type) {
  setAttribute(Qt::WA_Hover);
}

void zxHoverWidget::SetHover(bool hover) {
  if (m_hover == hover) return;
  m_hover = hover;
  // The hook runs before the signal, so listeners find its work already done.
  OnHoverChange(hover);
  emit SignalHoverChange(hover);
}

void zxHoverWidget::enterEvent(QEvent* event) {
  zxWidget::enterEvent(event);
  SetHover(true);
}

void zxHoverWidget::leaveEvent(QEvent* event) {
  zxWidget::leaveEvent(event);
  SetHover(false);
}

CWidgetHoverHelper::CWidgetHoverHelper(QWidget* widget, QObject* parent)
    : QObject(parent ? parent : widget), m_widget(widget) {
  if (widget) widget->installEventFilter(this);
}

bool CWidgetHoverHelper::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_widget && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
    const bool hover = event->type() == QEvent::Enter;
    if (hover != m_hover) {
      m_hover = hover;
      UICommon_SetObjectProperty(m_widget, "hover", hover ? QStringLiteral("true") : QStringLiteral("false"));
      emit SignalHoverChange(hover);
    }
  }
  // The event is only observed here, so the watched widget still gets it.
  return QObject::eventFilter(watched, event);
}
