#include "projection/volume_slider.h"

#include <QMouseEvent>
#include <cmath>

#include "marlui/log.h"
#include "marlui/zx_style.h"

namespace {

constexpr const char* kTag = "ControlByodWidget";

int GlobalX(const QMouseEvent* event) { return static_cast<int>(std::lround(event->screenPos().x())); }

}  // namespace

VolumeSlider::VolumeSlider(QWidget* parent) : QSlider(parent) {}

void VolumeSlider::mousePressEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  UICommon_SetObjectProperty(this, "type", QStringLiteral("Select"), true);
  m_pressOffset = GlobalX(event) - value();
  m_dragging = true;
}

void VolumeSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging || !(event->buttons() & Qt::LeftButton)) return;
  const int newPosition = GlobalX(event) - m_pressOffset;
  MARLUI_LOG_INFO(kTag, "newPosition change: {}", newPosition);
  if (newPosition != value()) {
    setValue(newPosition);
    event->accept();
  }
}

void VolumeSlider::mouseReleaseEvent(QMouseEvent*) {
  m_dragging = false;
  m_pressOffset = -1;
  UICommon_SetObjectProperty(this, "type", QStringLiteral("nor"), true);
}
