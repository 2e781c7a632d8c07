/*
 * Builds the left bar according to two profile settings and turns tab clicks into page changes.
 * Both tabs send their action string to SlotMenuBarChange, which keeps m_bByodSelected and the
 * tabs' disabled states in step, the disabled tab being the selected one, and then emits
 * SignalMenuBarChange. Widgets that the settings leave out stay null, so later code tests those
 * pointers before use. The disconnect button only opens a confirmation; SignalDisconnect goes out
 * when that is confirmed.
 */
#include "projection/projection_menu_bar_widget.h"

#include <QFontMetrics>
#include <QLabel>

#include "main_window/app_frame.h"
#include "main_window/more_widget.h"
#include "marlui/log.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_buttons.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_message_dialog.h"
#include "uibusiness/env/public_env.h"

namespace {

constexpr const char* kTag = "ProjectionMenuBarWidget";
constexpr int kDeviceNameWidth = 164;

using marlui::Tr;

bool Profile(const char* key, bool fallback) {
  return PublicEnv::Instance()->GetProfile(QString::fromUtf8(key), fallback);
}

}  // namespace

ProjectionMenuBarWidget::ProjectionMenuBarWidget(QWidget* parent) : zxWidget(parent, QStringLiteral("zxWidget")) {
  // Lets queued connections carry the enum of SignalMenuBarChange.
  qRegisterMetaType<ProjectionType>("ProjectionType");
  setObjectName(funMacIsSatisfyVersion() ? QStringLiteral("ProjectionMenuBarWidgetMacLowVersion")
                                         : QStringLiteral("ProjectionMenuBarWidgetMacHighVersion"));
  InitUI();
}

void ProjectionMenuBarWidget::InitUI() {
  m_pMainLayout = new zxVBoxLayout(this);
  auto* icon = new zxLabel(this, QString(), -1, QStringLiteral("zxLabel"));
  icon->setObjectName(QStringLiteral("DeviceIconLable"));
  m_pMainLayout->addWidget(icon, -1, Qt::AlignCenter);
  // A room's name is outside text.
  m_pDeviceText = new QLabel(this);
  m_pDeviceText->setObjectName(QStringLiteral("DeviceTextLable"));
  m_pDeviceText->setTextFormat(Qt::PlainText);
  m_pDeviceText->setToolTip(QString());
  m_pMainLayout->addWidget(m_pDeviceText, -1, Qt::AlignCenter);

  // With pairing enabled the bar only shows a fixed "connected" mark and m_pDisconnectBtn stays
  // null; otherwise the button that opens the confirmation is made.
  if (Profile("cast.device_pairing.enable", true)) {
    auto* mark = new zxWidget(this, QStringLiteral("zxWidget"));
    mark->setObjectName(QStringLiteral("DisconnectWidget"));
    auto* markLayout = new zxHBoxLayout(mark);
    markLayout->addStretch();
    auto* markIcon = new zxLabel(mark, QString(), -1, QStringLiteral("zxLabel"));
    markIcon->setObjectName(QStringLiteral("DisconnectIcon"));
    markLayout->addWidget(markIcon);
    auto* markText = new zxLabel(mark, Tr("talk.Connected"), -1, QStringLiteral("zxLabel"));
    markText->setObjectName(QStringLiteral("DisconnectLbl"));
    markLayout->addWidget(markText);
    markLayout->addStretch();
    m_pMainLayout->addWidget(mark, -1, Qt::AlignCenter);
  } else {
    auto* bottom = new zxLabel(this, QString(), -1, QStringLiteral("zxLabel"));
    bottom->setObjectName(QStringLiteral("BottomLbl"));
    m_pMainLayout->addWidget(bottom, -1, Qt::AlignCenter);
    m_pDisconnectBtn = new zxPushButton(this, Tr("talk.disconnect"), -1, QStringLiteral("zxPushButton"));
    m_pDisconnectBtn->setObjectName(QStringLiteral("DisconnectBtn"));
    connect(m_pDisconnectBtn, &QPushButton::clicked, this, &ProjectionMenuBarWidget::SlotDisconnectDialog);
    m_pMainLayout->addWidget(m_pDisconnectBtn, -1, Qt::AlignCenter);
  }

  auto* content = new zxWidget(this, QStringLiteral("zxWidget"));
  content->setObjectName(QStringLiteral("ContentWidget"));
  auto* contentLayout = new zxVBoxLayout(content);
  m_pProjectionTab = new IconTextButton(content, QStringLiteral("ContentBtn"), QStringLiteral("ContentSelectBoxIcon"),
                                        QStringLiteral("ContentText"), Tr("talk.Projection"),
                                        QStringLiteral("PROJECTION"));
  // Matches the initial m_bByodSelected of false: projection is selected, so its tab is the
  // disabled one.
  m_pProjectionTab->SetDisabled(true);
  contentLayout->addWidget(m_pProjectionTab, 0, Qt::AlignLeft);
  connect(m_pProjectionTab, &zxPushButton::signalClickAction, this, &ProjectionMenuBarWidget::SlotMenuBarChange);
  const bool sdk = Profile("general.enable_sdk", false);
  // With the SDK setting on, neither the BYOD tab nor, below, the more button is made;
  // ClickByodTab then does nothing.
  if (!sdk) {
    m_pByodTab = new IconTextButton(content, QStringLiteral("ContentBtn"), QStringLiteral("ContentByodIcon"),
                                    QStringLiteral("ContentText"), Tr("talk.BYOD"), QStringLiteral("Byod"));
    m_pByodTab->SetDisabled(false);
    contentLayout->addWidget(m_pByodTab, 0, Qt::AlignLeft);
    connect(m_pByodTab, &zxPushButton::signalClickAction, this, &ProjectionMenuBarWidget::SlotMenuBarChange);
  }
  m_pMainLayout->addWidget(content, 0);
  m_pMainLayout->addStretch();
  if (!sdk) {
    m_pMoreWidget = new MoreWidget(this);
    m_pMoreWidget->setObjectName(QStringLiteral("MoreWidget"));
    m_pMainLayout->addWidget(m_pMoreWidget, -1, Qt::AlignLeft);
  }
}

