// The framework headers name members "signals": before any Qt header.
#include "marl/byod/byod_api.h"
#include "marl/byod/byod_sync_api.h"
#include "projection/byod_observer.h"
#include "projection/cast_observer.h"
#include "projection/control_byod_widget.h"
// clang-format off
#include "projection/projection_widget.h"
// clang-format on

#include <QCoreApplication>
#include <QPointer>
#include <QStackedLayout>

#include "main_window/app_frame.h"
#include "marl/base/result_code.h"
#include "marlui/desktop_permissions.h"
#include "marlui/log.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"
#include "platform/linux/desktop_helpers.h"
#include "projection/answer_relay.h"
#include "projection/content_share_widget.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_message_dialog.h"
#include "uibusiness/env/public_env.h"

namespace {

constexpr const char* kTag = "ProjectionWidget";
// How often the permission panel looks again for screen recording.
constexpr int kPrivilegePollMs = 2000;
// The one GetByodType() value for which SlotByodStateEx brings the window forward and selects the
// BYOD tab; a state change of another type leaves the user where they are.
constexpr int kHardwareByodLink = 3;

using marlui::Tr;

bool Profile(const char* key, bool fallback) {
  return PublicEnv::Instance()->GetProfile(QString::fromUtf8(key), fallback);
}

}  // namespace

ProjectionWidget::ProjectionWidget(QWidget* parent) : zxWidget(parent, QStringLiteral("zxWidget")), m_pollTimer(this) {
  // The observer signals reach this page through queued connections, which store copies of the
  // arguments until the slot runs. Qt can only do that for types its meta-object system knows, so
  // these must be registered before InitProjection connects.
  qRegisterMetaType<marl::byod::ByodState>("marl::byod::ByodState");
  qRegisterMetaType<marl::byod::ByodErrorState>("marl::byod::ByodErrorState");
  qRegisterMetaType<marl::byod::DriverInstallState>("marl::byod::DriverInstallState");
  qRegisterMetaType<marl::cast::ConnectionState>("marl::cast::ConnectionState");
  setObjectName(funMacIsSatisfyVersion() ? QStringLiteral("ProjectionWidgetMacLowVersion")
                                         : QStringLiteral("ProjectionWidgetMacHighVersion"));
  InitUI();
  if (auto* window = AppFrame::Get()) {
    window->ConnectTryQuitApp(this, [this] { SlotTryQuitApp(); });
  }
  // Only the interval is set here. SlotMenuBarChange starts the timer when the permission panel
  // opens with screen recording still missing.
  m_pollTimer.setInterval(kPrivilegePollMs);
  connect(&m_pollTimer, &QTimer::timeout, this, &ProjectionWidget::SlotUpdataSystemPrivilege);
  connect(zxTranslateMgr::GetInstance(), &zxTranslateMgr::SignalLangChange, this, &ProjectionWidget::SlotLangChange);
}

ProjectionWidget::~ProjectionWidget() {
  // The list is already empty if SlotTryQuitApp ran first.
  for (const auto& connection : m_observerConnections) disconnect(connection);
}

