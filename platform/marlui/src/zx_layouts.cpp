/*
 * Provides box layouts without margins or spacing, so that gaps come from named spacer widgets
 * that a style sheet can size. It also wraps a stacked layout or a check box in a holder widget,
 * which lets either be placed in another layout.
 */
#include "marlui/zx_layouts.h"

#include <QCheckBox>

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
  // Fixed along the layout's direction, so the gap does not stretch with the window; across it the
  // spacer may grow.
  spacer->setSizePolicy(vertical ? QSizePolicy::Preferred : QSizePolicy::Fixed,
                        vertical ? QSizePolicy::Fixed : QSizePolicy::Preferred);
  layout->addWidget(spacer);
  return spacer;
}

}  // namespace

QWidget* AddVSpecing(QBoxLayout* layout, const QString& name) { return AddSpacer(layout, name, true); }
QWidget* AddHSpecing(QBoxLayout* layout, const QString& name) { return AddSpacer(layout, name, false); }

zxVBoxStackedLayout::zxVBoxStackedLayout(QWidget* parent) : QStackedLayout(parent) {
  // StackAll keeps all pages visible on top of each other instead of showing only the current one.
  setStackingMode(QStackedLayout::StackAll);
  setContentsMargins(0, 0, 0, 0);
}

QWidget* zxVBoxStackedLayout::setParentLayout(QLayout* parent) {
  if (!parent) return nullptr;
  auto* holder = new zxWidget;
  holder->setObjectName(QStringLiteral("StackedHolder"));
  holder->setLayout(this);
  if (auto* box = qobject_cast<QBoxLayout*>(parent)) {
    // Stretch 1 gives the holder the free space of the box, ahead of items with stretch 0.
    box->addWidget(holder, 1);
  } else if (auto* stacked = qobject_cast<QStackedLayout*>(parent)) {
    stacked->addWidget(holder);
  } else {
    parent->addWidget(holder);
  }
  return holder;
}

QWidget* UICommon_AddCheckBoxWidget(QBoxLayout* layout, QCheckBox* box) {
  if (!layout || !box) return nullptr;
  auto* row = new zxWidget;
  row->setObjectName(QStringLiteral("CheckBoxRow"));
  auto* h = new zxHBoxLayout(row);
  h->addWidget(box);
  // The stretch takes the rest of the row, so the check box stays at its leading edge.
  h->addStretch(1);
  layout->addWidget(row);
  return row;
}
