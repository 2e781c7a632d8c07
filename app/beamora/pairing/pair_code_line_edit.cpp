/*
 * Replaces Qt's caret with a bar painted over the finished field. The proxy style reports a cursor
 * width of 0, a timer flips the visible flag, and typing sets it back to true. paintEvent reads
 * that flag together with the focus.
 */
#include "pairing/pair_code_line_edit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QStyleHints>

CustomLineEditProxyStyle::CustomLineEditProxyStyle() = default;

int CustomLineEditProxyStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                          const QWidget* widget) const {
  if (metric == QStyle::PM_TextCursorWidth) return 0;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

PairCodeLineEdit::PairCodeLineEdit(QWidget* parent)
    : zxLineEdit(parent, QString(), -1, QStringLiteral("zxTextEdit")), m_cursorTimer(this) {
  // Without a base the proxy makes its own copy of the application's style
  // (a base handed in would be owned, and deleted, by the proxy).
  m_pStyle = new CustomLineEditProxyStyle();
  setStyle(m_pStyle);
  // The flash time covers a full on-and-off cycle, so 1000 ms gives a toggle every 500 ms.
  const int interval = QGuiApplication::styleHints()->cursorFlashTime() / 2;
  connect(&m_cursorTimer, &QTimer::timeout, this, &PairCodeLineEdit::sltUpdateCursorRect);
  connect(this, &QLineEdit::textEdited, this, &PairCodeLineEdit::sltTextEdit);
  if (interval > 0) {
    m_cursorTimer.setInterval(interval);
    m_cursorTimer.start();
  } else {
    m_bCursorVisible = true;
  }
}

PairCodeLineEdit::~PairCodeLineEdit() {
  // Detached before the delete, because setStyle takes no ownership and the widget would keep a
  // dangling pointer.
  setStyle(nullptr);
  delete m_pStyle;
}

void PairCodeLineEdit::sltUpdateCursorRect() {
  m_bCursorVisible = !m_bCursorVisible;
  update(cursorRect().adjusted(0, 0, 2, 0));
}

void PairCodeLineEdit::sltTextEdit(QString) { m_bCursorVisible = true; }

void PairCodeLineEdit::paintEvent(QPaintEvent* event) {
  zxLineEdit::paintEvent(event);
  const QRect rect = cursorRect();
  // A cursor rectangle from 10 to 14 gives x = 13, so the bar fills columns 13 and 14.
  const int x = (rect.left() + rect.right() + 2) / 2;
  QPainter painter(this);
  const QColor colour = hasFocus() && m_bCursorVisible ? CaretColor() : QColor(0, 0, 0, 0);
  painter.fillRect(QRect(QPoint(x, rect.top()), QPoint(x + 1, rect.bottom())), colour);
}