void ProjectionWidget::InitUI() {
  auto* layout = new zxHBoxLayout(this);
  m_pMenuBar = new ProjectionMenuBarWidget(this);
  m_pMenuBar->setObjectName(QStringLiteral("ProjectionMenuBarWidget"));
  layout->addWidget(m_pMenuBar, 0);
  connect(m_pMenuBar, &ProjectionMenuBarWidget::SignalMenuBarChange, this, &ProjectionWidget::SlotMenuBarChange);
  connect(m_pMenuBar, &ProjectionMenuBarWidget::SignalDisconnect, this, &ProjectionWidget::SignalDisconnect);

  auto* right = new zxWidget(this, QStringLiteral("zxWidget"));
  right->setObjectName(QStringLiteral("RightWidget"));
  layout->addWidget(right, 0);
  // The order in which pages are added is part of the contract: share, permission, BYOD get the
  // indexes 0, 1 and 2, and SlotMenuBarChange passes ProjectionType values straight to
  // setCurrentIndex. Moving or inserting a page means changing that enum as well.
  m_pStackedLayout = new QStackedLayout(right);
  m_pContentShareWidget = new ContentShareWidget(right);
  m_pContentShareWidget->setObjectName(QStringLiteral("ShareSelectBoxWidget"));
  connect(m_pContentShareWidget, &ContentShareWidget::SignalStartShare, this, &ProjectionWidget::SignalStartShare);
  connect(m_pContentShareWidget, &ContentShareWidget::SignalStopShare, this, &ProjectionWidget::SignalStopShare);
  connect(m_pContentShareWidget, &ContentShareWidget::SignalAudioShare, this, &ProjectionWidget::SignalAudioShare);
  m_pStackedLayout->addWidget(m_pContentShareWidget);
  m_pPermissionWidget = new zxWidget(right, QStringLiteral("zxWidget"));
  m_pPermissionWidget->setObjectName(QStringLiteral("PermissionWidget"));
  InitPermissionWidget();
  m_pStackedLayout->addWidget(m_pPermissionWidget);
  m_pControlByodWidget = new ControlByodWidget(right);
  m_pControlByodWidget->setObjectName(QStringLiteral("ByodWidget"));
  // With the option on, the stack holds two pages instead of three, which is why SlotMenuBarChange
  // compares the type with count() before it switches.
  if (!Profile("general.enable_sdk", false)) {
    m_pStackedLayout->addWidget(m_pControlByodWidget);
  } else {
    // Without its tab: the UI-SDK's BYOD calls and notifications drive it.
    m_pControlByodWidget->hide();
  }
}

void ProjectionWidget::InitPermissionWidget() {
  auto* layout = new zxVBoxLayout(m_pPermissionWidget);
  auto* icon = new zxLabel(m_pPermissionWidget, QString(), -1, QStringLiteral("zxLabel"));
  icon->setObjectName(QStringLiteral("PermissionLbl"));
  layout->addWidget(icon, -1, Qt::AlignCenter);
  m_pPermissionText =
      new zxLabel(m_pPermissionWidget, Tr("talk.Due to system privacy requirements"), -1, QStringLiteral("zxLabel"));
  m_pPermissionText->setObjectName(QStringLiteral("PermissionText"));
  m_pPermissionText->setWordWrap(true);
  layout->addWidget(m_pPermissionText, -1, Qt::AlignCenter);
  m_pScreenShareBtn = new zxPushButton(m_pPermissionWidget, QString(), -1, QStringLiteral("zxPushButton"));
  m_pScreenShareBtn->setObjectName(QStringLiteral("PermissionItemBtn"));
  connect(m_pScreenShareBtn, &QPushButton::clicked, this, &ProjectionWidget::SlotOnGoToSetScreenShare);
  layout->addWidget(CreatePermissionItem(m_pScreenShareBtn, 0), -1, Qt::AlignCenter);
  AddVSpecing(layout, QStringLiteral("pV8Space"));
  m_pAudioDriverBtn = new zxPushButton(m_pPermissionWidget, QString(), -1, QStringLiteral("zxPushButton"));
  m_pAudioDriverBtn->setObjectName(QStringLiteral("PermissionItemBtn"));
  connect(m_pAudioDriverBtn, &QPushButton::clicked, this, &ProjectionWidget::SlotAudioDevice);
  // This row is kept in a member, unlike the screen recording row, because RefreshPermission hides
  // it when the main window reports that no audio driver is needed.
  m_pSoundDriverItem = CreatePermissionItem(m_pAudioDriverBtn, 1);
  layout->addWidget(m_pSoundDriverItem, -1, Qt::AlignCenter);
  layout->addStretch();
}

