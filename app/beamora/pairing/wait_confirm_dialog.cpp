/*
 * Builds the window-modal dialog shown while the room is asked to allow the connection, and
 * reports a click on its button as Cancel. The click neither closes the dialog nor ends the
 * attempt: the receiver of Cancel has to do both. Everything is set up in the constructor, and the
 * owner calls show afterwards.
 */
#include "pairing/wait_confirm_dialog.h"

#include "marlui/log.h"
#include "marlui/zx_drag_widget.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"

namespace {

constexpr const char* kTag = "WaitConfirmDialog";

using marlui::Tr;

}  // namespace

WaitConfirmDialog::WaitConfirmDialog(QWidget* parent)
    : RoundShadowWindow(parent, QStringLiteral("WaitConfirmDialog"), false, false, false, false) {
  // Closing the dialog deletes it, so an owner should hold it through a QPointer, as
  // CPairingWindow does.
  setAttribute(Qt::WA_DeleteOnClose);
  MARLUI_LOG_INFO(kTag, "New Modal Window: {}", static_cast<const void*>(this));
  setObjectName(QStringLiteral("WaitConfirmDialog"));
  setWindowModality(Qt::WindowModal);

  auto* background = new zxDragWidget(nullptr, -1, QStringLiteral("RoundShadowSimpleBG"), true);
  background->setObjectName(QStringLiteral("RoundShadowSimpleBG"));
  auto* layout = new zxVBoxLayout(background);
  AddVSpecing(layout, QStringLiteral("pV40Space"));
  m_pTitleText = new zxLabel(background, Tr("talk.Screen confirmation in progress"), -1, QStringLiteral("zxLabel"));
  m_pTitleText->setObjectName(QStringLiteral("TitleText"));
  m_pTitleText->setAlignment(Qt::AlignCenter);
  layout->addWidget(m_pTitleText);
  AddVSpecing(layout, QStringLiteral("pV8Space"));
  m_pMainText =
      new zxLabel(background, Tr("talk.After allowing connections on the large screen"), -1, QStringLiteral("zxLabel"));
  m_pMainText->setObjectName(QStringLiteral("MainText"));
  m_pMainText->setWordWrap(true);
  m_pMainText->setAlignment(Qt::AlignCenter);
  layout->addWidget(m_pMainText);
  AddVSpecing(layout, QStringLiteral("pV30Space"));
  m_pCancelBtn = new zxPushButton(background, Tr("talk.Cancel connection"), -1, QStringLiteral("zxPushButton"));
  m_pCancelBtn->setObjectName(QStringLiteral("Cancel"));
  layout->addWidget(m_pCancelBtn, 1, Qt::AlignCenter);
  layout->addStretch();
  SetContentWidget(background);
  connect(m_pCancelBtn, &QAbstractButton::clicked, this, &WaitConfirmDialog::CancelBtnClicked);

  // QWidget::setWindowFlags hides a visible widget, so this belongs before show.
  setWindowFlags(windowFlags() & ~(Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint));
  if (parent) {
    SetPlaceMode(3);
    // The parent may be a page inside a window, so the placing rectangle comes from its top-level
    // window. Without a parent there is no rectangle, and placing is skipped.
    SetPlaceRect(parent->window()->geometry());
    StartAdjustLocateTimer();
  }
}

WaitConfirmDialog::~WaitConfirmDialog() {
  MARLUI_LOG_INFO(kTag, "Delete Modal Window: {}", static_cast<const void*>(this));
}

void WaitConfirmDialog::CancelBtnClicked() { emit Cancel(); }
