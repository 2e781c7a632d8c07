#pragma once
// Hover state for widgets the style sheets draw differently under the
// pointer. UI thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include "marlui/marlui_export.h"
#include "marlui/zx_widgets.h"

// A zxWidget that reports the pointer entering and leaving it.
class MARLUI_EXPORT zxHoverWidget : public zxWidget {
  Q_OBJECT

 public:
  explicit zxHoverWidget(QWidget* parent = nullptr, int id = -1, const QString& type = {});
  bool isInHover() const { return m_hover; }

 signals:
  void SignalHoverChange(bool hover);

 protected:
  // Runs before SignalHoverChange on each change.
  virtual void OnHoverChange(bool hover) { Q_UNUSED(hover); }
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void SetHover(bool hover);
  bool m_hover = false;
};

// Gives any widget the same notice: the "hover" property ("true"/"false",
// re-polished) and SignalHoverChange. Ends with its parent or the widget.
class MARLUI_EXPORT CWidgetHoverHelper : public QObject {
  Q_OBJECT

 public:
  CWidgetHoverHelper(QWidget* widget, QObject* parent = nullptr);
  bool isInHover() const { return m_hover; }

 signals:
  void SignalHoverChange(bool hover);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> m_widget;
  bool m_hover = false;
};
