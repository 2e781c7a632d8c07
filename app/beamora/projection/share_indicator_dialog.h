#pragma once
// Marks the corners of a display or window being captured with red
// brackets. The in-share menu creates it, gives it the target, starts and
// stops its 500 ms rectangle update and closes it; it hides itself (and stops
// updating) when a window target vanishes or the rectangle grows beyond the
// desktop. The window's bounding shape is the bracket lines, so it shows
// nothing else with or without a compositor. UI thread only.

#include <QColor>
#include <QFrame>
#include <QLine>
#include <QRect>
#include <QVector>
#include <cstdint>
#include <optional>

#include "marl/video/video_stats_types.h"
#include "marlui/zx_high_dpi.h"

class QPen;
class QTimer;

class ShareIndicatorDialog : public QFrame, public zxHighDpiInterface {
  Q_OBJECT
  Q_PROPERTY(int RedFrameWidth READ GetRedFrameWidth WRITE SetRedFrameWidth)
  Q_PROPERTY(int FrameSingleLineLength READ GetFrameSingleLineLength WRITE SetFrameSingleLineLength)
  Q_PROPERTY(QColor FrameColor READ GetFrameColor WRITE SetFrameColor)

 public:
  explicit ShareIndicatorDialog(QWidget* parent = nullptr);
  ~ShareIndicatorDialog() override;

  // A display id (RandR monitor id) or an X11 window id. A window target
  // that exists is activated.
  void SetShareTarget(long long target);
  // Shows the indicator and starts the update timer (500 ms).
  void StartTracking();
  // Stops the timer and hides.
  void StopTracking();
  // The native window lets mouse input through to what lies below.
  void SetClickThrough();
  // true keeps the window above others (a display share), false clears it.
  void SetWindowLevel(bool above);

  int GetRedFrameWidth() const { return m_nRedFrameWidth; }
  void SetRedFrameWidth(int width);
  int GetFrameSingleLineLength() const { return m_nFrameSingleLineLength; }
  void SetFrameSingleLineLength(int length);
  QColor GetFrameColor() const { return m_frameColor; }
  void SetFrameColor(const QColor& color);

  // The tracked rectangle (root coordinates, of the target itself).
  QRect GetCurrentRect() const { return m_rcCurrent; }
  QTimer* GetUpdateTimer() const { return m_pUpdateTimer; }

  // A rectangle wider or taller than this is not tracked: 5100 pixels, or the
  // union of all monitors plus 8 when that is larger.
  static int MaxTrackedSide(const QRect& desktop);

 signals:
  // Emitted after the geometry follows a changed rectangle.
  void SignalRectChange();
  void SignalResetIncludeWindow(bool bIsMonitor);
  void SignalStopShare();

 public slots:
  void SlotUpdateRect();
  void SlotUpdateRectMAC();
  void SlotOnShareScreenInfoChange(int32_t talkId, marl::video::VideoScreenInfo info);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QVector<QLine> FrameLines() const;
  QPen FramePen(const QColor& color) const;
  void UpdateShape();
  void StopAndHide();

  std::optional<long long> m_target;
  bool m_bPainted = false;
  QRect m_rcCurrent;
  QTimer* m_pUpdateTimer = nullptr;
  int m_nRedFrameWidth = 4;
  int m_nFrameSingleLineLength = 120;
  QColor m_frameColor{255, 80, 80};
};
