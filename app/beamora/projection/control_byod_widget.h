#pragma once
// The BYOD panel of the projection page: whether the room's camera,
// microphone and speaker can be used from this computer and why not, the
// start button (with the virtual camera's installation first when it is
// missing), the room devices while BYOD runs and the exit button. It reads
// the BYOD library synchronously and follows the BYOD adapter's queued
// signals. UI thread only.

// The framework headers name members "signals": before any Qt header.
#include "marl/byod/byod_types.h"
// clang-format off
#include <QMetaObject>
// clang-format on

#include <QString>
#include <QVector>
#include <string>

#include "marlui/cjugder_update.h"
#include "marlui/zx_timer.h"
#include "marlui/zx_widgets.h"

class CameraPermissionCallBack;
class VolumeSlider;

class ControlByodWidget : public zxWidget {
  Q_OBJECT

 public:
  // The views (m_eByodWidgetType).
  enum ViewType {
    kNoDriverSupport = 0,
    kDeviceUnsupported = 1,
    kDeviceDisabled = 2,
    kStartFailed = 3,
    kClosed = 4,
    kOpen = 5,
    kConfirming = 6,
  };

  explicit ControlByodWidget(QWidget* parent = nullptr);
  ~ControlByodWidget() override;

  // Called by the local UI-SDK service.
  bool StartByod();
  bool StopByod();
  bool IsInByod() const { return m_bByodOpen; }

  // The full refresh: view, room audio request, capability, start flag and
  // the warning's language.
  void UpdateByodInfo();

  int ViewKind() const { return m_eByodWidgetType; }
  bool IsAbleByod() const { return m_bAbleByod; }
  bool IsStartPending() const { return m_bStartByod; }
  bool IsShowingLoading() const { return m_bShowLoading; }
  bool IsInstallingDriver() const { return m_bInstallDriver; }
  const marl::byod::ByodStatusInfo& Status() const { return m_stStatus; }
  zxTimer* GetLoadingTimer() { return &m_loadingTimer; }
  CJugderUpdate* GetJudge() { return &m_judgeUpdate; }
  VolumeSlider* GetVolumeSlider() const { return m_pSlider; }

 signals:
  void SignalByodStart();
  void SignalByodStop();

 public slots:
  void SlotByodClicked();
  void SlotByodStateEx(marl::byod::ByodState status, marl::byod::ByodErrorState cause);
  void SlotByodCapability(marl::byod::ByodCapability capability);
  void SlotByodStatusInfoChanged(marl::byod::ByodStatusInfo status);
  void SlotOnDriverInstallState(marl::byod::DriverInstallState state, bool success);
  void SlotAudioMute();
  void StartVirtualDisplayDriverInstall();
  void SlotCloseProgressDialog();
  void SlotShowVirtualDialog();
  // The driver is not loaded: the installation question, or, when the user
  // installed it before on this data home, its loading at once.
  void OfferOrLoadDriver();
  void SlotShowLoading();
  void SendButtonState();
  void SlotButtonClicked(QString strClickAction);
  void OnVolumeSliderValueChanged(int value);
  void SlotTryQuitApp();
  void SlotLangChange();
  void SlotCameraPermissionFinish();
  void SlotByodAvailableState(marl::byod::ByodAvailableState state);

 private:
  void InitUI();
  // Runs the driver installer (which also loads an installed driver) under
  // the progress text `progressKey`.
  void RunDriverInstaller(const char* progressKey);
  zxWidget* CreateControlColumn(QWidget* parent, const char* name, const char* button, const char* action,
                                const char* icon, const char* textName, const char* text);
  void UpdateByodState();
  bool NeedDriver();
  void UpdateByodUnableShow(int availability);
  void UpdateByodCloseShow(bool needDriver);
  void UpdateByodOpenShow();
  void UpdateByodCapability(const marl::byod::ByodCapability& capability);
  void UpdateButtonState();
  void ShowByodLoading();
  void ShowDriverFailedDialog(const char* content);
  void UpdateWarningLanguage();
  void ShowProgress(const QString& text);
  void HideProgress();
  std::string HostIp() const;
  // The installer's or the start's own call answered (UI thread).
  void OnInstallDriverAnswer(int code);
  void OnStartByodAnswer(int code);

  int m_eByodWidgetType = kConfirming;
  bool m_bAbleByod = false;
  bool m_bByodOpen = false;
  bool m_bShowLoading = false;
  bool m_bStartByod = false;
  bool m_bInstallDriver = false;
  bool m_init = false;
  marl::byod::ByodCapability m_stCapability;
  marl::byod::ByodStatusInfo m_stStatus;
  CameraPermissionCallBack* m_pCameraPermission = nullptr;
  CJugderUpdate m_judgeUpdate;
  zxTimer m_loadingTimer;
  QVector<QMetaObject::Connection> m_observerConnections;

  zxLabel* m_pIconLabel = nullptr;
  zxLabel* m_pFailLabel = nullptr;
  zxLabel* m_pTextLabel = nullptr;
  zxLabel* m_pTextNormalLabel = nullptr;
  zxWidget* m_pWarningWidget = nullptr;
  zxLabel* m_pOpenLabel = nullptr;
  zxPushButton* m_pByodBtn = nullptr;
  zxWidget* m_pButtonWidget = nullptr;
  zxLabel* m_pCameraIcon = nullptr;
  zxLabel* m_pCameraText = nullptr;
  zxLabel* m_pMicrophoneIcon = nullptr;
  zxLabel* m_pAudioIcon = nullptr;
  QWidget* m_pControlDeviceWidget = nullptr;
  zxPushButton* m_pMicrophoneBtn = nullptr;
  zxLabel* m_pMicrophoneBtnIcon = nullptr;
  zxLabel* m_pMicrophoneText = nullptr;
  zxPushButton* m_pCameraBtn = nullptr;
  zxLabel* m_pCameraBtnIcon = nullptr;
  zxLabel* m_pCameraBtnText = nullptr;
  zxPushButton* m_pAudioBtn = nullptr;
  VolumeSlider* m_pSlider = nullptr;
  zxLabel* m_pAudioText = nullptr;
  zxWidget* m_pExitDpxHardWidget = nullptr;
};
