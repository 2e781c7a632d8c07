#pragma once
// The screenshot overlay: a frameless window over the screen under the
// cursor with a frozen, dimmed picture of it, where the user picks a window
// with a click or drags a rectangle; the region widget then carries the
// drawing tool bar and finishes the screenshot. At most one overlay at a
// time (Instance); beginShot starts one. UI thread only.

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QSharedPointer>
#include <QString>
#include <mutex>

#include "marlui/zx_high_dpi.h"
#include "marlui/zx_widgets.h"
#include "uibusiness/screenshot/zx_screen_widget.h"
#include "uibusiness/screenshot/zx_screenshot_amplifier.h"
#include "uibusiness/screenshot/zx_screenshot_draw_tool.h"
#include "uibusiness/uibusiness_export.h"

class CJugderUpdate;
class QScreen;

namespace uibusiness::screenshot {
// `rect` (overlay coordinates) in the pixels of `grab`.
UIBUSINESS_EXPORT QRect ScaleIntoGrab(const QRect& rect, const QPixmap& grab);
}  // namespace uibusiness::screenshot

// The size label over the region's top-left corner.
class UIBUSINESS_EXPORT zxScreenShotRect : public zxWidget {
  Q_OBJECT

 public:
  explicit zxScreenShotRect(QWidget* parent);
  QString text() const { return m_text; }

 public slots:
  void onPostionChange(int x, int y);
  void onSizeChange(const QRect& rc);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSharedPointer<QPixmap> m_background;
  QString m_text;
};

class UIBUSINESS_EXPORT zxScreenShot : public zxWidget, public zxHighDpiInterface {
  Q_OBJECT
  Q_PROPERTY(int borderWidth READ getborderWidth WRITE setborderWidth)
  Q_PROPERTY(int borderRoundWidth READ getborderRoundWidth WRITE setborderRoundWidth)

 public:
  // The running overlay, made (grabbing the screen) when none runs; null
  // while screenshots are not allowed.
  static zxScreenShot* Instance();
  static bool beginShot();
  static void SetAllowScreenShot(bool allow);
  static bool IsActive() { return sIsActivity; }
  static void destroy();
  static QScreen* GetCursorPosScreen();

  ~zxScreenShot() override;

  void init();
  QRect getScreenRect();
  QSharedPointer<QPixmap> getGlobalScreen();
  QSharedPointer<QPixmap> initGlobalScreen();
  void initCursor(const QString& path);
  void initAmplifier(QSharedPointer<QPixmap> grab);
  void initMeasureWidget();
  void initDrawToolBar();
  zxScreenWidget* createScreen(const QPoint& point);
  void destroyScreen();
  void showDrawToolBar();
  void hideDrawToolBar();
  void updateMouse();
  bool validQPointFromStart(const QPoint& point) const;
  void InitWndRegular(bool restore);
  void OnDpiChangeTimer();

  int getborderWidth() const { return m_borderWidth; }
  void setborderWidth(int width) { m_borderWidth = width; }
  int getborderRoundWidth() const { return m_borderRoundWidth; }
  void setborderRoundWidth(int width) { m_borderRoundWidth = width; }

  // For the tests and the benchmark.
  QRect hoveredWindowRect() const { return m_hovered; }
  zxScreenWidget* regionWidget() const { return m_region.data(); }
  zxScreenshotDrawTool* drawTool() const { return m_tool.data(); }
  zxScreenShotAmplifier* amplifier() const { return m_amplifier.data(); }
  zxScreenShotRect* sizeLabel() const { return m_sizeLabel.data(); }
  QWidget* borderWidget() const { return m_border.data(); }
  bool isSelecting() const { return m_selecting; }

 signals:
  void cursorPosChange(int x, int y);
  void doubleClick();
  void findChildWind(QRect rect);
  void SignalScreenShotSuccess(const QImage& pixScreen);
  void SignalQuitScreenShot(bool bSucess);
  void signalAsyncexitDrawStatus(const QPoint& pt);

 public slots:
  bool exitDrawStatus(const QPoint& pt);
  void onHideScreenShotRect();
  void onSizeChange(const QRect& rc);
  void onPostionChange(int x, int y);
  void SlotOnTimerFullScreen();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  zxScreenShot();
  void PaintBorder(QWidget* border);
  void ConnectRegion(bool connect);
  // Repaints what the hovered frame and window cover.
  void UpdateHovered(const QRect& hovered);

  static zxScreenShot* self_;
  static bool sIsActivity;
  static bool sAllow;
  static std::recursive_mutex sMutex;

  CJugderUpdate* m_dpiJudge = nullptr;
  bool m_selecting = false;
  QPoint m_start;
  QRect m_screenRect;
  QSharedPointer<QPixmap> m_origin;
  QPixmap m_dimmed;  // the origin picture with the dimming painted in, made once
  QSharedPointer<QPixmap> m_grab;
  QPointer<zxScreenWidget> m_region;
  QPointer<QWidget> m_border;
  QPointer<zxScreenShotRect> m_sizeLabel;
  QPointer<zxScreenShotAmplifier> m_amplifier;
  QPointer<zxScreenshotDrawTool> m_tool;
  QRect m_hovered;
  QRect m_hoveredSourceFor;  // the hovered rectangle m_hoveredSource was scaled from
  QRect m_hoveredSource;     // its part of the grab
  int m_borderWidth = 2;
  int m_borderRoundWidth = 6;
};
