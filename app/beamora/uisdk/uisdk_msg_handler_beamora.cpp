// The framework headers name parameters "signals": before any Qt header.
#include "pairing/pairing_window.h"
// clang-format off
#include "uisdk/uisdk_msg_handler_beamora.h"
// clang-format on

#include <QJsonDocument>
#include <QJsonObject>

#include "main_window/app_frame_window.h"
#include "marlui/log.h"
#include "pairing/device_discovery_widget.h"
#include "projection/control_byod_widget.h"
#include "projection/projection_widget.h"
#include "uisdk/uisdk_log.h"

namespace {

// Reports one absent emitter and returns; the caller decides whether to go on.
void Missing(const char* source) {
  MARLUI_LOG_WARN(uisdk::kLogTag, "UI-SDK notification source {} missing", source);
}

}  // namespace

// Information sent through the monitor's SignalNotifyInfoToHandler ends here unused; this handler
// passes notifications in the outward direction alone.
void CUISDKMsgHandlerBeamora::OnNotifyInfo(const QString&, const QString&) {}

// Meant to run once: the connections are not made with Qt::UniqueConnection, so a second run would
// queue each notification twice.
void CUISDKMsgHandlerBeamora::ConnectSignals() {
  AppFrameWindow* window = AppFrameWindow::Instance();
  if (!window) {
    Missing("AppFrameWindow");
    return;
  }
  CPairingWindow* pairing = window->GetPairingWindow();
  ProjectionWidget* projection = window->GetProjectionWidget();
  // A null parent gives a null child instead of a dereference. Without a ProjectionWidget two
  // warnings therefore appear, one for it and one for ControlByodWidget.
  ControlByodWidget* byod = projection ? projection->GetControlByodWidget() : nullptr;
  DeviceDiscoveryWidget* discovery = pairing ? pairing->GetDeviceDiscoveryWidget() : nullptr;

  if (discovery) {
    connect(discovery, &DeviceDiscoveryWidget::SignalDiscoveryFinished, this, &CUISDKMsgHandlerBeamora::OnDiscoverFinished);
  } else {
    Missing("DeviceDiscoveryWidget");
  }
  if (pairing) {
    connect(pairing, &CPairingWindow::SignalConnectionSuccess, this, &CUISDKMsgHandlerBeamora::OnConnected);
  } else {
    Missing("CPairingWindow");
  }
  if (projection) {
    connect(projection, &ProjectionWidget::SignalDisconnect, this, &CUISDKMsgHandlerBeamora::OnDisconnected);
    connect(projection, &ProjectionWidget::SignalStartShare, this, &CUISDKMsgHandlerBeamora::OnCastStart);
    connect(projection, &ProjectionWidget::SignalStopShare, this, &CUISDKMsgHandlerBeamora::OnCastStop);
  } else {
    Missing("ProjectionWidget");
  }
  if (byod) {
    connect(byod, &ControlByodWidget::SignalByodStart, this, &CUISDKMsgHandlerBeamora::OnByodStart);
    connect(byod, &ControlByodWidget::SignalByodStop, this, &CUISDKMsgHandlerBeamora::OnByodStop);
  } else {
    Missing("ControlByodWidget");
  }
}

// Builds the JSON text and hands it to NewMsg, which RegisterHandler has tied to the monitor's
// queue. OnCastStart, for example, yields {"notify":"OnCastStart"}; Compact keeps it on one line
// without padding.
void CUISDKMsgHandlerBeamora::Notify(const char* slot) {
  const QJsonObject object{{QStringLiteral("notify"), QString::fromLatin1(slot)}};
  emit NewMsg(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
}

// The literal is what reaches the queue, not the method's name. Renaming one of these slots leaves
// its text unchanged, and editing a literal changes what the reader of the queue receives.
void CUISDKMsgHandlerBeamora::OnDiscoverFinished() { Notify("OnDiscoverFinished"); }
void CUISDKMsgHandlerBeamora::OnConnected() { Notify("OnConnected"); }
void CUISDKMsgHandlerBeamora::OnDisconnected() { Notify("OnDisconnected"); }
void CUISDKMsgHandlerBeamora::OnCastStart() { Notify("OnCastStart"); }
void CUISDKMsgHandlerBeamora::OnCastStop() { Notify("OnCastStop"); }
void CUISDKMsgHandlerBeamora::OnByodStart() { Notify("OnByodStart"); }
void CUISDKMsgHandlerBeamora::OnByodStop() { Notify("OnByodStop"); }