// Builds one row of the permission panel: title over description on the left, button on the right.
// `kind` indexes kTexts unchecked, so it must be 0 (screen recording) or 1 (sound driver). The
// button text set here is the initial one; UpdatePermissionItems replaces it according to the
// current state.
QWidget* ProjectionWidget::CreatePermissionItem(zxPushButton* button, int kind) {
  static constexpr const char* kTexts[2][3] = {
      {"talk.Record screen", "talk.After activation, the computer screen can be shared", "talk.Go open"},
      {"talk.Sound driven", "talk.Can share computer audio after installation", "main_pannel.Install"},
  };
  auto* item = new zxWidget(m_pPermissionWidget, QStringLiteral("zxWidget"));
  item->setObjectName(QStringLiteral("PermissionListItem"));
  auto* layout = new zxHBoxLayout(item);
  auto* textWidget = new zxWidget(item, QStringLiteral("zxWidget"));
  textWidget->setObjectName(QStringLiteral("PermissionItemTextWidget"));
  auto* textLayout = new zxVBoxLayout(textWidget);
  auto* top = new zxLabel(textWidget, Tr(kTexts[kind][0]), -1, QStringLiteral("zxLabel"));
  top->setObjectName(QStringLiteral("PermissionItemTextTopLbl"));
  textLayout->addWidget(top);
  textLayout->addStretch();
  auto* bottom = new zxLabel(textWidget, Tr(kTexts[kind][1]), -1, QStringLiteral("zxLabel"));
  bottom->setObjectName(QStringLiteral("PermissionItemTextBottomLbl"));
  textLayout->addWidget(bottom);
  layout->addWidget(textWidget, -1, Qt::AlignCenter);
  layout->addStretch();
  // The row becomes the button's parent and deletes it; the caller's member pointer only refers to
  // it.
  button->setParent(item);
  button->setText(Tr(kTexts[kind][2]));
  layout->addWidget(button, -1, Qt::AlignCenter);
  return item;
}

void ProjectionWidget::InitProjection() {
  // The page can be shown many times, but a second set of connections would run each slot twice
  // per signal. The flag also gates the slots themselves, and SlotTryQuitApp clears it.
  if (!m_bInit) {
    m_bInit = true;
    ByodObserver* byod = ByodObserver::GetInstance().get();
    m_observerConnections.append(connect(byod, &ByodObserver::SignalByodStateEx, this,
                                         &ProjectionWidget::SlotByodStateEx, Qt::QueuedConnection));
    m_observerConnections.append(connect(byod, &ByodObserver::SignalOnAudioDriverInstallState, this,
                                         &ProjectionWidget::SlotOnByodDriverInstallState, Qt::QueuedConnection));
    m_observerConnections.append(connect(byod, &ByodObserver::SignalDriverNeedReboot, this,
                                         &ProjectionWidget::SlotShowRebootDialog, Qt::QueuedConnection));
    m_observerConnections.append(connect(CastObserver::GetInstance().get(),
                                         &CastObserver::SignalConnectionStateChanged, this,
                                         &ProjectionWidget::SlotConnectionStateChanged, Qt::QueuedConnection));
  }
  // Forgetting the current type matters when the page is shown again: with ProjectionTypeShare
  // still stored, SlotMenuBarChange below would return at its first line and neither the
  // permissions nor the visible panel would be evaluated anew.
  m_eProjectionType = ProjectionTypeNone;
  m_pMenuBar->SlotMenuBarChange(QStringLiteral("PROJECTION"));
  m_pMenuBar->UpdateDeviceName();
  m_pContentShareWidget->SetReconnectState(false);
  m_pContentShareWidget->RefreshHardCodeState();
  SlotMenuBarChange(ProjectionTypeShare);
  RefreshPermission(ProjectionTypeShare);
}

