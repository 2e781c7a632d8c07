// The framework headers name parameters "signals": before any Qt header.
#include "uibusiness/env/public_env.h"
// clang-format off
#include "uisdk/ui_sdk_entrance.h"
// clang-format on

#include <cstdlib>

#include "marlui/log.h"
#include "uisdk/rpc_report.h"
#include "uisdk/uisdk_action_server_mgr.h"
#include "uisdk/uisdk_beamora_server_impl.h"
#include "uisdk/uisdk_log.h"
#include "uisdk/uisdk_msg_handler_beamora.h"
#include "uisdk/uisdk_msg_monitor.h"

namespace {

constexpr const char* kSocketName = "a50e0bf8-63a2-4dcf-b2bf-60cb6e5f2ccb";
constexpr const char* kHandlerName = "Beamora";

UiSdkActionImpl* g_pActionImpl = nullptr;

}  // namespace

// In the user's own runtime folder, and every peer's uid is checked
// (UidCheckedServerSocket): a socket in /tmp let any local user drive the app.
std::string UiSdkSocketPath() {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  // The leading slash test also turns away an empty value. A relative one would tie the socket's
  // place to the working directory.
  if (!folder || folder[0] != '/') return {};
  std::string path(folder);
  // "/run/user/1000" and "/run/user/1000/" thus lead to the same path.
  if (path.back() != '/') path += '/';
  return path + kSocketName;
}

void InitUiSdk() {
  if (!PublicEnv::Instance()->GetProfile(QStringLiteral("general.enable_sdk"), false)) return;
  if (UiSdkSocketPath().empty()) {
    MARLUI_LOG_WARN(uisdk::kLogTag, "UI-SDK not available: no XDG_RUNTIME_DIR");
    return;
  }
  CUISDKMsgMonitor* monitor = CUISDKMsgMonitor::Instance();
  // Registered before LoadUiSdk starts the server, so the handler is in place before the first
  // client can call.
  monitor->RegisterHandler(QString::fromLatin1(kHandlerName), new CUISDKMsgHandlerBeamora(monitor));
  LoadUiSdk();
  CUISDKMsgMonitor::Instance()->ConnectHandlers();
  // Made once and kept: UnloadUiSdk leaves it alone, and a later InitUiSdk reuses it.
  if (!g_pActionImpl) g_pActionImpl = new UiSdkActionImpl;
}

void LoadUiSdk() {
  MARLUI_LOG_INFO(uisdk::kLogTag, "ui sdk load begin");
  // Clears the flag an earlier UnloadUiSdk left set; otherwise work for the UI thread would still
  // be dropped after a reload.
  CUISDKBeamoraServerImpl::SetStopping(false);
  // Both callbacks go in before StartServer, because the server's constructor already reports.
  rpc::server::SetRpcErrorFunction(&ServerErrorFunction);
  rpc::server::SetRpcLogFunction(&ServerLogFunction);
  const std::string path = UiSdkSocketPath();
  bool started = false;
  if (path.empty()) {
    MARLUI_LOG_WARN(uisdk::kLogTag, "UI-SDK not available: no XDG_RUNTIME_DIR");
  } else {
    started = CUISDKActionServerMgr::Instance()->StartServer(path);
  }
  CUISDKMsgMonitor::Instance();
  MARLUI_LOG_INFO(uisdk::kLogTag, "RPC init result {}", started);
  MARLUI_LOG_INFO(uisdk::kLogTag, "ui sdk load end");
}

void UnloadUiSdk() {
  // Has to come first: work still queued then does nothing, so no late call asks for the monitor
  // after it is destroyed, and connection threads do not start new waits on this thread while
  // Release waits for the server.
  CUISDKBeamoraServerImpl::SetStopping(true);
  MARLUI_LOG_INFO(uisdk::kLogTag, "ui sdk unload begin");
  CUISDKMsgMonitor::DestroyInstance();
  CUISDKActionServerMgr::Release();
  MARLUI_LOG_INFO(uisdk::kLogTag, "ui sdk unload end");
}

void ServerErrorFunction(int kind, const std::string& text) {
  if (kind == 1 || kind == 2) {
    // Kind 1 also arrives when the server loop ends normally, so an ordinary unload can log this
    // line too.
    MARLUI_LOG_WARN(uisdk::kLogTag, "{}:RPC need restart:[{}]{}", "ServerErrorFunction", kind, text);
  } else {
    MARLUI_LOG_WARN(uisdk::kLogTag, "{}:RPC has some err:{}", "ServerErrorFunction", text);
  }
}

void ServerLogFunction(int level, const std::string& text) {
  if (level < 0 || level > 5) return;
  // Level 1 becomes debug, 2 and 3 info, 4 and 5 warning; a refused connection, reported at level
  // 4, therefore shows up as a warning.
  const int wrapperLevel = level <= 1 ? marlui::log::kDebug : level <= 3 ? marlui::log::kInfo : marlui::log::kWarning;
  MARLUI_LOG_AT(wrapperLevel, uisdk::kLogTag, "{}\xEF\xBC\x9A[{}]{}", "ServerLogFunction", level, text);
}
