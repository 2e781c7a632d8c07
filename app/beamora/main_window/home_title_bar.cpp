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
    if (m_bProjectionStyle) {
      const int band = std::min(kTransparentBand, area.width());
      painter.fillRect(QRect(area.left(), area.top(), band, area.height()), Qt::transparent);
      if (area.width() > kTransparentBand) {
        painter.fillRect(QRect(area.left() + kTransparentBand, area.top(), area.width() - kTransparentBand,
                               area.height()),
                         QColor(0xFB, 0xFD, 0xFF));
      }
    } else {
      painter.fillRect(area, Qt::transparent);
    }
  }
  BaseTitleBar::paintEvent(event);
}
