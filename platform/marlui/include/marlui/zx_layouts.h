#pragma once
// Box layouts without margins or spacing (the style sheets space with named
// spacers) and the spacers themselves. UI thread only.

#include <QBoxLayout>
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
