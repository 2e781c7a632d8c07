/*
 * Carries one selected region from its placing through annotation to its result. It keeps two
 * groups of state: the hit region, anchor and drag offset for geometry, and the element list with
 * its current index for drawing. Size, position and outcome leave as signals whose signatures
 * match members of the overlay and its size label, so this header needs to name neither class. The
 * drawing tool arrives separately through setDrawToolObj and is null until then.
 */
#pragma once
// The chosen region of a screenshot: shows the undimmed screen under it,
// moves and resizes with eight handles, holds the drawing elements with
// undo and redo, and finishes the screenshot (clipboard, file, cancel).
// A child of the overlay. UI thread only.

#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSharedPointer>

#include "marlui/zx_widgets.h"
#include "uibusiness/screenshot/zx_screenshot_draw_element.h"
#include "uibusiness/uibusiness_export.h"

class zxScreenshotDrawTool;

class UIBUSINESS_EXPORT zxScreenWidget : public zxWidget {
  Q_OBJECT

 public:
  // The eight handles take 0 to 7 and Inside is 8, so a value below Inside means a handle; a new
  // handle belongs before Inside to keep that.
  enum HitRegion { Top = 0, Bottom, Left, Right, TopLeft, BottomLeft, BottomRight, TopRight, Inside };

  zxScreenWidget(QSharedPointer<QPixmap> grab, QPoint start, QWidget* parent);
  ~zxScreenWidget() override;

  // Only stores the bare pointer, which does not turn null when the tool is deleted; set it again
  // before that happens.
  void setDrawToolObj(zxScreenshotDrawTool* tool) { m_tool = tool; }
  HitRegion getRegion(const QPoint& point);
  zxScreenShotDrawElement* getTopOperatorWidget() const;
  // Also callable by name through the meta-object, so a rename can break such a caller without a
  // compile error.
  Q_INVOKABLE bool CheckTopElementType(zxScreenShotDrawElement::DrawElementType type) const;
  zxScreenShotDrawElement* getTextDrawElementByPos(const QPoint& point) const;
  void bringElementToFront(zxScreenShotDrawElement* element);
  void pushOpreratorElement(const QPoint& point);
  void adjustTopOpreratorElementPos(const QPoint& point);
  void refreshDrawDElement();
  void beforeSaveScreenShotImage();
  virtual QString getFileName();

  // Refers to the live list: adding or removing elements can invalidate a caller's iterators, so
  // copy it before changing the region.
  const QList<zxScreenShotDrawElement*>& elements() const { return m_elements; }
  int currentIndex() const { return m_currentIndex; }

  static bool s_bInit_;

 signals:
  void sizeChange(const QRect& rc);
  void postionChange(int x, int y);
  void doubleClick();
  void exitDrawStatus(const QPoint& pt);
  void hideScreenShotRect();
  void SignalScreenShotSuccess(const QImage& pixScreen);
  void SignalQuitScreenShot(bool bSucess);

 public slots:
  void onMouseChange(int x, int y);
  void onSaveScreen();
  void onCancelClick();
  void onSaveScreenOther();
  void quitScreenshot(bool bSuccess);
  void onUndoOperator();
  void onRedoOperator();
  // Only records the flag; no repaint and no change to the elements follows from it.
  void onOpStatusChange(bool bDraw) { m_draw = bDraw; }
  void slotDrawToolTextSizeChange(int nTextSize);
  void slotDrawToolTextColorChange(const QColor& clr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap GrabRegion();

  HitRegion m_hit = Inside;
  QPoint m_anchor;
  bool m_pressed = false;
  QPoint m_dragOffset;
  // Shares ownership of the grab, so the pixmap stays alive while this pointer holds it, even
  // after the overlay drops its own.
  QSharedPointer<QPixmap> m_grab;
  QRect m_geometry;
  QList<zxScreenShotDrawElement*> m_elements;
  // Starts at -1 because the list is empty and 0 would already name a first element; test it
  // before indexing.
  int m_currentIndex = -1;
  bool m_draw = false;
  zxScreenshotDrawTool* m_tool = nullptr;
  QPoint m_pressPoint;
};
