#pragma once
// The application's notification source: seven signals of the pairing and
// casting UI, each emission one text {"notify":"<slot>"}.

#include "uisdk/uisdk_msg_monitor.h"

class CUISDKMsgHandlerBeamora : public CUISDKMsgMonitorHandlerBase {
  Q_OBJECT

 public:
  using CUISDKMsgMonitorHandlerBase::CUISDKMsgMonitorHandlerBase;

  void OnNotifyInfo(const QString& info, const QString& extra) override;
  // On the UI thread, after the main window is set up. Connects each emitter
  // that exists; a missing one is logged and the others still connect.
  void ConnectSignals() override;

 public slots:
  void OnDiscoverFinished();
  void OnConnected();
  void OnDisconnected();
  void OnCastStart();
  void OnCastStop();
  void OnByodStart();
  void OnByodStop();

 private:
  void Notify(const char* slot);
};
