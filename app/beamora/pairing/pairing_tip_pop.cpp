/*
 * Builds the pop-up's column once in the constructor: a title, an explanation and an empty label,
 * centred between stretches. It holds no logic of its own. The page that owns it shows, sizes and
 * raises it, and sets a property on the label from IconText to choose the picture.
 */
#include "pairing/pairing_tip_pop.h"

#include "marlui/zx_layouts.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"

namespace {

using marlui::Tr;

// The new label belongs to parent. Its object name is the handle for style sheets, and word wrap
// lets a longer translation take more lines.
zxLabel* WrappedLabel(QWidget* parent, const char* name, const char* key) {
  auto* label = new zxLabel(parent, Tr(key), -1, QStringLiteral("zxLabel"));
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

CPairingTipPop::CPairingTipPop(QWidget* parent) : RoundShadowWidget(parent) {
  auto* content = new zxWidget(this);
  content->setObjectName(QStringLiteral("PairRoundShadow"));
  auto* layout = new zxVBoxLayout(content);
  layout->setAlignment(Qt::AlignCenter);
  AddVSpecing(layout, QStringLiteral("pV20Space"));
  layout->addStretch();
  layout->addWidget(WrappedLabel(content, "TipPopTitleText", "talk.How to obtain the screen projection code"));
  AddVSpecing(layout, QStringLiteral("pV12Space"));
  layout->addWidget(WrappedLabel(content, "TipPopMainText", "talk.Enter the screen projection code on the conference"));
  layout->addStretch();
  m_pIconText = new zxLabel(content, QString(), -1, QStringLiteral("zxLabel"));
  m_pIconText->setObjectName(QStringLiteral("TipPopIconText"));
  m_pIconText->setAlignment(Qt::AlignCenter);
  layout->addWidget(m_pIconText, 0, Qt::AlignCenter);
  layout->addStretch();
  AddContent(content);
}
