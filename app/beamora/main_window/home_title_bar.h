#pragma once
// The main window's title bar: minimise and close buttons, dragging, a
// centred tip while the server connection is being re-established, and a
// second look (opaque right of 190 px) on the projection page. UI thread
// only.

#include "marlui/base_title_bar.h"

class zxWidget;

class HomeTitleBar : public BaseTitleBar {
  Q_OBJECT

 public:
  explicit HomeTitleBar(QWidget* parent = nullptr);

  void SetTipVisible(bool visible);
  void SetProjectionStyle(bool projection);
  bool IsProjectionStyle() const { return m_bProjectionStyle; }

 signals:
  // Declared for listeners; nothing emits it.
  void ShowLoginSettingWidget();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_bProjectionStyle = false;
  zxWidget* m_tipWidget = nullptr;
};
