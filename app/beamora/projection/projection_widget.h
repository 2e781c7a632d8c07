#pragma once
// Page 2 of the main window, shown while connected to a room: the menu bar
// on the left and, on the right, the share panel, the permission panel
// (screen recording and the sound driver) or the BYOD panel. UI thread only;
// the observer signals arrive queued.

// The framework headers name members "signals": before any Qt header.
#include "marl/byod/byod_types.h"
#include "marl/cast/cast_types.h"
// clang-format off
#include "main_window/app_frame_records.h"
// clang-format on

#include <QMetaObject>
#include <QStringList>
#include <QVector>

#include "marlui/zx_timer.h"
#include "marlui/zx_widgets.h"
#include "projection/projection_menu_bar_widget.h"

class ContentShareWidget;
class ControlByodWidget;
class QStackedLayout;
class zxLabel;

class ProjectionWidget : public zxWidget {
  Q_OBJECT

 public:
  explicit ProjectionWidget(QWidget* parent = nullptr);
  ~ProjectionWidget() override;

  // Each time the main window shows the page, stores pod information or is
  // asked to change the shared source: connects the observers once, selects
  // the Projection tab and re-evaluates the permissions.
  void InitProjection();
  // The main window shows another page: the share panel's list pauses.
  void LeavePage();
  void SetCastInfo(const ProjectionInfo& info);
  long long GetFirstShareSourceHandle() const;
  void ClearShare();
  void SetConnectInfo(const ConnectRecord& info);
  void UpdateDeviceName();

  // Always built; with "general.enable_sdk" hidden and without its tab.
  ControlByodWidget* GetControlByodWidget() const { return m_pControlByodWidget; }
  ContentShareWidget* GetContentShareWidget() const { return m_pContentShareWidget; }
  ProjectionMenuBarWidget* GetMenuBar() const { return m_pMenuBar; }
  QStackedLayout* GetStackedLayout() const { return m_pStackedLayout; }
  ProjectionType GetProjectionType() const { return m_eProjectionType; }
  zxTimer* GetPollTimer() { return &m_pollTimer; }
  bool IsInstallingAudioDriver() const { return m_bInstallingAudioDriver; }

 signals:
  void SignalStartShare();
  void SignalStopShare();
  void SignalAudioShare(bool bAudioShare);
  void SignalDisconnect();
  void SignalReconnectTipShare(bool bShow);

 public slots:
  void SetStopBtn();
  void SlotUpdataSystemPrivilege();
  void SlotOnGoToSetScreenShare();
  void SlotTryQuitApp();
  void SlotMenuBarChange(ProjectionType eProjectionType);
  void SlotByodStateEx(marl::byod::ByodState status, marl::byod::ByodErrorState cause);
  void SlotConnectionStateChanged(marl::cast::ConnectionState eState);
  void SlotAudioDevice();
  void SlotLangChange();
  void SlotShowRebootDialog();
  void SlotOnByodDriverInstallState(marl::byod::DriverInstallState state, bool success);

 private:
  void InitUI();
  void InitPermissionWidget();
  QWidget* CreatePermissionItem(zxPushButton* button, int kind);
  bool NeedShowPermission();
  void UpdatePermissionItems();
  void RefreshPermission(ProjectionType type);
  void FinishAudioDriverInstall();
  // The installation's own call answered (UI thread): a failure runs the
  // steps of a failed installation.
  void OnInstallAudioDriverAnswer(int code);

  ProjectionMenuBarWidget* m_pMenuBar = nullptr;
  ContentShareWidget* m_pContentShareWidget = nullptr;
  ControlByodWidget* m_pControlByodWidget = nullptr;
  QStackedLayout* m_pStackedLayout = nullptr;
  zxWidget* m_pPermissionWidget = nullptr;
  QWidget* m_pSoundDriverItem = nullptr;
  zxPushButton* m_pScreenShareBtn = nullptr;
  zxPushButton* m_pAudioDriverBtn = nullptr;
  zxLabel* m_pPermissionText = nullptr;
  zxTimer m_pollTimer;
  ConnectRecord m_stConnectInfo;
  QVector<QMetaObject::Connection> m_observerConnections;
  ProjectionType m_eProjectionType = ProjectionTypeNone;
  bool m_bInit = false;
  bool m_bAudioDriverReady = false;
  bool m_bInstallingAudioDriver = false;
};
