#pragma once
// Builds the UI-SDK's RPC server with its handler and later stops it. On the
// UI thread.

#include <QObject>
#include <string>

class CUISDKActionServerMgr : public QObject {
  Q_OBJECT

 public:
  static CUISDKActionServerMgr* Instance();
  // Stops the server if one exists and deletes the manager.
  static void Release();

  // A new server for `path` replaces the process's previous one; registers one
  // handler's processor under "beamora". True when the server thread started.
  bool StartServer(const std::string& path);

 private:
  CUISDKActionServerMgr() = default;
};