// The argument true tells the share panel that it is out of view, the same value SlotMenuBarChange
// passes when the BYOD tab is chosen.
void ProjectionWidget::LeavePage() { m_pContentShareWidget->UpdatePanelState(true); }

void ProjectionWidget::SetCastInfo(const ProjectionInfo& info) { m_pContentShareWidget->SetCastInfo(info); }

long long ProjectionWidget::GetFirstShareSourceHandle() const {
  return m_pContentShareWidget->GetFirstShareSourceHandle();
}

void ProjectionWidget::ClearShare() {
  if (m_pContentShareWidget) m_pContentShareWidget->Clear(false);
}

// Copies by field, so a member of ConnectRecord that is not named here keeps its previous value.
void ProjectionWidget::SetConnectInfo(const ConnectRecord& info) {
  m_stConnectInfo.connectedId = info.connectedId;
  m_stConnectInfo.address = info.address;
  m_stConnectInfo.first = info.first;
  m_stConnectInfo.connected = info.connected;
}

void ProjectionWidget::UpdateDeviceName() {
  if (m_pMenuBar) m_pMenuBar->UpdateDeviceName();
}

void ProjectionWidget::SetStopBtn() { m_pContentShareWidget->SetStopState(); }

// Switches the right side to the requested panel. The stored type can differ from the request:
// asking for Share while a permission is missing stores ProjectionTypePermission. A later request
// for Share therefore still passes the equality test and checks the permissions again, whereas a
// repeated request for the panel already shown does nothing.
void ProjectionWidget::SlotMenuBarChange(ProjectionType eProjectionType) {
  if (eProjectionType == m_eProjectionType) return;
  if (eProjectionType == ProjectionTypeByod) {
    if (m_pControlByodWidget) m_pControlByodWidget->UpdateByodInfo();
    m_eProjectionType = ProjectionTypeByod;
  } else {
    m_eProjectionType = eProjectionType;
    if (eProjectionType == ProjectionTypeShare && NeedShowPermission()) {
      m_eProjectionType = ProjectionTypePermission;
      UpdatePermissionItems();
      m_pStackedLayout->setCurrentIndex(ProjectionTypePermission);
      // Screen recording may be granted while the panel shows.
      if (!hasScreenRecordPermission()) m_pollTimer.start();
      // Returning here leaves the share panel's state untouched and keeps the poll running.
      return;
    }
  }
  // From here on the permission panel is not the one being shown, so polling has no purpose.
  // Choosing BYOD while the panel waits for screen recording ends the poll this way.
  if (m_pollTimer.isActive()) m_pollTimer.stop();
  m_pContentShareWidget->UpdatePanelState(eProjectionType == ProjectionTypeByod);
  if (m_eProjectionType < m_pStackedLayout->count()) m_pStackedLayout->setCurrentIndex(m_eProjectionType);
}

// Tells whether the permission panel must stand in for the share panel, and has side effects: it
// may request screen capture access and it updates m_bAudioDriverReady. Screen recording is tested
// first; if it is missing, the method returns true without looking at the driver. That test is
// skipped when there is no main window or when the window reports the hard code type.
bool ProjectionWidget::NeedShowPermission() {
  auto* window = AppFrame::Get();
  if (!hasScreenRecordPermission() && window && !window->IsDpxHardCodeType()) {
    RequestScreenCaptureAccess();
    return true;
  }
  if (window && !window->IsDpxNeedAudioDriver()) return false;
  m_bAudioDriverReady = marl::byod::GetAudioDriverInstalled().value;
  // A system that does not support the driver counts as ready. Otherwise the panel would demand an
  // installation that cannot happen and sharing would stay out of reach.
  if (!m_bAudioDriverReady) m_bAudioDriverReady = !marl::byod::IsSupportDriver().value;
  MARLUI_LOG_INFO(kTag, "GetAudioDriverInstalled{}", m_bAudioDriverReady);
  return !m_bAudioDriverReady;
}

