#pragma once
// Box layouts without margins or spacing (the style sheets space with named
// spacers) and the spacers themselves. UI thread only.

#include <QBoxLayout>
#include <QStackedLayout>
#include <QString>

#include "marlui/marlui_export.h"

class MARLUI_EXPORT zxVBoxLayout : public QVBoxLayout {
  Q_OBJECT

 public:
  explicit zxVBoxLayout(QWidget* parent = nullptr);
};

class MARLUI_EXPORT zxHBoxLayout : public QHBoxLayout {
  Q_OBJECT

 public:
  explicit zxHBoxLayout(QWidget* parent = nullptr);
};

// A spacer widget named `name` ("pV8Space"), its height (width) set by the
// style sheet, added to `layout`; answers the spacer.
MARLUI_EXPORT QWidget* AddVSpecing(QBoxLayout* layout, const QString& name);
MARLUI_EXPORT QWidget* AddHSpecing(QBoxLayout* layout, const QString& name);

// A stacked layout that shows all its widgets on top of each other (the
// first at the bottom), each filling it.
class MARLUI_EXPORT zxVBoxStackedLayout : public QStackedLayout {
  Q_OBJECT

 public:
  explicit zxVBoxStackedLayout(QWidget* parent = nullptr);
  // Places this layout inside `parent` (a box or stacked layout) on a holder
  // widget of its own ("StackedHolder"); answers the holder.
  QWidget* setParentLayout(QLayout* parent);
};

class QCheckBox;
// Adds `box` to `layout` on a row of its own ("CheckBoxRow", the box then a
// stretch); answers the row.
MARLUI_EXPORT QWidget* UICommon_AddCheckBoxWidget(QBoxLayout* layout, QCheckBox* box);
