#pragma once
// Composite buttons and tool tips attached to any widget. UI thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include "marlui/marlui_export.h"
#include "marlui/zx_widgets.h"

// A button made of an icon label (drawn by the style sheet) and a text
// label. A click emits signalClickAction with its action.
class MARLUI_EXPORT IconTextButton : public zxPushButton {
  Q_OBJECT

 public:
  IconTextButton(QWidget* parent, const QString& name, const QString& iconName, const QString& textName,
                 const QString& text, const QString& action);
  // The selected look: disabled (no clicks), "selected" property "true".
  void SetDisabled(bool disabled);
  // Room for the icon and the text (a push button measures only its own text).
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  zxLabel* IconLabel() const { return m_icon; }
  zxLabel* TextLabel() const { return m_text; }

 private:
  zxLabel* m_icon;
  zxLabel* m_text;
};

enum TOOPTIP_DIRECTION_TYPE {
  TOOPTIP_DIRECTION_LEFT = 1,
  TOOPTIP_DIRECTION_RIGHT = 2,
  TOOPTIP_DIRECTION_TOP = 3,
  TOOPTIP_DIRECTION_BOTTOM = 4,
};

// Shows a tip (shown literally) beside `target` while the pointer is over
// it; the tip's side is the show direction (default below).
class MARLUI_EXPORT ToolTipButtonWrapper : public QObject {
  Q_OBJECT

 public:
  ToolTipButtonWrapper(QWidget* target, QObject* parent = nullptr, const QString& text = {});
  ~ToolTipButtonWrapper() override;
  // A marked source follows the language.
  void SetTipText(const QString& text) { m_text = text; }
  QString GetTipText() const;
  void SetShowDirection(TOOPTIP_DIRECTION_TYPE direction) { m_direction = direction; }
  // The global point the tip is shown at for the current direction.
  QPoint TipPosition() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> m_target;
  QString m_text;
  TOOPTIP_DIRECTION_TYPE m_direction = TOOPTIP_DIRECTION_BOTTOM;
};
