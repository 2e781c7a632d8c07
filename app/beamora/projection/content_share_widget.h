#pragma once
// The share panel of the projection page: the share source list and the
// panel's share state. The cast start, switch and stop and the capture calls
// are not part of it yet: its signals stay silent until then. UI thread only.

#include "main_window/app_frame_records.h"
#include "marlui/zx_widgets.h"
#include "platform/linux/share_source_info.h"

class ContentShareSelectBox;

class ContentShareWidget : public zxWidget {
  Q_OBJECT

 public:
  explicit ContentShareWidget(QWidget* parent = nullptr);

  // Resets the share state; with `bReconnect` also the reconnect flag and
  // the kept source handle.
  void Clear(bool bReconnect);
  // Back to not sharing; emits SignalStopShare.
  void SetStopState();
  // Stores the flag; a share running as the reconnect begins is remembered.
  void SetReconnectState(bool bReconnect);
  // Adopts the main window's cast record (sharing flag, source, selection).
  void SetCastInfo(const ProjectionInfo& info);
  // `bHidden` pauses the source list's refresh, false restarts it.
  void UpdatePanelState(bool bHidden);
  // The list follows a change of the pod hard-code flag.
  void RefreshHardCodeState();
  long long GetFirstShareSourceHandle() const;
  ContentShareSelectBox* GetContentShareSelectBox() const { return m_pSelectBox; }
  bool IsSharing() const { return m_bSharing; }
  bool IsReconnecting() const { return m_bReconnectClear; }

 signals:
  void SignalStartShare();
  void SignalStopShare();
  void SignalAudioShare(bool bAudioShare);

 private:
  ContentShareSelectBox* m_pSelectBox = nullptr;
  ShareSourceInfo m_stShareWindow;
  int m_nSelectIndex = 0;
  int m_nTalkId = -1;
  bool m_bAudioShare = true;
  bool m_bSharing = false;
  bool m_bReconnectClear = false;
  bool m_bReconnectShare = false;
};
