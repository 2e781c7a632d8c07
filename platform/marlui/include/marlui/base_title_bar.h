#pragma once
// The title row of the frameless windows: title, minimise and close
// buttons; dragging it moves its window. UI thread only.

#include <QWidget>

#include "marlui/marlui_export.h"
#include "marlui/zx_drag_widget.h"

class zxLabel;
class zxPushButton;

class MARLUI_EXPORT BaseTitleBar : public zxDragWidget {
  Q_OBJECT

 public:
  // Object names: "TitleRow", "TitleLabel", "MinBtn", "CloseBtn".
  BaseTitleBar(QWidget* parent, bool minBtn, bool closeBtn);

  void SetTitle(const QString& title);
  zxLabel* TitleLabel() const { return m_title; }
  // Dragging the row moves the window (setEnabelWindowsDrag, default on).
  // The close button closes the window itself (default) or only emits sigClose.
  void AutoCtrlCloseAction(bool enable) { m_autoClose = enable; }

 signals:
  void sigClose();

 private:
  zxLabel* m_title;
  bool m_autoClose = true;
};
