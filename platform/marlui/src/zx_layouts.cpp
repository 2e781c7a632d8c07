#include "marlui/zx_layouts.h"

#include "marlui/zx_widgets.h"

zxVBoxLayout::zxVBoxLayout(QWidget* parent) : QVBoxLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
}

zxHBoxLayout::zxHBoxLayout(QWidget* parent) : QHBoxLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
}

namespace {

QWidget* AddSpacer(QBoxLayout* layout, const QString& name, bool vertical) {
  if (!layout) return nullptr;
  auto* spacer = new zxWidget;
  spacer->setObjectName(name);
  spacer->setSizePolicy(vertical ? QSizePolicy::Preferred : QSizePolicy::Fixed,
                        vertical ? QSizePolicy::Fixed : QSizePolicy::Preferred);
  layout->addWidget(spacer);
  return spacer;
}

}  // namespace

QWidget* AddVSpecing(QBoxLayout* layout, const QString& name) { return AddSpacer(layout, name, true); }
QWidget* AddHSpecing(QBoxLayout* layout, const QString& name) { return AddSpacer(layout, name, false); }
