#include "main_window/home_title_bar.h"

#include <QBoxLayout>
#include <algorithm>
#include <QPaintEvent>
#include <QPainter>

#include "marlui/zx_layouts.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"

namespace {

// The projection page's title bar stays see-through over its left column.
constexpr int kTransparentBand = 190;

}  // namespace

HomeTitleBar::HomeTitleBar(QWidget* parent) : BaseTitleBar(parent, true, true) {
  setObjectName(QStringLiteral("HomeTitleBar"));
  setEnabelWindowsDrag(true);
  // The tip takes the title's place, centred between the edge and the buttons.
  TitleLabel()->hide();
  m_tipWidget = new zxWidget(this, QStringLiteral("zxWidget"));
  m_tipWidget->setObjectName(QStringLiteral("TipWidget"));
  m_tipWidget->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* tip = new zxHBoxLayout(m_tipWidget);
  tip->setContentsMargins(0, 0, 0, 0);
  tip->addStretch(1);
  AddHSpecing(tip, QStringLiteral("pH16Space"));
  auto* icon = new zxLabel(this, {}, -1, QStringLiteral("zxLabel"));
  icon->setObjectName(QStringLiteral("AccountTipIcon"));
  tip->addWidget(icon);
  AddHSpecing(tip, QStringLiteral("pH8Space"));
  auto* text = new zxLabel(
      this, zxTranslateMgr::GetInstance()->GetTranslateSource(QStringLiteral("common.Disconnected with server, connecting")),
      -1, QStringLiteral("zxLabel"));
  text->setObjectName(QStringLiteral("AccountTipText"));
  tip->addWidget(text);
  AddHSpecing(tip, QStringLiteral("pH16Space"));
  tip->addStretch(1);
  auto* content = new zxHBoxLayout;
  content->addStretch(1);
  content->addWidget(m_tipWidget);
  content->addStretch(1);
  static_cast<QBoxLayout*>(layout())->insertLayout(0, content, 1);
  m_tipWidget->hide();
  update();
}

void HomeTitleBar::SetTipVisible(bool visible) {
  m_tipWidget->setVisible(visible);
  update();
}

void HomeTitleBar::SetProjectionStyle(bool projection) {
  m_bProjectionStyle = projection;
  update();
}

void HomeTitleBar::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect area = event->rect();
    // Only a translucent window shows what is behind an erased pixel; an
    // opaque one would show it black, so there the window's own background stays.
    const bool erase = window()->testAttribute(Qt::WA_TranslucentBackground);
    if (m_bProjectionStyle) {
      // The band is the bar's own left column, whichever part is repainted.
      const QRect band = area & QRect(0, 0, kTransparentBand, height());
      const QRect rest = area & QRect(kTransparentBand, 0, std::max(0, width() - kTransparentBand), height());
      if (erase && !band.isEmpty()) painter.fillRect(band, Qt::transparent);
      if (!rest.isEmpty()) painter.fillRect(rest, QColor(0xFB, 0xFD, 0xFF));
    } else if (erase) {
      painter.fillRect(area, Qt::transparent);
    }
  }
  BaseTitleBar::paintEvent(event);
}