void ProjectionMenuBarWidget::UpdateDeviceName() {
  auto* window = AppFrame::Get();
  UpdateDeviceName(window ? window->GetHostName() : QString());
}

void ProjectionMenuBarWidget::UpdateDeviceName(const QString& name) {
  MARLUI_LOG_INFO(kTag, "Device Name text {}", name.toStdString());
  // The limit is measured in pixels of the label's current font. A name that fits comes back
  // unchanged, and the comparison below relies on that to tell whether a tool tip is needed.
  const QString elided =
      QFontMetrics(m_pDeviceText->font()).elidedText(name, Qt::ElideRight, kDeviceNameWidth, 0);
  m_pDeviceText->setText(elided);
  // The previous name's tip goes first in either case. Deleting null is harmless, and the QPointer
  // reads null afterwards, so a name that fits leaves GetDeviceToolTip null.
  delete m_pToolTip.data();
  if (elided != name) {
    m_pToolTip = new ToolTipButtonWrapper(m_pDeviceText, parent(), QString());
    // A tool tip reads rich text: the room's name is escaped.
    m_pToolTip->SetTipText(name.toHtmlEscaped());
    m_pToolTip->SetShowDirection(TOOPTIP_DIRECTION_BOTTOM);
  }
  if (m_pMoreWidget) m_pMoreWidget->SetButtonType(true);
}

void ProjectionMenuBarWidget::ClickByodTab() {
  if (m_pByodTab) m_pByodTab->click();
}

// A switch with two states, in which only the other tab's action counts. From projection, "Byod"
// selects BYOD and a second "Byod" returns at the comparison with "PROJECTION"; "PROJECTION" then
// leads back. The comparison is case-sensitive, so "BYOD" would be ignored.
void ProjectionMenuBarWidget::SlotMenuBarChange(QString action) {
  if (!m_pProjectionTab) return;
  if (!m_bByodSelected) {
    if (action != QLatin1String("Byod")) return;
    if (m_pByodTab) m_pByodTab->SetDisabled(true);
    m_pProjectionTab->SetDisabled(false);
    // Set before the signal goes out, so that a directly connected slot reading IsByodSelected
    // already gets the new value.
    m_bByodSelected = true;
    MARLUI_LOG_INFO(kTag, "{}", "Change BYOD");
    if (m_pByodTab) emit SignalMenuBarChange(ProjectionTypeByod);
    return;
  }
  if (action != QLatin1String("PROJECTION")) return;
  if (m_pByodTab) m_pByodTab->SetDisabled(false);
  m_pProjectionTab->SetDisabled(true);
  m_bByodSelected = false;
  MARLUI_LOG_INFO(kTag, "{}", "Change SelectBox");
  emit SignalMenuBarChange(ProjectionTypeShare);
}

void ProjectionMenuBarWidget::SlotDisconnectDialog() {
  auto* registry = ProjectionDialogMgr::Instance();
  // The kind stays listed until the dialog's destructor removes it, so further clicks meanwhile
  // open nothing.
  if (registry->IsDialogShown(DialogDisconnectDevice)) return;
  auto* dialog = new ProjectionMessageDialog(this, false, DialogDisconnectDevice);
  // Mode 1 gives a text with both confirm and cancel. It has to come before the setters below,
  // which ignore a call while their widget does not exist.
  dialog->InitUI(1);
  dialog->SetTitleText(Tr("talk.Disconnect device"));
  dialog->SetContentText(Tr("talk.Are you sure to disconnect the device?"));
  dialog->SetConfirmButtonText(Tr("common.OK"));
  dialog->SetCancelButtonText(Tr("common.Cancel"));
  // Signal to signal: the dialog's confirm leaves this widget as SignalDisconnect, while a cancel
  // is not connected to anything here.
  connect(dialog, &ProjectionMessageDialog::Confirm, this, &ProjectionMenuBarWidget::SignalDisconnect);
  dialog->show();
  SetWidgetTopLevel(dialog);
  // show() does not wait for an answer, so the kind is listed while the dialog is open.
  registry->AddDialog(DialogDisconnectDevice);
}