void ProjectionWidget::UpdatePermissionItems() {
  if (!m_pScreenShareBtn) return;
  const bool screen = hasScreenRecordPermission();
  m_pScreenShareBtn->setDisabled(screen);
  m_pScreenShareBtn->setText(Tr(screen ? "talk.Opened" : "talk.Go open"));
  if (m_pAudioDriverBtn) {
    // Here the flag means installed and nothing more; NeedShowPermission also counts an
    // unsupported driver as ready.
    m_bAudioDriverReady = marl::byod::GetAudioDriverInstalled().value;
    m_pAudioDriverBtn->setDisabled(m_bAudioDriverReady);
    m_pAudioDriverBtn->setText(Tr(m_bAudioDriverReady ? "talk.Installed" : "main_pannel.Install"));
  }
}

// Brings the panel's buttons up to date, then leaves for `type` if nothing is missing any more. If
// screen recording was just granted but the driver is absent, the panel stays, its first button
// disabled and reading "talk.Opened", its second still offering the installation.
void ProjectionWidget::RefreshPermission(ProjectionType type) {
  UpdatePermissionItems();
  auto* window = AppFrame::Get();
  if (window && !window->IsDpxNeedAudioDriver() && m_pSoundDriverItem) m_pSoundDriverItem->hide();
  if (!NeedShowPermission()) SlotMenuBarChange(type);
}

void ProjectionWidget::SlotOnGoToSetScreenShare() {
  if (m_pollTimer.isActive()) m_pollTimer.stop();
  if (!hasScreenRecordPermission()) openScreenRecordingPrivacy();
}

void ProjectionWidget::SlotUpdataSystemPrivilege() {
  if (!hasScreenRecordPermission()) return;
  // The timer must be stopped here and not left to SlotMenuBarChange: when the driver is still
  // missing, RefreshPermission does not call that method and the poll would go on.
  if (m_pollTimer.isActive()) m_pollTimer.stop();
  RefreshPermission(ProjectionTypeShare);
}

void ProjectionWidget::SlotAudioDevice() {
  // Set before the call starts, because both the call's answer and the driver state signal use
  // this flag to recognise an installation begun on this page.
  m_bInstallingAudioDriver = true;
  if (auto* window = AppFrame::Get()) {
    window->ShowProgressWidget(false, Tr("talk.Driver installation in progress"));
  }
  // The answer comes on a library thread; the page may be gone by then.
  marl::byod::ByodApi::StartInstallAudioDriver(
      RelayAnswerToUi(this, [this](int code, const std::string& message) {
        MARLUI_LOG_INFO(kTag, "StartInstallAudioDriver ret{} {}", code, message);
        OnInstallAudioDriverAnswer(code);
      }));
}

void ProjectionWidget::OnInstallAudioDriverAnswer(int code) {
  // Success is not the end of the installation; that is reported through
  // SlotOnByodDriverInstallState. A failure can arrive by both routes, and whichever comes first
  // clears the flag, so the other one shows no second notice.
  if (code == marl::base::result::kSuccess || !m_bInstallingAudioDriver) return;
  FinishAudioDriverInstall();
  RefreshPermission(ProjectionTypeShare);
  ProjectionMessageDialog::ShowNoticeOnce(this, DialogSoundDriverFailed, "talk.Driver installation failed",
                                          "talk.Sound driver installation failed", "common.Got it", false);
}

