#pragma once
// Moving a window by dragging one of its widgets. UI thread only.

#include <QPoint>
#include <QString>

#include "marlui/marlui_export.h"
#include "marlui/zx_widgets.h"

class QMouseEvent;
class QWidget;

// The drag behaviour, for a widget that forwards its mouse events here. A
// left press starts a move of the widget's window: the system's move under
// a window manager (startSystemMove), else the window follows the cursor.
class MARLUI_EXPORT zxDragActionInterface {
 public:
  virtual ~zxDragActionInterface() = default;
  void setEnabelWindowsDrag(bool enable) { m_drag = enable; }
  bool isWindowsDragEnabled() const { return m_drag; }

 protected:
  // Each answers whether it took the event.
  bool DragPress(QWidget* widget, QMouseEvent* event);
  bool DragMove(QWidget* widget, QMouseEvent* event);
  void DragRelease() { m_pressed = false; }

 private:
  bool m_drag = true;
  bool m_pressed = false;
  QPoint m_pressOffset;
};

// A zxWidget that drags its window. `drag` is the initial switch.
class MARLUI_EXPORT zxDragWidget : public zxWidget, public zxDragActionInterface {
  Q_OBJECT

 public:
  zxDragWidget(QWidget* parent, int id, const QString& name, bool drag);
  int id() const { return m_id; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int m_id;
};
