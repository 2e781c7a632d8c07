/*
 * Builds a push button whose face is an icon label and a text label, and gives any widget a tool
 * tip placed on a chosen side of it. The button leaves its look to style sheets, which find the
 * labels by object name and the disabled state by a property. The tip wrapper works as an event
 * filter on its target: enter and tool tip events show the text, leave and hide events remove it.
 */
#include "marlui/zx_buttons.h"

#include <QEvent>
#include <QToolTip>

#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "marlui/zx_text_widgets.h"
#include "marlui/zx_translate_mgr.h"

IconTextButton::IconTextButton(QWidget* parent, const QString& name, const QString& iconName, const QString& textName,
                               const QString& text, const QString& action)
    : zxPushButton(parent, {}, -1, QStringLiteral("IconTextButton")) {
  setObjectName(name);
  setClickAction(action);
  auto* row = new zxHBoxLayout(this);
  m_icon = new zxLabel(this);
  m_icon->setObjectName(iconName);
  m_text = new zxLabel(this, text);
  m_text->setObjectName(textName);
  // The labels are part of the button's face: clicks go to the button.
  m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(m_icon);
  AddHSpecing(row, QStringLiteral("pH4Space"));
  row->addWidget(m_text);
}

// Takes the larger value in each dimension: a layout hint of 60x20 becomes 76x20 with the margins,
// and against a base hint of 70x24 the result is 76x24.
QSize IconTextButton::sizeHint() const {
  // The face's own margins (the style sheet's padding) around the labels.
  const QSize face = layout()->sizeHint() + QSize(16, 0);
  return face.expandedTo(zxPushButton::sizeHint());
}

void IconTextButton::SetDisabled(bool disabled) {
  setDisabled(disabled);
  UICommon_SetObjectProperty(this, "selected", disabled ? QStringLiteral("true") : QStringLiteral("false"));
  // The labels are restyled too, because their rules may depend on the button's property.
  SetAllChildStyle(this);
}

// Without a parent the target owns the wrapper, so the two are destroyed together.
ToolTipButtonWrapper::ToolTipButtonWrapper(QWidget* target, QObject* parent, const QString& text)
    : QObject(parent ? parent : target), m_target(target), m_text(text) {
  if (target) target->installEventFilter(this);
}

ToolTipButtonWrapper::~ToolTipButtonWrapper() {
  if (m_target) m_target->removeEventFilter(this);
}

// The translation is looked up on each call, so a tip shown after a language change has the new
// text.
QString ToolTipButtonWrapper::GetTipText() const {
  return zxTranslateMgr::IsTranslateSource(m_text) ? zxTranslateMgr::GetInstance()->GetTranslateResult(m_text)
                                                    : m_text;
}

QPoint ToolTipButtonWrapper::TipPosition() const {
  if (!m_target) return {};
  const QRect r = m_target->rect();
  switch (m_direction) {
    case TOOPTIP_DIRECTION_LEFT:
      return m_target->mapToGlobal(QPoint(r.left(), r.center().y()));
    case TOOPTIP_DIRECTION_RIGHT:
      // QRect::right() is left plus width minus one, so the added 1 gives the first column
      // outside: x is 100 for a target 100 wide. The bottom case does the same with rows.
      return m_target->mapToGlobal(QPoint(r.right() + 1, r.center().y()));
    case TOOPTIP_DIRECTION_TOP:
      return m_target->mapToGlobal(QPoint(r.center().x(), r.top()));
    case TOOPTIP_DIRECTION_BOTTOM:
    default:
      return m_target->mapToGlobal(QPoint(r.center().x(), r.bottom() + 1));
  }
}

bool ToolTipButtonWrapper::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_target) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Enter:
    case QEvent::ToolTip:
      if (!GetTipText().isEmpty()) zxToolTip::showText(TipPosition(), GetTipText(), m_target);
      // Consuming the ToolTip event keeps the target's own tool tip handling from replacing this
      // text; Enter still reaches the target.
      return event->type() == QEvent::ToolTip;
    case QEvent::Leave:
    case QEvent::Hide:
      QToolTip::hideText();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}
