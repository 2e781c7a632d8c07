#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "marl/tcp_server/tcp_server.h"

namespace marl::base::log {
class Logger;
}

namespace marl::tcp_server {

class TCPServer;

class TcpServerImpl : public TcpServer, public std::enable_shared_from_this<TcpServerImpl> {
 public:
  TcpServerImpl();
  ~TcpServerImpl() override;

  void OnStart() override {}
  void OnStop() override {}

  TcpServerSignals& GetTcpServerSignals() override { return m_signals; }
  int StartServer(const marl::cast_transfer::NetInfo& netInfo) override;
  void StopServer(int channelId) override;
  bool SendData(long long clientHandle, const std::string& data) override;
  void CloseClient(long long clientHandle) override;
  marl::cast_transfer::NetInfo GetClientNetInfo(long long clientHandle) override;

  // Called by the servers on their client threads.
  void OnClientOpen(int channelId, long long clientHandle);
  void OnClientRecvData(long long clientHandle, const std::string& data);
  void OnClientClose(int channelId, long long clientHandle);

 private:
  // The server holding `clientHandle`; null when none does. Throws 900599
  // when its channel has no server any more.
  std::shared_ptr<TCPServer> FindServer(long long clientHandle);

  std::shared_ptr<marl::base::log::Logger> m_logger;
  TcpServerSignals m_signals;
  std::mutex m_clientMutex;  // taken before m_serverMutex when both are held
  std::map<int, std::set<long long>> m_clients;
  std::mutex m_serverMutex;
  std::map<int, std::shared_ptr<TCPServer>> m_servers;
};

}  // namespace marl::tcp_server
