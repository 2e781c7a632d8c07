/*
 * Sets up text, combo, background and browser widgets, most of them with a "type" property that
 * style sheets can select on, and shows tool tips as literal text.
 */
#include "marlui/zx_text_widgets.h"

#include <QPainter>
#include <QStyleOption>
#include <QToolTip>

zxTextEdit::zxTextEdit(QWidget* parent, const QString& text, int /*id*/, const QString& type) : QTextEdit(parent) {
  // Pasted or dropped content arrives as plain text, without its formatting.
  setAcceptRichText(false);
  if (!type.isEmpty()) setProperty("type", type);
  setPlainText(text);
}

zxComboBox::zxComboBox(QWidget* parent, int /*id*/, const QString& type) : QComboBox(parent) {
  if (!type.isEmpty()) setProperty("type", type);
}

CBackGroundWidget::CBackGroundWidget(QWidget* parent, int /*id*/, const QString& className) : QWidget(parent) {
  if (!className.isEmpty()) setProperty("type", className);
}

void CBackGroundWidget::paintEvent(QPaintEvent*) {
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  // A plain QWidget subclass does not paint its style sheet background by itself; this call draws
  // it.
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

TextBrowser::TextBrowser(QWidget* parent) : QTextBrowser(parent) {
  // A click on a link does not navigate, but anchorClicked is still emitted for whoever handles
  // it.
  setOpenLinks(false);
  setOpenExternalLinks(false);
}

QString zxToolTip::Escaped(const QString& text) {
  // Qt guesses rich text from the content; a <qt> wrapper with escaped text is always shown literally.
  return text.isEmpty() ? QString() : QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

// Empty text stays empty after escaping, and QToolTip then hides the current tip.
void zxToolTip::showText(const QPoint& pos, const QString& text, QWidget* widget) {
  QToolTip::showText(pos, Escaped(text), widget);
}
