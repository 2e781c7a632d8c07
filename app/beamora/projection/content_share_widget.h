#pragma once
// The share panel of the projection page: the share source list above a
// bottom bar with the start button. It turns the chosen source into the cast
// and capture calls that start, switch and stop a share, follows the cast
// events that start, restart and stop capture, carries the pod hard-code
// path and the virtual display driver's prompts. UI thread only; the library
// calls it makes wait for their answers.

// The framework headers name parameters "signals", which Qt may have made a
// keyword already.
#pragma push_macro("signals")
#undef signals
#include "marl/cast/cast_types.h"
#include "marl/video/video_capture_types.h"
#include "marl/virtual_display/virtual_display.h"
#pragma pop_macro("signals")

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSize>
#include <memory>

#include "main_window/app_frame_records.h"
#include "marlui/zx_widgets.h"
#include "platform/linux/share_source_info.h"

class ContentShareSelectBox;
class zxPushButton;

// Brings a failed driver installation from the library's thread to the UI
// thread; the installation callback holds it weakly.
class ContentShareCallbackHelper : public QObject {
  Q_OBJECT

 signals:
  void SignalFaildDriverInstallState();
};

// What capture of one source is started with.
struct ShareWindowRecord {
  int kind = -1;
  long long handle = 0;
  int screenWidth = 0;
  int screenHeight = 0;
  int frameRate = 30;
  QString coverFile;
  bool shareAudio = true;
  bool shareAudioToRoom = true;
  int clip[4] = {0, 0, 0, 0};
  bool whiteboard = false;
  QString name;
};

class ContentShareWidget : public zxWidget {
  Q_OBJECT

 public:
  explicit ContentShareWidget(QWidget* parent = nullptr);
  ~ContentShareWidget() override;

  // Resets the share state; with `bReconnect` also the reconnect flag, the
  // start button and the kept source handle.
  void Clear(bool bReconnect);
  // Back to not sharing; emits SignalStopShare.
  void SetStopState();
  // Start button off while the cast connection reconnects; a share running
  // as the reconnect begins is remembered.
  void SetReconnectState(bool bReconnect);
  // Adopts the main window's cast record (sharing flag, source, selection).
  void SetCastInfo(const ProjectionInfo& info);
  // Adopts a running pod hard-code cast, else pauses (`bHidden`) or restarts
  // the source list's refresh.
  void UpdatePanelState(bool bHidden);
  // The list follows a change of the pod hard-code flag.
  void RefreshHardCodeState();
  long long GetFirstShareSourceHandle() const;

  // The UI-SDK service's entry points.
  ContentShareSelectBox* GetContentShareSelectBox() const { return m_pSelectBox; }
  bool IsSharing() const { return m_bSharing; }
  // Starts a share when none runs; answers whether none ran.
  bool StartShareIfIdle();
  // Switches to the selected source when a share runs; answers whether one ran.
  bool SwitchShareIfSharing();

  bool IsReconnecting() const { return m_bReconnectClear; }
  int PendingTalkId() const { return m_nTalkId; }
  bool IsWaitingForRestart() const { return m_bWaitResStart; }
  bool IsInstallingDriver() const { return m_bInstallingDriver; }
  ShareSourceInfo SharedSource() const { return m_stShareWindow; }

  // The cast's size hint for a display of (dw, dh) pixels under the
  // configured maximum "<w>x<h>": at least 1920x1080, at most the maximum.
  static QSize DisplaySizeHint(const QString& maximum, int dw, int dh);
  // The capture record of `source` and the capture parameters made from it.
  ShareWindowRecord GetShareFullData(const ShareSourceInfo& source) const;
  static marl::video::ShareWindow MakeShareWindow(const ShareWindowRecord& record);

 signals:
  void SignalStartShare();
  void SignalStopShare();
  // Declared for the projection page's relay; not emitted.
  void SignalAudioShare(bool bAudioShare);

 public slots:
  void StartBtnClicked();
  void SlotCastStateChanged(marl::cast::CastState eState);
  void SlotStartVideoIdCapture(int32_t castId);
  void SlotCastRestartVideoCapture(int32_t castId);
  void SlotCastStopVideoCapture(int32_t castId);
  void SlotCastReject(int32_t castId);
  void SlotCastRequest();
  void SlotDpxClicked(bool bChecked);
  void SlotTryQuitApp();

  // The virtual display driver.
  void ShowVirtualDialog();
  void StartVirtualDisplayDriverInstall();
  void SlotDriverInstallState(marl::virtual_display::DriverInstallState state, bool success);
  void SlotShowRebootDialog();
  void SlotFaildDriverInstallState();

 private:
  void DpxHardCodeStart();
  void CastStartShare(const ShareSourceInfo& sel);
  QSize GetDisplaySizeHint(const ShareSourceInfo& sel) const;
  void StartVideoIdCapture(const ShareSourceInfo& source, int castId);
  ProjectionInfo MakeCastInfo(const ShareSourceInfo& source, int talkId) const;
  void ShowDriverFailedDialog();
  // The installation call itself failed: the steps of a failure event.
  void OnDriverInstallCallFailed();

  ContentShareSelectBox* m_pSelectBox = nullptr;
  zxPushButton* m_pStartBtn = nullptr;
  std::shared_ptr<ContentShareCallbackHelper> m_pCallbackHelper;
  QList<QMetaObject::Connection> m_observerConnections;
  ShareSourceInfo m_stShareWindow;
  int m_nSelectIndex = 0;
  int m_nTalkId = -1;
  bool m_bAudioShare = true;
  bool m_bSharing = false;
  bool m_bWaitResStart = false;
  bool m_bReconnectClear = false;
  bool m_bReconnectShare = false;
  bool m_bInstallingDriver = false;
  bool m_bInit = false;
};
