#pragma once
// The screenshot overlay's magnifier: the pixels near the cursor, enlarged
// under a cross-hair, plus the hovered window's or region's size and the
// colour under the cursor. UI thread only.

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QSharedPointer>
#include <QSize>
#include <QStaticText>
#include <QFont>

#include "marlui/zx_widgets.h"
#include "uibusiness/uibusiness_export.h"

class UIBUSINESS_EXPORT zxScreenShotAmplifier : public zxWidget {
  Q_OBJECT

 public:
  zxScreenShotAmplifier(QSharedPointer<QPixmap> grab, QWidget* parent);

  QSize shownSize() const { return m_shownSize; }
  QPoint cursorPosition() const { return m_cursor; }
  // The colour under the cursor, as the readout shows it.
  QColor CursorColor() const;
  // The part (own coordinates) the next paint covers with opaque pixels: the
  // zoomed picture of an opaque grab; null when it draws none.
  QRect opaqueRect() const;

 public slots:
  void onSizeChange(const QRect& rc);
  void onPostionChange(int x, int y);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal Ratio() const;
  bool Zoomed() const;

  QSize m_shownSize{-1, -1};
  QPoint m_cursor{0, 0};
  int m_zoomWidth = 0;
  int m_zoomHeight = 0;
  QSharedPointer<QPixmap> m_grab;
  QFont m_font;  // fitted once so that the widest readout keeps inside the box
  QStaticText m_sizeText;
  QStaticText m_colorText;
  QImage m_block;  // the zoomed block of the grab, reused across paints
};
