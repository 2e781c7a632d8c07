#pragma once
// A busy indicator: an arc turning while started. UI thread only.

#include <QColor>
#include <QTimer>
#include <QWidget>

#include "marlui/marlui_export.h"

class MARLUI_EXPORT Progress : public QWidget {
  Q_OBJECT

 public:
  explicit Progress(QWidget* parent = nullptr, int diameter = 24);
  void Start();
  void Stop();
  bool IsRunning() const { return m_timer.isActive(); }
  // The arc's start angle in degrees (advances 30 per step).
  int Angle() const { return m_angle; }
  void SetColor(const QColor& color);
  QSize sizeHint() const override { return {m_diameter, m_diameter}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer m_timer;
  int m_diameter;
  int m_angle = 0;
  QColor m_color{0x2f, 0x6f, 0xec};
};
