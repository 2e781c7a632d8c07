#include "projection/remote_dsktop_icon_widget.h"

#include "marlui/zx_layouts.h"
#include "marlui/zx_translate_mgr.h"

namespace {

// A layer of `stack` covering the whole widget, laid out by a column.
zxVBoxLayout* AddLayer(QStackedLayout* stack, QWidget* owner) {
  auto* layer = new zxWidget(owner);
  auto* column = new zxVBoxLayout(layer);
  stack->addWidget(layer);
  return column;
}

}  // namespace

RemoteDsktopIconWidget::RemoteDsktopIconWidget(QWidget* parent) : zxWidget(parent) {
  // Stacked layers (a stacked layout aligns nothing itself): the tag at the
  // top right over the centred number.
  auto* outer = new zxVBoxStackedLayout(this);

  m_pLabCurrentTag = new zxLabel(this, zxTranslateMgr::GetInstance()->GetTranslateSource("common.In remoting"), -1,
                                 QStringLiteral("m_pLabCurrentTag"));
  auto* tagColumn = AddLayer(outer, this);
  tagColumn->addWidget(m_pLabCurrentTag, 0, Qt::Alignment(2));
  tagColumn->addStretch();

  m_pLabIndex = new zxLabel(this, QString(), -1, QStringLiteral("m_pLabIndex"));
  auto* indexColumn = AddLayer(outer, this);
  indexColumn->addWidget(m_pLabIndex, 0, Qt::Alignment(0x84));
}

void RemoteDsktopIconWidget::SetIndex(int index) {
  if (m_pLabIndex) m_pLabIndex->setText(QString::number(index));
}

void RemoteDsktopIconWidget::SetCurrentTagVisible(bool visible) {
  if (m_pLabCurrentTag) m_pLabCurrentTag->setVisible(visible);
}