void ProjectionWidget::SlotOnByodDriverInstallState(marl::byod::DriverInstallState state, bool success) {
  if (!m_bInit) return;
  const bool finished = state == marl::byod::InstallFinished;
  // The installation was not started from this page, or its end was already handled. Only a
  // completed one matters then, and the selected tab is passed on so that a user on BYOD is not
  // moved to Share.
  if (!m_bInstallingAudioDriver) {
    if (finished && success) {
      RefreshPermission(m_pMenuBar->IsByodSelected() ? ProjectionTypeByod : ProjectionTypeShare);
    }
    return;
  }
  if (success) {
    // Intermediate steps report success too; the progress display stays up until InstallFinished.
    if (!finished) return;
    FinishAudioDriverInstall();
    RefreshPermission(ProjectionTypeShare);
    return;
  }
  // A failure ends the installation in whatever state it is reported, finished or not.
  FinishAudioDriverInstall();
  RefreshPermission(ProjectionTypeShare);
  ProjectionMessageDialog::ShowNoticeOnce(this, DialogSoundDriverFailed, "talk.Driver installation failed",
                                          "talk.Sound driver installation failed", "common.Got it", false);
}

void ProjectionWidget::FinishAudioDriverInstall() {
  // Without this test the method could hide a progress display that this page did not open.
  if (!m_bInstallingAudioDriver) return;
  m_bInstallingAudioDriver = false;
  if (auto* window = AppFrame::Get()) window->HideProgressWidget();
}

void ProjectionWidget::SlotShowRebootDialog() {
  if (!m_bInit) return;
  ProjectionMessageDialog::ShowNoticeOnce(this, DialogDriverReboot, "talk.UpdateAndReboot",
                                          ProjectionMessageDialog::kDriverRebootText, "common.Got it", true);
}

void ProjectionWidget::SlotConnectionStateChanged(marl::cast::ConnectionState eState) {
  // Disconnecting does not withdraw a queued call that is already posted, so one can still arrive
  // after SlotTryQuitApp; the flag turns it away.
  if (!m_bInit) return;
  switch (eState) {
    case marl::cast::ConStateNotConnected:
    case marl::cast::ConStateNotConnected2: {
      emit SignalReconnectTipShare(false);
      m_pContentShareWidget->Clear(true);
      auto* window = AppFrame::Get();
      // After a user disconnect the main window has cleared the flag by the
      // time this state comes.
      if (window && window->GetConnectInfo().connected) {
        ProjectionMessageDialog::ShowNoticeOnce(this, DialogAbnormalDevice, "setting.Abnormal device connection",
                                                "setting.Detected abnormal device connection", "common.OK", true);
        emit SignalDisconnect();
      }
      break;
    }
    case marl::cast::ConStateConnected:
      emit SignalReconnectTipShare(false);
      m_pContentShareWidget->SetReconnectState(false);
      break;
    case marl::cast::ConStateReconnecting:
      emit SignalReconnectTipShare(true);
      m_pContentShareWidget->SetReconnectState(true);
      break;
    default:
      break;
  }
}

void ProjectionWidget::SlotByodStateEx(marl::byod::ByodState status, marl::byod::ByodErrorState) {
  MARLUI_LOG_INFO(kTag, "ProjectionWidget SlotByodStateEx: {} m_bInit:{}", static_cast<int>(status), m_bInit);
  // Both On and Off lead to the BYOD tab; other states and the error cause are ignored.
  if (!m_bInit || (status != marl::byod::ByodStateOn && status != marl::byod::ByodStateOff)) return;
  if (marl::byod::GetByodType().value != kHardwareByodLink) return;
  if (auto* window = AppFrame::Get()) SetForegroundWidget(window->FrameWidget());
  m_pMenuBar->ClickByodTab();
}

void ProjectionWidget::SlotLangChange() {
  if (m_pPermissionText) {
    // The tooltip receives finished text, not a translation source, so it has to be set again
    // whenever the language changes.
    m_pPermissionText->setToolTip(
        zxTranslateMgr::GetInstance()->GetTranslateResult(QStringLiteral("talk.Due to system privacy requirements")));
  }
}

void ProjectionWidget::SlotTryQuitApp() {
  if (!m_bInit) return;
  // A later InitProjection would connect the observers afresh.
  m_bInit = false;
  for (const auto& connection : m_observerConnections) disconnect(connection);
  m_observerConnections.clear();
}
