/*
 * Collects the points of one annotation and paints them in the way its type asks for. The five
 * shape routines share one signature, so the single member pointer m_draw can hold any of them,
 * while text relies on a zxTextEdit. Mosaic work has extra state: a begin flag, the background
 * pixmap, a layer image and a list of painted cells. Size, colour and type are given at
 * construction; there are setters for text size and colour but none for the type.
 */
#pragma once
// One annotation on a screenshot region: a rectangle, ellipse, arrow, pen
// stroke, text box or mosaic stroke, as a child widget of the region that
// paints itself over it. UI thread only.

#include <QColor>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSharedPointer>

#include "marlui/zx_widgets.h"
#include "uibusiness/uibusiness_export.h"

class QPainter;
class zxTextEdit;

class UIBUSINESS_EXPORT zxScreenShotDrawElement : public zxWidget {
  Q_OBJECT

 public:
  enum DrawElementType { ElemRect = 0, ElemEllipse = 1, ElemArrows = 2, ElemPen = 3, ElemText = 4, ElemMosaic = 5 };

  zxScreenShotDrawElement(int size, QColor color, DrawElementType type, QWidget* parent);

  void addLinePoint(const QPoint& point);
  // Arms the flag rather than clearing it: it becomes true here, while a new element starts with
  // false.
  void resetMosaicBeginTag() { m_mosaicBegin = true; }
  // Shares the caller's pixmap instead of copying it, so later painting into that same pixmap is
  // visible here too.
  void setBackgroundPixmap(QSharedPointer<QPixmap> pixmap) { m_background = std::move(pixmap); }
  DrawElementType getElementType() const { return m_type; }
  void setLineEditPos(const QPoint& point);
  void setLineEditStatus(bool editing);
  bool isEditStatus() const;
  QRect getTextGeometry() const;
  void SetTextSize(int size);
  void SetTextColor(const QColor& color);
  void UpdateCurTextFont();
  void UpdateCurTextColor();
  // Returns the stored pointer, not a fresh lookup, so giving the element another parent does not
  // by itself update it.
  QWidget* GetTopParent() const { return m_topWindow; }
  int GetMosaicSide() const;
  // Null as long as no editor has been made, so check it before use.
  zxTextEdit* textEdit() const { return m_textEdit; }
  const QList<QPoint>& points() const { return m_points; }

  // Mosaic steps.
  QList<QPoint> GetPointListInside(const QPoint& a, const QPoint& b) const;
  // Not const, unlike GetPointListInside: do not treat it as a pure query that can be repeated
  // freely.
  QList<QPoint> GetMosaicDrawPoint(const QPoint& point, int side);
  void DrawMosaicByPointAndSide(const QPoint& point, int side);
  QColor GetImageColorByPoint(const QPoint& cell, const QPoint& origin, const QImage& image) const;
  bool IsMosaicDrawed(const QPoint& point) const;

  static bool isNearToBorder(const QPoint& point, const QWidget* widget, int margin);
  QPoint getPosAfterMove(const QPoint& point) const;

  // The two filled polygons of an arrow (head, shaft), for painting and tests.
  static QPolygon ArrowHead(const QPoint& start, const QPoint& end);
  static QPolygon ArrowShaft(const QPoint& start, const QPoint& end);

  // This and m_nSize are plain public fields: assigning one runs no code, so neither a repaint nor
  // a change to the text editor follows by itself.
  QColor m_color;
  int m_nSize = 2;
  bool m_bPopupFocusOut = false;

 public slots:
  void onAdjustEditSize();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  using DrawFunction = void (zxScreenShotDrawElement::*)(const QPoint&, const QPoint&, QPainter&);
  void drawRect(const QPoint& start, const QPoint& end, QPainter& painter);
  void drawEllipse(const QPoint& start, const QPoint& end, QPainter& painter);
  void drawArrows(const QPoint& start, const QPoint& end, QPainter& painter);
  void drawPen(const QPoint& start, const QPoint& end, QPainter& painter);
  void drawMosaic(const QPoint& start, const QPoint& end, QPainter& painter);
  // Null until a routine is assigned, and no routine of this signature exists for ElemText, so
  // test it before calling. The call takes the form (this->*m_draw)(start, end, painter).
  DrawFunction m_draw = nullptr;
  // Has no default here, so a constructor must set it before getElementType can read it.
  DrawElementType m_type;
  bool m_mosaicBegin = false;
  QList<QPoint> m_points;
  QList<QRect> m_paintedCells;
  zxTextEdit* m_textEdit = nullptr;
  bool m_moving = false;
  QPoint m_lastMouse;
  QSharedPointer<QPixmap> m_background;
  QImage m_mosaicLayer;
  QWidget* m_topWindow = nullptr;
};
