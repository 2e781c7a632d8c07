#pragma once
// The share-code field: a line edit whose native caret is hidden and which
// paints its own 2-px bar, blinking at half the system's cursor flash time
// while it has the focus and shown at once after each keystroke. With
// blinking off (flash time 0) no timer runs and the bar stays on. UI thread.

#include <QProxyStyle>

#include "marlui/zx_timer.h"
#include "marlui/zx_widgets.h"

// Hides the native caret (cursor width 0).
class CustomLineEditProxyStyle : public QProxyStyle {
  Q_OBJECT

 public:
  CustomLineEditProxyStyle();
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
};

class PairCodeLineEdit : public zxLineEdit {
  Q_OBJECT

 public:
  explicit PairCodeLineEdit(QWidget* parent);
  ~PairCodeLineEdit() override;

  // The bar's colour while shown.
  static QColor CaretColor() { return QColor(16, 194, 152); }
  bool IsCursorTimerActive() const { return m_cursorTimer.isActive(); }

 public slots:
  void sltUpdateCursorRect();
  void sltTextEdit(QString text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  zxTimer m_cursorTimer;
  CustomLineEditProxyStyle* m_pStyle = nullptr;
  bool m_bCursorVisible = false;
};
