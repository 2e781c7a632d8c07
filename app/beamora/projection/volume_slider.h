#pragma once
// The room speaker's volume: a left-button drag moves the value one step per
// screen pixel from where it was pressed; a click on the groove does not jump.
// UI thread only.

#include <QSlider>

class VolumeSlider : public QSlider {
  Q_OBJECT

 public:
  explicit VolumeSlider(QWidget* parent = nullptr);

  // −1 while no drag runs.
  int PressOffset() const { return m_dragging ? m_pressOffset : -1; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // A drag is marked apart from the offset, which may itself be −1.
  bool m_dragging = false;
  int m_pressOffset = -1;
};
