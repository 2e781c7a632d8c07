/*
 * Draws a busy ring: a faint full circle with a 100 degree arc that a timer turns while running.
 * Stop leaves the arc at its last angle.
 */
#include "marlui/zx_progress.h"

#include <QPainter>

Progress::Progress(QWidget* parent, int diameter) : QWidget(parent), m_diameter(diameter) {
  m_timer.setInterval(80);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees at 80 ms make one turn in about 960 ms.
    m_angle = (m_angle + 30) % 360;
    update();
  });
}

void Progress::Start() {
  m_timer.start();
  update();
}

void Progress::Stop() {
  m_timer.stop();
  update();
}

void Progress::SetColor(const QColor& color) {
  m_color = color;
  update();
}

void Progress::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int side = qMin(width(), height());
  const qreal pen = qMax(2.0, side / 8.0);
  // The stroke is centred on the outline, so half the pen is kept free on each side: side 40 gives
  // pen 5 and a circle of 35.
  const QRectF circle((width() - side) / 2.0 + pen / 2, (height() - side) / 2.0 + pen / 2, side - pen, side - pen);
  QColor track = m_color;
  track.setAlpha(50);
  painter.setPen(QPen(track, pen));
  painter.drawEllipse(circle);
  painter.setPen(QPen(m_color, pen, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arcs in 1/16 degree, counter-clockwise: turn clockwise.
  painter.drawArc(circle, -m_angle * 16, 100 * 16);
}
