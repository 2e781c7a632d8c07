#pragma once
// The title row of the frameless windows: title, minimise and close
// buttons; dragging it moves its window. UI thread only.

#include <QPoint>
#include <QWidget>

#include "marlui/marlui_export.h"

class zxLabel;
class zxPushButton;

class MARLUI_EXPORT BaseTitleBar : public QWidget {
  Q_OBJECT

 public:
  // Object names: "TitleRow", "TitleLabel", "MinBtn", "CloseBtn".
  BaseTitleBar(QWidget* parent, bool minBtn, bool closeBtn);

  void SetTitle(const QString& title);
  zxLabel* TitleLabel() const { return m_title; }
  // Dragging the row moves the window (default on).
  void setEnabelWindowsDrag(bool enable) { m_drag = enable; }
  // The close button closes the window itself (default) or only emits sigClose.
  void AutoCtrlCloseAction(bool enable) { m_autoClose = enable; }

 signals:
  void sigClose();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  zxLabel* m_title;
  bool m_drag = true;
  bool m_autoClose = true;
  bool m_pressed = false;
  QPoint m_pressOffset;
};
