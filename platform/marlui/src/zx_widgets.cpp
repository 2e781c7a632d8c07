/*
 * Widgets that take either plain text or a translation source and follow the current language. The
 * label, the button, the check box and the placeholder of the line edit keep the raw string they
 * were given and pass it through Display, both when it is set and at each SignalLangChange, so a
 * source is looked up anew while plain text stays as it is. The type given to a constructor
 * becomes a dynamic property that style sheets can select on.
 */
#include "marlui/zx_widgets.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

#include "marlui/zx_translate_mgr.h"

namespace {

QString Display(const QString& raw) {
  return zxTranslateMgr::IsTranslateSource(raw) ? zxTranslateMgr::GetInstance()->GetTranslateResult(raw) : raw;
}

// Calls `apply` now and on every language change while `owner` lives.
template <typename Apply>
void FollowLanguage(QObject* owner, Apply apply) {
  // This makes the connection and nothing more; the first text is shown by the widget's own
  // setter. With owner as the context the connection ends when the owner is destroyed, so the
  // captured widget pointer is not used after that.
  QObject::connect(zxTranslateMgr::GetInstance(), &zxTranslateMgr::SignalLangChange, owner, [apply] { apply(); });
}

void SetType(QWidget* widget, const QString& type) {
  if (!type.isEmpty()) widget->setProperty("type", type);
}

}  // namespace

zxWidget::zxWidget(QWidget* parent, const QString& type) : QWidget(parent) { SetType(this, type); }

void zxWidget::paintEvent(QPaintEvent*) {
  // A QWidget subclass does not draw its style sheet background by itself; drawing PE_Widget here
  // makes it appear.
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

zxLabel::zxLabel(QWidget* parent, const QString& text, int id, const QString& type) : QLabel(parent), m_id(id) {
  // Outside texts must never be read as markup.
  setTextFormat(Qt::PlainText);
  SetType(this, type);
  FollowLanguage(this, [this] { Apply(); });
  setText(text);
}

void zxLabel::setText(const QString& text) {
  m_raw = text;
  // Forgets the argument of an earlier two-argument call, or Apply would go on filling it in.
  m_hasArg = false;
  Apply();
}

void zxLabel::setText(const QString& text, const QString& arg) {
  m_raw = text;
  m_arg = arg;
  m_hasArg = true;
  Apply();
}

void zxLabel::Apply() {
  QString shown = Display(m_raw);
  // The argument goes in after the lookup, because the marker stands in the translated text.
  // QString::arg prints a warning when there is no marker, hence the check.
  if (m_hasArg && shown.contains(QStringLiteral("%1"))) shown = shown.arg(m_arg);
  // The qualified call matters: zxLabel::setText would store the translated text as the raw one
  // and call Apply again without end.
  QLabel::setText(shown);
}

void zxLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // A press that is dragged off the label and released outside does not count as a click.
  if (event->button() == Qt::LeftButton && rect().contains(event->pos())) emit clicked();
}

zxPushButton::zxPushButton(QWidget* parent, const QString& text, int id, const QString& type)
    : QPushButton(parent), m_id(id) {
  SetType(this, type);
  FollowLanguage(this, [this] { QPushButton::setText(Display(m_raw)); });
  // m_action is read at the time of the click, so a later change of it takes effect without a new
  // connection.
  connect(this, &QPushButton::clicked, this, [this] { emit signalClickAction(m_action); });
  setText(text);
}

void zxPushButton::setText(const QString& text) {
  m_raw = text;
  QPushButton::setText(Display(text));
}

zxCheckBox::zxCheckBox(QWidget* parent, const QString& text, int /*id*/, const QString& type) : QCheckBox(parent) {
  SetType(this, type);
  FollowLanguage(this, [this] { QCheckBox::setText(Display(m_raw)); });
  setText(text);
}

void zxCheckBox::setText(const QString& text) {
  m_raw = text;
  QCheckBox::setText(Display(text));
}

zxLineEdit::zxLineEdit(QWidget* parent, const QString& text, int /*id*/, const QString& type) : QLineEdit(parent) {
  SetType(this, type);
  FollowLanguage(this, [this] { QLineEdit::setPlaceholderText(Display(m_rawPlaceholder)); });
  // The content is set as given, without Display, and a language change leaves it alone; only the
  // placeholder is translated.
  QLineEdit::setText(text);
}

void zxLineEdit::setPlaceholderText(const QString& text) {
  m_rawPlaceholder = text;
  QLineEdit::setPlaceholderText(Display(text));
}

void zxLineEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  emit focusIn();
}

void zxLineEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  emit focusOut();
}

void zxLineEdit::keyPressEvent(QKeyEvent* event) {
  // The base class handles the key first, so its own signals for Return come before
  // EnterKeyPressed.
  QLineEdit::keyPressEvent(event);
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) emit EnterKeyPressed();
}
