#pragma once
// Loading and unloading of the UI-SDK service, on the UI thread.

#include <QObject>
#include <string>

// The service's socket: "$XDG_RUNTIME_DIR/a50e0bf8-63a2-4dcf-b2bf-60cb6e5f2ccb"
// (the user's own 0700 folder); empty when XDG_RUNTIME_DIR is unset or not an
// absolute path. Not a fixed name under /tmp: there any local user could reach
// the socket and drive the application, or claim the name first.
std::string UiSdkSocketPath();

// Loads the service when "general.enable_sdk" is true (default false) and
// XDG_RUNTIME_DIR names the socket's folder: the notification monitor with its
// handler "Beamora", the server, then the handler's UI connections. After the
// main window is set up.
void InitUiSdk();
// Installs the report callbacks and starts the server; logs the start result.
void LoadUiSdk();
// Whether or not the service was loaded: calls in flight answer -1, the
// monitor goes, the server stops (at most 3 s) and the manager goes.
void UnloadUiSdk();

// The callbacks LoadUiSdk installs; they only log.
void ServerErrorFunction(int kind, const std::string& text);
void ServerLogFunction(int level, const std::string& text);

class UiSdkActionImpl : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
};
