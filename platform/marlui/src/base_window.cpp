#include "marlui/base_window.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "marlui/base_title_bar.h"
#include "marlui/log.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_widgets.h"

BaseWindow::BaseWindow(QWidget* parent, const QString& name, int shadowWidth, int cornerRadius)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_shadowWidth(shadowWidth),
      m_cornerRadius(cornerRadius) {
  setObjectName(name);
  setAttribute(Qt::WA_TranslucentBackground);
  auto* outer = new zxVBoxLayout(this);
  outer->setContentsMargins(shadowWidth, shadowWidth, shadowWidth, shadowWidth);
  m_content = new zxWidget(this);
  m_content->setObjectName(QStringLiteral("ContentFrame"));
  m_content->setProperty("WindowShape", cornerRadius > 0 ? QStringLiteral("round") : QStringLiteral("sharp"));
  outer->addWidget(m_content);
  m_contentLayout = new zxVBoxLayout(m_content);
  MARLUI_LOG_INFO("BaseWindow", "New Window: {}", name);
}

BaseWindow::~BaseWindow() { MARLUI_LOG_INFO("BaseWindow", "Delete Window: {}", objectName()); }

bool BaseWindow::close() {
  WindowClose();
  return QWidget::close();
}

void BaseWindow::setWindowTitle(const QString& title) { QWidget::setWindowTitle(title); }

void BaseWindow::SetFixedHeight(int height) { setFixedHeight(height + 2 * m_shadowWidth); }

void BaseWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = QRectF(rect()).adjusted(m_shadowWidth, m_shadowWidth, -m_shadowWidth, -m_shadowWidth);
  // The shadow: rings fading outwards, strongest at the frame's edge.
  for (int i = 1; i <= m_shadowWidth; ++i) {
    QPainterPath ring;
    ring.addRoundedRect(frame.adjusted(-i, -i, i, i), m_cornerRadius + i, m_cornerRadius + i);
    const int alpha = 40 * (m_shadowWidth - i + 1) / (m_shadowWidth * m_shadowWidth / 2 + 1);
    painter.setPen(QPen(QColor(0, 0, 0, alpha), 1));
    painter.drawPath(ring);
  }
  QPainterPath body;
  body.addRoundedRect(frame, m_cornerRadius, m_cornerRadius);
  painter.fillPath(body, palette().window());
}

void BaseWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) emit WindowStateChanged(windowState());
}

CommonWindow::CommonWindow(QWidget* parent, const QString& name, int shadowWidth, int cornerRadius, bool closeByEsc)
    : BaseWindow(parent, name, shadowWidth, cornerRadius), m_closeByEsc(closeByEsc) {}

void CommonWindow::keyPressEvent(QKeyEvent* event) {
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
    auto* bar = new BaseTitleBar(ContentFrame(), false, closeBtn);
    bar->setEnabelWindowsDrag(draggable);
    ContentLayout()->addWidget(bar);
  }
}

void RoundShadowWindow::SetContentWidget(QWidget* widget) {
  if (m_contentWidget == widget) return;
  delete m_contentWidget.data();
  m_contentWidget = widget;
  if (widget) ContentLayout()->addWidget(widget, 1);
}
