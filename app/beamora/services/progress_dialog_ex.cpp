#include "services/progress_dialog_ex.h"

#include "marlui/log.h"
#include "marlui/zx_drag_widget.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_progress.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"

ProgressDialogEx::ProgressDialogEx(QWidget* parent)
    : RoundShadowWindow(parent, QStringLiteral("ProgressDialogEx"), false, false, false, false) {
  setAttribute(Qt::WA_DeleteOnClose);
  MARLUI_LOG_INFO("ProgressDialogEx", "New Modal Window: {}", static_cast<const void*>(this));
  setObjectName(QStringLiteral("ProgressDialogEx"));
  if (!m_cancel) {
    auto* content = new zxDragWidget(nullptr, -1, QStringLiteral("RoundShadowSimpleBG"), true);
    content->setObjectName(QStringLiteral("RoundShadowSimpleBG"));
    auto* layout = new zxVBoxLayout(content);
    layout->setAlignment(Qt::AlignVCenter);
    layout->addStretch();
    auto* progress = new Progress(content);
    progress->Start();
    layout->addWidget(progress, 0, Qt::AlignHCenter);
    m_text = new zxLabel(content);
    m_text->setObjectName(QStringLiteral("Text"));
    m_text->setTextFormat(Qt::PlainText);
    layout->addWidget(m_text, 0, Qt::AlignHCenter);
    layout->addStretch();
    m_cancel = new zxPushButton(content);
    m_cancel->setObjectName(QStringLiteral("Light"));
    layout->addWidget(m_cancel, 1, Qt::AlignHCenter);
    connect(m_cancel, &QPushButton::clicked, this, &ProgressDialogEx::CancelBtnClicked);
    SetContentWidget(content);
    UpdateCancelText();
  }
  setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  setWindowFlag(Qt::WindowMinimizeButtonHint, false);
  if (parent) {
    SetPlaceMode(3);
    SetPlaceRect(parent->geometry());
  }
  ensurePolished();
}

ProgressDialogEx::~ProgressDialogEx() {
  MARLUI_LOG_INFO("ProgressDialogEx", "Delete Modal Window: {}", static_cast<const void*>(this));
}

void ProgressDialogEx::SetText(const QString& text) { m_text->setText(text); }

void ProgressDialogEx::SetCancelVisible(bool visible) { m_cancel->setVisible(visible); }

void ProgressDialogEx::UpdateCancelText() {
  m_cancel->setText(zxTranslateMgr::GetInstance()->GetTranslateSource(QStringLiteral("marlui.Cancel")));
}

void ProgressDialogEx::CancelBtnClicked() { emit Cancel(); }
