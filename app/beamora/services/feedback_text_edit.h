#pragma once
// The feedback description field: plain text only. A pasted image (or an
// image file) is handed on through SignalPasteImage instead of being
// inserted; a right click offers a one-item "Paste" menu. UI thread only.

#include <QColor>
#include <QImage>
#include <QPoint>

#include "marlui/zx_text_widgets.h"

class QMimeData;
class zxTimer;

class FeedbackTextEdit : public zxTextEdit {
  Q_OBJECT
  Q_PROPERTY(QColor shadowColor READ shadowColor WRITE setShadowColor)
  Q_PROPERTY(int blurRadius READ blurRadius WRITE setBlurRadius)

 public:
  explicit FeedbackTextEdit(QWidget* parent = nullptr);

  // Shows the paste menu ("FeedbackTextEditMenu") at `globalPos`; its item
  // is enabled while the clipboard holds data.
  void ShowMenu(const QPoint& globalPos);

  QColor shadowColor() const { return m_shadowColor; }
  void setShadowColor(const QColor& color) { m_shadowColor = color; }
  int blurRadius() const { return m_blurRadius; }
  void setBlurRadius(int radius) { m_blurRadius = radius; }

 signals:
  void EnterKeyPressed();
  void FocusIn();
  void FocusOut();
  void SignalPasteImage(QImage image);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Every paste and drop: the first rule that matches applies (image, URLs,
  // text, HTML); nothing is ever inserted as rich text.
  void insertFromMimeData(const QMimeData* source) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QColor m_shadowColor{74, 95, 196, 255};
  int m_blurRadius = 5;
  zxTimer* m_menuTimer;
  QPoint m_menuPos;
};
