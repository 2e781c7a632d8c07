/*
 * A draggable title row: a label and optional minimise and close buttons, which act on whatever
 * top-level window holds the bar.
 */
#include "marlui/base_title_bar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QWindow>

#include "marlui/zx_layouts.h"
#include "marlui/zx_widgets.h"

BaseTitleBar::BaseTitleBar(QWidget* parent, bool minBtn, bool closeBtn)
    : zxDragWidget(parent, -1, QStringLiteral("TitleRow"), true) {
  auto* row = new zxHBoxLayout(this);
  row->setContentsMargins(16, 0, 8, 0);
  m_title = new zxLabel(this);
  m_title->setObjectName(QStringLiteral("TitleLabel"));
  // The stretch gives the label all spare width and so keeps the buttons at the right edge.
  row->addWidget(m_title, 1);
  if (minBtn) {
    auto* min = new zxPushButton(this);
    min->setObjectName(QStringLiteral("MinBtn"));
    min->setToolTip(QStringLiteral("Minimise"));
    connect(min, &QPushButton::clicked, this, [this] { window()->showMinimized(); });
    row->addWidget(min);
  }
  if (closeBtn) {
    auto* close = new zxPushButton(this);
    close->setObjectName(QStringLiteral("CloseBtn"));
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, [this] {
      // Listeners hear of the click before the window closes; with m_autoClose off, closing is
      // left to them.
      emit sigClose();
      if (m_autoClose) window()->close();
    });
    row->addWidget(close);
  }
}

void BaseTitleBar::SetTitle(const QString& title) { m_title->setText(title); }
