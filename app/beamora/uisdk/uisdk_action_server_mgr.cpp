/*
 * Owns the process's RPC server apart from the manager object, so deleting the manager does not
 * destroy the server. StartServer builds server, handler and processor in that order; Release only
 * stops the server, and the next StartServer replaces it.
 */
#include "uisdk/uisdk_action_server_mgr.h"

#include <memory>

#include "beamora_thrift/Beamora.h"
#include "uisdk/rpc_server.h"
#include "uisdk/uisdk_beamora_server_impl.h"

namespace {

CUISDKActionServerMgr* g_pMgr = nullptr;

// The process's server. Never destroyed at exit: a server thread left
// running may still serve while the process ends.
std::shared_ptr<rpc::server::RpcServer>& CurrentServer() {
  static auto* server = new std::shared_ptr<rpc::server::RpcServer>;
  return *server;
}

}  // namespace

CUISDKActionServerMgr* CUISDKActionServerMgr::Instance() {
  if (!g_pMgr) g_pMgr = new CUISDKActionServerMgr;
  return g_pMgr;
}

void CUISDKActionServerMgr::Release() {
  if (auto& server = CurrentServer()) server->Stop();
  delete g_pMgr;
  g_pMgr = nullptr;
}

bool CUISDKActionServerMgr::StartServer(const std::string& path) {
  auto& server = CurrentServer();
  // Destroying the old server stops it before the new one prepares what may be the same socket
  // path.
  server.reset();
  server = std::make_shared<rpc::server::RpcServer>(path);
  auto handler = std::make_shared<CUISDKBeamoraServerImpl>();
  // After a failed preparation this registers nothing, and Start then answers false as well.
  server->RegisterProcessor("beamora", std::make_shared<beamora_thrift::BeamoraProcessor>(handler));
  return server->Start();
}
